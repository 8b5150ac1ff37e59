// Faults end to end: build/quenderby in a temporary folder, its caller on a
// socket pair (telnet, /T /P<descriptor>) or on a pseudo-terminal (serial,
// DOOR.SYS with COM1: and DOOR_COM1), and something going wrong:
//   - the caller disappears, or SIGTERM, SIGHUP or SIGINT arrives, during the
//     splash (a large one that the caller stops reading), at the question and
//     at the final pause: the door ends within a second with exit code 0, and
//     a break reports "An error number 255 occured!";
//   - index.dat cannot be written (a read-only folder, a full disk, a file
//     size limit, a folder in its place): the error-number line, exit code 0,
//     and neither a partial index.dat nor a temporary file left behind;
//   - twenty doors started at once in a folder without index.dat;
//   - a node message file written by another process while the door reads it.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"

namespace quenderby {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point t) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A splash far larger than any socket or terminal buffer, so that a caller
// who stops reading leaves the door waiting to send.
std::string LargeSplash() {
  std::string line = std::string(78, 'L') + "\r\n";
  std::string splash;
  while (splash.size() < (2u << 20)) splash += line;
  return splash;
}

// Files the door could have left behind: index.dat's temporary file.
std::vector<std::string> LeftoverTemporaries(const TempDir& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    if (name != "index.dat" && name.rfind("index.dat", 0) == 0) found.push_back(name);
  }
  return found;
}

// The caller's end of the line, over a socket pair or a pseudo-terminal.
class Caller {
 public:
  enum Kind { kSocket, kPty };

  Caller(Kind kind, const TempDir& dir) : kind_(kind) {
    if (kind == kSocket) {
      int pair[2];
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
      fd_ = pair[0];
      door_fd_ = pair[1];
      fcntl(fd_, F_SETFD, FD_CLOEXEC);
    } else {
      fd_ = posix_openpt(O_RDWR | O_NOCTTY);
      EXPECT_GE(fd_, 0);
      fcntl(fd_, F_SETFD, FD_CLOEXEC);
      EXPECT_EQ(grantpt(fd_), 0);
      EXPECT_EQ(unlockpt(fd_), 0);
      slave_ = ptsname(fd_);
      dir.Write("DOOR.SYS", "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\n"
                            "Ada Caller\r\nLinetown\r\n555-0100\r\n555-0101\r\nSECRET\r\n"
                            "50\r\n12\r\n01/01/26\r\n3600\r\n60\r\nGR\r\n");
    }
  }
  ~Caller() {
    HangUp();
    if (door_fd_ >= 0) close(door_fd_);
  }

  DoorOptions Options(const TempDir& dir) const {
    DoorOptions o;
    o.stdin_null = true;
    o.timeout_ms = 20000;
    if (kind_ == kSocket) {
      o.args = {"/T", "/P" + std::to_string(door_fd_)};
      o.inherit_fds = {door_fd_};
    } else {
      o.args = {"/D" + dir.File("DOOR.SYS")};
      o.env = {{"DOOR_COM1", slave_}};
    }
    return o;
  }
  // After the start: only the door holds its end.
  void Started() {
    if (door_fd_ >= 0) close(door_fd_);
    door_fd_ = -1;
  }

