#include "door/drop_files.h"

#include <cstdint>

#include "console/console.h"
#include "door/door_info.h"
#include "platform/file_ops.h"
#include "platform/parse_number.h"

namespace quenderby {

namespace {

int32_t ReadNumber(TextFile& file) { return ParseNumber(file.ReadLine()); }

// One-byte fields take the low 8 bits of the number.
uint8_t ReadByte(TextFile& file) { return static_cast<uint8_t>(ReadNumber(file)); }

void SkipLines(TextFile& file, int count) {
  for (int i = 0; i < count; ++i) file.ReadLine();
}

void SetMinutes(int32_t minutes) {
  DoorInfo.MinutesLeft = minutes;
  DoorInfo.MinutesAtStart = minutes;
}

}  // namespace

bool ReadDropFile(const Str255& path) {
  if (!FileExists(path)) {
    // Local standard output only: the caller never sees this line.
    if (!DoorInfo.Quiet) console::WriteOutLn("ReadDropFile :: ERROR :: DropFile not found!");
    return false;
  }
  TextFile file;
  file.Open(path);  // checked: an existing file that will not open ends the run
  DoorInfo.DropFilePath = path;
  switch (DoorInfo.DropKind) {
    case kDropDoorSys:
      ReadDoorSys(file);
      break;
    case kDropDoor32Sys:
      ReadDoor32Sys(file);
      break;
    case kDropDorInfo:
      ReadDorInfo(file);
      break;
    default:
      // A path of no known kind: the file is opened but nothing is taken.
      file.Close();
      break;
  }
  return true;
}

// DOOR.SYS, the first 21 of its (usually 52) lines.
void ReadDoorSys(TextFile& file) {
  // Line 1 is the port as "COMn:": the three letters and the colon go, the
  // rest is the number. Without the colon the last digit goes instead, which
  // leaves no number and so a local call. Port 0 leaves the type as it was.
  Str255 port = file.ReadLine();
  port.Delete(0, 3);
  if (!port.Empty()) port.SetLength(port.Length() - 1);
  DoorInfo.PortNumber = ParseNumber(port);
  if (DoorInfo.PortNumber != 0) DoorInfo.ConnectionType = kCommSerial;

  DoorInfo.BaudRate = ReadNumber(file);       // 2
  SkipLines(file, 1);                         // 3: parity and data bits
  DoorInfo.NodeNumber = file.ReadLine();      // 4, first three characters
  SkipLines(file, 5);                         // 5-9: locked rate, Y/N flags
  DoorInfo.RealName = file.ReadLine();        // 10
  DoorInfo.Alias = DoorInfo.RealName;
  DoorInfo.Location = file.ReadLine();        // 11
  SkipLines(file, 3);                         // 12-14: phones, password
  DoorInfo.SecurityLevel = ReadNumber(file);  // 15
  SkipLines(file, 3);                         // 16-18: calls, last date, seconds
  SetMinutes(ReadNumber(file));               // 19

  // 20: graphics, an exact match: "GR" is ANSI, "RIP" is RIP, anything else
  // ("NG", "7E", "gr", "GR ") plain ASCII. A file that ends before the line
  // says nothing of the caller's terminal: ANSI, as without a drop file (an
  // ASCII caller gets no colour at all).
  const bool said = !file.Eof();
  Str255 graphics = file.ReadLine();
  if (!said || graphics.View() == "GR") {
    DoorInfo.Graphics = 1;
  } else if (graphics.View() == "RIP") {
    DoorInfo.Graphics = 3;
  } else {
    DoorInfo.Graphics = 0;
  }
  // 21: the caller's page length, the rows of the caller's screen; 0 or a
  // missing line says nothing.
  const int32_t page_length = ReadNumber(file);
  if (page_length > 0 && page_length <= 9999) DoorInfo.ScreenRows = page_length;
  file.Close();
}

// DOOR32.SYS, 11 lines. Location is not in this format and keeps its value.
void ReadDoor32Sys(TextFile& file) {
  DoorInfo.ConnectionType = ReadByte(file);   // 1: 0 local, 1 serial, 2 telnet
  DoorInfo.PortNumber = ReadNumber(file);     // 2: comm port or socket handle
  DoorInfo.BaudRate = ReadNumber(file);       // 3
  DoorInfo.BbsName = file.ReadLine();         // 4
  DoorInfo.UserRecord = ReadNumber(file);     // 5
  DoorInfo.RealName = file.ReadLine();        // 6
  DoorInfo.Alias = file.ReadLine();           // 7
  DoorInfo.SecurityLevel = ReadNumber(file);  // 8
  SetMinutes(ReadNumber(file));               // 9
  // 10: GraphicsMode 0-4; ANSI when the file ends before it, as for DOOR.SYS.
  DoorInfo.Graphics = file.Eof() ? kGraphicsAnsi : ReadByte(file);
  DoorInfo.NodeNumber = file.ReadLine();      // 11, first three characters
  file.Close();
}

// DORINFOn.DEF, 13 lines (many BBSes write only 12; the 13th then reads
// empty). Node, BBS name and user record are not in this format.
void ReadDorInfo(TextFile& file) {
  SkipLines(file, 3);  // 1-3: BBS name, sysop's first and last name

  // 4: "COMn"; the three letters go and the rest is the number, so a colon
  // after the digit leaves no number and port 0. A port other than 0 makes
  // the call serial, as a DOOR.SYS port does, but a telnet connection set
  // by an earlier /T stays telnet. Port 0 keeps the call local.
  Str255 port = file.ReadLine();
  port.Delete(0, 3);
  DoorInfo.PortNumber = ParseNumber(port);
  if (DoorInfo.PortNumber != 0 && DoorInfo.ConnectionType != kCommTelnet) {
    DoorInfo.ConnectionType = kCommSerial;
  }

  // 5: the rate; the usual "38400 BAUD,N,8,1" is no number and gives 0.
  DoorInfo.BaudRate = ReadNumber(file);
  SkipLines(file, 1);  // 6: networked flag

  // 7 and 8: first and last name, joined by one space (cut to 255); an
  // empty last name leaves the space.
  DoorInfo.RealName = file.ReadLine();
  DoorInfo.RealName += ' ';
  DoorInfo.RealName += file.ReadLine();
  DoorInfo.Alias = DoorInfo.RealName;
  DoorInfo.Location = file.ReadLine();          // 9

  // 10: "0" is ASCII; anything else, a missing line included, ANSI.
  DoorInfo.Graphics = file.ReadLine().View() == "0" ? 0 : 1;
  DoorInfo.SecurityLevel = ReadNumber(file);    // 11
  SetMinutes(ReadNumber(file));                 // 12
  SkipLines(file, 1);                           // 13: FOSSIL flag
  file.Close();
}

}  // namespace quenderby
