/*
 * Runs start-up through its public entry points and checks what it leaves in DoorInfo, on the fake
 * standard output and in the comm front. The fixture swaps console, clock and process exit for
 * fakes, and its Init helper hands InitDoorDriver a command line and one typed Enter. Remote calls
 * get a socket pair or a recording port, and tests of the program's end wrap their body in
 * RunToEnd, which returns the exit code. The state under test is global, so SetUp resets it before
 * each test.
 */
#include "door/door_start.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "comm/comm_front.h"
#include "console/console.h"
#include "door/idle_duties.h"
#include "door/local_ansi.h"
#include "platform/exit_chain.h"
#include "quenderby/door_console.h"
#include "quenderby/door_info.h"
#include "quenderby/file_ops.h"
#include "quenderby/program_end.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_console.h"
#include "tests/fakes/fake_program_end.h"
#include "tests/fakes/recording_port.h"

namespace quenderby {

using detail::ResetProgramEndForTesting;

namespace {

class DoorStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeConsole::Install();
    FakeClock::Install(12, 0, 0);
    ResetProgramEndForTesting();
    InstallThrowingProcessExit();
    DoorInfo = DoorInfoRecord{};
    AnsiReset();
    StatusBarRedraw = true;
    CommClose();
  }
  void TearDown() override {
    // The port is closed while the fake console and clock are still in place; the fakes go last,
    // in the reverse of the order in which SetUp installed them.
    CommClose();
    ResetProgramEndForTesting();
    FakeClock::Uninstall();
    FakeConsole::Uninstall();
  }

  // Runs InitDoorDriver on the given parameters; the local name prompt gets
  // an empty line.
  bool Init(std::vector<std::string> params) {
    // argv[0] is the program's own path, so the switches under test start at argv[1].
    args_ = {"/bbs/doors/quenderby"};
    for (auto& p : params) args_.push_back(p);
    argv_.clear();
    // The pointers are taken only once args_ is complete: a push_back that reallocates would leave
    // the earlier ones dangling.
    for (auto& a : args_) argv_.push_back(a.data());
    SetCommandLine(static_cast<int>(argv_.size()), argv_.data());
    // The key is queued first because the name prompt reads it inside InitDoorDriver. A start-up
    // that asks for no name leaves it pending.
    FakeConsole::TypeKeys("\r");
    return InitDoorDriver();
  }

