// Watching a call, end to end: build/quenderby runs a telnet call on one end
// of a socket pair (the test is the caller on the other end), with no
// terminal, as a BBS starts it; the sysop's viewer, build/quenderby
// /WATCH<node>, runs in a tmux pane in the door's folder.
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"
#include "watch/call_status.h"
#include "watch/screen_wire.h"

namespace quenderby {

namespace {

using Clock = std::chrono::steady_clock;

const std::string kSocket = ".quenderby-node4.sock";
const std::string kFieldDrawn = "\x1b[u ";

// The viewer in a pane; the shell says how it ended and keeps the pane.
std::string ViewerCommand(const std::string& param) {
  return ShellQuoted(DoorBinary()) + " " + param + "; echo VIEWER-EXIT=$?; sleep 60";
}

constexpr uid_t kNobody = 65534;
// The listing's owner of a record of the test's own user, as a pattern.
const std::string kOwnUser = "(user [a-z0-9_-]+ \\()?uid " + std::to_string(geteuid()) + "\\)?";

// A process that binds node sockets in a folder as uid and listens on them
// (the test must run as root for another uid). Answering, it sends everyone
// who connects a stream of its own, a screen reading IMPOSTOR, and keeps the
// connection open; silent, it never accepts, so a connection waits in its
// backlog for ever. Killed with SIGKILL by its owner.
class Impostor {
 public:
  ~Impostor() { Stop(); }
  bool Start(const std::string& folder, const std::vector<std::string>& socket_names, uid_t uid,
             bool answers = true) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      if (uid != geteuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(2);
      std::vector<int> fds;
      for (const std::string& socket_name : socket_names) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = folder + "/" + socket_name;
        std::strcpy(addr.sun_path, path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) _exit(3);
        fds.push_back(fd);
      }
      std::string stream;
      AppendWireHello(stream);
      AppendWireCallInfo(stream, "4", "Impostor", 600);
      Cell cells[kScreenRows][kScreenCols];
      for (auto& row : cells) {
        for (Cell& c : row) c = Cell{' ', 0x07};
      }
      for (int i = 0; i < 8; ++i) cells[0][i].ch = static_cast<uint8_t>("IMPOSTOR"[i]);
      AppendWireFullScreen(stream, cells);
      AppendWireCursor(stream, 1, 2, 0x07);
      (void)!write(ready[1], "R", 1);
      for (;;) {
        if (!answers) {
          pause();
          continue;
        }
        const int c = accept(fds[0], nullptr, nullptr);
        if (c >= 0) (void)!send(c, stream.data(), stream.size(), MSG_NOSIGNAL);
      }
    }
    close(ready[1]);
    char b = 0;
    const bool ok = pid_ > 0 && read(ready[0], &b, 1) == 1;
    close(ready[0]);
    return ok;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A telnet call on node 4 for Mirela Oakhurst with 45 minutes left.
class WatchedCall : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("answers.dat", "The one answer\r\nspare\r\n");
    dir_.Write("language.dat", "Ask\r\nHear\r\nBye\r\n");
    dir_.Write("splash.ans", "\x1b[1;33mSPLASH OF THE GROTTO\x1b[0m\r\n");
  }
  void TearDown() override {
    if (caller_ >= 0) close(caller_);
  }

  // extra: more parameters; as_nobody: the door runs as uid 65534 (root
  // only), through setpriv.
  void StartCall(DoorProcess& door, int& caller, const std::string& node = "4",
                 const std::vector<std::string>& extra = {}, bool as_nobody = false) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    caller = fds[1];
    const std::string drop = "call" + std::to_string(fds[0]) + "-door32.sys";
    dir_.Write(drop, Door32("2", std::to_string(fds[0]), "Mirela Oakhurst", node));
    DoorOptions o;
    o.args = {"/D" + dir_.File(drop)};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    if (as_nobody) {
      o.binary = "/usr/bin/setpriv";
      o.args.insert(o.args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", DoorBinary()});
    }
    o.stdin_null = true;
    o.inherit_fds = {fds[0]};
    o.timeout_ms = 30000;
    door.Start(dir_, o);
    close(fds[0]);
    std::string wire;
    ASSERT_TRUE(ReadUntil(caller, wire, [&] { return Contains(wire, kFieldDrawn); }, 5000)) << wire;
  }

  // Reads what the door sent the caller until done or the time is up.
  bool Caller(const std::function<bool()>& done, int timeout_ms = 5000) {
    return ReadUntil(caller_, wire_, done, timeout_ms);
  }

