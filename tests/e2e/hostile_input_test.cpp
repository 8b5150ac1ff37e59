// Hostile input end to end: build/quenderby in a temporary folder fed what
// no well-behaved caller, file or BBS would give it:
//   - a megabyte of random bytes as the caller's keys, over telnet (a socket
//     pair) and over a raw connection (the caller on standard input and
//     output, pipes): the door takes it all and still ends on its pause;
//   - a splash of random bytes and one of unterminated escape sequences;
//   - drop files of random bytes, with NUL bytes, with a line of a megabyte;
//   - under tmux, a serial caller who types every kind of escape sequence a
//     terminal knows: the sysop's terminal keeps its title, modes and screen.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"

namespace quenderby {

namespace {

using Clock = std::chrono::steady_clock;

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  return bytes;
}

// Reads fd in the background until it ends, keeping what came.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~Reader() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool Seen(const std::string& text) {
    return Snapshot().find(text) != std::string::npos;
  }
  bool WaitFor(const std::string& text, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
      if (Seen(text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Seen(text);
  }
  std::string Snapshot() {
    std::string copy;
    while (busy_.exchange(true)) {
    }
    copy = got_;
    busy_ = false;
    return copy;
  }

 private:
  void Run() {
    char buf[65536];
    for (;;) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      while (busy_.exchange(true)) {
      }
      got_.append(buf, static_cast<size_t>(n));
      busy_ = false;
    }
  }
  int fd_;
  std::atomic<bool> busy_{false};
  std::string got_;
  std::thread thread_;
};

// Writes until all is taken, the reader has gone (false) or the time is up.
bool WriteAll(int fd, const std::string& bytes, int timeout_ms) {
  signal(SIGPIPE, SIG_IGN);  // a door that has ended is an answer, not a crash
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t off = 0;
  while (off < bytes.size()) {
    if (Clock::now() > end) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = write(fd, bytes.data() + off, std::min<size_t>(bytes.size() - off, 65536));
    if (n < 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// A megabyte of random keys with no CR in it, so that the question takes all
// of it; then what ends the question and the pause. Over telnet the stream
// may leave the decoder inside a command or subnegotiation, so it is closed
// first with IAC SE twice, which ends in plain data from any state.
std::string HostileKeys(bool telnet) {
  std::string keys = RandomBytes(1 << 20, telnet ? 7 : 8);
  for (char& c : keys) {
    if (c == '\r') c = 'r';
  }
  if (telnet) keys += "\xFF\xF0\xFF\xF0";
  return keys;
}

// Types the hostile keys into a door waiting at its question, then ends the
// question and the pause, and waits for the door's end.
void TypeHostileKeysAndEnd(DoorProcess& door, Reader& reader, int to_door, bool telnet,
                           DoorResult* result) {
  ASSERT_TRUE(reader.WaitFor("\x1b[u", 5000));
  const auto t0 = Clock::now();
  ASSERT_TRUE(WriteAll(to_door, HostileKeys(telnet), 20000)) << "the door stopped taking keys";
  ASSERT_FALSE(door.Ended());
  ASSERT_TRUE(WriteAll(to_door, "\r", 1000));
  ASSERT_TRUE(reader.WaitFor("Bye", 10000)) << "the question did not end";
  ASSERT_TRUE(WriteAll(to_door, " ", 1000));
  *result = door.Wait(5000);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t0).count(), 20);
  EXPECT_FALSE(result->timed_out);
}

TEST(HostileKeys, AMegabyteOfRandomBytesOverTelnetIsTakenAndTheDoorEndsOnItsPause) {
  TempDir dir;
  WriteData(dir, "Splash\r\n");
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  fcntl(pair[0], F_SETFD, FD_CLOEXEC);
  DoorOptions o;
  o.args = {"/T", "/P" + std::to_string(pair[1])};
  o.inherit_fds = {pair[1]};
  o.stdin_null = true;
  o.timeout_ms = 30000;
  DoorProcess door;
  door.Start(dir, o);
  close(pair[1]);
  Reader reader(dup(pair[0]));
  DoorResult r;
  ASSERT_NO_FATAL_FAILURE(TypeHostileKeysAndEnd(door, reader, pair[0], true, &r));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("An error number"), std::string::npos) << r.out;
  shutdown(pair[0], SHUT_RDWR);
  reader.Join();
  close(pair[0]);
}