  // These are members, not locals of Init, so that the pointers given to SetCommandLine stay valid
  // after it returns, until the next Init replaces them.
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

// A command line without switches makes InitDoorDriver return false, yet LocalMode is already set
// by then. The last usage line repeats argv[0] as it was given.
TEST_F(DoorStartTest, WithoutParametersShowsTheUsageLinesAndStaysLocal) {
  args_ = {"./quenderby"};
  argv_ = {args_[0].data()};
  SetCommandLine(1, argv_.data());
  EXPECT_FALSE(InitDoorDriver());
  EXPECT_TRUE(DoorInfo.LocalMode);
  EXPECT_EQ(FakeConsole::Stdout(),
            "InitDoorDriver :: ERROR :: You didn't tell me what to do!\r\n"
            "Exiting.\r\n"
            " If you're trying to load this program locally, you should do a\r\n"
            "\r\n"
            " ./quenderby /l\r\n");
}

TEST_F(DoorStartTest, DefaultsAndTheLocalUser) {
  FakeConsole::TypeKeys("Ann Example\r");
  args_ = {"q", "/L"};
  argv_ = {args_[0].data(), args_[1].data()};
  SetCommandLine(2, argv_.data());
  ASSERT_TRUE(InitDoorDriver());
  EXPECT_EQ(DoorInfo.RealName, "Ann Example");
  EXPECT_EQ(DoorInfo.Alias, "Ann Example");
  EXPECT_EQ(DoorInfo.Location, "Somewheresville");
  EXPECT_EQ(DoorInfo.SecurityLevel, 255);
  EXPECT_EQ(DoorInfo.MinutesLeft, 3000);
  EXPECT_EQ(DoorInfo.MinutesAtStart, 3000);
  EXPECT_EQ(DoorInfo.NodeNumber.Value(), "0");
  EXPECT_EQ(DoorInfo.Graphics, 1);
  EXPECT_EQ(DoorInfo.BbsName, "Unknown");
  EXPECT_TRUE(DoorInfo.StatusBarOn);
  // The fake clock stands at noon: 12 * 3600 = 43200 seconds for StartSeconds, and the same moment
  // in milliseconds, 43200000, for LastKeyTime.
  EXPECT_EQ(StartSeconds, 12 * 3600);
  EXPECT_EQ(LastKeyTime, 12 * 3600 * 1000);
  EXPECT_NE(FakeConsole::Stdout().find("Enter your name or leave blank for SYSOP\r\n:: "),
            std::string::npos);
}

TEST_F(DoorStartTest, AnEmptyNameLeavesSysop) {
  ASSERT_TRUE(Init({"/l"}));
  EXPECT_EQ(DoorInfo.RealName, "Sysop");
  EXPECT_EQ(DoorInfo.Alias, "Sysop");
}

// Quiet ends up on only when /Q comes without /L; with both, in either order, it is off. "/p$1f"
// is read as hexadecimal, 16 + 15 = 31, while "/PCOM1" holds no plain number and gives 0. A node
// keeps three characters, so "123456" becomes "123".
TEST_F(DoorStartTest, SwitchTable) {
  struct Case {
    std::vector<std::string> params;
    bool local, quiet, bar;
    int port;
    int type;
    std::string node;
  } cases[] = {
      {{"/l"}, true, false, true, 0, 0, "0"},
      {{"/statbaroff", "/L"}, true, false, false, 0, 0, "0"},
      {{"/Q", "/L"}, true, false, true, 0, 0, "0"},
      {{"/L", "/Q"}, true, false, true, 0, 0, "0"},
      {{"/Q"}, true, true, true, 0, 0, "0"},
      {{"/P3"}, true, false, true, 3, 0, "0"},
      {{"/PCOM1"}, true, false, true, 0, 0, "0"},
      {{"/p$1f"}, true, false, true, 31, 0, "0"},
      {{"/N123456"}, true, false, true, 0, 0, "123"},
      {{"/Nx"}, true, false, true, 0, 0, "x"},
      {{"/T"}, false, false, true, 0, 2, "0"},  // handle 0: the caller on stdio
      // Value switches count only at the start of a parameter, so a Linux
      // path is not read for /N, /P or /T.
      {{"/D/home/bbs/node1/door.sys"}, true, false, true, 0, 0, "0"},
      {{"/D/srv/programs/door.sys", "/P4"}, true, false, true, 4, 0, "0"},
      {{"/D/tmp/door32.sys"}, true, false, true, 0, 0, "0"},
      {{"/LX"}, true, false, true, 0, 0, "0"},
  };
  for (const Case& c : cases) {
    // SetUp runs once for the whole table, so each row has to clear what the row before it left in
    // DoorInfo and the comm front.
    DoorInfo = DoorInfoRecord{};
    CommClose();
    // /T with handle 0 would take the test's own standard input as the
    // caller: give it one end of a socket pair instead (a handle that is not
    // open ends the call).
    std::vector<std::string> params = c.params;
    int pair[2] = {-1, -1};
    if (c.type == 2) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
      params.push_back("/P" + std::to_string(pair[0]));
    }
    ASSERT_TRUE(Init(params));
    std::string label = params[0];
    EXPECT_EQ(DoorInfo.LocalMode, c.local) << label;
    EXPECT_EQ(DoorInfo.Quiet, c.quiet) << label;
    EXPECT_EQ(DoorInfo.StatusBarOn, c.bar) << label;
    // With /T the port is whatever descriptor socketpair returned, so there is no fixed number to
    // compare.
    if (c.type != 2) {
      EXPECT_EQ(DoorInfo.PortNumber, c.port) << label;
    }
    EXPECT_EQ(DoorInfo.ConnectionType, c.type) << label;
    EXPECT_EQ(DoorInfo.NodeNumber.Value().ToString(), c.node) << label;
    CommClose();
    // Rows without a socket pair still hold -1 in both entries, and these are skipped.
    for (int fd : pair)
      if (fd >= 0) close(fd);
  }
}

