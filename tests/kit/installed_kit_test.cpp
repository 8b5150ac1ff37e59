// The door kit as a door author gets it: scripts/check_installed_kit.sh
// installs the kit into a fresh prefix and builds the guestbook example
// against it four ways (pkg-config and find_package, g++ and clang++), and
// once more inside a project that adds this source tree as a subdirectory;
// each of the five doors then runs a whole call over a socket pair, as a BBS
// starts it with DOOR32.SYS.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/fakes/door_process.h"

namespace quenderby {

namespace {

using Clock = std::chrono::steady_clock;

const std::string kEsc = "\x1b";

std::string WorkDir() { return std::string(QUENDERBY_BINARY_DIR) + "/installed-kit"; }

class InstalledKit : public testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    const std::string command = SourceDir() + "/scripts/check_installed_kit.sh " +
                                QUENDERBY_BINARY_DIR + " " + WorkDir();
    built_ = std::system(command.c_str()) == 0;
  }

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

  void Start() {
    dir_.Write("door32.sys", "2\r\n" + std::to_string(door_fd_) +
                                 "\r\n38400\r\nHarrow Fen BBS\r\n57\r\nMirela Oakhurst\r\nWren\r\n"
                                 "110\r\n45\r\n1\r\n3\r\n");
    DoorOptions o;
    o.binary = WorkDir() + "/guestbook-" + GetParam();
    o.argv0 = "/usr/local/bin/guestbook";  // the log is named after this
    o.args = {"/D" + dir_.File("door32.sys")};
    o.stdin_null = true;
    o.inherit_fds = {door_fd_};
    door_.Start(dir_, o);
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
  expected += BookLine("Mallory", "[2J4Fboo") + BookLine("Wren", "Hello from the test") + "\n\r" +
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

TEST_P(InstalledKit, ACallerWhoHangsUpInTheFieldLeavesNoHalfLine) {
  Start();
  ASSERT_TRUE(ReadUntil("Enter alone to skip")) << wire_;
  Send("half a thou");
  ASSERT_TRUE(ReadUntil("half a thou")) << wire_;
  close(caller_);
  caller_ = -1;
  DoorResult r = door_.Wait(5000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(dir_.Exists("guestbook.txt"));
}

INSTANTIATE_TEST_SUITE_P(FourBuilds, InstalledKit,
                         testing::Values("make-g++", "make-clang++", "cmake-g++", "cmake-clang++", "subdirectory"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* p = info.param; *p; ++p) name += *p == '+' ? 'p' : *p == '-' ? '_' : *p;
                           return name;
                         });

}  // namespace

}  // namespace quenderby
