// DoorInfo: the kit's one record of the caller, the connection and the
// display settings, global for the whole run (one caller, one thread).
//
// Start-up (DoorMain) fills it from the drop file and the command line
// before the door runs; the door then reads the caller's details from it and
// may change the display settings:
//
//   DoorWriteLn("Welcome, " + DoorInfo.Alias + " from " + DoorInfo.Location);
//   if (DoorInfo.Graphics == kGraphicsAscii) ...
//
// Three fields are the door's to set before it calls DoorMain: ProgramTitle
// (shown on the sysop's status bar), PausePrompt (shown by DoorPause) and
// AskScreenSize (ask the caller's terminal for its size at start).
// The start values are the ones below; start-up gives the caller's fields
// their defaults ("Sysop", "Somewheresville", 3000 minutes, node "0", ...)
// and then whatever the drop file and the command line say.
#ifndef QUENDERBY_INCLUDE_QUENDERBY_DOOR_INFO_H_
#define QUENDERBY_INCLUDE_QUENDERBY_DOOR_INFO_H_

#include <cstdint>

#include "quenderby/str255.h"

namespace quenderby {

// The caller's terminal: 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 maximum
// graphics (the values of the DOOR32.SYS emulation field).
using GraphicsMode = uint8_t;
// The connection: 0 local, 1 serial, 2 telnet.
using CommType = uint8_t;
// The drop file start-up read: 0 none, 1 DOOR.SYS, 2 DOOR32.SYS, 3 DORINFO,
// 4 CHAIN.TXT, 5 DOORFILE.SR, 6 SFDOORS.DAT, 7 CALLINFO.BBS.
using DropFileKind = uint8_t;
// Where DoorInfo.CallerId comes from: kCallerLocal, kCallerDropFile...
using CallerSource = uint8_t;

constexpr GraphicsMode kGraphicsAscii = 0;   // plain text
constexpr GraphicsMode kGraphicsAnsi = 1;    // ANSI colours and cursor moves
constexpr GraphicsMode kGraphicsAvatar = 2;  // AVATAR
constexpr GraphicsMode kGraphicsRip = 3;     // RIP graphics
constexpr GraphicsMode kGraphicsMax = 4;     // the most the terminal can show
constexpr CommType kCommLocal = 0;   // no remote side
constexpr CommType kCommSerial = 1;  // a serial line (PortNumber 1 is COM1)
constexpr CommType kCommTelnet = 2;  // a socket or other descriptor (PortNumber)
constexpr DropFileKind kDropNone = 0;         // no drop file read
constexpr DropFileKind kDropDoorSys = 1;      // DOOR.SYS
constexpr DropFileKind kDropDoor32Sys = 2;    // DOOR32.SYS
constexpr DropFileKind kDropDorInfo = 3;      // DORINFOn.DEF
constexpr DropFileKind kDropChainTxt = 4;     // CHAIN.TXT
constexpr DropFileKind kDropDoorFileSr = 5;   // DOORFILE.SR
constexpr DropFileKind kDropSfDoorsDat = 6;   // SFDOORS.DAT
constexpr DropFileKind kDropCallInfoBbs = 7;  // CALLINFO.BBS
constexpr CallerSource kCallerLocal = 0;     // the sysop at the local keyboard
constexpr CallerSource kCallerDropFile = 1;  // the user a BBS's drop file names
constexpr CallerSource kCallerAccount = 2;   // a door server's account, password checked
constexpr CallerSource kCallerBbsLink = 3;   // a trusted BBS linking over rlogin
constexpr CallerSource kCallerGuest = 4;     // a door server's guest

// A text of at most three characters; every assignment keeps the first three.
class NodeText {
 public:
  NodeText() = default;
  // Keeps the first three characters of text.
  NodeText& operator=(const Str255& text) {
    value_ = text.Substr(0, 3);
    return *this;
  }
  // The text, three characters at most.
  const Str255& Value() const { return value_; }
  // The same, where a Str255 is wanted.
  operator const Str255&() const { return value_; }  // NOLINT

