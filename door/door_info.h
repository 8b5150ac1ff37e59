// DoorInfo: the kit's one record of the caller, the connection and the
// display settings, for the whole run. The kit's modules and the application
// read and set its fields directly. Start values are those below; start-up
// (InitDoorDriver) gives the defaults before it reads the command line.
#ifndef QUENDERBY_DOOR_DOOR_INFO_H_
#define QUENDERBY_DOOR_DOOR_INFO_H_

#include <cstdint>

#include "platform/str255.h"

// 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 maximum graphics.
using GraphicsMode = uint8_t;
// 0 local, 1 serial, 2 telnet.
using CommType = uint8_t;
// 0 none, 1 DOOR.SYS, 2 DOOR32.SYS, 3 DORINFO.
using DropFileKind = uint8_t;

constexpr CommType kCommLocal = 0;
constexpr CommType kCommSerial = 1;
constexpr CommType kCommTelnet = 2;
constexpr DropFileKind kDropNone = 0;
constexpr DropFileKind kDropDoorSys = 1;
constexpr DropFileKind kDropDoor32Sys = 2;
constexpr DropFileKind kDropDorInfo = 3;

// A text of at most three characters; every assignment keeps the first three.
class NodeText {
 public:
  NodeText() = default;
  NodeText& operator=(const Str255& text) {
    value_ = text.Substr(0, 3);
    return *this;
  }
  const Str255& Value() const { return value_; }
  operator const Str255&() const { return value_; }  // NOLINT

 private:
  Str255 value_;
};

struct DoorInfoRecord {
  bool LocalMode = false;
  uint8_t StatusTextColour = 15;
  uint8_t StatusBackColour = 4;
  Str255 PausePrompt = "<PAUSE>";
  Str255 ProgramTitle = "Another Talvane Program";
  Str255 RealName;
  Str255 Alias;
  Str255 Location;
  int32_t SecurityLevel = 0;
  int32_t MinutesLeft = 0;
  int32_t MinutesAtStart = 0;
  int32_t PortNumber = 0;
  CommType ConnectionType = 0;
  int32_t BaudRate = 0;
  NodeText NodeNumber;
  GraphicsMode Graphics = 0;
  Str255 DropFilePath;
  DropFileKind DropKind = 0;
  Str255 BbsName;
  int32_t UserRecord = 0;
  bool StatusBarOn = false;
  bool Quiet = false;
};

extern DoorInfoRecord DoorInfo;

#endif  // QUENDERBY_DOOR_DOOR_INFO_H_
