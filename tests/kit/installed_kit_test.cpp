// The door kit as a door author gets it: scripts/check_installed_kit.sh
// installs the kit into a fresh prefix and builds the examples and their
// own tests (on the installed door test harness) against it four ways
// (pkg-config and find_package, g++ and clang++), and the doors once more
// inside a project that adds this source tree as a subdirectory; the
// guestbook of each build then runs a whole call over a socket pair, as a
// BBS starts it with DOOR32.SYS, its bytes compared, and each example's own
// test runs against each build's door. The script also builds the shadow door (global
// names that are the kit's own) four ways; each runs a call, and one runs
// the table of a door author's mistakes.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "quenderby/version.h"
#include "tests/fakes/door_process.h"

namespace quenderby {

namespace {

using Clock = std::chrono::steady_clock;

const std::string kEsc = "\x1b";
constexpr int kMisuseExit = 70;

std::string WorkDir() { return std::string(QUENDERBY_BINARY_DIR) + "/installed-kit"; }

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The script runs once; every test runs what it built.
bool KitBuilt() {
  static const bool built = [] {
    const std::string command = SourceDir() + "/scripts/check_installed_kit.sh " +
                                QUENDERBY_BINARY_DIR + " " + WorkDir();
    return std::system(command.c_str()) == 0;
  }();
  return built;
}

class InstalledKit : public testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { built_ = KitBuilt(); }

  void SetUp() override {
    ASSERT_TRUE(built_) << "scripts/check_installed_kit.sh failed (its message is above)";
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    door_fd_ = fds[0];
    caller_ = fds[1];
  }
  void TearDown() override {
    if (door_fd_ >= 0) close(door_fd_);
    if (caller_ >= 0) close(caller_);
  }

  void Start(const std::string& example = "guestbook") { StartOn(door_, example); }
  // Starts the example's door of this build for a caller on a new socket
  // pair (a second call when one has been before).
  void StartOn(DoorProcess& door, const std::string& example) {
    if (door_fd_ < 0) {
      int fds[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      if (caller_ >= 0) close(caller_);
      door_fd_ = fds[0];
      caller_ = fds[1];
      wire_.clear();
    }
    dir_.Write("door32.sys", "2\r\n" + std::to_string(door_fd_) +
                                 "\r\n38400\r\nHarrow Fen BBS\r\n57\r\nMirela Oakhurst\r\nWren\r\n"
                                 "110\r\n45\r\n1\r\n3\r\n");
    DoorOptions o;
    o.binary = WorkDir() + "/" + example + "-" + GetParam();
    o.argv0 = "/usr/local/bin/" + example;  // the log is named after this
    o.args = {"/D" + dir_.File("door32.sys")};
    o.stdin_null = true;
    o.inherit_fds = {door_fd_};
    door.Start(dir_, o);
    close(door_fd_);
    door_fd_ = -1;
  }

  // Reads the wire until it holds part (true), or the door closes its end,
  // or 10 seconds pass.
  bool ReadUntil(const std::string& part) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      if (!part.empty() && wire_.find(part) != std::string::npos) return true;
      pollfd p{caller_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      ssize_t n = read(caller_, buf, sizeof buf);
      if (n <= 0) return part.empty();
      wire_.append(buf, static_cast<size_t>(n));
    }
    return false;
  }