  bool SocketThere() const { return dir_.Exists(kSocket); }

  TempDir dir_;
  DoorProcess door_;
  int caller_ = -1;
  std::string wire_;
};

TEST_F(WatchedCall, TheViewerShowsTheCallLiveAndNeverTypesIntoIt) {
  StartCall(door_, caller_);
  struct stat st {};
  ASSERT_EQ(lstat(dir_.File(kSocket).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto viewer = std::make_unique<TmuxSession>();
  ASSERT_TRUE(viewer->Start(dir_.path(), ViewerCommand("/WATCH4"), 80, 25));
  ASSERT_TRUE(viewer->WaitForText("SPLASH OF THE GROTTO", 5000)) << viewer->Capture();
  // The splash at the top left, the prompt centred on row 2 (column 40 - 3
  // div 2), the status bar on row 25: name, title from column 33, clock from
  // column 72.
  EXPECT_EQ(viewer->Row(1).rfind("SPLASH OF THE GROTTO", 0), 0u) << viewer->Capture();
  EXPECT_EQ(viewer->Row(2).find("Ask"), 38u) << viewer->Capture();
  std::string bar;
  EXPECT_TRUE(WaitUntil([&] {
    bar = viewer->Row(25);
    return bar.rfind("Mirela Oakhurst", 0) == 0 && bar.find("Quenderby v6.2") == 32 && bar.size() >= 76 &&
           bar.substr(71, 3) == "44:";
  }, 3000)) << "[" << bar << "]";
  // Yellow splash, white on red bar: the colours come through.
  EXPECT_TRUE(Contains(viewer->CaptureWithEscapes(1), "93") || Contains(viewer->CaptureWithEscapes(1), "33"))
      << viewer->CaptureWithEscapes(1);

  // The caller's typing appears at once.
  SendAll(caller_, "Why");
  EXPECT_TRUE(WaitUntil([&] { return Contains(viewer->Row(3), " Why"); }, 2000)) << viewer->Capture();
  // The cursor where the door's is: just after the typing.
  const std::string cursor_at =
      std::to_string(viewer->Row(3).find(" Why") + 4) + "," + std::to_string(3 - 1) + "\n";
  EXPECT_TRUE(WaitUntil([&] { return viewer->Display("#{cursor_x},#{cursor_y}") == cursor_at; }, 2000))
      << viewer->Display("#{cursor_x},#{cursor_y}") << " not " << cursor_at;

  // Keys in the viewer go nowhere: no echo for the caller, nothing on the
  // door's screen.
  ASSERT_TRUE(Caller([&] { return Contains(wire_, "Why"); })) << wire_;
  wire_.clear();
  viewer->Type("zz!");
  viewer->Keys("Enter");
  EXPECT_FALSE(Caller([&] { return !wire_.empty(); }, 500)) << wire_;
  EXPECT_FALSE(Contains(viewer->Capture(), "zz")) << viewer->Capture();

  // Esc closes the viewer, and so does q; the call runs on.
  viewer->Keys("Escape");
  ASSERT_TRUE(viewer->WaitForText("VIEWER-EXIT=0", 3000)) << viewer->Capture();
  EXPECT_FALSE(door_.Ended());
  SendAll(caller_, "?");
  EXPECT_TRUE(Caller([&] { return Contains(wire_, "?"); }));
  viewer = std::make_unique<TmuxSession>();
  ASSERT_TRUE(viewer->Start(dir_.path(), ViewerCommand("/WATCH4"), 80, 25));
  ASSERT_TRUE(viewer->WaitForText(" Why?", 5000)) << viewer->Capture();
  viewer->Type("q");
  ASSERT_TRUE(viewer->WaitForText("VIEWER-EXIT=0", 3000)) << viewer->Capture();
  EXPECT_FALSE(door_.Ended());

  // A viewer coming later sees the screen as it is now; the call's end ends
  // it with the message, and the socket goes.
  viewer = std::make_unique<TmuxSession>();
  ASSERT_TRUE(viewer->Start(dir_.path(), ViewerCommand("/watch4"), 80, 25));
  ASSERT_TRUE(viewer->WaitForText(" Why?", 5000)) << viewer->Capture();
  SendAll(caller_, "\r");
  EXPECT_TRUE(viewer->WaitForText("The one answer", 3000)) << viewer->Capture();
  SendAll(caller_, " ");
  EXPECT_TRUE(viewer->WaitForText("node 4: the call has ended", 5000)) << viewer->Capture();
  EXPECT_TRUE(viewer->WaitForText("VIEWER-EXIT=0", 2000)) << viewer->Capture();
  DoorResult r = door_.Wait(5000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(SocketThere());
  const std::string log = dir_.Read("quenderby.log");
  for (const char* line : {"watch: the screen is offered on .quenderby-node4.sock", "watch: a viewer attached (uid ",
                           "watch: a viewer left (0 still watching)", "watch: the call's end was sent to 1 viewer\n"}) {
    EXPECT_TRUE(Contains(log, line)) << line << "\n" << log;
  }
}

// Every end of the call ends its viewer with the message and removes the
// socket: SIGTERM, the hang-up signal, the caller gone, a run-time error
// (error 5: a folder where the index is written), a signal that kills the
// door at once.
TEST_F(WatchedCall, EveryEndOfTheCallEndsTheViewerAndRemovesTheSocket) {
  enum class End { kTerm, kHup, kCarrierLost, kRunError, kFatal };
  for (End end : {End::kTerm, End::kHup, End::kCarrierLost, End::kFatal, End::kRunError}) {
    SCOPED_TRACE(static_cast<int>(end));
    // A count of 0 has the answers counted again once the question is
    // answered, into an index that is then a folder.
    if (end == End::kRunError) dir_.Write("index.dat", std::string(2, '\0'));
    DoorProcess door;
    int caller = -1;
    StartCall(door, caller);
    TmuxSession viewer;
    ASSERT_TRUE(viewer.Start(dir_.path(), ViewerCommand("/WATCH4"), 80, 25));
    ASSERT_TRUE(viewer.WaitForText("SPLASH OF THE GROTTO", 5000)) << viewer.Capture();
    switch (end) {
      case End::kTerm: door.Signal(SIGTERM); break;
      case End::kHup: door.Signal(SIGHUP); break;
      case End::kFatal: door.Signal(SIGUSR1); break;
      case End::kCarrierLost:
        close(caller);
        caller = -1;
        break;
      case End::kRunError:
        unlink(dir_.File("index.dat").c_str());
        ASSERT_EQ(mkdir(dir_.File("index.dat").c_str(), 0755), 0);
        SendAll(caller, "Why?\r ");
        break;
    }
    DoorResult r = door.Wait(5000);
    if (end == End::kFatal) {
      EXPECT_EQ(r.term_signal, SIGUSR1);
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    if (end == End::kRunError) {
      EXPECT_TRUE(Contains(r.out, "An error number 5 occured!")) << r.out;
    }
    EXPECT_FALSE(SocketThere());
    EXPECT_TRUE(viewer.WaitForText("node 4: the call has ended", 3000)) << viewer.Capture();
    EXPECT_TRUE(viewer.WaitForText("VIEWER-EXIT=0", 2000)) << viewer.Capture();
    if (caller >= 0) close(caller);
  }
}

// An idle node: no socket file, or the stale one of a killed door. The
// viewer says there is no door and the listing finds no call; a node that
// cannot name a socket is refused by name.
TEST_F(WatchedCall, AnIdleNodeHasNoDoorAndNoCallIsListed) {
  DoorOptions o;
  o.stdin_null = true;
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "a stale socket" : "no socket");
    if (stale) {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, dir_.File(kSocket).c_str());
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      close(fd);
    }
    o.args = {"/WATCH4"};
    DoorResult r = RunDoor(dir_, o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Contains(r.err, "node 4: no door is running on this node")) << r.err;
    o.args = {"/watch"};
    r = RunDoor(dir_, o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, "no node in this folder has a call")) << r.err;
  }
  o.args = {"/WATCH../4"};
  DoorResult r = RunDoor(dir_, o);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.err, "a node is 1 to 8 letters and digits")) << r.err;
  // The viewer reads no drop file and leaves nothing behind.
  o.args = {"/WATCH4", "/D" + dir_.File("door.sys")};
  r = RunDoor(dir_, o);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(Contains(r.out + r.err, "DropFile")) << r.out << r.err;
  EXPECT_FALSE(dir_.Exists("index.dat"));
}

