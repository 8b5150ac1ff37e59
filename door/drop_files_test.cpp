#include "door/drop_files.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "door/door_start.h"
#include "quenderby/door_info.h"

namespace quenderby {

namespace {

std::string FixturePath(const std::string& name) {
  return std::string(QUENDERBY_SOURCE_DIR) + "/tests/fixtures/dropfiles/" + name;
}

std::string FixtureBytes(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string Join(const std::vector<std::string>& lines, const char* eol = "\r\n") {
  std::string bytes;
  for (const auto& line : lines) bytes += line + eol;
  return bytes;
}

// The first 20 lines of a DOOR.SYS with a value in every line that a reader
// one line off would take for a different field.
const std::vector<std::string> kDoorSys = {
    "COM1:", "19200", "8", "3", "115200", "Y", "Y", "Y", "Y", "Ansel Brightwater",
    "Coldharbour, ME", "207-555-0110", "207-555-0111", "SECRET", "60", "88",
    "10/01/26", "1500", "25", "GR"};

const std::vector<std::string> kDoor32Sys = {
    "1", "2", "9600", "Lantern Hill BBS", "14", "Ansel Brightwater", "Brightwater",
    "60", "25", "1", "3"};

const std::vector<std::string> kDorInfo = {
    "LANTERN HILL BBS", "TOMAS", "REEVE", "COM2", "9600", "0", "ANSEL",
    "BRIGHTWATER", "COLDHARBOUR, ME", "1", "60", "25", "-1"};

std::string WithLine(std::vector<std::string> lines, size_t number, const std::string& text) {
  lines.at(number - 1) = text;
  return Join(lines);
}

using Reader = void (*)(TextFile&);

// Runs a reader on bytes in memory and checks that it closed the file.
void Read(Reader reader, const std::string& bytes) {
  TextFile file(bytes);
  reader(file);
  EXPECT_FALSE(file.IsOpen()) << "the reader left the file open";
}

// DoorInfo as start-up leaves it before the drop file, plus a user record a
// parameter could not set, so that fields a reader must not touch show.
void StartUpDefaults() {
  DoorInfo = DoorInfoRecord{};
  DoorInfo.RealName = "Sysop";
  DoorInfo.Alias = "Sysop";
  DoorInfo.Location = "Somewheresville";
  DoorInfo.SecurityLevel = 255;
  DoorInfo.MinutesLeft = 3000;
  DoorInfo.MinutesAtStart = 3000;
  DoorInfo.NodeNumber = "0";
  DoorInfo.Graphics = 1;
  DoorInfo.BbsName = "Unknown";
  DoorInfo.UserRecord = 77;
  DoorInfo.StatusBarOn = true;
}

class DropFileTest : public ::testing::Test {
 protected:
  void SetUp() override { StartUpDefaults(); }
};

// --- DOOR.SYS ---

class DoorSysFixtureTest : public DropFileTest,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(DoorSysFixtureTest, TakesEachFieldFromItsLine) {
  Read(ReadDoorSys, FixtureBytes(GetParam()));
  EXPECT_EQ(DoorInfo.PortNumber, 2);
  EXPECT_EQ(DoorInfo.ConnectionType, kCommSerial);
  EXPECT_EQ(DoorInfo.BaudRate, 38400);
  EXPECT_EQ(DoorInfo.NodeNumber.Value(), "7");
  EXPECT_EQ(DoorInfo.RealName, "Mirela Oakhurst");
  EXPECT_EQ(DoorInfo.Alias, "Mirela Oakhurst");
  EXPECT_EQ(DoorInfo.Location, "Tarnby, OR");
  EXPECT_EQ(DoorInfo.SecurityLevel, 110);
  EXPECT_EQ(DoorInfo.MinutesLeft, 45);
  EXPECT_EQ(DoorInfo.MinutesAtStart, 45);
  EXPECT_EQ(DoorInfo.Graphics, 1);
  EXPECT_EQ(DoorInfo.ScreenRows, 24);
  EXPECT_EQ(DoorInfo.ScreenColumns, 80);  // not in DOOR.SYS
  // Not in DOOR.SYS: kept.
  EXPECT_EQ(DoorInfo.BbsName, "Unknown");
  EXPECT_EQ(DoorInfo.UserRecord, 77);
  EXPECT_TRUE(DoorInfo.DropFilePath.Empty());
}

// 52 lines as most BBSes write them: CR LF, and LF alone as native Linux
// packages write them.
INSTANTIATE_TEST_SUITE_P(RealShapes, DoorSysFixtureTest,
                         ::testing::Values("door_sys_52_crlf.sys", "door_sys_52_lf.sys"));

TEST_F(DropFileTest, DoorSysPortLine) {
  struct Case {
    const char* line;
    CommType type_before;
    int32_t port;
    CommType type;
  };
  const Case cases[] = {
      {"COM2:", kCommLocal, 2, kCommSerial},
      {"COM12:", kCommLocal, 12, kCommSerial},
      {"COM0:", kCommLocal, 0, kCommLocal},
      {"COM0:", kCommTelnet, 0, kCommTelnet},  // port 0 leaves the type alone
      {"COM2", kCommLocal, 0, kCommLocal},     // no colon: the digit is lost
      {"", kCommLocal, 0, kCommLocal},
      {"CO", kCommLocal, 0, kCommLocal},
  };
  for (const Case& c : cases) {
    StartUpDefaults();
    DoorInfo.ConnectionType = c.type_before;
    DoorInfo.PortNumber = 9;
    Read(ReadDoorSys, WithLine(kDoorSys, 1, c.line));
    EXPECT_EQ(DoorInfo.PortNumber, c.port) << '"' << c.line << '"';
    EXPECT_EQ(DoorInfo.ConnectionType, c.type) << '"' << c.line << '"';
  }
}

// Line 21, the page length, gives the caller's rows; none, 0 or nonsense
// leaves the 25 of start-up.
TEST_F(DropFileTest, DoorSysPageLengthGivesTheRows) {
  struct Case {
    std::vector<std::string> extra;
    int32_t rows;
  };
  const Case cases[] = {{{"50"}, 50}, {{"23"}, 23}, {{}, 25}, {{"0"}, 25}, {{"-4"}, 25},
                        {{"x"}, 25}, {{"100000"}, 25}};
  for (const Case& c : cases) {
    StartUpDefaults();
    std::vector<std::string> lines = kDoorSys;
    lines.insert(lines.end(), c.extra.begin(), c.extra.end());
    Read(ReadDoorSys, Join(lines));
    EXPECT_EQ(DoorInfo.ScreenRows, c.rows) << (c.extra.empty() ? "no line" : c.extra[0]);
  }
}

TEST_F(DropFileTest, DoorSysGraphicsIsAnExactMatch) {
  struct Case {
    const char* line;
    GraphicsMode graphics;
  };
  const Case cases[] = {{"GR", 1}, {"RIP", 3}, {"gr", 0}, {"GR ", 0}, {" GR", 0},
                        {"NG", 0}, {"7E", 0},  {"rip", 0}, {"", 0}};
  for (const Case& c : cases) {
    StartUpDefaults();
    Read(ReadDoorSys, WithLine(kDoorSys, 20, c.line));
    EXPECT_EQ(DoorInfo.Graphics, c.graphics) << '"' << c.line << '"';
  }
}

TEST_F(DropFileTest, NumberFields) {
  struct Case {
    const char* line;
    int32_t value;
  };
  const Case cases[] = {{"$1E", 30},   {"$1e", 30}, {" 25", 25},  {"25 ", 0},
                        {"+25", 25},   {"-5", -5},  {"25 min", 0}, {"-", 0},
                        {"2147483648", 0}};
  for (const Case& c : cases) {
    StartUpDefaults();
    Read(ReadDoorSys, WithLine(kDoorSys, 19, c.line));
    EXPECT_EQ(DoorInfo.MinutesLeft, c.value) << '"' << c.line << '"';
    EXPECT_EQ(DoorInfo.MinutesAtStart, c.value) << '"' << c.line << '"';
  }
}

TEST_F(DropFileTest, DoorSysOfTwelveLines) {
  Read(ReadDoorSys, FixtureBytes("door_sys_12_lines.sys"));
  EXPECT_EQ(DoorInfo.RealName, "Mirela Oakhurst");
  EXPECT_EQ(DoorInfo.Alias, "Mirela Oakhurst");
  EXPECT_EQ(DoorInfo.Location, "Tarnby, OR");
  EXPECT_EQ(DoorInfo.SecurityLevel, 0);
  EXPECT_EQ(DoorInfo.MinutesLeft, 0);
  EXPECT_EQ(DoorInfo.MinutesAtStart, 0);
  // No graphics line: nothing says the caller's terminal is plain.
  EXPECT_EQ(DoorInfo.Graphics, 1);
}

TEST_F(DropFileTest, DoorSysCutOffInTheNameLine) {
  Read(ReadDoorSys, FixtureBytes("door_sys_truncated.sys"));
  EXPECT_EQ(DoorInfo.PortNumber, 2);
  EXPECT_EQ(DoorInfo.NodeNumber.Value(), "7");
  EXPECT_EQ(DoorInfo.RealName, "Mirela Oa");
  EXPECT_TRUE(DoorInfo.Location.Empty());
  EXPECT_EQ(DoorInfo.SecurityLevel, 0);
  EXPECT_EQ(DoorInfo.Graphics, 1);
}

TEST_F(DropFileTest, DoorSysOverlongLineKeepsLaterLinesInPlace) {
  Read(ReadDoorSys, FixtureBytes("door_sys_long_line.sys"));
  ASSERT_EQ(DoorInfo.RealName.Length(), 255u);
  EXPECT_EQ(DoorInfo.RealName.Substr(0, 16), "Mirela Oakhurst-");
  EXPECT_EQ(DoorInfo.Alias, DoorInfo.RealName);
  EXPECT_EQ(DoorInfo.Location, "Tarnby, OR");
  EXPECT_EQ(DoorInfo.SecurityLevel, 110);
  EXPECT_EQ(DoorInfo.MinutesLeft, 45);
  EXPECT_EQ(DoorInfo.Graphics, 1);
}

TEST_F(DropFileTest, EmptyDropFileGivesEmptyAndZeroFields) {
  Read(ReadDoorSys, "");
  EXPECT_TRUE(DoorInfo.RealName.Empty());
  EXPECT_TRUE(DoorInfo.NodeNumber.Value().Empty());
  EXPECT_EQ(DoorInfo.PortNumber, 0);
  EXPECT_EQ(DoorInfo.Graphics, 1);
}

// --- DOOR32.SYS ---

TEST_F(DropFileTest, Door32SysTelnetWithSocketHandle) {
  Read(ReadDoor32Sys, FixtureBytes("door32_telnet_crlf.sys"));
  EXPECT_EQ(DoorInfo.ConnectionType, kCommTelnet);
  EXPECT_EQ(DoorInfo.PortNumber, 412);
  EXPECT_EQ(DoorInfo.BaudRate, 115200);
  EXPECT_EQ(DoorInfo.BbsName, "Harrow Fen BBS v3.1");
  EXPECT_EQ(DoorInfo.UserRecord, 57);
  EXPECT_EQ(DoorInfo.RealName, "Mirela Oakhurst");
  EXPECT_EQ(DoorInfo.Alias, "Wren");
  EXPECT_EQ(DoorInfo.SecurityLevel, 110);
  EXPECT_EQ(DoorInfo.MinutesLeft, 45);
  EXPECT_EQ(DoorInfo.MinutesAtStart, 45);
  EXPECT_EQ(DoorInfo.Graphics, 1);
  EXPECT_EQ(DoorInfo.NodeNumber.Value(), "12");
  EXPECT_EQ(DoorInfo.Location, "Somewheresville");  // not in DOOR32.SYS
}

// LF line ends and no line end after the node line; minutes in hex, maximum
// graphics, a five-digit node.
TEST_F(DropFileTest, Door32SysLocalLfWithoutLastLineEnd) {
  Read(ReadDoor32Sys, FixtureBytes("door32_local_lf_no_last_eol.sys"));
  EXPECT_EQ(DoorInfo.ConnectionType, kCommLocal);
  EXPECT_EQ(DoorInfo.PortNumber, 0);
  EXPECT_EQ(DoorInfo.RealName, "Corwin Vale");
  EXPECT_EQ(DoorInfo.Alias, "Sysop Corwin");
  EXPECT_EQ(DoorInfo.SecurityLevel, 255);
  EXPECT_EQ(DoorInfo.MinutesLeft, 30);
  EXPECT_EQ(DoorInfo.Graphics, 4);
  EXPECT_EQ(DoorInfo.NodeNumber.Value(), "104");
}

TEST_F(DropFileTest, Door32SysOneByteFieldsTakeTheLowByte) {
  std::vector<std::string> lines = kDoor32Sys;
  lines[0] = "258";  // 0x102
  lines[9] = "$104";
  Read(ReadDoor32Sys, Join(lines));
  EXPECT_EQ(DoorInfo.ConnectionType, 2);
  EXPECT_EQ(DoorInfo.Graphics, 4);
}

TEST_F(DropFileTest, Door32SysNulBytesAreOrdinaryCharacters) {
  Read(ReadDoor32Sys, FixtureBytes("door32_nul_bytes.sys"));
  EXPECT_EQ(DoorInfo.BbsName, std::string_view("Harrow\0Fen", 10));
  EXPECT_EQ(DoorInfo.RealName, std::string_view("Mirela\0\0", 8));
  EXPECT_EQ(DoorInfo.Alias, "Wren");
  EXPECT_EQ(DoorInfo.NodeNumber.Value(), std::string_view("4\0", 2));
  EXPECT_EQ(DoorInfo.Graphics, 1);
}

// --- DORINFO ---

class DorInfoFixtureTest : public DropFileTest,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(DorInfoFixtureTest, TakesEachFieldFromItsLine) {
  Read(ReadDorInfo, FixtureBytes(GetParam()));
  EXPECT_EQ(DoorInfo.PortNumber, 1);
  EXPECT_EQ(DoorInfo.ConnectionType, kCommSerial);
  EXPECT_EQ(DoorInfo.BaudRate, 0);  // "38400 BAUD,N,8,1"
  EXPECT_EQ(DoorInfo.RealName, "MIRELA OAKHURST");
  EXPECT_EQ(DoorInfo.Alias, "MIRELA OAKHURST");
  EXPECT_EQ(DoorInfo.Location, "TARNBY, OR");
  EXPECT_EQ(DoorInfo.Graphics, 1);
  EXPECT_EQ(DoorInfo.SecurityLevel, 110);
  EXPECT_EQ(DoorInfo.MinutesLeft, 45);
  EXPECT_EQ(DoorInfo.MinutesAtStart, 45);
  // Not in DORINFO: kept.
  EXPECT_EQ(DoorInfo.NodeNumber.Value(), "0");
  EXPECT_EQ(DoorInfo.BbsName, "Unknown");
  EXPECT_EQ(DoorInfo.UserRecord, 77);
}

// 13 lines with CR LF; 12 lines with LF alone, as many packages write it.
INSTANTIATE_TEST_SUITE_P(RealShapes, DorInfoFixtureTest,
                         ::testing::Values("dorinfo1_13_crlf.def", "dorinfo1_12_lf.def"));

// A non-zero DORINFO port makes the call serial unless it is telnet already.
TEST_F(DropFileTest, DorInfoPortLine) {
  struct Case {
    const char* line;
    CommType type_before;
    int32_t port;
    CommType type;
  };
  const Case cases[] = {
      {"COM2", kCommLocal, 2, kCommSerial},
      {"COM1:", kCommLocal, 0, kCommLocal},  // the colon spoils the number
      {"COM0", kCommLocal, 0, kCommLocal},
      {"COM3", kCommTelnet, 3, kCommTelnet},
      {"COM0", kCommTelnet, 0, kCommTelnet},
  };
  for (const Case& c : cases) {
    StartUpDefaults();
    DoorInfo.ConnectionType = c.type_before;
    Read(ReadDorInfo, WithLine(kDorInfo, 4, c.line));
    EXPECT_EQ(DoorInfo.PortNumber, c.port) << '"' << c.line << '"';
    EXPECT_EQ(DoorInfo.ConnectionType, c.type) << '"' << c.line << '"';
  }
}

TEST_F(DropFileTest, DorInfoNamesJoinedByOneSpace) {
  struct Case {
    std::string first;
    std::string last;
    std::string joined;
  };
  const std::string long_first(250, 'F');
  const Case cases[] = {
      {"ANSEL", "BRIGHTWATER", "ANSEL BRIGHTWATER"},
      {"ANSEL", "", "ANSEL"},  // one name only: no trailing space
      {"", "BRIGHTWATER", " BRIGHTWATER"},
      {long_first, "BRIGHTWATER", long_first + " BRIG"},  // cut to 255
  };
  for (const Case& c : cases) {
    StartUpDefaults();
    std::vector<std::string> lines = kDorInfo;
    lines[6] = c.first;
    lines[7] = c.last;
    Read(ReadDorInfo, Join(lines));
    EXPECT_EQ(DoorInfo.RealName, c.joined);
    EXPECT_EQ(DoorInfo.Alias, c.joined);
    EXPECT_EQ(DoorInfo.Location, "COLDHARBOUR, ME");
  }
}

TEST_F(DropFileTest, DorInfoGraphicsAndRate) {
  struct Case {
    const char* line;
    GraphicsMode graphics;
  };
  const Case cases[] = {{"0", 0}, {"1", 1}, {"2", 1}, {" 0", 1}, {"0 ", 1}, {"", 1}};
  for (const Case& c : cases) {
    StartUpDefaults();
    DoorInfo.Graphics = 7;
    Read(ReadDorInfo, WithLine(kDorInfo, 10, c.line));
    EXPECT_EQ(DoorInfo.Graphics, c.graphics) << '"' << c.line << '"';
    EXPECT_EQ(DoorInfo.BaudRate, 9600);
  }
}

// --- CHAIN.TXT, DOORFILE.SR, SFDOORS.DAT, CALLINFO.BBS ---

struct LaterKindCase {
  Reader reader;
  const char* fixture;
  const char* real_name;
  const char* alias;
  const char* location;
  int32_t security;
  int32_t minutes;
  const char* node;
  GraphicsMode graphics;
  CommType connection;
  int32_t port;
  int32_t baud;
  int32_t rows;
  int32_t columns;
  int32_t user_record;
  const char* bbs_name;
};

// Real shapes (CR LF, LF, no last line end, files cut short) and hostile
// numbers (padded, signed, negative, beyond 32 bits, fractions): each field
// from its line, and every field the format lacks as start-up left it.
TEST_F(DropFileTest, LaterKindsTakeEachFieldFromItsLine) {
  const LaterKindCase cases[] = {
      {ReadChainTxt, "chain_32_crlf.txt", "Mirela Oakhurst", "Wren", "Somewheresville", 110, 45, "3",
       kGraphicsAnsi, kCommSerial, 2, 38400, 50, 132, 42, "Harrow Fen BBS"},
      {ReadChainTxt, "chain_32_lf.txt", "Mirela Oakhurst", "Wren", "Somewheresville", 110, 45, "3",
       kGraphicsAnsi, kCommSerial, 2, 38400, 50, 132, 42, "Harrow Fen BBS"},
      // Local (remote flag 0, rate "KB"), a size of -80 by 99999999999,
      // " +55 ", " +600.5" seconds.
      {ReadChainTxt, "chain_local_hostile_numbers.txt", "Mirela Oakhurst", "Wren", "Somewheresville",
       55, 10, "3", kGraphicsAscii, kCommLocal, 0, 0, 25, 80, 42, "Harrow Fen BBS"},
      {ReadDoorFileSr, "doorfile_8_crlf.sr", "Mirela Oakhurst", "Wren", "Somewheresville", 255, 45,
       "0", kGraphicsAnsi, kCommSerial, 2, 38400, 24, 80, 77, "Unknown"},
      // Five lines: ANSI unknown (-1) keeps the default, rate 0 is local,
      // the missing minutes line reads 0 as in every format.
      {ReadDoorFileSr, "doorfile_5_lf_short.sr", "Corwin Vale", "Corwin Vale", "Somewheresville", 255,
       0, "0", kGraphicsAnsi, kCommLocal, 0, 0, 40, 80, 77, "Unknown"},
      {ReadSfDoorsDat, "sfdoors_crlf.dat", "Mirela Oakhurst", "Mirela Oakhurst", "Somewheresville",
       110, 45, "1", kGraphicsAnsi, kCommSerial, 2, 38400, 25, 80, 57, "Unknown"},
      // Rate 0 with port 1 is local; -30 minutes is none; "false".
      {ReadSfDoorsDat, "sfdoors_local_lf.dat", "Corwin Vale", "Corwin Vale", "Somewheresville", 20, 0,
       "0", kGraphicsAscii, kCommLocal, 0, 0, 25, 80, 12, "Unknown"},
      // Rate code 4 is 9600 on a serial line whose port /P names.
      {ReadCallInfoBbs, "callinfo_crlf.bbs", "MIRELA OAKHURST", "MIRELA OAKHURST", "TARNBY, OR", 110,
       45, "0", kGraphicsAnsi, kCommSerial, 0, 9600, 25, 80, 57, "Unknown"},
      // Code 5 is local; a blank town stays blank; six lines only.
      {ReadCallInfoBbs, "callinfo_local_lf.bbs", "CORWIN VALE", "CORWIN VALE", "", -20, 30, "0",
       kGraphicsAscii, kCommLocal, 0, 0, 25, 80, 0, "Unknown"},
  };
  for (const LaterKindCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    StartUpDefaults();
    Read(c.reader, FixtureBytes(c.fixture));
    EXPECT_EQ(DoorInfo.RealName, c.real_name);
    EXPECT_EQ(DoorInfo.Alias, c.alias);
    EXPECT_EQ(DoorInfo.Location, c.location);
    EXPECT_EQ(DoorInfo.SecurityLevel, c.security);
    EXPECT_EQ(DoorInfo.MinutesLeft, c.minutes);
    EXPECT_EQ(DoorInfo.MinutesAtStart, c.minutes);
    EXPECT_EQ(DoorInfo.NodeNumber.Value(), c.node);
    EXPECT_EQ(DoorInfo.Graphics, c.graphics);
    EXPECT_EQ(DoorInfo.ConnectionType, c.connection);
    EXPECT_EQ(DoorInfo.PortNumber, c.port);
    EXPECT_EQ(DoorInfo.BaudRate, c.baud);
    EXPECT_EQ(DoorInfo.ScreenRows, c.rows);
    EXPECT_EQ(DoorInfo.ScreenColumns, c.columns);
    EXPECT_EQ(DoorInfo.UserRecord, c.user_record);
    EXPECT_EQ(DoorInfo.BbsName, c.bbs_name);
  }
}

// A file cut off before its graphics line says nothing of the caller's
// terminal: ANSI, as for the older kinds, not plain ASCII for every caller
// of a BBS that wrote a short file.
TEST_F(DropFileTest, LaterKindsCutBeforeTheirGraphicsLineGiveAnsi) {
  struct Case {
    Reader reader;
    const char* fixture;
    int lines_kept;
  };
  for (const Case& c : {Case{ReadChainTxt, "chain_local_hostile_numbers.txt", 13},
                        Case{ReadSfDoorsDat, "sfdoors_local_lf.dat", 9}}) {
    SCOPED_TRACE(c.fixture);
    std::string bytes = FixtureBytes(c.fixture);
    size_t end = 0;
    for (int line = 0; line < c.lines_kept; ++line) end = bytes.find('\n', end) + 1;
    StartUpDefaults();
    Read(c.reader, bytes);
    EXPECT_EQ(DoorInfo.Graphics, kGraphicsAscii);  // the whole file says ASCII
    StartUpDefaults();
    Read(c.reader, bytes.substr(0, end));
    EXPECT_EQ(DoorInfo.Graphics, kGraphicsAnsi);
  }
}

// A telnet call set by /T /P before /D stays on its socket: a serial port
// in the file changes neither the type nor the descriptor.
TEST_F(DropFileTest, LaterKindsLeaveATelnetConnectionAsItIs) {
  for (Reader reader : {ReadChainTxt, ReadDoorFileSr, ReadSfDoorsDat, ReadCallInfoBbs}) {
    const char* fixtures[] = {"chain_32_crlf.txt", "doorfile_8_crlf.sr", "sfdoors_crlf.dat",
                              "callinfo_crlf.bbs"};
    for (const char* fixture : fixtures) {
      StartUpDefaults();
      DoorInfo.ConnectionType = kCommTelnet;
      DoorInfo.PortNumber = 5;
      Read(reader, FixtureBytes(fixture));
      EXPECT_EQ(DoorInfo.ConnectionType, kCommTelnet) << fixture;
      EXPECT_EQ(DoorInfo.PortNumber, 5) << fixture;
    }
  }
}

TEST_F(DropFileTest, RandomBytesStayWithinFieldSizes) {
  const std::string bytes = FixtureBytes("random_bytes.bin");
  for (Reader reader : {ReadDoorSys, ReadDoor32Sys, ReadDorInfo}) {
    StartUpDefaults();
    Read(reader, bytes);
    EXPECT_LE(DoorInfo.NodeNumber.Value().Length(), 3u);
    EXPECT_EQ(DoorInfo.MinutesLeft, DoorInfo.MinutesAtStart);
  }
}

// --- ReadDropFile ---

std::string captured_out;

void CaptureOut(std::string_view bytes) { captured_out.append(bytes); }

class ReadDropFileTest : public DropFileTest {
 protected:
  void SetUp() override {
    DropFileTest::SetUp();
    captured_out.clear();
    console::Backend backend;
    backend.write_out = CaptureOut;
    console::SetBackend(backend);
    dir_ = std::filesystem::temp_directory_path() /
           ("quenderby-dropfile-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    console::SetBackend(console::Backend{});
    std::filesystem::remove_all(dir_);
  }
  std::string Place(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path dir_;
};

// The drop files three Linux BBSes wrote for one test caller, byte for byte
// (tests/fixtures/dropfiles/bbs, with their README): each read by the kind
// its own name gives, to the caller, time, node and line the BBS meant. The
// node is each file's own (Synchronet's DOOR32.SYS and DOOR.SYS were
// written on node 1, its SFDOORS.DAT on node 4, its CALLINFO.BBS on node
// 2); "0" is start-up's, for a file that names none.
TEST_F(ReadDropFileTest, RealBbsFilesGiveTheirCallersFields) {
  struct Case {
    const char* file;
    DropFileKind kind;
    const char* real_name;
    const char* alias;
    int32_t minutes;
    const char* node;
    CommType connection;
    int32_t port;
  };
  const Case cases[] = {
      {"magickabbs/door.sys", kDropDoorSys, "Tess Tester", "Tess Tester", 240, "1", kCommSerial, 1},
      {"magickabbs/door32.sys", kDropDoor32Sys, "Tess Tester", "tester", 240, "1", kCommTelnet, 4},
      {"magickabbs/dorinfo1.def", kDropDorInfo, "Tess Tester", "Tess Tester", 240, "0", kCommSerial, 1},
      {"enigma/DOOR.SYS", kDropDoorSys, "Tess Tester", "Tess Tester", 256, "1", kCommSerial, 1},
      {"enigma/DORINFO1.DEF", kDropDorInfo, "tester tester", "tester tester", 546, "0", kCommSerial, 1},
      {"enigma/door32.sys", kDropDoor32Sys, "Tess Tester", "tester", 546, "1", kCommTelnet, -1},
      // Intercept I/O: line 1 says local (0), handle -1 says standard I/O.
      {"synchronet/intercept-io-door32/DOOR32.SYS", kDropDoor32Sys, "Tess Tester", "Tester", 239, "1",
       kCommTelnet, -1},
      {"synchronet/socket-door32/DOOR32.SYS", kDropDoor32Sys, "Tess Tester", "Tester", 239, "1",
       kCommTelnet, 16},
      {"synchronet/socket-doorsys/DOOR.SYS", kDropDoorSys, "Tester", "Tester", 239, "1", kCommSerial, 1},
      // One name and an empty last name: no trailing space.
      {"synchronet/socket-dorinfo/DORINFO1.DEF", kDropDorInfo, "TESTER", "TESTER", 239, "0", kCommSerial,
       1},
      // 30 lines: no node line.
      {"synchronet/socket-chain/CHAIN.TXT", kDropChainTxt, "TESS TESTER", "TESTER", 239, "0", kCommSerial,
       1},
      {"synchronet/socket-doorfile/DOORFILE.SR", kDropDoorFileSr, "Tess Tester", "Tester", 239, "0",
       kCommSerial, 1},
      {"synchronet/socket-sfdoors/SFDOORS.DAT", kDropSfDoorsDat, "Tester", "Tester", 239, "4", kCommSerial,
       1},
      {"synchronet/socket-callinfo/CALLINFO.BBS", kDropCallInfoBbs, "Tester", "Tester", 239, "2",
       kCommSerial, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    StartUpDefaults();
    const std::string path = FixturePath(std::string("bbs/") + c.file);
    DoorInfo.DropKind = DropKindFromPath(Str255(path));
    ASSERT_EQ(DoorInfo.DropKind, c.kind);
    ASSERT_TRUE(ReadDropFile(Str255(path)));
    EXPECT_EQ(DoorInfo.RealName, c.real_name);
    EXPECT_EQ(DoorInfo.Alias, c.alias);
    EXPECT_EQ(DoorInfo.MinutesLeft, c.minutes);
    EXPECT_EQ(DoorInfo.NodeNumber.Value(), c.node);
    EXPECT_EQ(DropFileGaveNode(), std::string(c.node) != "0");
    EXPECT_EQ(DoorInfo.ConnectionType, c.connection);
    EXPECT_EQ(DoorInfo.PortNumber, c.port);
  }
  // The lines only some of them hold.
  StartUpDefaults();
  DoorInfo.DropKind = kDropCallInfoBbs;
  ASSERT_TRUE(ReadDropFile(Str255(FixturePath("bbs/synchronet/socket-callinfo/CALLINFO.BBS"))));
  EXPECT_EQ(DoorInfo.BaudRate, 38400);
  EXPECT_EQ(DoorInfo.Location, "Tarnby, OR");
  EXPECT_EQ(DoorInfo.UserRecord, 2);
  // A LOCAL line keeps the call local, whatever port line 29 names.
  StartUpDefaults();
  std::string local = FixtureBytes("bbs/synchronet/socket-callinfo/CALLINFO.BBS");
  local.replace(local.find("REMOTE"), 6, "LOCAL");
  Read(ReadCallInfoBbs, local);
  EXPECT_EQ(DoorInfo.ConnectionType, kCommLocal);
  EXPECT_EQ(DoorInfo.PortNumber, 0);
}

// The copy in tests/fixtures/dropfiles/bbs is the BBSes' files unchanged:
// where the shared originals sit beside the clone, each is compared.
TEST(RealBbsFixtures, AreTheSharedFilesUnchanged) {
  namespace fs = std::filesystem;
  const fs::path shared = fs::path(QUENDERBY_SOURCE_DIR) / ".." / "shared" / "fixtures" / "dropfiles";
  if (!fs::is_directory(shared)) return;  // a clean clone elsewhere: the copy is all there is
  for (const auto& entry : fs::recursive_directory_iterator(shared)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), shared).string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(FixtureBytes("bbs/" + name), bytes.str()) << name;
  }
}

TEST_F(ReadDropFileTest, MissingFileIsReportedAndTakesNothing) {
  DoorInfo.DropKind = kDropDoorSys;
  EXPECT_FALSE(ReadDropFile((dir_ / "door.sys").string()));
  EXPECT_EQ(captured_out, "ReadDropFile :: ERROR :: DropFile not found!\r\n");
  EXPECT_TRUE(DoorInfo.DropFilePath.Empty());
  EXPECT_EQ(DoorInfo.RealName, "Sysop");
  EXPECT_EQ(DoorInfo.DropKind, kDropDoorSys);
}

TEST_F(ReadDropFileTest, QuietHidesTheNotFoundMessage) {
  DoorInfo.DropKind = kDropDoor32Sys;
  DoorInfo.Quiet = true;
  EXPECT_FALSE(ReadDropFile((dir_ / "door32.sys").string()));
  EXPECT_EQ(captured_out, "");
}

TEST_F(ReadDropFileTest, DirectoryCountsAsMissing) {
  DoorInfo.DropKind = kDropDoorSys;
  EXPECT_FALSE(ReadDropFile(dir_.string()));
  EXPECT_TRUE(DoorInfo.DropFilePath.Empty());
}

TEST_F(ReadDropFileTest, ReadsByKindAndLeavesTheFileAsItWas) {
  const std::string bytes = FixtureBytes("door32_telnet_crlf.sys");
  const std::string path = Place("DOOR32.SYS", bytes);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  const auto written = std::filesystem::last_write_time(path);
  DoorInfo.DropKind = kDropDoor32Sys;
  EXPECT_TRUE(ReadDropFile(path));
  EXPECT_EQ(DoorInfo.DropFilePath, path);
  EXPECT_EQ(DoorInfo.RealName, "Mirela Oakhurst");
  EXPECT_EQ(DoorInfo.ConnectionType, kCommTelnet);
  EXPECT_EQ(captured_out, "");
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  EXPECT_EQ(std::filesystem::last_write_time(path), written);
}

TEST_F(ReadDropFileTest, EachKindRunsItsOwnReader) {
  struct Case {
    DropFileKind kind;
    const char* fixture;
    const char* real_name;
  };
  const Case cases[] = {
      {kDropDoorSys, "door_sys_52_crlf.sys", "Mirela Oakhurst"},
      {kDropDoor32Sys, "door32_local_lf_no_last_eol.sys", "Corwin Vale"},
      {kDropDorInfo, "dorinfo1_13_crlf.def", "MIRELA OAKHURST"},
      {kDropChainTxt, "chain_32_crlf.txt", "Mirela Oakhurst"},
      {kDropDoorFileSr, "doorfile_5_lf_short.sr", "Corwin Vale"},
      {kDropSfDoorsDat, "sfdoors_local_lf.dat", "Corwin Vale"},
      {kDropCallInfoBbs, "callinfo_crlf.bbs", "MIRELA OAKHURST"},
      {kDropNone, "door_sys_52_crlf.sys", "Sysop"},  // opened, nothing taken
  };
  for (const Case& c : cases) {
    StartUpDefaults();
    DoorInfo.DropKind = c.kind;
    const std::string path = Place("dropfile", FixtureBytes(c.fixture));
    EXPECT_TRUE(ReadDropFile(path)) << c.fixture;
    EXPECT_EQ(DoorInfo.DropFilePath, path);
    EXPECT_EQ(DoorInfo.RealName, c.real_name) << c.fixture;
  }
}

}  // namespace

}  // namespace quenderby
