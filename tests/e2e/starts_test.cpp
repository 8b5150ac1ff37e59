// How BBSes really start the door, end to end with build/quenderby: the
// caller on a terminal's standard input and output left in its default
// (cooked) mode, directly and through inetutils-telnetd; descriptors the BBS
// left closed; a local keyboard that has ended; a terminal the sysop's view
// cannot drive; a serial device that is missing or that nobody reads.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"

namespace quenderby {

namespace {

using Clock = std::chrono::steady_clock;

const std::string kEsc = "\x1b";

// A DOOR32.SYS for a telnet call on the given handle.
std::string Door32Sys(int handle) {
  return "2\r\n" + std::to_string(handle) +
         "\r\n38400\r\nTest BBS\r\n7\r\nAda Caller\r\nAda\r\n50\r\n60\r\n1\r\n1\r\n";
}

// A DOOR.SYS (20 lines) for a call on COM1.
const char kDoorSysCom1[] =
    "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nAda Caller\r\nLinetown\r\n"
    "555-0100\r\n555-0101\r\nSECRET\r\n50\r\n12\r\n01/01/26\r\n3600\r\n60\r\nGR\r\n";

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// ---- The caller on a terminal's standard I/O, left cooked ----

struct StdioStart {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the drop file's path
  bool door32;                    // a DOOR32.SYS naming handle 0 is written
  bool sigterm;                   // the call ends by SIGTERM in the question
};

class CookedStdio : public ::testing::TestWithParam<StdioStart> {};

// One echo (the door's, not the terminal's), CR ends the question, nothing
// added to the door's bytes, and the terminal's modes as they were after
// the call, however it ended.
TEST_P(CookedStdio, OneEchoCrEndsTheQuestionAndTheModesComeBack) {
  const StdioStart& c = GetParam();
  TempDir dir;
  WriteData(dir);
  if (c.door32) dir.Write("door32.sys", Door32Sys(0));
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE((before.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG) &&
              (before.c_iflag & ICRNL) != 0 && (before.c_oflag & ONLCR) != 0)
      << "a new pseudo-terminal starts cooked";

  DoorOptions o;
  for (const std::string& a : c.args) o.args.push_back(a == "@" ? "/D" + dir.File("door32.sys") : a);
  o.stdin_fd = slave;
  o.stdout_fd = slave;
  DoorProcess door;
  door.Start(dir, o);

  std::string wire;
  ASSERT_TRUE(ReadUntil(master, wire, [&] { return Contains(wire, "[u "); }, 5000)) << wire;
  DoorResult r;
  if (c.sigterm) {
    WriteAll(master, "h");
    ASSERT_TRUE(ReadUntil(master, wire, [&] { return Contains(wire, "[u h"); }, 5000)) << wire;
    door.Signal(SIGTERM);
    r = door.Wait(5000);
  } else {
    WriteAll(master, "hi\r");
    ASSERT_TRUE(ReadUntil(master, wire, [&] { return Contains(wire, "[10;39HBye"); }, 5000))
        << wire;
    WriteAll(master, " ");
    r = door.Wait(5000);
    ReadUntil(master, wire, nullptr, 200);
    EXPECT_EQ(wire, SessionBytes("hi"));
  }
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(r.timed_out);
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(SameModes(before, after));
  close(master);
  close(slave);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, CookedStdio,
    ::testing::Values(StdioStart{"SlashTWithoutP", {"/T"}, false, false},
                      StdioStart{"Door32Handle0", {"@"}, true, false},
                      StdioStart{"EndedBySigterm", {"/T"}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// inetutils-telnetd runs the door through a wrapper, the caller on the pty
// it made (its default modes, and the wrapper's controlling terminal); the
// real telnet client under tmux is the caller. One echo, Enter ends the
// question, the caller's Ctrl-C is a byte and not a signal, and the pty's
// modes are as they were when the door ends.
TEST(CookedStdioTelnetd, ACallerThroughTelnetdAndAWrapper) {
  const char kTelnetd[] = "/usr/sbin/telnetd";
  ASSERT_EQ(access(kTelnetd, X_OK), 0) << "inetutils-telnetd is not installed";
  ASSERT_TRUE(ProgramInstalled("telnet")) << "the telnet client is not installed";
  ASSERT_TRUE(ProgramInstalled("tmux")) << "tmux is not installed";
  TempDir dir;
  WriteData(dir);
  const std::string wrapper = dir.File("door.sh");
  dir.Write("door.sh", "#!/bin/sh\ncd " + ShellQuoted(dir.path()) +
                           " || exit 1\nstty -g > modes-before\n" + ShellQuoted(DoorBinary()) +
                           " /T 2> door-err\nrc=$?\nstty -g > modes-after\necho $rc > door-rc\n");
  ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);

  int port = 0;
  int listener = Listen(port);
  TmuxSession tmux;
  ASSERT_TRUE(tmux.Start(dir.path(), "telnet 127.0.0.1 " + std::to_string(port), 80, 25));
  int conn = AcceptOne(listener);
  ASSERT_GE(conn, 0) << "telnet did not connect";
  DoorOptions o;
  o.binary = kTelnetd;
  o.args = {"-h", "-E", wrapper};
  o.stdin_fd = conn;
  o.stdout_fd = conn;
  DoorProcess telnetd;
  telnetd.Start(dir, o);
  close(conn);

  ASSERT_TRUE(tmux.WaitForText("Ask", 5000)) << tmux.Capture();
  tmux.Type("h");
  tmux.Keys("C-c");
  tmux.Type("i");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("The one answer", 5000)) << tmux.Capture();
  const std::string screen = tmux.Capture();
  EXPECT_TRUE(Contains(screen, "\n hi\n")) << screen;
  EXPECT_EQ(screen.find("hi"), screen.rfind("hi")) << "echoed twice:\n" << screen;
  EXPECT_FALSE(Contains(screen, "^C")) << screen;
  tmux.Type(" ");
  ASSERT_TRUE(WaitUntil([&] { return Contains(dir.Read("door-rc"), "\n"); }, 5000))
      << tmux.Capture();
  EXPECT_EQ(dir.Read("door-rc"), "0\n") << dir.Read("door-err");
  EXPECT_EQ(dir.Read("door-err"), "");
  EXPECT_FALSE(dir.Read("modes-before").empty());
  EXPECT_EQ(dir.Read("modes-after"), dir.Read("modes-before"));
  EXPECT_TRUE(Contains(dir.Read("quenderby.log"), "end: the caller's key"))
      << dir.Read("quenderby.log");
  telnetd.Wait(5000);
}

// ---- Descriptors the BBS left closed, a handle that is not open ----

struct ClosedCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for /D and the DOOR32.SYS
  int door32_handle;              // -1: no drop file
  std::vector<int> closed;
  std::string err;                // standard error, exactly
};

class ClosedDescriptors : public ::testing::TestWithParam<ClosedCase> {};

// The door says which handle is not open and ends at once, exit code 0,
// without a byte of the call on its standard output.
TEST_P(ClosedDescriptors, AHandleThatIsNotOpenIsNamedAndTheDoorEnds) {
  const ClosedCase& c = GetParam();
  TempDir dir;
  WriteData(dir);
  if (c.door32_handle >= 0) dir.Write("door32.sys", Door32Sys(c.door32_handle));
  DoorOptions o;
  for (const std::string& a : c.args) o.args.push_back(a == "@" ? "/D" + dir.File("door32.sys") : a);
  o.closed_fds = c.closed;
  if (std::find(c.closed.begin(), c.closed.end(), 0) == c.closed.end()) o.stdin_null = true;
  o.timeout_ms = 3000;
  DoorResult r = RunDoor(dir, o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, c.err);
  EXPECT_FALSE(Contains(r.out, "Ask")) << r.out;
  EXPECT_TRUE(Contains(dir.Read("quenderby.log"), "end: the caller's handle not open"))
      << dir.Read("quenderby.log");
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ClosedDescriptors,
    ::testing::Values(
        ClosedCase{"SlashTStdinClosed", {"/T"}, -1, {0},
                   "TelnetPort :: ERROR :: handle 0 is not open\n"},
        ClosedCase{"Door32Handle0StdinClosed", {"@"}, 0, {0},
                   "TelnetPort :: ERROR :: handle 0 is not open\n"},
        ClosedCase{"Door32Handle3", {"@"}, 3, {3, 4},
                   "TelnetPort :: ERROR :: handle 3 is not open\n"},
        ClosedCase{"Door32Handle4", {"@"}, 4, {3, 4},
                   "TelnetPort :: ERROR :: handle 4 is not open\n"},
        ClosedCase{"SwitchHandle3AllLowClosed", {"/T", "/P3"}, -1, {0, 3, 4},
                   "TelnetPort :: ERROR :: handle 3 is not open\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The local keyboard's end ----

struct KeyboardCase {
  const char* name;
  bool null_input;
  bool closed;
  std::string keys;  // piped, then the pipe ends
};

class EndedKeyboard : public ::testing::TestWithParam<KeyboardCase> {};

// A local call whose keyboard has ended ends as if the carrier were lost,
// wherever it waits: at the name prompt, in the question, at the pause.
TEST_P(EndedKeyboard, ALocalCallEndsAsIfTheCarrierWereLost) {
  const KeyboardCase& c = GetParam();
  TempDir dir;
  WriteData(dir);
  DoorOptions o;
  o.args = {"/L"};
  o.stdin_null = c.null_input;
  if (c.closed) o.closed_fds = {0};
  o.stdin_bytes = c.keys;
  o.timeout_ms = 3000;
  DoorResult r = RunDoor(dir, o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string log = dir.Read("quenderby.log");
  EXPECT_TRUE(Contains(log, "end: the local keyboard ended")) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, EndedKeyboard,
    ::testing::Values(KeyboardCase{"DevNull", true, false, ""},
                      KeyboardCase{"EmptyPipe", false, false, ""},
                      KeyboardCase{"Closed", false, true, ""},
                      KeyboardCase{"InTheQuestion", false, false, "Sysop\rWill it"},
                      KeyboardCase{"AtThePause", false, false, "Sysop\rWill it rain?\r"}),
    [](const auto& info) { return std::string(info.param.name); });

// The keyboard ends while the door waits at the pause, its keys all taken:
// the call ends then, not at the next idle duty a minute later.
TEST(EndedKeyboardLate, AKeyboardThatEndsDuringTheWaitEndsTheCallAtOnce) {
  TempDir dir;
  WriteData(dir);
  int keys[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  DoorOptions o;
  o.args = {"/L"};
  o.stdin_fd = keys[0];
  DoorProcess door;
  door.Start(dir, o);
  close(keys[0]);
  WriteAll(keys[1], "Sysop\rWill it rain?\r");
  usleep(500 * 1000);
  ASSERT_FALSE(door.Ended()) << "waits for the key at the pause";
  close(keys[1]);
  DoorResult r = door.Wait(3000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(dir.Read("quenderby.log"), "end: the local keyboard ended"));
}

// In a remote call the local keyboard's end changes nothing: BBSes start
// doors with standard input on /dev/null, or closed.
TEST(EndedKeyboardRemote, ARemoteCallGoesOnWithoutALocalKeyboard) {
  for (bool closed : {false, true}) {
    TempDir dir;
    WriteData(dir);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    DoorOptions o;
    o.args = {"/T", "/P" + std::to_string(fds[0])};
    o.inherit_fds = {fds[0]};
    if (closed) {
      o.closed_fds = {0};
    } else {
      o.stdin_null = true;
    }
    DoorProcess door;
    door.Start(dir, o);
    close(fds[0]);
    std::string wire;
    ASSERT_TRUE(ReadUntil(fds[1], wire, [&] { return Contains(wire, "[u "); }, 5000)) << wire;
    // Long enough for a door that took the ended keyboard for a lost carrier
    // to have gone.
    usleep(300 * 1000);
    WriteAll(fds[1], "hi\r");
    ASSERT_TRUE(ReadUntil(fds[1], wire, [&] { return Contains(wire, "[10;39HBye"); }, 5000))
        << "closed " << closed << ": " << wire;
    WriteAll(fds[1], " ");
    DoorResult r = door.Wait(5000);
    ReadUntil(fds[1], wire, nullptr, 200);
    close(fds[1]);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(wire, SessionBytes("hi"));
    EXPECT_TRUE(Contains(dir.Read("quenderby.log"), "end: the caller's key"));
  }
}

// ---- A terminal the view cannot drive ----

// TERM unset or dumb under tmux: one line on standard error to say the
// sysop's screen is not shown, the keys raw (Enter ends the name and the
// question), and the terminal's modes as they were at the end.
TEST(TerminalWithoutView, TermUnsetOrDumbRunsWithoutTheViewAndEnterWorks) {
  ASSERT_TRUE(ProgramInstalled("tmux")) << "tmux is not installed";
  struct Case {
    const char* env;
    const char* line;
  };
  for (const Case& c :
       {Case{"env -u TERM", "TerminalView :: TERM is not set: the sysop's screen is not shown\n"},
        Case{"env TERM=dumb",
             "TerminalView :: TERM=dumb cannot place the cursor: the sysop's screen is not "
             "shown\n"}}) {
    TempDir dir;
    WriteData(dir);
    TmuxSession tmux;
    ASSERT_TRUE(tmux.Start(dir.path(),
                           "s=$(stty -g); " + std::string(c.env) + " " + ShellQuoted(DoorBinary()) +
                               " /L 2>err.txt; echo rc=$?; [ \"$(stty -g)\" = \"$s\" ] && "
                               "echo modes-same; sleep 60",
                           80, 25));
    ASSERT_TRUE(tmux.WaitForText("Enter your name", 5000)) << c.env << "\n" << tmux.Capture();
    tmux.Type("Tester");
    tmux.Keys("Enter");
    ASSERT_TRUE(WaitUntil([&] { return Contains(dir.Read("quenderby.log"), "named at the prompt"); },
                          5000))
        << c.env << "\n" << tmux.Capture();
    tmux.Type("Will it rain?");
    tmux.Keys("Enter");
    tmux.Type(" ");
    ASSERT_TRUE(tmux.WaitForText("rc=", 5000)) << c.env << "\n" << tmux.Capture();
    const std::string screen = tmux.Capture();
    EXPECT_TRUE(Contains(screen, "rc=0\nmodes-same\n")) << c.env << "\n" << screen;
    EXPECT_EQ(dir.Read("err.txt"), c.line);
    const std::string log = dir.Read("quenderby.log");
    EXPECT_TRUE(Contains(log, "caller named at the prompt: Tester")) << log;
    EXPECT_TRUE(Contains(log, "end: the caller's key")) << log;
  }
}

// ---- Serial devices ----

// A serial device that cannot be opened or is no serial device: one line
// naming the port and the device with the reason, and the call ends at
// once with exit code 0.
TEST(SerialDevice, AMissingOrWrongDeviceIsNamedAndTheCallEnds) {
  TempDir dir;
  WriteData(dir);
  dir.Write("DOOR.SYS", kDoorSysCom1);
  struct Case {
    std::string device;
    std::string reason;
  };
  for (const Case& c : {Case{"/nonexistent-quenderby/ttyS9", "No such file or directory"},
                        Case{"/dev/null", "not a serial device"},
                        Case{dir.path(), "Is a directory"}}) {
    DoorOptions o;
    o.args = {"/D" + dir.File("DOOR.SYS")};
    o.stdin_null = true;
    o.env = {{"DOOR_COM1", c.device}};
    o.timeout_ms = 3000;
    DoorResult r = RunDoor(dir, o);
    EXPECT_FALSE(r.timed_out) << c.device;
    EXPECT_EQ(r.exit_code, 0) << c.device;
    EXPECT_EQ(r.err, "FossilPort :: ERROR :: COM1 (" + c.device + "): " + c.reason + "\n");
    EXPECT_FALSE(Contains(r.out, "Ask")) << r.out;
  }
  const std::string log = dir.Read("quenderby.log");
  EXPECT_TRUE(Contains(log, "serial port COM1 (/dev/null) not usable: not a serial device")) << log;
  EXPECT_TRUE(Contains(log, "end: the serial port not opened")) << log;
}

// LONG (about 75 s, by design): a pseudo-terminal nobody reads as the serial
// line. The kernel's queue fills within the splash; the piece that does not
// fit uses all its attempts (115200 / 8 of them, each waiting up to 5 ms for
// room), and the call then ends as if the carrier were lost, logged, with
// nothing sent after it. Without that each further piece would hold the node
// as long again. The attempt count is fixed by the port, with no switch to
// shorten it.
TEST(SerialDeviceLong, APtyNobodyReadsEndsTheCallAfterTheFirstPiecesAttempts) {
  TempDir dir;
  WriteData(dir);
  dir.Write("DOOR.SYS", kDoorSysCom1);
  std::string splash;
  for (int line = 0; splash.size() < 250000; ++line) {
    splash += "line " + std::to_string(line) + " of a splash nobody reads\r\n";
  }
  dir.Write("splash.ans", splash);
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  DoorOptions o;
  o.args = {"/D" + dir.File("DOOR.SYS")};
  o.stdin_null = true;
  o.env = {{"DOOR_COM1", ptsname(master)}};
  o.timeout_ms = 150000;
  const auto start = Clock::now();
  DoorResult r = RunDoor(dir, o);
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // One piece's attempts, not two.
  EXPECT_LT(took.count(), 120);
  const std::string log = dir.Read("quenderby.log");
  EXPECT_TRUE(Contains(log, "output stalled: the line took nothing within its attempts")) << log;
  EXPECT_TRUE(Contains(log, "end: the caller not reading")) << log;
  // What the line holds is the start of the splash and nothing after it.
  std::string wire;
  fcntl(master, F_SETFL, O_NONBLOCK);
  ReadUntil(master, wire, nullptr, 200);
  close(master);
  EXPECT_GT(wire.size(), 0u);
  EXPECT_LT(wire.size(), splash.size());
  EXPECT_FALSE(Contains(wire, "Ask"));
}

}  // namespace

}  // namespace quenderby