TEST(HostileKeys, AMegabyteOfRandomBytesOnARawConnectionIsTakenAndTheDoorEndsOnItsPause) {
  TempDir dir;
  WriteData(dir, "Splash\r\n");
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  DoorOptions o;
  o.args = {"/T", "/P0"};
  o.stdin_fd = in[0];
  o.stdout_fd = out[1];
  o.timeout_ms = 30000;
  DoorProcess door;
  door.Start(dir, o);
  close(in[0]);
  close(out[1]);
  Reader reader(out[0]);
  DoorResult r;
  ASSERT_NO_FATAL_FAILURE(TypeHostileKeysAndEnd(door, reader, in[1], false, &r));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("An error number"), std::string::npos) << r.err;
  close(in[1]);
  reader.Join();
  close(out[0]);
}

TEST(HostileKeys, RandomBytesWithLineEndsEndTheDoorEarlyAndCleanly) {
  // The first CR ends the question, the next key the pause: the door ends
  // while the caller is still sending, and must not mind.
  for (bool telnet : {true, false}) {
    SCOPED_TRACE(telnet);
    TempDir dir;
    WriteData(dir, "Splash\r\n");
    DoorOptions o;
    o.timeout_ms = 20000;
    int to_door = -1, from_door = -1;
    std::vector<int> door_ends;
    if (telnet) {
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
      fcntl(pair[0], F_SETFD, FD_CLOEXEC);
      o.args = {"/T", "/P" + std::to_string(pair[1])};
      o.inherit_fds = {pair[1]};
      o.stdin_null = true;
      to_door = pair[0];
      from_door = dup(pair[0]);
      door_ends = {pair[1]};
    } else {
      int in[2], out[2];
      ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
      ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
      o.args = {"/T", "/P0"};
      o.stdin_fd = in[0];
      o.stdout_fd = out[1];
      to_door = in[1];
      from_door = out[0];
      door_ends = {in[0], out[1]};
    }
    DoorProcess door;
    door.Start(dir, o);
    for (int fd : door_ends) close(fd);
    Reader reader(from_door);
    WriteAll(to_door, RandomBytes(1 << 20, 11), 10000);  // may stop early: the door has gone
    DoorResult r = door.Wait(10000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("An error number"), std::string::npos) << r.out << r.err;
    if (telnet) shutdown(to_door, SHUT_RDWR);
    close(to_door);
    reader.Join();
    close(from_door);
  }
}

// --- hostile files ---

DoorResult RunLocal(const TempDir& dir, std::vector<std::string> args = {"/L"}) {
  DoorOptions o;
  o.args = std::move(args);
  o.stdin_bytes = "Tester\rWill it rain?\r ";
  o.timeout_ms = 20000;
  return RunDoor(dir, o);
}

std::string UnterminatedEscapes() {
  std::string s;
  for (int i = 0; i < 200; ++i) s += "\x1b[" + std::to_string(i) + ";" + std::to_string(i * 7);
  s += "\x1b[" + std::string(5000, '1');               // far past any buffer
  s += "\x1b[" + std::string(300, ';') + "\x1b\x1b\x1b[";  // separators only, then ESC ESC
  s += "\x1b[99999999999999999999;-5;$7fH\x1b[=?>!";  // huge and odd parameters
  s += "\x1b";                                         // the file ends in a sequence
  return s;
}

TEST(HostileFiles, SplashesOfRandomBytesAndUnterminatedSequencesAreShownAndTheDoorGoesOn) {
  for (const std::string& splash : {RandomBytes(256 * 1024, 3), UnterminatedEscapes()}) {
    TempDir dir;
    WriteData(dir, splash);
    DoorResult r = RunLocal(dir);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find("An error number"), std::string::npos) << r.out;
    EXPECT_EQ(dir.Read("index.dat"), IndexBytes(2));
  }
}

TEST(HostileFiles, SplashBytesReachATelnetCallerUnchangedButForIacDoubling) {
  // No backticks: those are colour codes, translated on the way out.
  std::string splash = RandomBytes(64 * 1024, 5) + UnterminatedEscapes();
  for (char& c : splash) {
    if (c == '`') c = '\'';
  }
  TempDir dir;
  WriteData(dir, splash);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  fcntl(pair[0], F_SETFD, FD_CLOEXEC);
  DoorOptions o;
  o.args = {"/T", "/P" + std::to_string(pair[1])};
  o.inherit_fds = {pair[1]};
  o.stdin_null = true;
  DoorProcess door;
  door.Start(dir, o);
  close(pair[1]);
  Reader reader(dup(pair[0]));
  ASSERT_TRUE(reader.WaitFor("\x1b[u", 10000));
  std::string doubled;
  for (char c : splash) {
    doubled += c;
    if (c == '\xFF') doubled += c;
  }
  EXPECT_NE(reader.Snapshot().find(doubled), std::string::npos);
  WriteAll(pair[0], "\r", 1000);
  ASSERT_TRUE(reader.WaitFor("Bye", 5000));
  WriteAll(pair[0], " ", 1000);
  DoorResult r = door.Wait(5000);
  EXPECT_EQ(r.exit_code, 0);
  shutdown(pair[0], SHUT_RDWR);
  reader.Join();
  close(pair[0]);
}

