// The sysop at the controls, end to end: build/quenderby runs a telnet call
// (the test, or the real telnet client in tmux, is the caller), and the
// sysop acts on it from the viewer, build/quenderby /WATCH<node> in a tmux
// pane with a row below the door's screen for its keys, or at the door's
// own terminal.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"

namespace quenderby {

namespace {

const std::string kSocket = ".quenderby-node4.sock";
const std::string kFieldDrawn = "\x1b[u ";
const std::string kKeysLine = "h hang up  c chat";

std::string ViewerCommand(const std::string& param) {
  return ShellQuoted(DoorBinary()) + " " + param + "; echo VIEWER-EXIT=$?; sleep 60";
}

// A telnet call on node 4 for Mirela Oakhurst with 45 minutes left, and the
// sysop's viewer on a terminal of 26 rows.
class SysopControls : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("answers.dat", "The one answer\r\nspare\r\n");
    dir_.Write("language.dat", "Ask\r\nHear\r\nBye\r\n");
    dir_.Write("splash.ans", "\x1b[1;33mSPLASH OF THE GROTTO\x1b[0m\r\n");
  }
  void TearDown() override {
    if (caller_ >= 0) close(caller_);
  }

  // The door on one end of a socket pair; the test is the caller.
  void StartCall() { StartCall(door_); }
  void StartCall(DoorProcess& door) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    caller_ = fds[1];
    StartDoor(fds[0], door);
    close(fds[0]);
    ASSERT_TRUE(Caller([&] { return Contains(wire_, kFieldDrawn); })) << wire_;
  }
  void StartDoor(int handle) { StartDoor(handle, door_); }
  void StartDoor(int handle, DoorProcess& door) {
    dir_.Write("door32.sys", Door32("2", std::to_string(handle), "Mirela Oakhurst", "4"));
    DoorOptions o;
    o.args = {"/D" + dir_.File("door32.sys")};
    o.stdin_null = true;
    o.inherit_fds = {handle};
    o.timeout_ms = 60000;
    door.Start(dir_, o);
  }
  void StartViewer(const std::string& param = "/WATCH4", int rows = 26) {
    viewer_ = std::make_unique<TmuxSession>();
    ASSERT_TRUE(viewer_->Start(dir_.path(), ViewerCommand(param), 80, rows));
    ASSERT_TRUE(viewer_->WaitForText("SPLASH OF THE GROTTO", 5000)) << viewer_->Capture();
  }
  bool Caller(const std::function<bool()>& done, int timeout_ms = 5000) {
    return ReadUntil(caller_, wire_, done, timeout_ms);
  }
  bool ViewerRowHas(int row, const std::string& text, int timeout_ms = 3000) {
    return WaitUntil([&] { return Contains(viewer_->Row(row), text); }, timeout_ms);
  }
  std::string Log() const { return dir_.Read("quenderby.log"); }
  bool Logged(const std::string& text) const { return Contains(Log(), text); }
  // The minutes the status bar's clock shows on the viewer.
  bool BarShows(const std::string& minutes, int timeout_ms = 3000) {
    return WaitUntil([&] {
      const std::string bar = viewer_->Row(25);
      return bar.size() >= 72 + minutes.size() && bar.substr(71, minutes.size() + 1) == minutes + ":";
    }, timeout_ms);
  }

  TempDir dir_;
  DoorProcess door_;
  int caller_ = -1;
  std::string wire_;
  std::unique_ptr<TmuxSession> viewer_;
};