  void Send(const std::string& bytes) {
    ASSERT_EQ(send(caller_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  static bool built_;
  TempDir dir_;
  DoorProcess door_;
  int door_fd_ = -1;
  int caller_ = -1;
  std::string wire_;
};

bool InstalledKit::built_ = false;

// Colours as the kit sends them for the example's colour codes.
const std::string kGreen = kEsc + "[1;32;40m";
const std::string kYellow = kEsc + "[1;33;40m";
const std::string kCyan = kEsc + "[1;36;40m";
const std::string kWhite = kEsc + "[1;37;40m";
const std::string kGrey = kEsc + "[0;37;40m";

std::string BookLine(const std::string& name, const std::string& words) {
  return kYellow + name + kWhite + ": " + words + "\n\r";
}

TEST_P(InstalledKit, AWholeCallOverASocketPair) {
  // Ten lines in the book, one of them planted with a clear-screen sequence
  // and a colour code, which reach the caller as plain text.
  std::string book;
  for (int i = 1; i <= 9; ++i) book += "Guest " + std::to_string(i) + ": line " + std::to_string(i) + "\r\n";
  book += "Mallory: \x1b[2J`4Fboo\r\n";
  dir_.Write("guestbook.txt", book);
  Start();
  ASSERT_TRUE(ReadUntil("Enter alone to skip")) << wire_;
  Send("Hello from the test\r");
  ASSERT_TRUE(ReadUntil("<press any key>")) << wire_;
  EXPECT_EQ(dir_.Read("guestbook.txt"), book + "Wren: Hello from the test\r\n");
  Send(" ");
  ASSERT_TRUE(ReadUntil(""));
  DoorResult r = door_.Wait(5000);
  EXPECT_EQ(r.exit_code, 0) << r.err;

  std::string expected = kEsc + "[0;37m" + kEsc + "[0;37m" + kEsc + "[2J" + kEsc + "[H" +  // start, clear and home
                         kGreen + "Welcome to the guestbook, " + kYellow + "Wren" + kGreen + "!\n\r\n\r" +
                         kGrey + "Write a line for the book (Enter alone to skip):\n\r" +
                         // the field: white on blue, 62 columns, typing from the second
                         kEsc + "[1;37;44m" + kEsc + "[s" + std::string(62, ' ') + kEsc + "[u" + " " +
                         "Hello from the test" + kGrey + "\n\r" +
                         kGreen + "Thank you, your line is in the book.\n\r\n\r" +
                         kCyan + "The last lines in the book:\n\r";
  for (int i = 2; i <= 9; ++i) expected += BookLine("Guest " + std::to_string(i), "line " + std::to_string(i));
  expected += BookLine("Mallory", "[2J'4Fboo") + BookLine("Wren", "Hello from the test") + "\n\r" +
              kGreen + "<press any key>" + kGrey + "\n\r";
  EXPECT_EQ(wire_, expected);
  // The door's own log, named after its program: the kit's lines and the
  // door's own.
  const std::string log = dir_.Read("guestbook.log");
  EXPECT_NE(log.find(" node 3 pid "), std::string::npos) << log;
  EXPECT_NE(log.find(": a line in the book by Wren\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": end: normal end;"), std::string::npos) << log;
  EXPECT_FALSE(dir_.Exists("quenderby.log"));
}

// Each example's own test, on the installed door test harness, run
// against the door of this build (the subdirectory's door by the test the
// CMake and g++ build made).
TEST_P(InstalledKit, EachExamplesOwnTestPasses) {
  const std::string build = GetParam();
  const std::string test_build = build == "subdirectory" ? "cmake-g++" : build;
  for (const char* example : {"guestbook", "guess", "oneliners", "messagewall", "teleconference"}) {
    const std::string command = "DOOR_UNDER_TEST='" + WorkDir() + "/" + example + "-" + build + "' DOOR_DATA='" +
                                SourceDir() + "/examples/" + example + "' '" + WorkDir() + "/" + example + "-" +
                                test_build + "-test' >'" + WorkDir() + "/" + example + "-" + build +
                                "-test.log' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0)
        << example << "'s test failed against the " << build << " door:\n"
        << ReadWhole(WorkDir() + "/" + example + "-" + build + "-test.log");
  }
}

INSTANTIATE_TEST_SUITE_P(FourBuilds, InstalledKit,
                         testing::Values("make-g++", "make-clang++", "cmake-g++", "cmake-clang++", "subdirectory"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* p = info.param; *p; ++p) name += *p == '+' ? 'p' : *p == '-' ? '_' : *p;
                           return name;
                         });

class ShadowDoor : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(KitBuilt()) << "scripts/check_installed_kit.sh failed (its message is above)";
  }
  DoorResult Run(const std::string& build, std::vector<std::string> args) {
    DoorOptions o;
    o.binary = WorkDir() + "/shadow-" + build;
    o.args = std::move(args);
    o.stdin_bytes = "Orla\r";
    return RunDoor(dir_, o);
  }
  TempDir dir_;
};

TEST_P(ShadowDoor, OwnGlobalNamesAndTheKitsWorkSideBySide) {
  DoorResult r = Run(GetParam(), {"/L"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir_.Read("shadow.txt"),
            std::string("own names ok, kit ") + DoorKitVersion() + ", caller Orla\r\n");
}

INSTANTIATE_TEST_SUITE_P(FourBuilds, ShadowDoor,
                         testing::Values("make-g++", "make-clang++", "cmake-g++", "cmake-clang++"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* p = info.param; *p; ++p) name += *p == '+' ? 'p' : *p == '-' ? '_' : *p;
                           return name;
                         });

struct MisuseCase {
  const char* name;
  int exit_code;
  const char* err;  // a line on standard error
  const char* log;  // in the log, or nullptr
  const char* out;  // on standard output, or nullptr
};

// A door author's mistakes end the door with exit code 70 and one line that
// says what to do; the exceptions and a door's own Halt end as a call does.
TEST_F(ShadowDoor, MisuseEndsLoudlyWithItsLineAndExitCode) {
  const MisuseCase cases[] = {
      {"write-before-main", 70,
       "DoorWrite: called before DoorMain; call the kit's operations only from the "
       "door procedure that DoorMain runs\n",
       "error: misuse of the door kit: DoorWrite: called before DoorMain", nullptr},
      {"key-before-main", 70, "DoorGetKey: called before DoorMain;",
       "misuse of the door kit: DoorGetKey", nullptr},
      {"null-door", 70,
       "DoorMain: no door procedure (null); pass the door's procedure: "
       "return DoorMain(argc, argv, Door)\n",
       "misuse of the door kit: DoorMain: no door procedure", nullptr},
      {"main-twice", 70, "DoorMain: called again while the door runs;",
       "end: misuse of the door kit (DoorMain)", nullptr},
      {"wide-field", 70,
       "DoorReadLine: a field of 81 characters is wider than the screen allows; "
       "pass a max_len of 80 or less\n",
       "misuse of the door kit: DoorReadLine", nullptr},
      {"throw-int", 0, "an exception left the door (error 217)", "error: an exception left the door",
       "DoorMain :: ERROR :: an exception of type int left the door"},
      {"throw-own", 0, "an exception left the door (error 217)",
       "the door's exception: an exception of type (anonymous namespace)::OwnTrouble left the door",
       "DoorMain :: ERROR :: an exception of type (anonymous namespace)::OwnTrouble left the door"},
      {"throw-std", 0, "an exception left the door (error 217)", "the door's exception: the dragon woke",
       "DoorMain :: ERROR :: the dragon woke"},
      {"halt-3", 0, "the door ended with Halt(3) (error 3)", "end: Halt 3", "An error number 3 occured!"},
  };
  for (const MisuseCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    DoorOptions o;
    o.binary = WorkDir() + "/shadow-make-g++";
    o.args = {c.name, "/L"};
    o.stdin_bytes = "Orla\r";
    DoorResult r = RunDoor(dir, o);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("path not found"), std::string::npos) << r.err;
    if (c.exit_code == kMisuseExit) {
      // One line, led by the program's name, and nothing of the call's
      // usual error report.
      EXPECT_EQ(r.err.rfind("shadow-make-g++: ", 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
      EXPECT_EQ(r.out.find("occured"), std::string::npos) << r.out;
    }
    // The program's name also names the log.
    const std::string log = dir.Read("shadow-make-g++.log");
    if (c.log != nullptr) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    if (c.out != nullptr) {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    EXPECT_FALSE(dir.Exists("shadow.txt"));
  }
}

}  // namespace

}  // namespace quenderby