  bool ReadUntil(const std::string& needle, int timeout_ms = 5000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got_.find(needle, scanned_) == std::string::npos) {
      scanned_ = got_.size() > needle.size() ? got_.size() - needle.size() : 0;
      if (Clock::now() > end) return false;
      if (!ReadSome(50)) return false;
    }
    return true;
  }
  // Reads what comes for a while; false once the line has ended.
  bool ReadSome(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[65536];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    got_.append(buf, static_cast<size_t>(n));
    return true;
  }
  // Reads and forgets what comes for timeout_ms (for output too large to
  // keep); the number of bytes read.
  size_t Drain(int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t total = 0;
    char buf[65536];
    while (fd_ >= 0 && Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    return total;
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void HangUp() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  const std::string& Got() const { return got_; }

 private:
  Kind kind_;
  int fd_ = -1;
  int door_fd_ = -1;
  std::string slave_;
  std::string got_;
  size_t scanned_ = 0;
};

enum class Phase { kSplash, kQuestion, kPause };
enum class Event { kHangUp, kTerm, kHup, kInt };

struct FaultCase {
  Caller::Kind kind;
  Phase phase;
  Event event;
};

std::string Name(const testing::TestParamInfo<FaultCase>& info) {
  const FaultCase& c = info.param;
  std::string name = c.kind == Caller::kSocket ? "Socket" : "Pty";
  name += c.phase == Phase::kSplash ? "Splash" : c.phase == Phase::kQuestion ? "Question" : "Pause";
  name += c.event == Event::kHangUp ? "HangUp" : c.event == Event::kTerm ? "Sigterm"
          : c.event == Event::kHup  ? "Sighup" : "Sigint";
  return name;
}

class CallFault : public testing::TestWithParam<FaultCase> {};

TEST_P(CallFault, TheDoorEndsWithinASecondWithExitCodeZero) {
  const FaultCase c = GetParam();
  TempDir dir;
  WriteData(dir, c.phase == Phase::kSplash ? LargeSplash() : "Splash\r\n");
  Caller caller(c.kind, dir);
  DoorProcess door;
  door.Start(dir, caller.Options(dir));
  caller.Started();

  switch (c.phase) {
    case Phase::kSplash:
      // Take the start of the splash, then stop reading: the door is left
      // waiting for room to send the rest.
      ASSERT_TRUE(caller.ReadUntil("LLLLLLLL")) << caller.Got();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_FALSE(door.Ended());
      break;
    case Phase::kQuestion:
      ASSERT_TRUE(caller.ReadUntil("\x1b[u")) << caller.Got();
      caller.Type("half a quest");
      ASSERT_TRUE(caller.ReadUntil("half a quest"));
      break;
    case Phase::kPause:
      ASSERT_TRUE(caller.ReadUntil("\x1b[u")) << caller.Got();
      caller.Type("Why?\r");
      ASSERT_TRUE(caller.ReadUntil("Bye")) << caller.Got();
      break;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_FALSE(door.Ended());

  const auto t0 = Clock::now();
  switch (c.event) {
    case Event::kHangUp: caller.HangUp(); break;
    case Event::kTerm: door.Signal(SIGTERM); break;
    case Event::kHup: door.Signal(SIGHUP); break;
    case Event::kInt: door.Signal(SIGINT); break;
  }
  while (!door.Ended() && MsSince(t0) < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int took_ms = MsSince(t0);
  DoorResult r = door.Wait(1000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_LT(took_ms, 1000);
  const bool error_line = r.out.find("An error number 255 occured!\r\n") != std::string::npos;
  EXPECT_EQ(error_line, c.event == Event::kInt) << r.out;
  EXPECT_EQ(r.out.find("An error number"), c.event == Event::kInt ? r.out.find("An error number 255")
                                                                   : std::string::npos);
}

std::vector<FaultCase> AllCases() {
  std::vector<FaultCase> cases;
  for (Caller::Kind kind : {Caller::kSocket, Caller::kPty})
    for (Phase phase : {Phase::kSplash, Phase::kQuestion, Phase::kPause})
      for (Event event : {Event::kHangUp, Event::kTerm, Event::kHup, Event::kInt})
        cases.push_back({kind, phase, event});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, CallFault, testing::ValuesIn(AllCases()), Name);

// A caller who is gone before the door has sent anything, or as soon as
// the first bytes arrive: the door finds the line gone while it still sends
// the start of the call, and every wait after that ends at once instead of
// sleeping until its next duty.
TEST(CallFaultAtStart, AHangUpBeforeOrAtTheFirstByteEndsTheDoorWithinASecond) {
  for (bool first_byte : {false, true}) {
    SCOPED_TRACE(first_byte ? "at the first byte" : "before it");
    TempDir dir;
    dir.CopySample();
    Caller caller(Caller::kSocket, dir);
    DoorProcess door;
    door.Start(dir, caller.Options(dir));
    caller.Started();
    if (first_byte) {
      ASSERT_TRUE(caller.ReadUntil("\x1b"));
    }
    caller.HangUp();
    const auto t0 = Clock::now();
    while (!door.Ended() && MsSince(t0) < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LT(MsSince(t0), 1000);
    DoorResult r = door.Wait(1000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
}

// --- a splash of gigabytes, and a caller who reads only now and then ---

// A sparse file of 6 GiB as the splash, read by a caller who takes it as fast
// as it comes: the door would send for a long while. A signal or the caller
// hanging up ends it within a second, and the file is not read on.
TEST(LongOutput, SigtermOrAHangUpDuringAHugeSplashEndsTheDoorWithinASecond) {
  for (const Event event : {Event::kTerm, Event::kHangUp}) {
    SCOPED_TRACE(event == Event::kTerm ? "SIGTERM" : "hang-up");
    TempDir dir;
    WriteData(dir, "");
    ASSERT_EQ(truncate(dir.File("splash.ans").c_str(), 6LL << 30), 0);
    Caller caller(Caller::kSocket, dir);
    DoorProcess door;
    door.Start(dir, caller.Options(dir));
    caller.Started();
    ASSERT_GT(caller.Drain(500), 1u << 20);
    ASSERT_FALSE(door.Ended());
    const auto t0 = Clock::now();
    if (event == Event::kTerm) {
      door.Signal(SIGTERM);
      while (!door.Ended() && MsSince(t0) < 3000) caller.Drain(5);
    } else {
      caller.HangUp();
      while (!door.Ended() && MsSince(t0) < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int took_ms = MsSince(t0);
    DoorResult r = door.Wait(1000);
    EXPECT_LT(took_ms, 1000);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  }
}

// A caller with one minute left who takes a little of a large splash every
// 20 seconds: each bit taken keeps the line from counting as stalled, but
// the caller's time still runs out, and the call ends at the time limit as
// it would at any prompt.
TEST(LongOutput, ASlowReaderPastTheTimeLimitGetsTheTimeLimitEnd) {
  TempDir dir;
  WriteData(dir, LargeSplash());
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  dir.Write("door32.sys", "2\r\n" + std::to_string(pair[1]) +
                              "\r\n38400\r\nHarrow Fen BBS\r\n57\r\nMirela Oakhurst\r\nWren\r\n"
                              "110\r\n1\r\n1\r\n3\r\n");
  DoorOptions o;
  o.args = {"/D" + dir.File("door32.sys")};
  o.stdin_null = true;
  o.inherit_fds = {pair[1]};
  o.timeout_ms = 120000;
  const auto t0 = Clock::now();
  DoorProcess door;
  door.Start(dir, o);
  close(pair[1]);
  std::string got;
  char buf[1024];
  while (!door.Ended() && MsSince(t0) < 90000) {
    pollfd p{pair[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      const ssize_t n = read(pair[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      // A little, then nothing for 20 seconds, the door still running.
      for (int i = 0; i < 200 && !door.Ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  const int took_ms = MsSince(t0);
  close(pair[0]);
  DoorResult r = door.Wait(5000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_GE(took_ms, 58000);
  EXPECT_LT(took_ms, 62000);
  EXPECT_NE(r.out.find("Time limit exceeded"), std::string::npos) << r.out.substr(0, 2000);
  EXPECT_NE(dir.Read("quenderby.log").find("the time limit"), std::string::npos) << dir.Read("quenderby.log");
}

// --- index.dat cannot be written ---

// A local session that has to create index.dat.
DoorResult RunLocalSession(const TempDir& dir) {
  DoorOptions o;
  o.args = {"/L"};
  o.stdin_bytes = "Tester\rWill it rain?\r ";
  return RunDoor(dir, o);
}

void ExpectErrorEndWithoutIndex(const TempDir& dir, const DoorResult& r, int number) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("An error number " + std::to_string(number) + " occured!\r\n"), std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::is_regular_file(dir.File("index.dat")));
  EXPECT_TRUE(LeftoverTemporaries(dir).empty()) << LeftoverTemporaries(dir)[0];
}

// A mount namespace of this test process's own (each test runs in its own
// process), so that mounts are seen only by it and the door it starts.
bool PrivateMounts() {
  if (unshare(CLONE_NEWNS) != 0) return false;
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Unmounts before the folder is removed.
struct MountGuard {
  std::string path;
  ~MountGuard() { umount2(path.c_str(), MNT_DETACH); }
};

TEST(IndexFault, AReadOnlyFolderIsErrorFive) {
  TempDir dir;
  if (!PrivateMounts()) GTEST_SKIP() << "no mount namespace here";
  ASSERT_EQ(mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=1m"), 0);
  MountGuard guard{dir.path()};
  WriteData(dir, "Splash\r\n");
  ASSERT_EQ(mount(nullptr, dir.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  DoorResult r = RunLocalSession(dir);
  ExpectErrorEndWithoutIndex(dir, r, 5);
}

TEST(IndexFault, AFullDiskIsErrorHundredAndOneAndLeavesNoTemporaryFile) {
  TempDir dir;
  if (!PrivateMounts()) GTEST_SKIP() << "no mount namespace here";
  // Three data files fill three pages of a three-page tmpfs; the temporary
  // file can be created, but not written.
  ASSERT_EQ(mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=12k"), 0);
  MountGuard guard{dir.path()};
  WriteData(dir, "Splash\r\n");
  DoorResult r = RunLocalSession(dir);
  ExpectErrorEndWithoutIndex(dir, r, 101);
}

TEST(IndexFault, AFileSizeLimitIsErrorHundredAndOne) {
  // 0: the first byte is refused (EFBIG); 1: the write is cut short.
  for (rlim_t limit : {rlim_t{0}, rlim_t{1}}) {
    TempDir dir;
    WriteData(dir, "Splash\r\n");
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = limit;
    DoorOptions o;
    o.args = {"/L"};
    o.stdin_bytes = "Tester\rWill it rain?\r ";
    DoorProcess door;
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    door.Start(dir, o);  // the limit is inherited
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    DoorResult r = door.Wait(15000);
    SCOPED_TRACE(limit);
    ExpectErrorEndWithoutIndex(dir, r, 101);
  }
}

TEST(IndexFault, AFolderNamedIndexDatIsErrorFive) {
  TempDir dir;
  WriteData(dir, "Splash\r\n");
  fs::create_directory(dir.File("index.dat"));
  DoorResult r = RunLocalSession(dir);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("An error number 5 occured!\r\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_directory(dir.File("index.dat")));
  EXPECT_TRUE(LeftoverTemporaries(dir).empty());
}

TEST(IndexFault, TwentyDoorsAtOnceInAFreshFolderAgreeOnTheCount) {
  TempDir dir;
  WriteData(dir, "Splash\r\n");
  dir.Write("answers.dat", "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\nseven\r\n");
  std::vector<std::unique_ptr<DoorProcess>> doors;
  DoorOptions o;
  o.args = {"/L"};
  o.stdin_bytes = "Tester\rWill it rain?\r ";
  for (int i = 0; i < 20; ++i) {
    doors.push_back(std::make_unique<DoorProcess>());
    doors.back()->Start(dir, o);
  }
  for (auto& door : doors) {
    DoorResult r = door->Wait(20000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find("An error number"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(dir.Read("index.dat"), IndexBytes(7));
  EXPECT_TRUE(LeftoverTemporaries(dir).empty());
}

// --- a node message file written while the door reads it ---

TEST(NodeMessageFault, AFileWrittenWhileTheDoorReadsItIsNeverShownTwice) {
  TempDir dir;
  WriteData(dir, "Splash\r\n");
  Caller caller(Caller::kSocket, dir);
  DoorProcess door;
  door.Start(dir, caller.Options(dir));
  caller.Started();
  ASSERT_TRUE(caller.ReadUntil("\x1b[u")) << caller.Got();

  // Another process writes messages in two pieces, a little apart, each into
  // a fresh file once the door has taken the one before.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const std::string path = dir.File("MSG0.TMP");
    for (int k = 0; k < 12 && !stop; ++k) {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) return;
      std::string first = "Note " + std::to_string(k) + " begins";
      std::string rest = " and ends\r\nSecond " + std::to_string(k) + "\r\n";
      if (write(fd, first.data(), first.size()) < 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(k * 15));
      if (write(fd, rest.data(), rest.size()) < 0) break;
      close(fd);
      for (int i = 0; i < 200 && fs::exists(path) && !stop; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto t0 = Clock::now();
  while (MsSince(t0) < 8000 && caller.Got().find("Note 11") == std::string::npos && !door.Ended())
    caller.ReadSome(50);
  stop = true;
  writer.join();
  for (int i = 0; i < 10; ++i) caller.ReadSome(20);

  ASSERT_FALSE(door.Ended()) << door.Wait(0).out;
  for (int k = 0; k < 12; ++k) {
    for (std::string text : {"Note " + std::to_string(k) + " ", "Second " + std::to_string(k) + "\n"}) {
      const std::string& got = caller.Got();
      size_t first = got.find(text);
      EXPECT_EQ(got.find(text, first == std::string::npos ? 0 : first + 1), std::string::npos)
          << text << " shown twice";
    }
  }
  EXPECT_NE(caller.Got().find("Note 0 "), std::string::npos);
  caller.Type("\r");
  ASSERT_TRUE(caller.ReadUntil("Bye"));
  caller.Type(" ");
  DoorResult r = door.Wait(3000);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find("An error number"), std::string::npos) << r.out;
}

}  // namespace

}  // namespace quenderby