// "/x/dorinfo/door.sys" names two kinds and must give 1, not 3. A path that names no known kind
// gives 0.
TEST_F(DoorStartTest, DropKindFromThePath) {
  struct Case {
    const char* path;
    int kind;
  } cases[] = {
      {"c:\\bbs\\door.sys", 1},   {"/bbs/DOOR32.SYS", 2}, {"c:\\bbs\\dorinfo1.def", 3},
      {"c:\\bbs\\caller.txt", 0}, {"/x/dorinfo/door.sys", 1},
      {"/bbs/node1/chain.txt", 4}, {"/bbs/DOORFILE.SR", 5}, {"c:\\sf\\sfdoors.dat", 6},
      {"/bbs/Callinfo.Bbs", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(DropKindFromPath(c.path), c.kind) << c.path;
}

TEST_F(DoorStartTest, AMissingDropFileKeepsSysopAndAsksNoName) {
  ASSERT_TRUE(Init({"/D/nowhere/door32.sys"}));
  // The kind comes from the path alone, so it is set even though there is no file to read.
  EXPECT_EQ(DoorInfo.DropKind, 2);
  EXPECT_EQ(DoorInfo.RealName, "Sysop");
  EXPECT_NE(FakeConsole::Stdout().find("ReadDropFile :: ERROR :: DropFile not found!"),
            std::string::npos);
  EXPECT_EQ(FakeConsole::Stdout().find("Enter your name"), std::string::npos);
  // The name prompt did not take the typed Enter.
  EXPECT_EQ(FakeConsole::PendingKeys(), "\r");
}

// Switches take effect from left to right. The drop file is read while /D is handled and Quiet is
// looked at then, so a /Q that follows comes too late to hide the message.
TEST_F(DoorStartTest, QuietBeforeTheDropFileHidesItsMessage) {
  ASSERT_TRUE(Init({"/Q", "/D/nowhere/door.sys"}));
  EXPECT_EQ(FakeConsole::Stdout().find("ReadDropFile"), std::string::npos);
  FakeConsole::ClearStdout();
  // Clears the Quiet that the first half turned on; otherwise it could hide the message expected
  // below.
  DoorInfo = DoorInfoRecord{};
  ASSERT_TRUE(Init({"/D/nowhere/door.sys", "/Q"}));
  EXPECT_NE(FakeConsole::Stdout().find("ReadDropFile"), std::string::npos);
}

TEST_F(DoorStartTest, ARemoteCallOpensThePortAndResetsItsColours) {
  TempDir dir;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Connection type 2 is telnet, and the next line is the socket handle. The file stops there, so
  // ReadDoor32Sys meets its end before the graphics line and chooses ANSI, which the colour reset
  // checked below depends on.
  dir.Write("door32.sys", "2\r\n" + std::to_string(pair[0]) + "\r\n");
  ASSERT_TRUE(Init({"/D" + dir.File("door32.sys")}));
  EXPECT_FALSE(DoorInfo.LocalMode);
  EXPECT_EQ(DoorInfo.ConnectionType, 2);
  ASSERT_NE(CommCurrentPort(), nullptr);
  EXPECT_TRUE(CommCurrentPort()->KeepDriver);
  // Start-up's output is gathered until the first wait sends it.
  char got[16] = {};
  // MSG_DONTWAIT makes an empty socket return -1 at once, where a plain read would block the test.
  EXPECT_EQ(recv(pair[1], got, sizeof got - 1, MSG_DONTWAIT), -1);
  CommFlush();
  EXPECT_GT(read(pair[1], got, sizeof got - 1), 0);
  // rfind with position 0 is a prefix test: the reset must come first, and other start-up output
  // may follow it.
  EXPECT_EQ(std::string(got).rfind("\x1b[0;37m", 0), 0u) << got;
  CommClose();
  close(pair[0]);
  close(pair[1]);
}

// ReadDoor32Sys stores the 7 as it stands; it is start-up that turns an unknown type into a local
// call and opens no port.
TEST_F(DoorStartTest, UnknownCommTypesAreLocal) {
  TempDir dir;
  dir.Write("door32.sys", "7\r\n3\r\n");
  ASSERT_TRUE(Init({"/D" + dir.File("door32.sys")}));
  EXPECT_TRUE(DoorInfo.LocalMode);
  EXPECT_EQ(CommCurrentPort(), nullptr);
}

TEST_F(DoorStartTest, ExitHandlerReportsAnErrorNumberAndClosesThePortOnce) {
  int code = RunToEnd([&] {
    ASSERT_TRUE(Init({"/l"}));
    // The call becomes remote only after start-up, so that the recording port is the one the exit
    // handler finds and closes.
    DoorInfo.LocalMode = false;
    RecordingPort::Install();
    // Drops start-up's output, so that the comparison below can be exact.
    FakeConsole::ClearStdout();
    RunError(100);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(FakeConsole::Stdout(), "An error number 100 occured!\r\n");
  EXPECT_EQ(CommCurrentPort(), nullptr);
}

TEST_F(DoorStartTest, MissingFileStopTellsBothSidesPausesAndEnds) {
  int code = RunToEnd([&] {
    ASSERT_TRUE(Init({"/l"}));
    DoorInfo.LocalMode = false;
    DoorInfo.PausePrompt = "";
    RecordingPort* port = RecordingPort::Install();
    // Two keys are waiting, so the check of the unread input can tell a pause that takes one key
    // from one that empties the buffer.
    port->Receive("kz");
    MissingFileStop("`0EANSWERS.DAT");
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(CommCurrentPort(), nullptr);
  // The name's colour code is translated; the pause took one key.
  EXPECT_EQ(RecordingPort::LastSent(),
            "ERROR: \x1b[1;33;40mANSWERS.DAT doesn't exist.\n\r\n\r"
            "Please notify your sysop immediately!\n\r\n\r");
  EXPECT_EQ(RecordingPort::LastUnread(), "z");
}

}  // namespace

}  // namespace quenderby
