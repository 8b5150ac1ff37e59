#include "watch/screen_share.h"

#include <dirent.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "door/idle_duties.h"
#include "platform/clock.h"
#include "platform/event_log.h"
#include "platform/exit_chain.h"
#include "platform/kit_guard.h"
#include "platform/time_slice.h"
#include "quenderby/door_info.h"
#include "quenderby/door_sysop.h"
#include "quenderby/program_end.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_console.h"
#include "tests/fakes/fake_program_end.h"
#include "watch/call_status.h"
#include "watch/screen_wire.h"
#include "watch/sysop_controls.h"

namespace quenderby {

using detail::ResetProgramEndForTesting;

namespace {

const std::string kSocket = ".quenderby-node4.sock";

sockaddr_un AddressOf(const std::string& name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name.data(), name.size());
  return addr;
}

// A socket bound to name in the test (a live listener, or, closed, the stale
// file of a killed door).
int BindAt(const std::string& name, bool listening) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = AddressOf(name);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  if (listening) {
    EXPECT_EQ(listen(fd, 4), 0);
  }
  return fd;
}

std::set<int> OpenDescriptors() {
  std::set<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') fds.insert(std::atoi(e->d_name));
  }
  closedir(dir);
  return fds;
}

// The door's key wait, as often as it takes: accepts, hears, flushes.
void Pump(int passes = 3) {
  for (int i = 0; i < passes; ++i) ReleaseTimeSlice();
}

// A viewer in the test: connects and decodes what the door sends.
struct TestViewer {
  int fd = -1;
  WireDecoder decoder;
  std::unique_ptr<WatchedScreen> screen = std::make_unique<WatchedScreen>();
  bool closed = false;

  TestViewer() {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = AddressOf(kSocket);
    connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~TestViewer() {
    if (fd >= 0) close(fd);
  }
  // Reads what has arrived, pumping the door in between.
  void Take(int rounds = 5) {
    for (int i = 0; i < rounds && !closed; ++i) {
      Pump(1);
      uint8_t buf[65536];
      for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          decoder.Feed(buf, static_cast<size_t>(n), *screen);
          continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closed = true;
        break;
      }
    }
  }
  bool ShowsTheDoorsScreen() const {
    for (int r = 1; r <= kScreenRows; ++r) {
      if (std::memcmp(screen->cells[r - 1], console::TheScreen().Row(r), sizeof(Cell) * kScreenCols) != 0) {
        return false;
      }
    }
    return screen->cursor_col == console::TheScreen().CursorScreenCol() &&
           screen->cursor_row == console::TheScreen().CursorScreenRow();
  }
  bool connected = false;
};

class ScreenShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    FakeConsole::Install();
    FakeClock::Install(12, 0, 0);
    ResetProgramEndForTesting();
    InstallThrowingProcessExit();
    ResetKitGuardForTesting();
    SetCallPhase(CallPhase::kRunning);  // the call DoorMain would start
    DoorInfo = DoorInfoRecord{};
    DoorInfo.NodeNumber = Str255("4");
    DoorInfo.RealName = "Mirela Oakhurst";
    DoorInfo.MinutesLeft = 45;
    StartSeconds = MsOfDay() / 1000;
    ASSERT_TRUE(EventLogOpen(log_dir_.File("door.log")));
  }
  void TearDown() override {
    StopScreenShare();
    EventLogClose();
    ResetProgramEndForTesting();
    FakeClock::Uninstall();
    FakeConsole::Uninstall();
    EXPECT_EQ(chdir("/"), 0);
  }
  bool Logged(const std::string& text) const { return log_dir_.Read("door.log").find(text) != std::string::npos; }
  std::string Log() const { return log_dir_.Read("door.log"); }

  TempDir dir_;
  TempDir log_dir_;
};

TEST(ScreenShareNames, OnlyLettersAndDigitsNameASocket) {
  EXPECT_EQ(ScreenShareSocketName("4"), ".quenderby-node4.sock");
  EXPECT_EQ(ScreenShareSocketName("B12"), ".quenderby-nodeB12.sock");
  for (const char* bad : {"", "../", "/4", "4 ", " 4", "4.", "a-b", "\x1b[", "\xc3\xa9", "123456789"}) {
    EXPECT_EQ(ScreenShareSocketName(bad), "") << bad;
  }
}

TEST(ScreenShareCredentials, TheDoorsOwnUserAndRootOnly) {
  struct {
    uid_t peer, own;
    bool allowed;
  } cases[] = {{1000, 1000, true}, {0, 1000, true}, {0, 0, true}, {1001, 1000, false},
               {65534, 1000, false}, {65534, 0, false}, {1000, 0, false}};
  for (const auto& c : cases) EXPECT_EQ(ViewerAllowed(c.peer, c.own), c.allowed) << c.peer << " " << c.own;
}