// A literal with NUL bytes in it, whole.
template <size_t N>
std::string WithNuls(const char (&text)[N]) {
  return std::string(text, N - 1);
}

TEST(HostileFiles, DropFilesOfRandomBytesNulBytesAndAMegabyteLineAreRead) {
  const std::string megabyte_line(1 << 20, 'N');
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"DOOR.SYS", RandomBytes(4096, 21)},
      {"DOOR32.SYS", RandomBytes(4096, 22)},
      {"DORINFO1.DEF", RandomBytes(4096, 23)},
      {"DOOR.SYS", WithNuls("COM0:\0\r\n38400\r\n\0\0\0\r\n") + std::string(300, '\0')},
      {"DOOR32.SYS", WithNuls("0\r\n0\r\n\0\0\r\nBBS\0Name\r\n5\r\nA\0B\r\n")},
      {"DORINFO1.DEF", WithNuls("BBS\r\nSys\0op\r\n\0\r\nCOM0\r\n")},
      {"DOOR.SYS", megabyte_line + "\r\n38400\r\n"},
      {"DOOR32.SYS", "0\r\n0\r\n38400\r\nBBS\r\n5\r\n" + megabyte_line + "\r\nAlias\r\n"},
      {"DORINFO1.DEF", "BBS\r\nSysop\r\nName\r\nCOM0\r\n" + megabyte_line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteData(dir, "Splash\r\n");
    dir.Write(c.name, c.bytes);
    // /L after the drop file: whatever port it names, the call stays local.
    DoorResult r = RunLocal(dir, {"/D" + dir.File(c.name), "/L"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find("An error number"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("DropFile not found"), std::string::npos);
    EXPECT_TRUE(dir.Exists("index.dat"));
  }
}

// --- the sysop's terminal under tmux ---

// Every family of control sequence a terminal acts on: titles and colours
// (OSC), modes (DECSET/DECRST: alternate screen, cursor, mouse, bracketed
// paste, focus, origin, wrap), scroll regions, keypad and charset changes,
// device strings (DCS, APC, PM, SOS), resets (RIS, DECSTR), reports that
// would answer into the input, C1 controls as 8-bit bytes, and a BEL.
std::string EveryEscapeSequence() {
  const std::string e = "\x1b";
  std::string s;
  s += e + "]0;PWNED-TITLE\x07" + e + "]2;PWNED-TITLE2" + e + "\\";
  s += e + "]4;1;rgb:ff/00/00\x07" + e + "]10;#ff0000\x07" + e + "]52;c;UFdORUQ=\x07";
  for (int mode : {1, 3, 5, 6, 7, 9, 12, 25, 47, 1000, 1002, 1003, 1004, 1005, 1006, 1015, 1047,
                   1048, 1049, 2004}) {
    s += e + "[?" + std::to_string(mode) + "h";
    s += e + "[?" + std::to_string(mode) + "l";
    s += e + "[?" + std::to_string(mode) + "h";
  }
  s += e + "[4h" + e + "[20h" + e + "[5;10r" + e + "=" + e + "(0" + e + ")0\x0e";
  s += e + "P+q544e\x1b\\" + e + "_APC-PWNED" + e + "\\" + e + "^PM" + e + "\\" + e + "XSOS" + e + "\\";
  s += e + "[6n" + e + "[c" + e + "[>c" + e + "[21t" + e + "[8;5;5t" + e + "[2;1t";
  s += "\x9b" "2J" "\x9d" "0;C1-TITLE\x07" "\x90" "q" "\x9c";
  s += e + "#8" + e + "[2J" + e + "[3J" + e + "[!p" + e + "c" + "\x07";
  return s;
}

// A serial call in a tmux pane: the pane's terminal is the sysop's, the
// door's port a pseudo-terminal whose master the test holds.
class TmuxSerialCall : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("tmux", "tmux");
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slave = ptsname(master);
    dir.Write("DOOR.SYS", "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\n"
                          "Ada Caller\r\nLinetown\r\n555-0100\r\n555-0101\r\nSECRET\r\n"
                          "50\r\n12\r\n01/01/26\r\n3600\r\n60\r\nGR\r\n");
  }
  void TearDown() override {
    if (master >= 0) close(master);
  }
  void Start(const std::string& splash = "Splash\r\n") {
    WriteData(dir, splash);
    tmux.reset(new TmuxSession);
    tmux->Start(dir.path(),
                "LANG=C.UTF-8 DOOR_COM1=" + slave + " " + ShellQuoted(DoorBinary()) + " /D" +
                    ShellQuoted(dir.File("DOOR.SYS")) + "; echo DOOR-ENDED; sleep 30",
                100, 30);
    ASSERT_TRUE(tmux->WaitForText("Ask", 10000)) << tmux->Capture();
    title_before = tmux->Display("#{pane_title}");
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void Drain() {
    char buf[4096];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 20) > 0 && read(master, buf, sizeof buf) > 0) {
    }
  }
  // The door's process: the child of the pane's shell.
  pid_t DoorPid() const {
    std::string shell_pid = tmux->Display("#{pane_pid}");
    std::string children = ShellOutput("cat /proc/" + std::to_string(std::atoi(shell_pid.c_str())) +
                                       "/task/*/children 2>/dev/null");
    return static_cast<pid_t>(std::atoi(children.c_str()));
  }
  // What must hold of the sysop's terminal once the door has ended.
  void ExpectTerminalRestored() {
    ASSERT_TRUE(tmux->WaitForText("DOOR-ENDED", 10000)) << tmux->Capture();
    EXPECT_EQ(tmux->Display("#{alternate_on}"), "0\n");
    EXPECT_EQ(tmux->Display("#{cursor_flag}"), "1\n");
    EXPECT_EQ(tmux->Display("#{insert_flag}"), "0\n");
    EXPECT_EQ(tmux->Display("#{keypad_flag}"), "0\n");
    EXPECT_EQ(tmux->Display("#{mouse_any_flag}#{mouse_button_flag}#{mouse_standard_flag}"), "000\n");
    EXPECT_EQ(tmux->Display("#{pane_title}"), title_before);
    EXPECT_EQ(tmux->Display("#{scroll_region_upper},#{scroll_region_lower}"), "0,29\n");
  }

  TempDir dir;
  int master = -1;
  std::string slave;
  std::unique_ptr<TmuxSession> tmux;
  std::string title_before;
};