// A socket left by a killed door is replaced; a second door on a node whose
// door is alive runs its call without a socket and leaves the first one's.
TEST_F(WatchedCall, AStaleSocketIsReplacedAndASecondDoorRunsWithout) {
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, dir_.File(kSocket).c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);  // the file stays, nobody accepts on it
  }
  StartCall(door_, caller_);
  struct stat first {};
  ASSERT_EQ(lstat(dir_.File(kSocket).c_str(), &first), 0);

  DoorProcess second;
  int second_caller = -1;
  StartCall(second, second_caller);
  SendAll(second_caller, "hi\r ");
  std::string second_wire;
  ReadUntil(second_caller, second_wire, nullptr, 5000);
  EXPECT_TRUE(Contains(second_wire, "The one answer"));
  EXPECT_EQ(second.Wait(5000).exit_code, 0);
  close(second_caller);

  struct stat now {};
  ASSERT_EQ(lstat(dir_.File(kSocket).c_str(), &now), 0) << "the first door's socket is kept";
  EXPECT_EQ(now.st_ino, first.st_ino);
  const std::string log = dir_.Read("quenderby.log");
  EXPECT_TRUE(Contains(log, "watch: replaced the stale .quenderby-node4.sock")) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("watch: another door of node 4 \\(pid " +
                                                std::to_string(door_.pid()) +
                                                "\\) offers its screen on \\.quenderby-node4\\.sock; "
                                                "this one runs without")))
      << log;
  EXPECT_FALSE(Contains(log, "a viewer attached")) << "the second door's look is no viewer\n" << log;
  // The listing finds the first door's call.
  DoorOptions o;
  o.args = {"/WATCH"};
  o.stdin_null = true;
  DoorResult r = RunDoor(dir_, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("^node 4: Mirela Oakhurst, 44:([0-5][0-9]|60) left, " +
                                                  kOwnUser + "\n$")))
      << r.out;
}