TEST_F(ScreenShareTest, TheSocketIsTheOwnersAloneAndAViewerSeesTheScreenAndItsChanges) {
  const mode_t mask = umask(022);
  const std::set<int> before = OpenDescriptors();
  console::GotoXY(3, 2);
  console::WriteOut("before the viewer");
  StartScreenShare();
  ASSERT_EQ(ScreenShareSocket(), kSocket);
  EXPECT_EQ(umask(mask), 022) << "the umask is put back";
  struct stat st {};
  ASSERT_EQ(lstat(kSocket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (int fd : OpenDescriptors()) {
    if (before.count(fd) == 0) {
      EXPECT_GE(fd, 64);
    }
  }

  TestViewer viewer;
  ASSERT_TRUE(viewer.connected);
  viewer.Take();
  EXPECT_EQ(ScreenShareViewers(), 1);
  EXPECT_TRUE(viewer.screen->hello_seen && viewer.screen->screen_seen);
  EXPECT_EQ(viewer.screen->node, "4");
  EXPECT_EQ(viewer.screen->name, "Mirela Oakhurst");
  EXPECT_GE(viewer.screen->seconds_left, 45 * 60 - 2);
  EXPECT_TRUE(viewer.ShowsTheDoorsScreen());

  console::GotoXY(10, 24);
  console::WriteOut("a change");
  console::Present();
  viewer.Take();
  EXPECT_TRUE(viewer.ShowsTheDoorsScreen());
  FakeClock::Advance(61000);  // a minute of the call gone: the time left is sent again
  console::Present();
  viewer.Take();
  // The waits of the pumping move the fake clock on a little too.
  EXPECT_LE(viewer.screen->seconds_left, 45 * 60 - 61);
  EXPECT_GE(viewer.screen->seconds_left, 45 * 60 - 65);

  StopScreenShare();
  viewer.Take();
  EXPECT_TRUE(viewer.screen->ended);
  EXPECT_TRUE(viewer.closed);
  EXPECT_FALSE(dir_.Exists(kSocket));
}

// A quiet door offers its screen like any other; a node text that cannot
// name a socket offers none, and the door's record for the listing says why.
// At the end nothing is left in the folder.
TEST_F(ScreenShareTest, AQuietDoorOffersItsScreenANodeTextThatIsNotLettersAndDigitsNone) {
  DoorInfo.Quiet = true;
  StartScreenShare();
  EXPECT_EQ(ScreenShareSocket(), kSocket);
  std::vector<CallRecord> records = ReadCallRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].watchable);
  EXPECT_EQ(records[0].name, "Mirela Oakhurst");
  StopScreenShare();
  DoorInfo.Quiet = false;
  for (const char* node : {"../", "/", "4/x", "", "4 "}) {
    DoorInfo.NodeNumber = Str255(node);
    StartScreenShare();
    EXPECT_EQ(ScreenShareSocket(), "") << node;
    EXPECT_TRUE(Logged("watch: the node text \"" + std::string(node) + "\" is not letters and digits")) << Log();
    records = ReadCallRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].watchable);
    EXPECT_EQ(records[0].node, node);
    EXPECT_EQ(records[0].no_socket, "the node text is not letters and digits");
    StopScreenShare();
  }
  DIR* d = opendir(".");
  int entries = 0;
  while (readdir(d) != nullptr) ++entries;
  closedir(d);
  EXPECT_EQ(entries, 2) << "nothing is left in the folder";
}

