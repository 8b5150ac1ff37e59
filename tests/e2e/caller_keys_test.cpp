// The caller's keys and screen, end to end: build/quenderby in a temporary
// folder with the caller on a socket pair (telnet) or a pseudo-terminal (raw
// bytes), typing what real terminals send: DEL for Backspace, key
// sequences for the cursor and function keys, control bytes. Also the clear
// that homes the cursor, and /Q, which must not change a byte of what the
// caller gets; the sysop's side of /Q and a real telnet client under tmux.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/key_decoder.h"
#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"

namespace quenderby {

namespace {

using Clock = std::chrono::steady_clock;

const std::string kEsc = "\x1b";
const std::string kErase = "\x08 \x08";

enum class LineKind { kSocketPair, kPty };

// One call: the door on one end of the line (/T /P<descriptor>), the test as
// the caller on the other.
class Call {
 public:
  explicit Call(LineKind kind) {
    if (kind == LineKind::kSocketPair) {
      int fds[2];
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      door_fd_ = fds[0];
      caller_ = fds[1];
    } else {
      // A raw line, as a BBS that relays a terminal hands it over.
      EXPECT_EQ(openpty(&caller_, &door_fd_, nullptr, nullptr, nullptr), 0);
      termios t{};
      tcgetattr(door_fd_, &t);
      cfmakeraw(&t);
      tcsetattr(door_fd_, TCSANOW, &t);
    }
    WriteData(dir_);
  }
  ~Call() {
    if (door_fd_ >= 0) close(door_fd_);
    if (caller_ >= 0) close(caller_);
  }

  void Start(const std::vector<std::string>& more_args = {}) {
    DoorOptions o;
    o.args = {"/T", "/P" + std::to_string(door_fd_)};
    o.args.insert(o.args.end(), more_args.begin(), more_args.end());
    o.stdin_null = true;
    o.inherit_fds = {door_fd_};
    door_.Start(dir_, o);
    close(door_fd_);
    door_fd_ = -1;
  }
  void Type(const std::string& bytes) { WriteAll(caller_, bytes); }
  bool WaitFor(const std::string& text) {
    return ReadUntil(caller_, wire_, [&] { return Contains(wire_, text); }, 5000);
  }
  DoorResult Finish() {
    ReadUntil(caller_, wire_, nullptr, 10000);
    return door_.Wait(5000);
  }
  const std::string& wire() const { return wire_; }
  DoorProcess& door() { return door_; }