// h in the viewer: the caller gets the sysop's last line (or the door's own
// for Enter alone), the call ends normally, the log names the sysop's user,
// and the viewer says the call has ended.
TEST_F(SysopControls, TheViewerHangsUpWithALastLine) {
  struct Case {
    std::string typed;
    std::string line;
  };
  for (const Case& c : {Case{"Time to go, Mirela", "Time to go, Mirela"},
                        Case{"", "The sysop has ended your call. Goodbye!"}}) {
    SCOPED_TRACE(c.line);
    DoorProcess door;
    wire_.clear();
    StartCall(door);
    StartViewer();
    ASSERT_TRUE(ViewerRowHas(26, kKeysLine)) << viewer_->Capture();
    viewer_->Type("h");
    ASSERT_TRUE(ViewerRowHas(26, "Hang up, last line")) << viewer_->Capture();
    EXPECT_FALSE(door.Ended());
    if (!c.typed.empty()) viewer_->Type(c.typed);
    viewer_->Keys("Enter");
    EXPECT_TRUE(Caller([&] { return Contains(wire_, "\n\r" + c.line + "\n\r"); })) << wire_;
    const DoorResult r = door.Wait(5000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(viewer_->WaitForText("node 4: the call has ended", 5000)) << viewer_->Capture();
    EXPECT_TRUE(Logged("the sysop hung up (user root at the viewer)")) << Log();
    EXPECT_TRUE(Logged("end: the sysop hung up (user root at the viewer)")) << Log();
    close(caller_);
    caller_ = -1;
    unlink(dir_.File("quenderby.log").c_str());
  }
}

// + and - move the time by five minutes, t by a typed number; the status
// bar, the listing and the log follow at once; time taken past what is left
// ends the call for its time. m sends the caller one line, shown as a node
// message is.
TEST_F(SysopControls, TimeAndALineFromTheViewer) {
  StartCall();
  StartViewer();
  ASSERT_TRUE(BarShows("44")) << viewer_->Row(25);
  viewer_->Type("+");
  EXPECT_TRUE(BarShows("49")) << viewer_->Row(25);
  viewer_->Type("-");
  viewer_->Type("-");
  EXPECT_TRUE(BarShows("39")) << viewer_->Row(25);
  viewer_->Type("t");
  ASSERT_TRUE(ViewerRowHas(26, "Minutes to give")) << viewer_->Capture();
  viewer_->Type("-");  // alone: tmux would read "-30" as its own options
  viewer_->Type("30");
  viewer_->Keys("Enter");
  EXPECT_TRUE(BarShows("9")) << viewer_->Row(25);
  EXPECT_TRUE(WaitUntil([&] { return std::regex_search(viewer_->Row(26), std::regex("took 30 minutes: (9:|10:00)")); },
                        3000))
      << viewer_->Capture();
  DoorOptions o;
  o.args = {"/WATCH"};
  o.stdin_null = true;
  const DoorResult listing = RunDoor(dir_, o);
  EXPECT_TRUE(std::regex_search(listing.out, std::regex("^node 4: Mirela Oakhurst, 9:[0-6][0-9] left, (user [a-z0-9_-]+ \\()?uid " +
                                                        std::to_string(geteuid()) + "\\)?\n$")))
      << listing.out;
  EXPECT_TRUE(std::regex_search(Log(), std::regex("the sysop gave 5 minutes \\(user root at the viewer\\); (49|50):")))
      << Log();
  EXPECT_TRUE(std::regex_search(Log(), std::regex("the sysop took 30 minutes \\(user root at the viewer\\); (9:|10:00)")))
      << Log();

  // The caller's typing is not the viewer's, and a line of the sysop's
  // arrives in the middle of it.
  SendAll(caller_, "Wh");
  ASSERT_TRUE(Caller([&] { return Contains(wire_, "Wh"); }));
  viewer_->Type("m");
  ASSERT_TRUE(ViewerRowHas(26, "Line to the caller")) << viewer_->Capture();
  viewer_->Type("Back in `five");
  viewer_->Keys("Enter");
  EXPECT_TRUE(Caller([&] { return Contains(wire_, "Back in `five\n\r"); })) << wire_;
  EXPECT_TRUE(WaitUntil([&] { return Contains(viewer_->Capture(), "Back in `five"); }, 3000)) << viewer_->Capture();
  EXPECT_TRUE(Logged("the sysop sent the caller a line of 13 characters (user root at the viewer)")) << Log();
  EXPECT_FALSE(Logged("Back in")) << Log();

  viewer_->Type("t");
  viewer_->Type("-");
  viewer_->Type("20");
  viewer_->Keys("Enter");
  EXPECT_TRUE(Caller([&] { return Contains(wire_, "Time limit exceeded"); })) << wire_;
  EXPECT_EQ(door_.Wait(5000).exit_code, 0);
  EXPECT_TRUE(Logged("the sysop took 20 minutes (user root at the viewer); no time left")) << Log();
  EXPECT_TRUE(Logged("end: the time limit")) << Log();
}

// A chat from the viewer with the real telnet client as the caller: both
// screens show the chat area and both sides' lines; Esc ends it, and both
// screens are exactly as before, the caller's half-typed question included,
// which the caller then finishes. The log has the chat's length, not its
// words.
TEST_F(SysopControls, AChatShowsOnBothScreensAndGivesTheScreenBack) {
  REQUIRE_PROGRAM("telnet", "telnet");
  int port = 0;
  int listener = Listen(port);
  TmuxSession caller;
  ASSERT_TRUE(caller.Start(dir_.path(), "telnet 127.0.0.1 " + std::to_string(port), 80, 25));
  int conn = AcceptOne(listener);
  ASSERT_GE(conn, 0) << "telnet did not connect";
  SendAll(conn, std::string("\xff\xfb\x01\xff\xfb\x03", 6));  // WILL ECHO, WILL SGA, as a BBS does
  StartDoor(conn);
  close(conn);
  ASSERT_TRUE(caller.WaitForText("Ask", 5000)) << caller.Capture();
  caller.Type("Why");
  ASSERT_TRUE(caller.WaitForText(" Why", 3000)) << caller.Capture();
  StartViewer();
  ASSERT_TRUE(WaitUntil([&] { return Contains(viewer_->Row(3), " Why"); }, 3000)) << viewer_->Capture();
  const std::string caller_before = caller.Capture();
  const std::string viewer_before = viewer_->Capture();
  const std::string cursor_before = caller.Display("#{cursor_x},#{cursor_y}");

  viewer_->Type("c");
  ASSERT_TRUE(caller.WaitForText("Chat with the sysop", 5000)) << caller.Capture();
  ASSERT_TRUE(viewer_->WaitForText("Chat with the sysop", 3000)) << viewer_->Capture();
  EXPECT_TRUE(ViewerRowHas(26, "Esc ends the chat")) << viewer_->Capture();
  viewer_->Type("Hello there, any trouble?");
  viewer_->Keys("Enter");
  EXPECT_TRUE(caller.WaitForText("Sysop: Hello there, any trouble?", 3000)) << caller.Capture();
  caller.Type("The answers repeat");
  caller.Keys("Enter");
  EXPECT_TRUE(viewer_->WaitForText("Mirela Oakhurst: The answers repeat", 3000)) << viewer_->Capture();
  EXPECT_TRUE(caller.WaitForText("Mirela Oakhurst: The answers repeat", 3000)) << caller.Capture();
  EXPECT_TRUE(viewer_->WaitForText("Sysop: Hello there, any trouble?", 1000)) << viewer_->Capture();

  viewer_->Keys("Escape");
  EXPECT_TRUE(WaitUntil([&] { return caller.Capture() == caller_before; }, 5000))
      << caller.Capture() << "\nnot\n" << caller_before;
  EXPECT_EQ(caller.Display("#{cursor_x},#{cursor_y}"), cursor_before);
  // Rows 1 to 24 as before (the clock on row 25 moves on); the viewer still
  // runs, with its keys.
  auto rows = [](const std::string& screen, int count) {
    size_t at = 0;
    for (int i = 0; i < count && at != std::string::npos; ++i) at = screen.find('\n', at + 1);
    return screen.substr(0, at);
  };
  EXPECT_TRUE(WaitUntil([&] { return rows(viewer_->Capture(), 24) == rows(viewer_before, 24); }, 3000))
      << viewer_->Capture() << "\nnot\n" << viewer_before;
  EXPECT_TRUE(ViewerRowHas(26, "the chat has ended")) << viewer_->Capture();
  EXPECT_TRUE(ViewerRowHas(26, kKeysLine, 8000)) << viewer_->Capture();

  caller.Type("?");
  caller.Keys("Enter");
  EXPECT_TRUE(caller.WaitForText("The one answer", 5000)) << caller.Capture();
  caller.Type(" ");
  EXPECT_EQ(door_.Wait(5000).exit_code, 0);
  EXPECT_TRUE(Logged("chat: the sysop began a chat with the caller (user root at the viewer)")) << Log();
  EXPECT_TRUE(std::regex_search(Log(), std::regex("chat: ended after 0:[0-5][0-9] \\(the sysop ended it\\)")))
      << Log();
  EXPECT_FALSE(Logged("Hello there")) << Log();
  EXPECT_FALSE(Logged("The answers repeat")) << Log();
}

// 4 MB of coloured art to a caller who reads slowly, then not at all: a
// chat from the viewer starts between two pieces of the file, with the
// caller's terminal outside any escape sequence, and the file goes on after
// it; a hang-up while the caller reads nothing ends the call within a second.
TEST_F(SysopControls, AChatAndAHangUpDuringALongFileToASlowCaller) {
  std::string art;
  for (int line = 0; art.size() < (4u << 20); ++line) {
    art += "\x1b[1;3" + std::to_string(line % 8) + "m" + std::string(70, static_cast<char>('A' + line % 26)) + "\r\n";
  }
  dir_.Write("splash.ans", art);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  caller_ = fds[1];
  StartDoor(fds[0]);
  close(fds[0]);
  // The caller reads nothing yet: the door's first pieces fill the line.
  viewer_ = std::make_unique<TmuxSession>();
  ASSERT_TRUE(viewer_->Start(dir_.path(), ViewerCommand("/WATCH4"), 80, 26));
  ASSERT_TRUE(ViewerRowHas(26, kKeysLine, 8000)) << viewer_->Capture();
  viewer_->Type("c");
  // The caller reads on, a little at a time.
  const std::string kChat = "Chat with the sysop";
  ASSERT_TRUE(ReadUntil(caller_, wire_, [&] { return Contains(wire_, kChat); }, 30000, 2)) << wire_.size();
  const size_t chat = wire_.find(kChat);
  const size_t clear = wire_.rfind("\x1b[2J", chat);
  ASSERT_NE(clear, std::string::npos);
  EXPECT_LT(clear, art.size() - 1000) << "the chat waited for the whole file";
  const size_t last_escape = wire_.rfind('\x1b', clear - 1);
  ASSERT_NE(last_escape, std::string::npos);
  EXPECT_NE(wire_.find('m', last_escape), clear) << "the chat began inside an escape sequence";
  EXPECT_LT(wire_.find('m', last_escape), clear) << "the chat began inside an escape sequence";
  viewer_->Keys("Escape");
  // The file goes on after the chat; then the caller stops reading.
  const size_t after_chat = wire_.size();
  ASSERT_TRUE(ReadUntil(caller_, wire_, [&] { return wire_.size() > after_chat + (256u << 10); }, 30000))
      << wire_.size();
  EXPECT_FALSE(door_.Ended());
  ASSERT_TRUE(ViewerRowHas(26, kKeysLine, 8000)) << viewer_->Capture();
  viewer_->Type("h");
  ASSERT_TRUE(ViewerRowHas(26, "Hang up, last line")) << viewer_->Capture();
  viewer_->Keys("Enter");
  const auto asked = std::chrono::steady_clock::now();
  while (!door_.Ended() && std::chrono::steady_clock::now() - asked < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  EXPECT_LT(took.count(), 1000);
  EXPECT_EQ(door_.Wait(5000).exit_code, 0);
  EXPECT_TRUE(Logged("end: the sysop hung up (user root at the viewer)")) << Log();
}

// On a viewer of 25 rows, ? shows the keys over the status bar and takes
// them away again. The caller hangs up in the middle of a chat: the chat
// ends, and so does the call, cleanly, with the carrier lost in the log.
TEST_F(SysopControls, AChatAcrossAHangUpEndsTheCallCleanly) {
  StartCall();
  StartViewer("/WATCH4", 25);
  ASSERT_TRUE(ViewerRowHas(25, "Mirela Oakhurst")) << viewer_->Capture();
  viewer_->Type("?");
  EXPECT_TRUE(ViewerRowHas(25, kKeysLine)) << viewer_->Capture();
  viewer_->Type("?");
  EXPECT_TRUE(ViewerRowHas(25, "Quenderby v6.2")) << viewer_->Capture();
  viewer_->Type("c");
  ASSERT_TRUE(Caller([&] { return Contains(wire_, "Chat with the sysop"); })) << wire_;
  SendAll(caller_, "bye\r");
  ASSERT_TRUE(viewer_->WaitForText("Mirela Oakhurst: bye", 3000)) << viewer_->Capture();
  close(caller_);
  caller_ = -1;
  const DoorResult r = door_.Wait(5000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(viewer_->WaitForText("node 4: the call has ended", 5000)) << viewer_->Capture();
  EXPECT_TRUE(Logged("chat: ended after 0:")) << Log();
  EXPECT_TRUE(Logged("(the caller hung up)")) << Log();
  EXPECT_TRUE(Logged("end: the carrier lost")) << Log();
  EXPECT_FALSE(dir_.Exists(kSocket));
}

// Controls that flood in while the caller types: the echo is exactly what
// was typed, at once, and only the rate's worth of controls counts.
TEST_F(SysopControls, AFloodOfControlsNeverHoldsUpTheCallersEcho) {
  StartCall();
  // The flood: a raw client of the door's user sends five minutes more
  // thousands of times, as fast as the socket takes it.
  std::string one;
  one += static_cast<char>(16);
  one += std::string("\x06\x00\x01\x02\x05\x00\x00\x00", 8);
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += one;
  const std::string file = dir_.File("flood.bin");
  dir_.Write("flood.bin", flood);
  const std::string flooder = "cd " + ShellQuoted(dir_.path()) + " && (cat flood.bin flood.bin flood.bin; sleep 3) | " +
                              "socat -u - UNIX-CONNECT:" + kSocket + " >/dev/null 2>&1 &";
  REQUIRE_PROGRAM("socat", "socat");
  const auto began = std::chrono::steady_clock::now();
  ShellOutput(flooder);
  ASSERT_TRUE(WaitUntil([&] { return Logged("sends controls faster than 20 a second"); }, 5000)) << Log();
  const std::string typed = "Is the flood over yet";
  wire_.clear();
  for (size_t i = 0; i < typed.size(); ++i) {
    SendAll(caller_, typed.substr(i, 1));
    ASSERT_TRUE(Caller([&] { return wire_.size() > i; }, 1000)) << "no echo of " << typed[i];
  }
  ReadUntil(caller_, wire_, nullptr, 300);
  EXPECT_EQ(wire_, typed);
  // 45 minutes and what the rate let through: the burst, then 20 a second.
  StartViewer();
  std::string bar;
  ASSERT_TRUE(WaitUntil([&] {
    bar = viewer_->Row(25);
    return bar.size() >= 76;
  }, 3000));
  const int minutes = std::atoi(bar.substr(71).c_str());
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count() + 1;
  EXPECT_GE(minutes, 44 + 5 * 40) << bar;
  EXPECT_LE(minutes, std::min<int>(1092, 44 + 5 * (40 + 20 * static_cast<int>(seconds)))) << bar;
  EXPECT_FALSE(door_.Ended());
}

// The credential check comes first: a client of another user that reaches
// the socket (loosened on purpose) is closed before anything it sends
// counts; root with /READONLY only watches.
TEST_F(SysopControls, OnlyTheDoorsUserActsAndReadOnlyOnlyWatches) {
  REQUIRE_PROGRAM("socat", "socat");
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  StartCall();
  ASSERT_EQ(chmod(dir_.File(kSocket).c_str(), 0666), 0);
  // A hang-up control, sent the moment the connection is made.
  const std::string out = ShellOutput(
      "cd " + ShellQuoted(dir_.path()) + " && printf '\\020\\002\\000\\001\\001' | setpriv --reuid=65534 "
      "--regid=65534 --clear-groups socat -t 2 - UNIX-CONNECT:" + kSocket + " | od -c | head -3; echo done");
  EXPECT_TRUE(Contains(out, "done")) << out;
  EXPECT_FALSE(Contains(out, "Q   B   V   W")) << "the door sent its screen to another user:\n" << out;
  EXPECT_TRUE(WaitUntil([&] { return Logged("watch: a viewer of uid 65534"); }, 3000)) << Log();
  SendAll(caller_, "ok");
  EXPECT_TRUE(Caller([&] { return Contains(wire_, "ok"); }));
  EXPECT_FALSE(door_.Ended());
  EXPECT_FALSE(Logged("the sysop hung up")) << Log();

  StartViewer("/WATCH4 /READONLY");
  viewer_->Type("h");
  viewer_->Keys("Enter");
  viewer_->Type("+");
  EXPECT_FALSE(ViewerRowHas(26, "h", 1000)) << viewer_->Capture();
  EXPECT_FALSE(door_.Ended());
  EXPECT_TRUE(BarShows("44")) << viewer_->Row(25);
  viewer_->Type("q");
  EXPECT_TRUE(viewer_->WaitForText("VIEWER-EXIT=0", 3000)) << viewer_->Capture();
  EXPECT_FALSE(door_.Ended());
}

// The same keys at the door's own terminal in a remote call: the keys on
// the row below the screen, Up for five minutes more, Alt-M for a line,
// Alt-C for a chat that Esc ends; none of it reaches the door's input field,
// and the caller's own Alt-H is only the caller's.
TEST_F(SysopControls, TheSameKeysAtTheDoorsOwnTerminal) {
  int port = 0;
  int listener = Listen(port);
  dir_.Write("door32.sys", Door32("2", "5", "Mirela Oakhurst", "4"));
  TmuxSession door;
  ASSERT_TRUE(door.Start(dir_.path(),
                         "bash -c " + ShellQuoted("exec 5<>/dev/tcp/127.0.0.1/" + std::to_string(port) + "; " +
                                                  ShellQuoted(DoorBinary()) + " /D" + dir_.File("door32.sys") +
                                                  "; echo door-ended; sleep 60"),
                         80, 26));
  caller_ = AcceptOne(listener);
  ASSERT_GE(caller_, 0) << "the door did not connect";
  ASSERT_TRUE(Caller([&] { return Contains(wire_, kFieldDrawn); })) << wire_;
  ASSERT_TRUE(WaitUntil([&] { return Contains(door.Row(26), "Alt-H hang up"); }, 3000)) << door.Capture();
  ASSERT_TRUE(WaitUntil([&] { return door.Row(25).substr(71, 3) == "44:"; }, 3000)) << door.Row(25);
  door.Keys("Up");
  EXPECT_TRUE(WaitUntil([&] { return door.Row(25).substr(71, 3) == "49:"; }, 3000)) << door.Row(25);
  wire_.clear();
  SendAll(caller_, "\x1bh");  // the caller's Alt-H: nothing of the sysop's
  door.Keys("M-m");
  ASSERT_TRUE(WaitUntil([&] { return Contains(door.Row(26), "Line to the caller"); }, 3000)) << door.Capture();
  door.Type("Hold on");
  door.Keys("Enter");
  EXPECT_TRUE(Caller([&] { return Contains(wire_, "Hold on\n\r"); })) << wire_;
  door.Keys("M-c");
  EXPECT_TRUE(Caller([&] { return Contains(wire_, "Chat with the sysop"); })) << wire_;
  door.Type("hi");
  door.Keys("Enter");
  EXPECT_TRUE(Caller([&] { return Contains(wire_, "Sysop: \x1b[0m" "hi") || Contains(wire_, "hi\n\r"); })) << wire_;
  door.Keys("Escape");
  EXPECT_TRUE(WaitUntil([&] { return Contains(door.Row(2), "Ask"); }, 3000)) << door.Capture();
  SendAll(caller_, "ok\r");
  EXPECT_TRUE(Caller([&] { return Contains(wire_, "The one answer"); })) << wire_;
  SendAll(caller_, " ");
  ASSERT_TRUE(door.WaitForText("door-ended", 5000)) << door.Capture();
  EXPECT_TRUE(Logged("the sysop gave 5 minutes (at the door's screen)")) << Log();
  EXPECT_TRUE(Logged("chat: ended after")) << Log();
  EXPECT_FALSE(Logged("the sysop hung up")) << Log();
}

}  // namespace

}  // namespace quenderby
