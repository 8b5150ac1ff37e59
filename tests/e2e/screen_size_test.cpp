// The caller's screen size, end to end: a small door on the kit
// (screen_size_door, which sets DoorInfo.AskScreenSize and writes
// "size <columns>x<rows>" at start and after each key) with the caller on a
// socket pair; the size comes from the client's NAWS report, a later resize,
// the terminal's cursor report, DOOR.SYS, or nothing.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"

namespace quenderby {

namespace {

std::string Naws(int columns, int rows) {
  return Bytes({255, 250, 31, columns >> 8, columns & 0xFF, rows >> 8, rows & 0xFF, 255, 240});
}

const std::string kDoNaws = Bytes({255, 253, 31});
const std::string kAsk = "\x1b[6n\x1b[999;999H\x1b[6n";

class SizeCall {
 public:
  SizeCall() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    door_fd_ = fds[0];
    caller_ = fds[1];
  }
  ~SizeCall() {
    if (door_fd_ >= 0) close(door_fd_);
    if (caller_ >= 0) close(caller_);
  }
  void Start(std::vector<std::string> args = {}) {
    DoorOptions o;
    o.binary = SCREEN_SIZE_DOOR;
    o.args = std::move(args);  // a drop file first: the switches after it win
    for (const std::string& a : {std::string("/T"), "/P" + std::to_string(door_fd_), std::string("/N5")})
      o.args.push_back(a);
    o.stdin_null = true;
    o.inherit_fds = {door_fd_};
    door_.Start(dir_, o);
    close(door_fd_);
    door_fd_ = -1;
  }
  void Type(const std::string& bytes) { SendAll(caller_, bytes); }
  bool WaitFor(const std::string& text, int timeout_ms = 5000) {
    return ReadUntil(caller_, wire_, [&] { return Contains(wire_, text); }, timeout_ms, 5);
  }
  DoorResult Quit() {
    Type("q");
    ReadUntil(caller_, wire_, nullptr, 10000, 5);
    return door_.Wait(5000);
  }
  std::string Log() const { return dir_.Read("screen_size_door.log"); }
  const std::string& wire() const { return wire_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  DoorProcess door_;
  int door_fd_ = -1;
  int caller_ = -1;
  std::string wire_;
};

// The door asks with DO NAWS and a cursor report after a move to 999;999,
// in that order and before anything else; the client's report gives the
// size, and a report after a resize replaces it from the next key on.
TEST(ScreenSize, NawsGivesTheSizeAndAResizeUpdatesIt) {
  SizeCall call;
  call.Start();
  ASSERT_TRUE(call.WaitFor(kAsk)) << call.wire();
  EXPECT_EQ(call.wire().rfind(kDoNaws + kAsk, 0), 0u) << call.wire();
  call.Type(Bytes({255, 251, 31}) + Naws(132, 50));  // WILL NAWS and the report
  ASSERT_TRUE(call.WaitFor("size 132x50")) << call.wire();
  call.Type(Naws(100, 30) + "k");
  ASSERT_TRUE(call.WaitFor("size 100x30")) << call.wire();
  call.Type(Naws(0, 40) + "k");  // width not known: kept
  ASSERT_TRUE(call.WaitFor("size 100x40")) << call.wire();
  DoorResult r = call.Quit();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(call.Log(), "telnet: asked for the window size (DO NAWS)")) << call.Log();
  EXPECT_TRUE(Contains(call.Log(), "caller's screen: 132x50 (telnet window size report)"))
      << call.Log();
}

// A client that refuses NAWS: the terminal's cursor report gives the size,
// and the cursor is put back where the first report found it.
TEST(ScreenSize, TheCursorReportGivesTheSize) {
  SizeCall call;
  call.Start();
  ASSERT_TRUE(call.WaitFor(kAsk)) << call.wire();
  call.Type(Bytes({255, 252, 31}) + "\x1b[3;7R\x1b[40;120R");
  ASSERT_TRUE(call.WaitFor("size 120x40")) << call.wire();
  EXPECT_TRUE(Contains(call.wire(), kAsk + "\x1b[3;7H")) << call.wire();
  DoorResult r = call.Quit();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(call.Log(), "caller's screen: 120x40 (cursor position report)"))
      << call.Log();
}