TEST_F(ScreenShareTest, AStaleSocketIsReplacedALiveOneAndOtherFilesAreLeftAlone) {
  // The socket of a killed door: the file stays, nobody accepts.
  close(BindAt(kSocket, false));
  StartScreenShare();
  EXPECT_EQ(ScreenShareSocket(), kSocket);
  TestViewer viewer;
  EXPECT_TRUE(viewer.connected);
  StopScreenShare();
  EXPECT_FALSE(dir_.Exists(kSocket));
  EXPECT_TRUE(Logged("watch: replaced the stale " + kSocket)) << Log();

  // Another door of the node, alive.
  const int live = BindAt(kSocket, true);
  struct stat st_before {}, st_after {};
  ASSERT_EQ(lstat(kSocket.c_str(), &st_before), 0);
  StartScreenShare();
  EXPECT_EQ(ScreenShareSocket(), "");
  StopScreenShare();
  ASSERT_EQ(lstat(kSocket.c_str(), &st_after), 0);
  EXPECT_EQ(st_before.st_ino, st_after.st_ino) << "the other door's socket is kept";
  EXPECT_TRUE(Logged("watch: another door of node 4 offers its screen on " + kSocket + "; this one runs without"))
      << Log();
  close(live);
  unlink(kSocket.c_str());

  // A file or a link under the name is not the door's to remove.
  dir_.Write(kSocket, "someone's file");
  StartScreenShare();
  EXPECT_EQ(ScreenShareSocket(), "");
  EXPECT_EQ(dir_.Read(kSocket), "someone's file");
  unlink(kSocket.c_str());
  dir_.Write("target", "kept");
  ASSERT_EQ(symlink("target", kSocket.c_str()), 0);
  StartScreenShare();
  EXPECT_EQ(ScreenShareSocket(), "");
  EXPECT_EQ(dir_.Read("target"), "kept");
  struct stat link {};
  EXPECT_EQ(lstat(kSocket.c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
}

// A viewer that reads nothing while the screen changes fills its socket: it
// misses changes, then gets the whole screen and ends in step, while a
// viewer that keeps reading sees every change.
TEST_F(ScreenShareTest, AViewerThatFallsBehindGetsTheWholeScreenLater) {
  StartScreenShare();
  TestViewer slow, quick;
  quick.Take();
  slow.Take();
  ASSERT_EQ(ScreenShareViewers(), 2);
  for (int i = 0; i < 400; ++i) {
    for (int r = 1; r <= 24; ++r) {
      console::GotoXY(1, r);
      console::WriteOut(std::to_string(i * 100 + r) + " a line that changes every time");
    }
    console::Present();
    if (i % 10 == 0) quick.Take(1);
  }
  quick.Take();
  EXPECT_TRUE(quick.ShowsTheDoorsScreen());
  for (int i = 0; i < 50 && !slow.ShowsTheDoorsScreen(); ++i) slow.Take(1);
  EXPECT_TRUE(slow.ShowsTheDoorsScreen());
  EXPECT_FALSE(slow.decoder.Failed()) << slow.decoder.Error();
  EXPECT_EQ(ScreenShareViewers(), 2);
}

TEST_F(ScreenShareTest, AViewerThatTalksIsDroppedAndOneThatLeavesCostsNothing) {
  StartScreenShare();
  // One that is gone before the door takes it (another door's probe) is no
  // viewer at all.
  {
    TestViewer prober;
  }
  Pump();
  EXPECT_EQ(ScreenShareViewers(), 0);
  EXPECT_FALSE(Logged("watch: a viewer")) << Log();
  TestViewer talker, leaver, watcher;
  watcher.Take();
  ASSERT_EQ(ScreenShareViewers(), 3);
  const std::string noise(8192, 'k');
  ASSERT_EQ(send(talker.fd, noise.data(), noise.size(), MSG_NOSIGNAL), static_cast<ssize_t>(noise.size()));
  close(leaver.fd);
  leaver.fd = -1;
  Pump();
  EXPECT_EQ(ScreenShareViewers(), 1);
  talker.Take();
  EXPECT_TRUE(talker.closed);
  EXPECT_TRUE(Logged("watch: a viewer attached (uid " + std::to_string(geteuid()) + ", pid " +
                     std::to_string(getpid()) + "; 3 watching)"))
      << Log();
  EXPECT_TRUE(Logged("watch: a viewer was dropped: its controls cannot be read (a frame longer than any control)"))
      << Log();
  EXPECT_TRUE(Logged("watch: a viewer left")) << Log();
  console::WriteOut("still here");
  console::Present();
  watcher.Take();
  EXPECT_TRUE(watcher.ShowsTheDoorsScreen());
}

// The credential check for real: with the socket loosened so that another
// user can reach it, a viewer running as nobody is closed at once, before a
// byte of the screen, and the door's own user still gets in.
TEST_F(ScreenShareTest, AViewerOfAnotherUserIsClosedAtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  StartScreenShare();
  ASSERT_EQ(ScreenShareSocket(), kSocket);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(kSocket.c_str(), 0666), 0);
  const sockaddr_un addr = AddressOf(dir_.File(kSocket));
  // The child's exit code: 0 closed with nothing sent, 2 cannot become
  // nobody, 3 cannot connect, 4 bytes arrived, 5 left open.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) _exit(5);
    char byte;
    _exit(recv(fd, &byte, 1, 0) == 0 ? 0 : 4);
  }
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 1000 && done == 0; ++i) {
    Pump(1);
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) usleep(5000);
  }
  ASSERT_EQ(done, child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ScreenShareViewers(), 0);
  EXPECT_TRUE(Logged("watch: a viewer of uid 65534 (pid " + std::to_string(child) +
                     ") was refused: not the door's user"))
      << Log();

  TestViewer own;
  own.Take();
  EXPECT_EQ(ScreenShareViewers(), 1);
  EXPECT_TRUE(own.screen->screen_seen);
}

