// Hostile files end to end: build/quenderby in a temporary folder where
// something other than a regular file stands in a file's place, its caller on
// a socket pair (telnet, /T /P<descriptor>):
//   - a FIFO and a link to /dev/zero as each data file, the node message file
//     and the drop file: the door goes on as for a missing file (or stops as
//     it does for one), leaves the thing where it is, and SIGTERM ends it
//     within a second;
//   - a node message file that is a link to a file outside the folder: nothing
//     of it is shown, and the link and its target stay as they were;
//   - data files that are links to regular files elsewhere (shared between
//     boards) are read as before;
//   - links planted at the temporary names an index.dat writer that used its
//     process id would take: their target stays as it was.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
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

// The caller on a socket pair; the door gets the other end.
class SocketCaller {
 public:
  SocketCaller() {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    fd_ = pair[0];
    door_fd_ = pair[1];
    fcntl(door_fd_, F_SETFD, 0);
  }
  ~SocketCaller() {
    if (fd_ >= 0) close(fd_);
    if (door_fd_ >= 0) close(door_fd_);
  }
  DoorOptions Options(std::vector<std::string> first_args = {}) const {
    DoorOptions o;
    o.stdin_null = true;
    o.timeout_ms = 20000;
    o.args = std::move(first_args);
    o.args.push_back("/T");
    o.args.push_back("/P" + std::to_string(door_fd_));
    o.inherit_fds = {door_fd_};
    return o;
  }
  void Started() {
    close(door_fd_);
    door_fd_ = -1;
  }
  bool ReadUntil(const std::string& needle, int timeout_ms = 5000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got_.find(needle) == std::string::npos) {
      if (Clock::now() > end) return false;
      if (!ReadSome(50)) return false;
    }
    return true;
  }
  bool ReadSome(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[65536];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    got_.append(buf, static_cast<size_t>(n));
    return true;
  }
  void ReadFor(int ms) {
    const auto t0 = Clock::now();
    while (MsSince(t0) < ms && ReadSome(20)) {
    }
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void HangUp() {
    close(fd_);
    fd_ = -1;
  }
  const std::string& Got() const { return got_; }

 private:
  int fd_ = -1;
  int door_fd_ = -1;
  std::string got_;
};

// The type of what stands under a name, without following a link.
mode_t TypeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & S_IFMT;
}

enum class Thing { kFifo, kZeroLink };

struct SpecialCase {
  const char* file;
  Thing thing;
  // What the caller sees once the door has gone on (or stopped) as for a
  // missing file, and waits for a key.
  const char* waits_at;
};

void PrintTo(const SpecialCase& c, std::ostream* os) {
  *os << c.file << (c.thing == Thing::kFifo ? " as a FIFO" : " as a link to /dev/zero");
}