// The socket is its owner's alone: a viewer run as another user is turned
// away with a message, and the call carries on.
TEST_F(WatchedCall, AViewerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the viewer as another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  StartCall(door_, caller_);
  const std::string out = ShellOutput("cd " + ShellQuoted(dir_.path()) +
                                      " && setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                      ShellQuoted(DoorBinary()) + " /WATCH4 </dev/null 2>&1; echo rc=$?");
  EXPECT_TRUE(Contains(out, "node 4: the door runs as another user")) << out;
  EXPECT_TRUE(Contains(out, "rc=1")) << out;
  SendAll(caller_, "ok");
  EXPECT_TRUE(Caller([&] { return Contains(wire_, "ok"); }));
  EXPECT_FALSE(door_.Ended());
}

// Another user binds the node's socket before the door: the viewer names
// the user it found and shows nothing; the door that finds the listener
// logs it as another user's, with the user, and runs without. A server of
// the folder's owner is trusted.
TEST_F(WatchedCall, AnImpostorsSocketIsRefusedAndNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process of another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  Impostor impostor;
  ASSERT_TRUE(impostor.Start(dir_.path(), {kSocket}, kNobody));
  DoorOptions o;
  o.stdin_null = true;
  o.args = {"/WATCH4"};
  DoorResult r = RunDoor(dir_, o);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(std::regex_search(r.err, std::regex("^node 4: the socket is served by (user [a-z]+ \\()?uid 65534\\)?, "
                                                   "pid [0-9]+, neither you nor the owner of this folder")))
      << r.err;
  EXPECT_FALSE(Contains(r.out + r.err, "IMPOSTOR"));

  StartCall(door_, caller_);
  SendAll(caller_, "ok");
  EXPECT_TRUE(Caller([&] { return Contains(wire_, "ok"); }));
  const std::string log = dir_.Read("quenderby.log");
  EXPECT_TRUE(std::regex_search(log, std::regex("watch: WARNING: \\.quenderby-node4\\.sock is served by another "
                                                "(user [a-z]+ \\()?uid 65534\\)?, pid [0-9]+, not by a door of this user")))
      << log;
  EXPECT_FALSE(Contains(log, "another door of node 4")) << log;

  // The folder's owner is trusted: the viewer goes on to look for its
  // terminal.
  ASSERT_EQ(chown(dir_.path().c_str(), kNobody, kNobody), 0);
  r = RunDoor(dir_, o);
  EXPECT_TRUE(Contains(r.err, "the viewer needs a terminal")) << r.err;
  ASSERT_EQ(chown(dir_.path().c_str(), 0, 0), 0);
}

// The listing names every door running in the folder and what keeps it
// from being watched: a door on node 4 and a second door there, a quiet
// door on node 5 (which offers its screen like any other), a door of
// another user on node 6; sockets that take a connection and never answer
// (the listing's own user's and another's) cost one short wait together.
// No door logs the listing as a viewer.
TEST_F(WatchedCall, TheListingNamesEveryDoorAndNoneLogsAViewer) {
  const bool root = geteuid() == 0;
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  // (Before the calls: a forked child would hold the callers' ends open.)
  std::vector<std::string> own_silent, others_silent;
  for (int n = 10; n < 25; ++n) own_silent.push_back(".quenderby-node" + std::to_string(n) + ".sock");
  for (int n = 30; n < 45; ++n) others_silent.push_back(".quenderby-node" + std::to_string(n) + ".sock");
  Impostor silent_own, silent_other;
  ASSERT_TRUE(silent_own.Start(dir_.path(), own_silent, geteuid(), false));
  if (root) {
    ASSERT_TRUE(silent_other.Start(dir_.path(), others_silent, kNobody, false));
  }
  StartCall(door_, caller_);
  DoorProcess second, quiet, other;
  int second_caller = -1, quiet_caller = -1, other_caller = -1;
  StartCall(second, second_caller);
  StartCall(quiet, quiet_caller, "5", {"/Q"});
  if (root) StartCall(other, other_caller, "6", {}, true);

  DoorOptions o;
  o.args = {"/WATCH"};
  o.stdin_null = true;
  const auto began = Clock::now();
  DoorResult r = RunDoor(dir_, o);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_LT(took, 3000) << "30 silent sockets, one wait";
  const std::string left = "44:([0-5][0-9]|60) left";
  std::string expected = "^node 4: Mirela Oakhurst, " + left + ", " + kOwnUser + "\n" +
                         "node 4: Mirela Oakhurst, " + left + ", " + kOwnUser +
                         " \\(no socket: second door on node 4\\)\n" +
                         "node 5: Mirela Oakhurst, " + left + ", " + kOwnUser + "\n";
  if (root) expected += "node 6: Mirela Oakhurst, " + left + " \\(runs as user [a-z]+ \\(uid 65534\\)\\)\n";
  for (int n = 10; n < 25; ++n) expected += "node " + std::to_string(n) + ": a socket that does not answer as a door\n";
  if (root) {
    for (int n = 30; n < 45; ++n) {
      expected += "node " + std::to_string(n) + ": no door's record: the socket is served by user [a-z]+ \\(uid 65534\\), "
                  "pid [0-9]+, neither you nor the owner of this folder \\(it may stand in for a door\\)\n";
    }
  }
  EXPECT_TRUE(std::regex_search(r.out, std::regex(expected + "$"))) << r.out;

  // The quiet door's screen is there to watch.
  TmuxSession viewer;
  ASSERT_TRUE(viewer.Start(dir_.path(), ViewerCommand("/WATCH5"), 80, 25));
  EXPECT_TRUE(viewer.WaitForText("SPLASH OF THE GROTTO", 5000)) << viewer.Capture();
  viewer.Keys("Escape");
  ASSERT_TRUE(viewer.WaitForText("VIEWER-EXIT=0", 3000)) << viewer.Capture();

  // Every door ends and takes its record with it; the log has the one
  // viewer, none for the listing.
  for (int* c : {&caller_, &second_caller, &quiet_caller, &other_caller}) {
    if (*c >= 0) close(*c);
    *c = -1;
  }
  for (DoorProcess* d : {&door_, &second, &quiet}) EXPECT_EQ(d->Wait(5000).exit_code, 0);
  if (root) {
    EXPECT_EQ(other.Wait(5000).exit_code, 0);
  }
  silent_own.Stop();
  silent_other.Stop();
  r = RunDoor(dir_, o);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.err, "no node in this folder has a call")) << r.out << r.err;
  const std::string log = dir_.Read("quenderby.log");
  size_t attached = 0;
  for (size_t at = log.find("a viewer attached"); at != std::string::npos; at = log.find("a viewer attached", at + 1)) {
    ++attached;
  }
  EXPECT_EQ(attached, 1u) << log;
  EXPECT_FALSE(Contains(log, "was refused")) << log;
}