TEST_F(TmuxSerialCall, EscapeSequencesFromTheCallerNeverReachTheSysopsTerminal) {
  // The same stream in the splash, too: what the door shows locally of a file.
  Start(EveryEscapeSequence() + "\r\nEND-OF-SPLASH\r\n");
  ASSERT_TRUE(tmux->WaitForText("Ask", 10000)) << tmux->Capture();
  const std::string stream = EveryEscapeSequence();
  // Typed in pieces that fit the question's line, each rubbed out again.
  for (size_t at = 0; at < stream.size(); at += 40) {
    std::string piece = stream.substr(at, 40);
    for (char& c : piece) {
      if (c == '\r') c = '.';
    }
    Type(piece);
    Drain();
    Type(std::string(piece.size(), '\b'));
    Drain();
  }
  // A final letter ends whatever sequence the echo left the local
  // interpreter collecting; then plain text shows as text.
  Type("m");
  Drain();
  Type("STILL-HERE");
  ASSERT_TRUE(tmux->WaitForText("STILL-HERE", 10000)) << tmux->Capture();
  EXPECT_EQ(tmux->Display("#{pane_title}"), title_before);
  EXPECT_EQ(tmux->Display("#{mouse_any_flag}#{mouse_button_flag}#{mouse_standard_flag}"), "000\n");
  EXPECT_EQ(tmux->Display("#{insert_flag}"), "0\n");
  const std::string pane = tmux->Capture();
  EXPECT_NE(pane.find("Quenderby v6.2"), std::string::npos) << pane;  // the status bar stands
  Type("\r");
  ASSERT_TRUE(tmux->WaitForText("Bye", 10000)) << tmux->Capture();
  Type(" ");
  ExpectTerminalRestored();
}

TEST_F(TmuxSerialCall, TheTerminalIsRestoredAfterEachSignalAndAHangup) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, 0}) {
    SCOPED_TRACE(sig);
    Start();
    Type("half");
    ASSERT_TRUE(tmux->WaitForText("half", 10000)) << tmux->Capture();
    if (sig != 0) {
      pid_t pid = DoorPid();
      ASSERT_GT(pid, 0);
      kill(pid, sig);
    } else {
      close(master);
      master = -1;
    }
    ExpectTerminalRestored();
    const std::string pane = tmux->Capture();
    EXPECT_EQ(pane.find("An error number 255 occured!") != std::string::npos, sig == SIGINT) << pane;
    tmux.reset();
    if (master < 0) SetUp();
  }
}

}  // namespace

}  // namespace quenderby