 private:
  Str255 value_;
};

// The type of DoorInfo: the caller, the connection and the display
// settings of the call.
struct DoorInfoRecord {
  // No remote side: nothing is sent to a port, keys come from the local
  // keyboard only and the carrier counts as present.
  bool LocalMode = false;
  // Status bar colours: PC colours, text 0-15, background 0-7.
  uint8_t StatusTextColour = 15;  // the bar's text
  uint8_t StatusBackColour = 4;   // the bar's background
  // Shown by DoorPause; colour codes allowed; empty shows nothing.
  Str255 PausePrompt = "<PAUSE>";
  // The door's name on the status bar.
  Str255 ProgramTitle = "Another Talvane Program";
  Str255 RealName;  // the caller's real name ("Sysop" when nobody is named)
  Str255 Alias;     // the caller's alias or handle (the real name where the file has none)
  Str255 Location;  // the caller's town, where the drop file has it
  int32_t SecurityLevel = 0;  // the caller's security level (255 without a drop file)
  // Minutes the caller has left; the status bar counts down from it and the
  // call ends when it runs out.
  int32_t MinutesLeft = 0;
  int32_t MinutesAtStart = 0;  // MinutesLeft as the call started
  // 1 is the first serial port; for telnet, the socket's descriptor.
  int32_t PortNumber = 0;
  CommType ConnectionType = 0;  // kCommLocal, kCommSerial or kCommTelnet
  int32_t BaudRate = 0;         // the line's rate, as the drop file gives it
  // The node, at most three characters; names the node message file.
  NodeText NodeNumber;
  // ANSI until start-up reads the drop file (its default is ANSI too).
  GraphicsMode Graphics = kGraphicsAnsi;
  Str255 DropFilePath;        // the drop file read, as /D named it
  DropFileKind DropKind = 0;  // its kind: kDropNone, kDropDoorSys...
  Str255 BbsName;             // the BBS's name, where the drop file has it
  int32_t UserRecord = 0;     // the caller's record number at the BBS
  // The caller's stable identity, never empty once the call runs: the key
  // for what a door keeps per caller (a saved game, a score). The name a
  // caller shows (Alias) is not: two BBSes each have a "Tess". One of
  //   account:<name, lower case>   a door server's account (password checked)
  //   bbs:<TAG>:<name>             a caller of a trusted linking BBS (rlogin);
  //                                bbs::<name> for a BBS without a tag
  //   guest:<n>                    a door server's guest
  //   dropfile:<BBS name>:<record> the user a BBS's drop file names by record
  //   dropfile:<BBS name>:name:<alias>  ... by name, where it has no record
  //   local:sysop                  a local call without a drop file
  Str255 CallerId;
  CallerSource CallerIdSource = kCallerLocal;  // which of the above
  Str255 CallerBbsTag;  // the linking BBS's tag (bbs: callers), else empty
  // The status bar on the sysop's bottom row (off with /STATBAROFF).
  bool StatusBarOn = false;
  // Nothing drawn on the sysop's screen (the /Q switch).
  bool Quiet = false;
  // The caller's screen, in character rows and columns: 25 by 80 unless
  // something better is known. Start-up takes it from the drop file where
  // it has one (DOOR.SYS's page length gives the rows), then from what the
  // terminal answers when AskScreenSize is set; a telnet client's window
  // size report (NAWS) replaces it whenever one arrives, also after a resize
  // during the call (read while the kit waits for keys).
  int32_t ScreenRows = 25;     // rows
  int32_t ScreenColumns = 80;  // columns
  // Set by the door before DoorMain to have start-up ask the caller's
  // terminal for its size: on a telnet socket IAC DO NAWS, and on any remote
  // line a cursor position report after a move to row 999, column 999
  // (the cursor is put back), awaited at most half a second together with
  // the /AUTOCHARSET probe. Off, the door sends nothing for it.
  bool AskScreenSize = false;
};

// The record of the call, filled by start-up (DoorMain).
extern DoorInfoRecord DoorInfo;

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_INFO_H_