// A viewer on a terminal smaller than the screen shows its top left and
// the size it needs on its last row; when the call ends, its last screen
// stays on the terminal with the end below it.
TEST_F(WatchedCall, ASmallViewerSaysTheSizeAndTheEndLeavesTheLastScreen) {
  StartCall(door_, caller_);
  TmuxSession viewer;
  ASSERT_TRUE(viewer.Start(dir_.path(), ViewerCommand("/WATCH4"), 40, 12));
  ASSERT_TRUE(viewer.WaitForText("SPLASH OF THE GROTTO", 5000)) << viewer.Capture();
  EXPECT_TRUE(WaitUntil([&] { return viewer.Row(12) == "terminal 40x12: the door needs 80x25"; }, 3000))
      << viewer.Capture();
  viewer.Resize(80, 40);
  ASSERT_TRUE(WaitUntil([&] { return viewer.Row(25).rfind("Mirela Oakhurst", 0) == 0; }, 5000)) << viewer.Capture();
  EXPECT_EQ(viewer.Capture().find("the door needs"), std::string::npos) << viewer.Capture();

  SendAll(caller_, "Why?\r");
  ASSERT_TRUE(viewer.WaitForText("The one answer", 3000)) << viewer.Capture();
  SendAll(caller_, " ");
  ASSERT_TRUE(viewer.WaitForText("VIEWER-EXIT=0", 5000)) << viewer.Capture();
  // The screen as it was (the splash on top, the answer, the bar), then the
  // end on the next line.
  const std::string pane = viewer.Capture();
  const size_t splash = pane.find("SPLASH OF THE GROTTO");
  const size_t answer = pane.find("The one answer");
  const size_t bar = pane.find("Mirela Oakhurst");
  const size_t end = pane.find("node 4: the call has ended");
  ASSERT_NE(splash, std::string::npos) << pane;
  EXPECT_LT(splash, answer) << pane;
  EXPECT_LT(answer, bar) << pane;
  EXPECT_LT(bar, end) << pane;
  EXPECT_NE(end, std::string::npos) << pane;
}