// With /AUTOCHARSET one probe carries both questions: the first report
// answers the charset, the second the size.
TEST(ScreenSize, TheCharsetProbeCarriesTheSizeQuestion) {
  SizeCall call;
  call.Start({"/AUTOCHARSET"});
  const std::string probe = "\r\xE2\x94\x80\x1b[6n\x1b[999;999H\x1b[6n";
  ASSERT_TRUE(call.WaitFor(probe)) << call.wire();
  call.Type("\x1b[9;2R\x1b[60;160R");
  ASSERT_TRUE(call.WaitFor("size 160x60")) << call.wire();
  EXPECT_TRUE(Contains(call.wire(), probe + "\x1b[9;1H\x1b[K")) << call.wire();
  DoorResult r = call.Quit();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(call.Log(), "caller's charset: UTF-8")) << call.Log();
}

// No answer at all: 80x25 after half a second; DOOR.SYS's page length gives
// the rows.
TEST(ScreenSize, WithoutAnAnswerTheDefaultOrTheDropFile) {
  for (const bool door_sys : {false, true}) {
    SCOPED_TRACE(door_sys ? "DOOR.SYS" : "no drop file");
    SizeCall call;
    std::vector<std::string> args;
    if (door_sys) {
      std::string lines;
      for (const char* line :
           {"COM0:", "0", "8", "5", "N", "Y", "Y", "Y", "Y", "Wren Tallis", "Ashby", "1", "2",
            "x", "10", "1", "01/01/26", "0", "30", "GR", "43"})
        lines += std::string(line) + "\r\n";
      call.dir().Write("DOOR.SYS", lines);
      args = {"/D" + call.dir().File("DOOR.SYS")};
    }
    call.Start(args);
    ASSERT_TRUE(call.WaitFor(door_sys ? "size 80x43" : "size 80x25", 3000)) << call.wire();
    DoorResult r = call.Quit();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(Contains(call.Log(), "(no answer within 500 ms)")) << call.Log();
  }
}

// The real telnet client in a tmux pane, the door answering the line
// itself: asked with DO NAWS, the client reports the pane's size, and again
// when the pane is resized.
TEST(ScreenSize, TheTelnetClientReportsItsWindowAndItsResize) {
  REQUIRE_PROGRAM("tmux", "tmux");
  REQUIRE_PROGRAM("telnet", "telnet");
  REQUIRE_PROGRAM("systemd-socket-activate", "systemd");
  TempDir dir;
  const int port = FreeLoopbackPort();
  DoorProcess activator;
  activator.Start(dir, SocketActivated(port, SCREEN_SIZE_DOOR, {"/T", "/P0", "/N1", "/CHARMODE"}));
  ASSERT_TRUE(WaitUntil([&] { return LoopbackListening(port); }, 5000)) << "no listener";
  TmuxSession tmux;
  ASSERT_TRUE(tmux.Start(dir.path(), "telnet 127.0.0.1 " + std::to_string(port), 100, 30));
  ASSERT_TRUE(tmux.WaitForText("size 100x30", 5000)) << tmux.Capture();
  tmux.Resize(120, 40);
  ASSERT_TRUE(WaitUntil([&] {
    tmux.Type("k");
    return Contains(tmux.Capture(), "size 120x40");
  }, 5000)) << tmux.Capture();
  tmux.Type("q");
  EXPECT_TRUE(WaitUntil([&] { return Contains(dir.Read("screen_size_door.log"), "end: "); }, 5000));
  activator.Signal(SIGTERM);
  activator.Wait(5000);
}

}  // namespace

}  // namespace quenderby