std::string Name(const testing::TestParamInfo<SpecialCase>& info) {
  std::string name;
  for (const char* p = info.param.file; *p != '\0'; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name + (info.param.thing == Thing::kFifo ? "Fifo" : "ZeroLink");
}

class SpecialFile : public testing::TestWithParam<SpecialCase> {};

TEST_P(SpecialFile, TheDoorGoesOnAsForAMissingFileAndSigtermEndsIt) {
  const SpecialCase c = GetParam();
  TempDir dir;
  WriteData(dir, "Splash\r\n");
  const std::string file = c.file;
  const std::string path = dir.File(file);
  fs::remove(path);
  if (c.thing == Thing::kFifo) {
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  } else {
    ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
  }
  const mode_t planted = TypeOf(path);
  SocketCaller caller;
  std::vector<std::string> first_args;
  if (file == "DOOR32.SYS") first_args.push_back("/D" + path);
  DoorProcess door;
  door.Start(dir, caller.Options(first_args));
  caller.Started();

  ASSERT_TRUE(caller.ReadUntil(c.waits_at)) << caller.Got();
  const bool ends_by_itself = file == "DOOR32.SYS";
  // Several passes of the key wait, each looking for the message file.
  caller.ReadFor(600);
  // A door that ends by itself may still be on its way out when its line
  // closes: its end is awaited, not assumed.
  for (const auto t_end = Clock::now(); ends_by_itself && !door.Ended() && MsSince(t_end) < 5000;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(door.Ended(), ends_by_itself) << door.Wait(0).out;

  const auto t0 = Clock::now();
  if (!ends_by_itself) door.Signal(SIGTERM);
  while (!door.Ended() && MsSince(t0) < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int took_ms = MsSince(t0);
  DoorResult r = door.Wait(1000);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_LT(took_ms, 1000);
  EXPECT_EQ(r.out.find("An error number"), std::string::npos) << r.out;

  if (file == "index.dat") {
    // Counted as for a missing index.dat, and written in its place.
    EXPECT_EQ(TypeOf(path), static_cast<mode_t>(S_IFREG));
    EXPECT_EQ(dir.Read("index.dat"), IndexBytes(2));
  } else {
    EXPECT_EQ(TypeOf(path), planted) << "left where it was";
  }
  if (file == "DOOR32.SYS") {
    EXPECT_NE(r.out.find("ReadDropFile :: ERROR :: DropFile not found!"), std::string::npos) << r.out;
  }
  EXPECT_EQ(caller.Got().find(std::string(4, '\0')), std::string::npos) << "bytes of /dev/zero shown";
}

std::vector<SpecialCase> AllSpecialCases() {
  const SpecialCase shapes[] = {
      {"MSG0.TMP", Thing::kFifo, "\x1b[u"},
      {"index.dat", Thing::kFifo, "\x1b[u"},
      {"splash.ans", Thing::kFifo, "SPLASH.ANS doesn't exist."},
      {"answers.dat", Thing::kFifo, "ANSWERS.DAT doesn't exist."},
      {"language.dat", Thing::kFifo, "LANGUAGE.DAT doesn't exist."},
      // A remote call whose drop file is no file does not start.
      {"DOOR32.SYS", Thing::kFifo, "This door is not set up right; the sysop has been told."},
  };
  std::vector<SpecialCase> cases;
  for (Thing thing : {Thing::kFifo, Thing::kZeroLink}) {
    for (SpecialCase c : shapes) {
      c.thing = thing;
      cases.push_back(c);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EachFile, SpecialFile, testing::ValuesIn(AllSpecialCases()), Name);

TEST(NodeMessageLink, ALinkToAFileOutsideTheFolderIsNeitherShownNorTouched) {
  TempDir dir;
  TempDir outside;
  WriteData(dir, "Splash\r\n");
  const std::string secret = "TOP SECRET first line\r\nsecond secret line\r\n";
  outside.Write("passwords", secret);
  ASSERT_EQ(symlink(outside.File("passwords").c_str(), dir.File("MSG0.TMP").c_str()), 0);
  SocketCaller caller;
  DoorProcess door;
  door.Start(dir, caller.Options());
  caller.Started();
  ASSERT_TRUE(caller.ReadUntil("\x1b[u")) << caller.Got();
  caller.ReadFor(800);
  EXPECT_EQ(caller.Got().find("SECRET"), std::string::npos) << caller.Got();
  EXPECT_EQ(caller.Got().find("secret"), std::string::npos) << caller.Got();

  caller.Type("\r");
  ASSERT_TRUE(caller.ReadUntil("Bye")) << caller.Got();
  caller.Type(" ");
  DoorResult r = door.Wait(5000);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(caller.Got().find("SECRET"), std::string::npos);
  EXPECT_EQ(TypeOf(dir.File("MSG0.TMP")), static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(fs::read_symlink(dir.File("MSG0.TMP")), fs::path(outside.File("passwords")));
  EXPECT_EQ(outside.Read("passwords"), secret);
}

// A caller asked its name on the line (/ASKNAME) who hangs up at the prompt
// ends the call: the dead line is not asked again and again.
TEST(AskedName, AHangUpAtThePromptEndsTheCall) {
  TempDir dir;
  WriteData(dir, "Splash\r\n");
  SocketCaller caller;
  DoorProcess door;
  door.Start(dir, caller.Options({"/ASKNAME"}));
  caller.Started();
  ASSERT_TRUE(caller.ReadUntil(":: ")) << caller.Got();
  caller.HangUp();
  DoorResult r = door.Wait(10000);
  EXPECT_FALSE(r.timed_out) << "the door went on after the hang-up";
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Sysops share data files between boards by linking them: a link to a
// regular file is still a data file.
TEST(SharedDataFiles, LinksToRegularFilesAreReadAsBefore) {
  TempDir dir;
  TempDir shared;
  WriteData(shared, "Splash\r\n");
  shared.Write("index.dat", IndexBytes(2));
  for (const char* name : {"answers.dat", "language.dat", "splash.ans", "index.dat"})
    ASSERT_EQ(symlink(shared.File(name).c_str(), dir.File(name).c_str()), 0);
  SocketCaller caller;
  DoorProcess door;
  door.Start(dir, caller.Options());
  caller.Started();
  ASSERT_TRUE(caller.ReadUntil("\x1b[u")) << caller.Got();
  EXPECT_NE(caller.Got().find("Splash"), std::string::npos);
  caller.Type("Why?\r");
  ASSERT_TRUE(caller.ReadUntil("Bye")) << caller.Got();
  EXPECT_NE(caller.Got().find("The one answer"), std::string::npos) << caller.Got();
  caller.Type(" ");
  DoorResult r = door.Wait(5000);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(TypeOf(dir.File("index.dat")), static_cast<mode_t>(S_IFLNK));
}

// The temporary names a writer of index.dat that named its file after its
// process id would use next: links planted there, at the ids the next few
// processes get, must leave their target alone.
TEST(IndexTemporary, LinksPlantedAtGuessableNamesLeaveTheirTargetAlone) {
  TempDir dir;
  TempDir outside;
  WriteData(dir, "Splash\r\n");
  outside.Write("victim", "precious\n");
  int last_pid = 0;
  {
    std::ifstream in("/proc/sys/kernel/ns_last_pid");
    in >> last_pid;
  }
  ASSERT_GT(last_pid, 0);
  std::vector<std::string> planted;
  for (int pid = last_pid + 1; pid <= last_pid + 200; ++pid) {
    const std::string name = "index.dat." + std::to_string(pid) + ".tmp";
    ASSERT_EQ(symlink(outside.File("victim").c_str(), dir.File(name).c_str()), 0);
    planted.push_back(name);
  }
  DoorOptions o;
  o.args = {"/L"};
  o.stdin_bytes = "Tester\rWill it rain?\r ";
  DoorResult r = RunDoor(dir, o);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("An error number"), std::string::npos) << r.out;
  EXPECT_EQ(dir.Read("index.dat"), IndexBytes(2));
  EXPECT_EQ(TypeOf(dir.File("index.dat")), static_cast<mode_t>(S_IFREG));
  EXPECT_EQ(outside.Read("victim"), "precious\n");
  for (const std::string& name : planted) EXPECT_EQ(TypeOf(dir.File(name)), static_cast<mode_t>(S_IFLNK)) << name;
}

}  // namespace

}  // namespace quenderby