// A door that cannot write its folder has no socket and no record file
// there; it answers the listing with its record on an abstract socket
// named after the folder, and the listing names it with the reason.
TEST_F(WatchedCall, TheListingSeesADoorThatCannotWriteItsFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the door as another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  dir_.Write("index.dat", IndexBytes(2));  // the door could not write it
  StartCall(door_, caller_, "7", {}, true);
  DoorOptions o;
  o.args = {"/WATCH"};
  o.stdin_null = true;
  DoorResult r = RunDoor(dir_, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("^node 7: Mirela Oakhurst, 44:([0-5][0-9]|60) left, user [a-z]+ \\(uid 65534\\) \\(no socket: "
                                                  "the door folder is not writable for user [a-z]+ \\(uid 65534\\)\\)\n$")))
      << r.out;
  close(caller_);
  caller_ = -1;
  door_.Wait(5000);
  r = RunDoor(dir_, o);
  EXPECT_EQ(r.exit_code, 1) << r.out;
}

// A record another user planted beside a real call (a live process of
// theirs holding it, as a door does) is listed with its owner, as the real
// call is with its own: the one thing a record cannot lie about.
TEST_F(WatchedCall, TheListingNamesTheOwnerOfEveryRecord) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a record as another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 01777), 0);
  StartCall(door_, caller_);
  ASSERT_TRUE(WaitUntil([&] { return Contains(dir_.Read("quenderby.log"), "watch: the screen is offered"); },
                        5000));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t planter = fork();
  if (planter == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    CallRecord fake;
    fake.pid = getpid();
    fake.node = "4";
    fake.name = "Mirela Oakhurst";
    fake.seconds_left = 2700;
    fake.at_ms = MonotonicMs();
    fake.no_socket = "planted";
    const std::string bytes = EncodeCallRecord(fake, 1);
    const int fd = open(dir_.File(".quenderby-call-PLANTD.status").c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        flock(fd, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1) {
      _exit(3);
    }
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  DoorOptions o;
  o.args = {"/WATCH"};
  o.stdin_null = true;
  const DoorResult r = RunDoor(dir_, o);
  kill(planter, SIGKILL);
  waitpid(planter, nullptr, 0);
  const std::string left = "44:([0-5][0-9]|60) left";
  EXPECT_TRUE(std::regex_search(r.out, std::regex("node 4: Mirela Oakhurst, " + left + ", user root \\(uid 0\\)\n")))
      << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("node 4: Mirela Oakhurst, " + left +
                                                  ", user [a-z]+ \\(uid 65534\\) \\(no socket: planted\\)\n")))
      << r.out;
}

}  // namespace

}  // namespace quenderby
