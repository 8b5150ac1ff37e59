#include "door/drop_files.h"

#include <cstdint>

#include "console/console.h"
#include "platform/parse_number.h"
#include "quenderby/door_info.h"
#include "quenderby/file_ops.h"

namespace quenderby {

namespace {

// Whether the last drop file read named the caller's node.
bool node_given = false;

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

// The later formats' numbers, as the BBSes that write them pad them: spaces
// and tabs around the number are dropped, then ParseNumber reads it (a sign
// is kept; anything else that is no number gives 0).
Str255 Trimmed(Str255 text) {
  size_t end = text.Length();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  text.SetLength(end);
  size_t start = 0;
  while (start < text.Length() && (text[start] == ' ' || text[start] == '\t')) ++start;
  text.Delete(0, start);
  return text;
}

int32_t ReadPaddedNumber(TextFile& file) { return ParseNumber(Trimmed(file.ReadLine())); }

// A count of seconds that may carry a fraction ("2700.00"): the whole
// seconds before the point.
int32_t ReadSeconds(TextFile& file) {
  Str255 text = Trimmed(file.ReadLine());
  const size_t point = text.Find('.');
  if (point != Str255::npos) text.SetLength(point);
  return ParseNumber(text);
}

// A flag written as a word: true for TRUE, YES, Y or 1 in any case.
bool ReadWordFlag(TextFile& file) {
  const Str255 word = UpperCase(Trimmed(file.ReadLine()));
  return word == "TRUE" || word == "YES" || word == "Y" || word == "1";
}

// The rows or columns of the caller's screen, when the file gives a size a
// screen can have; 0, negatives and absurd sizes say nothing.
void SetScreenSize(int32_t rows, int32_t columns) {
  if (rows > 0 && rows <= 9999) DoorInfo.ScreenRows = rows;
  if (columns > 0 && columns <= 9999) DoorInfo.ScreenColumns = columns;
}

// A serial line on the port, unless the port is 0 or less (a local call) or
// the connection is already telnet (an earlier /T, whose /P names the
// socket and stays).
void SetSerialPort(int32_t port) {
  if (port <= 0 || DoorInfo.ConnectionType == kCommTelnet) return;
  DoorInfo.PortNumber = port;
  DoorInfo.ConnectionType = kCommSerial;
}

// A node line written as a number: taken when it is a node number (1 and
// up), so that a file cut short keeps the node start-up had.
void SetNodeFromNumber(TextFile& file) {
  const Str255 node = Trimmed(file.ReadLine());
  if (ParseNumber(node) <= 0) return;
  DoorInfo.NodeNumber = node;
  node_given = true;
}

// Minutes from a count of seconds, rounded down; a negative count is none.
int32_t MinutesOfSeconds(int32_t seconds) { return seconds > 0 ? seconds / 60 : 0; }

// The later formats' minutes left: a negative count is none left.
void SetMinutesLeft(int32_t minutes) { SetMinutes(minutes > 0 ? minutes : 0); }

}  // namespace

bool DropFileGaveNode() { return node_given; }

bool ReadDropFile(const Str255& path) {
  node_given = false;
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
    case kDropChainTxt:
      ReadChainTxt(file);
      break;
    case kDropDoorFileSr:
      ReadDoorFileSr(file);
      break;
    case kDropSfDoorsDat:
      ReadSfDoorsDat(file);
      break;
    case kDropCallInfoBbs:
      ReadCallInfoBbs(file);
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
  node_given = true;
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
  // Handle -1 is the caller on standard input and output, whatever line 1
  // says: a BBS that relays a door's standard I/O may write 0 (local) there.
  if (DoorInfo.PortNumber == -1) DoorInfo.ConnectionType = kCommTelnet;
  node_given = true;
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

  // 7 and 8: first and last name, joined by one space (cut to 255); a
  // caller with no last name (a BBS that keeps one name) gets no space.
  DoorInfo.RealName = file.ReadLine();
  const Str255 last = file.ReadLine();
  if (!last.Empty()) {
    DoorInfo.RealName += ' ';
    DoorInfo.RealName += last;
  }
  DoorInfo.Alias = DoorInfo.RealName;
  DoorInfo.Location = file.ReadLine();          // 9

  // 10: "0" is ASCII; anything else, a missing line included, ANSI.
  DoorInfo.Graphics = file.ReadLine().View() == "0" ? 0 : 1;
  DoorInfo.SecurityLevel = ReadNumber(file);    // 11
  SetMinutes(ReadNumber(file));                 // 12
  SkipLines(file, 1);                           // 13: FOSSIL flag
  file.Close();
}

// CHAIN.TXT, 32 lines (the WWIV family): the caller's number, alias, real
// name, screen size, security level, ANSI and remote flags, seconds left,
// the rates and the port, the system's name and the node. Location is not
// in this format and keeps its value.
void ReadChainTxt(TextFile& file) {
  DoorInfo.UserRecord = ReadPaddedNumber(file);  // 1
  DoorInfo.Alias = file.ReadLine();              // 2
  DoorInfo.RealName = file.ReadLine();           // 3
  // A blank real name (a BBS that keeps none) is the alias.
  if (Trimmed(DoorInfo.RealName).Empty()) DoorInfo.RealName = DoorInfo.Alias;
  SkipLines(file, 5);                            // 4-8: call sign, age, sex, gold, last date
  const int32_t columns = ReadPaddedNumber(file);  // 9
  const int32_t rows = ReadPaddedNumber(file);     // 10
  SetScreenSize(rows, columns);
  DoorInfo.SecurityLevel = ReadPaddedNumber(file);  // 11
  SkipLines(file, 2);                               // 12-13: co-sysop, sysop
  // 14: ANSI 1; a file that ends before the line says nothing of the
  // caller's terminal: ANSI, as for the other kinds.
  DoorInfo.Graphics = file.Eof() || ReadPaddedNumber(file) == 1 ? kGraphicsAnsi : kGraphicsAscii;
  const bool remote = ReadPaddedNumber(file) == 1;  // 15: 1 remote, 0 local
  SetMinutesLeft(MinutesOfSeconds(ReadSeconds(file)));  // 16: seconds left
  SkipLines(file, 3);                               // 17-19: folders, log name
  const int32_t rate = ReadPaddedNumber(file);      // 20: the caller's rate
  const int32_t port = ReadPaddedNumber(file);      // 21: the serial port
  DoorInfo.BbsName = file.ReadLine();               // 22
  SkipLines(file, 8);                               // 23-30: sysop, times, transfers, parity
  const int32_t port_rate = ReadPaddedNumber(file);  // 31: the port's rate
  // 32: the node; a BBS that writes only 30 lines gives none, and the node
  // start-up had (a /N before /D, or 0) stays.
  const Str255 node = Trimmed(file.ReadLine());
  if (!node.Empty()) {
    DoorInfo.NodeNumber = node;
    node_given = true;
  }
  if (remote) {
    SetSerialPort(port);
    DoorInfo.BaudRate = rate > 0 ? rate : port_rate;
  }
  file.Close();
}

// DOORFILE.SR, 8 lines: the caller's name or handle, ANSI (1 yes, 0 no, -1
// unknown), IBM characters, the page length, the rate (0 local), the serial
// port (0 local), the minutes left (-1 no limit) and the real name. Security
// level, location and node are not in this format and keep their values.
void ReadDoorFileSr(TextFile& file) {
  DoorInfo.Alias = file.ReadLine();  // 1
  DoorInfo.RealName = DoorInfo.Alias;
  const int32_t ansi = ReadPaddedNumber(file);  // 2
  if (ansi == 1) DoorInfo.Graphics = kGraphicsAnsi;
  if (ansi == 0) DoorInfo.Graphics = kGraphicsAscii;
  SkipLines(file, 1);                            // 3: IBM characters
  SetScreenSize(ReadPaddedNumber(file), 0);      // 4: page length
  const int32_t rate = ReadPaddedNumber(file);   // 5
  const int32_t port = ReadPaddedNumber(file);   // 6
  if (rate != 0) {
    DoorInfo.BaudRate = rate;
    SetSerialPort(port);
  }
  // 7: no limit (-1) keeps the minutes start-up gave.
  const int32_t minutes = ReadPaddedNumber(file);
  if (minutes >= 0) SetMinutes(minutes);
  // 8: the real name, where the BBS wrote one.
  const Str255 real = file.ReadLine();
  if (!Trimmed(real).Empty()) DoorInfo.RealName = real;
  file.Close();
}

// SFDOORS.DAT, its first 11 lines and its 24th: the caller's number, name,
// password (never kept), first name, the rate (0 local), the serial port,
// the minutes left, the time of day, the BBS's folder, ANSI (TRUE or FALSE)
// and the security level; line 24 is the node. Location and BBS name keep
// their values, and so does the node of a file that ends before line 24.
void ReadSfDoorsDat(TextFile& file) {
  DoorInfo.UserRecord = ReadPaddedNumber(file);  // 1
  DoorInfo.RealName = file.ReadLine();           // 2
  DoorInfo.Alias = DoorInfo.RealName;
  SkipLines(file, 2);                            // 3-4: password, first name
  const int32_t rate = ReadPaddedNumber(file);   // 5
  const int32_t port = ReadPaddedNumber(file);   // 6
  if (rate != 0) {
    DoorInfo.BaudRate = rate;
    SetSerialPort(port);
  }
  SetMinutesLeft(ReadPaddedNumber(file));        // 7
  SkipLines(file, 2);                            // 8-9: time of day, folder
  // 10: TRUE or FALSE; ANSI when the file ends before the line.
  DoorInfo.Graphics = file.Eof() || ReadWordFlag(file) ? kGraphicsAnsi : kGraphicsAscii;
  DoorInfo.SecurityLevel = ReadPaddedNumber(file);  // 11
  SkipLines(file, 12);                              // 12-23: transfers, limits, flags
  SetNodeFromNumber(file);                          // 24
  file.Close();
}

// CALLINFO.BBS, its first 8 lines and lines 28 to 35: the caller's name,
// the rate code (1 2400, 2 300, 3 1200, 4 9600, 5 local), the caller's
// town, the security level, the minutes left, COLOR or MONO, the password
// (never kept) and the caller's record number; then REMOTE or LOCAL (28),
// the port as COMn (29), the rate (31) and the node (35). A file that ends
// before line 28 says its line only by the rate code: a remote call then
// names its serial port with /P after /D. BBS name keeps its value.
void ReadCallInfoBbs(TextFile& file) {
  DoorInfo.RealName = file.ReadLine();  // 1
  DoorInfo.Alias = DoorInfo.RealName;
  const int32_t code = ReadPaddedNumber(file);  // 2
  constexpr int32_t kRates[] = {0, 2400, 300, 1200, 9600};
  DoorInfo.Location = file.ReadLine();              // 3
  DoorInfo.SecurityLevel = ReadPaddedNumber(file);  // 4
  SetMinutesLeft(ReadPaddedNumber(file));           // 5
  DoorInfo.Graphics = UpperCase(Trimmed(file.ReadLine())) == "MONO" ? kGraphicsAscii : kGraphicsAnsi;  // 6
  SkipLines(file, 1);                               // 7: password
  DoorInfo.UserRecord = ReadPaddedNumber(file);     // 8
  SkipLines(file, 19);                              // 9-27: times, limits, page length
  const Str255 where = UpperCase(Trimmed(file.ReadLine()));  // 28
  Str255 port_text = UpperCase(Trimmed(file.ReadLine()));    // 29
  SkipLines(file, 1);                                        // 30: a date
  const int32_t rate = ReadPaddedNumber(file);               // 31
  SkipLines(file, 3);                                        // 32-34: flags, connection, event
  SetNodeFromNumber(file);                                   // 35
  if (where == "REMOTE") {
    int32_t port = 0;
    if (port_text.View().substr(0, 3) == "COM") {
      port_text.Delete(0, 3);
      port = ParseNumber(port_text);
    }
    if (rate > 0) DoorInfo.BaudRate = rate;
    SetSerialPort(port);
  } else if (where.Empty() && code >= 1 && code <= 4) {
    DoorInfo.BaudRate = kRates[code];
    if (DoorInfo.ConnectionType == kCommLocal) DoorInfo.ConnectionType = kCommSerial;
  }
  file.Close();
}

}  // namespace quenderby