 private:
  TempDir dir_;
  DoorProcess door_;
  int door_fd_ = -1;
  int caller_ = -1;
  std::string wire_;
};

class CallerKeys : public ::testing::TestWithParam<LineKind> {};

// DEL erases like BS; cursor, Home, Del and function keys (plain, with a
// modifier, in application mode) are neither echoed nor stored; control
// bytes (Ctrl-A, Ctrl-C, TAB, a lone LF) are refused; the clear homes the
// cursor. Every byte the caller gets is known.
TEST_P(CallerKeys, DelErasesAndKeySequencesAndControlBytesAreRefused) {
  Call call(GetParam());
  call.Start();
  call.Type("ab\x7f" "c\x1b[D\x1b[1;5C\x1bOA\x1b[H\x1b[3~\x1bOP\x1b[15~\x01\x03\t\n" "d\r");
  ASSERT_TRUE(call.WaitFor("[10;39HBye")) << call.wire();
  call.Type(" ");
  DoorResult r = call.Finish();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(call.wire(), SessionBytes("ab" + kErase + "cd"));
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerKeys,
                         ::testing::Values(LineKind::kSocketPair, LineKind::kPty),
                         [](const auto& info) {
                           return info.param == LineKind::kPty ? "Pty" : "SocketPair";
                         });

// A key sequence that arrives in two pieces is still one key; an ESC that
// nothing follows is the Esc key, and it ends the pause at once.
TEST(CallerKeysTiming, ASplitSequenceIsOneKeyAndALoneEscIsTheEscKey) {
  // The second piece must come well within the door's wait for the rest of
  // a sequence: a test thread held up longer than that (a loaded machine)
  // sent a lone ESC instead, and the call is tried again.
  std::unique_ptr<Call> tried;
  for (int attempt = 0; attempt < 20; ++attempt) {
    tried = std::make_unique<Call>(LineKind::kSocketPair);
    tried->Start();
    tried->Type("a\x1b");
    const auto first = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    const auto second = Clock::now();
    tried->Type("[A");
    if (second - first < std::chrono::milliseconds(console::kKeySequenceWaitMs * 3 / 5)) break;
    tried.reset();
  }
  ASSERT_NE(tried, nullptr) << "the test thread was never on time for the second piece";
  Call& call = *tried;
  call.Type("b\r");
  ASSERT_TRUE(call.WaitFor("[10;39HBye")) << call.wire();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_FALSE(call.door().Ended());
  const auto sent = Clock::now();
  call.Type("\x1b");
  while (!call.door().Ended() && Clock::now() - sent < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(700));
  DoorResult r = call.Finish();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(call.wire(), SessionBytes("ab"));
}

// /Q changes nothing for the caller: the same bytes, the language line
// centred on the row below the splash, the answer where it belongs.
TEST(QuietCall, TheCallerGetsTheSameBytesAsWithoutQuiet) {
  std::string wires[2];
  for (int quiet = 0; quiet < 2; ++quiet) {
    Call call(LineKind::kSocketPair);
    call.Start(quiet ? std::vector<std::string>{"/Q"} : std::vector<std::string>{});
    call.Type("hi\r");
    ASSERT_TRUE(call.WaitFor("Bye")) << call.wire();
    call.Type(" ");
    DoorResult r = call.Finish();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (quiet) {
      EXPECT_EQ(r.out, "") << "drawn on standard output";
    }
    wires[quiet] = call.wire();
  }
  EXPECT_EQ(wires[0], SessionBytes("hi"));
  EXPECT_EQ(wires[1], wires[0]);
}

// The sysop's terminal under /Q: nothing of the call is drawn on it, and
// the keys typed there still reach the call.
TEST(QuietCall, TheSysopsTerminalShowsNothingAndItsKeysStillCount) {
  TempDir dir;
  WriteData(dir);
  int port = 0;
  int listener = Listen(port);
  TmuxSession tmux;
  // The door's connection, opened by the shell as a BBS would hand it over.
  ASSERT_TRUE(tmux.Start(dir.path(),
                         "bash -c " + ShellQuoted("exec 5<>/dev/tcp/127.0.0.1/" +
                                                  std::to_string(port) + "; " +
                                                  ShellQuoted(DoorBinary()) +
                                                  " /T /P5 /Q; echo door-ended; sleep 60"),
                         80, 25));
  int conn = AcceptOne(listener);
  ASSERT_GE(conn, 0) << "the door did not connect";
  std::string wire;
  ASSERT_TRUE(ReadUntil(conn, wire, [&] { return Contains(wire, "[u "); }, 5000)) << wire;
  tmux.Type("hi");
  tmux.Keys("Enter");
  EXPECT_TRUE(ReadUntil(conn, wire, [&] { return Contains(wire, "Bye"); }, 5000)) << wire;
  tmux.Type(" ");
  ASSERT_TRUE(tmux.WaitForText("door-ended", 5000)) << tmux.Capture();
  ReadUntil(conn, wire, nullptr, 200);  // the shell still holds the connection
  close(conn);
  EXPECT_EQ(wire, SessionBytes("hi"));
  const std::string screen = tmux.Capture();
  for (const char* shown : {"Ask", "Hear", "The one answer", "hi", "Quenderby"}) {
    EXPECT_FALSE(Contains(screen, shown)) << shown << " in\n" << screen;
  }
}

// The real telnet client in tmux: its Backspace (DEL) erases on the
// caller's screen, and its cursor key does not move the caller's cursor
// away from the line.
TEST(CallerKeysTelnetClient, BackspaceAndCursorKeysOfTheTelnetClient) {
  REQUIRE_PROGRAM("telnet", "telnet");
  TempDir dir;
  WriteData(dir);
  int port = 0;
  int listener = Listen(port);
  TmuxSession tmux;
  ASSERT_TRUE(tmux.Start(dir.path(), "telnet 127.0.0.1 " + std::to_string(port), 80, 25));
  int conn = AcceptOne(listener);
  ASSERT_GE(conn, 0) << "telnet did not connect";
  WriteAll(conn, "\xff\xfb\x01\xff\xfb\x03");  // WILL ECHO, WILL SGA: character mode

  DoorOptions o;
  o.args = {"/T", "/P" + std::to_string(conn)};
  o.stdin_null = true;
  o.inherit_fds = {conn};
  DoorProcess door;
  door.Start(dir, o);
  close(conn);

  ASSERT_TRUE(tmux.WaitForText("Ask", 5000)) << tmux.Capture();
  tmux.Type("ab");
  tmux.Keys("BSpace");
  tmux.Type("c");
  tmux.Keys("Left");
  tmux.Type("d");
  EXPECT_TRUE(tmux.WaitForText(" acd", 5000)) << tmux.Capture();
  tmux.Keys("Enter");
  EXPECT_TRUE(tmux.WaitForText("The one answer", 5000)) << tmux.Capture();
  const std::string screen = tmux.Capture();
  EXPECT_FALSE(Contains(screen, "ab")) << screen;
  tmux.Type(" ");
  DoorResult r = door.Wait(5000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace

}  // namespace quenderby