// Every end of the program passes the exit chain, which removes the socket
// and tells the viewers.
TEST_F(ScreenShareTest, TheEndOfTheProgramRemovesTheSocket) {
  std::unique_ptr<TestViewer> viewer;
  const int code = RunToEnd([&] {
    StartScreenShare();
    viewer = std::make_unique<TestViewer>();
    viewer->Take();
    Halt(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(dir_.Exists(kSocket));
  viewer->Take();
  EXPECT_TRUE(viewer->screen->ended);
}

// A viewer of the door's own user is told it may act on the call, and its
// controls run at the key wait's safe point: time given and taken follows in
// the call's minutes and comes back as a note; a flood of them is cut to the
// rate, however many arrive at once.
TEST_F(ScreenShareTest, AViewersControlsRunBetweenKeysAtTheirRate) {
  ResetSysopControlsForTesting();
  SetCallPhase(CallPhase::kRunning);
  StartScreenShare();
  TestViewer sysop;
  sysop.Take();
  ASSERT_TRUE(sysop.screen->controls_seen);
  EXPECT_TRUE(sysop.screen->controls_allowed);
  auto send_all = [&](const SysopControl& c, int times) {
    std::string frames;
    for (int i = 0; i < times; ++i) AppendWireControl(frames, c);
    ASSERT_EQ(::send(sysop.fd, frames.data(), frames.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frames.size()));
  };
  SysopControl give;
  give.command = ControlCommand::kTime;
  give.minutes = 5;
  send_all(give, 1);
  Pump();
  EXPECT_EQ(DoorInfo.MinutesLeft, 45) << "nothing runs outside the key wait's hook";
  RunPendingSysopControls();
  EXPECT_EQ(DoorInfo.MinutesLeft, 50);
  sysop.Take();
  EXPECT_EQ(sysop.screen->note.rfind("gave 5 minutes: 49:", 0), 0u) << sysop.screen->note;
  give.minutes = -7;
  send_all(give, 1);
  Pump();
  RunPendingSysopControls();
  EXPECT_EQ(DoorInfo.MinutesLeft, 43);
  EXPECT_TRUE(Logged("the sysop took 7 minutes (user " + UserNameOf(geteuid()) + " at the viewer); 42:")) << Log();

  give.minutes = 1;
  send_all(give, 2000);
  for (int i = 0; i < 20; ++i) {
    Pump(1);
    RunPendingSysopControls();
  }
  EXPECT_GE(DoorInfo.MinutesLeft, 43 + 10);
  EXPECT_LE(DoorInfo.MinutesLeft, 43 + kControlBurst + 2 * kControlsPerSecond);
  EXPECT_TRUE(Logged("sends controls faster than 20 a second; the rest are dropped")) << Log();
  EXPECT_EQ(ScreenShareViewers(), 1);
  ResetKitGuardForTesting();
}

int door_key_runs = 0;
void CountDoorKey() { ++door_key_runs; }

// A door's own key: only a free letter is taken, the viewer lists it, and
// the viewer's key runs the door's callback at the key wait's hook.
TEST_F(ScreenShareTest, ADoorsOwnKeyIsListedAndRunsItsAction) {
  ResetSysopControlsForTesting();
  struct Case {
    char key;
    DoorSysopAction action;
    bool taken;
  } cases[] = {
      {'r', &CountDoorKey, true}, {'R', &CountDoorKey, false},  // the same key again
      {'h', &CountDoorKey, false}, {'Q', &CountDoorKey, false},  // the kit's own
      {'5', &CountDoorKey, false}, {'+', &CountDoorKey, false}, {'x', nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(DoorAddSysopKey(c.key, "reset this caller's game", c.action), c.taken) << c.key;
  SetCallPhase(CallPhase::kRunning);
  StartScreenShare();
  TestViewer sysop;
  sysop.Take();
  ASSERT_EQ(sysop.screen->door_keys.size(), 1u);
  EXPECT_EQ(sysop.screen->door_keys[0].key, 'r');
  EXPECT_EQ(sysop.screen->door_keys[0].label, "reset this caller's game");
  SysopControl c;
  c.command = ControlCommand::kDoorKey;
  c.key = 'r';
  std::string frame;
  AppendWireControl(frame, c);
  c.key = 'z';  // no such key: only a note
  AppendWireControl(frame, c);
  ASSERT_EQ(::send(sysop.fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  Pump();
  EXPECT_EQ(door_key_runs, 0);
  RunPendingSysopControls();
  EXPECT_EQ(door_key_runs, 1);
  sysop.Take();
  EXPECT_EQ(sysop.screen->note, "the door has no such key");
  EXPECT_TRUE(Logged("the sysop ran the door's key r, reset this caller's game (user ")) << Log();
  ResetSysopControlsForTesting();
  ResetKitGuardForTesting();
}

}  // namespace

}  // namespace quenderby
