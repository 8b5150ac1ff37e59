// The door while it waits and while it shows a long file, end to end:
// build/quenderby in a temporary folder with one end of a socket pair as its
// connection (/T /P<descriptor>), standard input on /dev/null (headless), and
// the test as the caller on the other end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"

namespace quenderby {

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

const std::string kFieldDrawn = "\x1b[u ";

class WaitingDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    door_fd_ = fds[0];
    caller_ = fds[1];
    dir_.Write("answers.dat", "The one answer\r\n");
    dir_.Write("language.dat", "Ask\r\nHear\r\nBye\r\n");
    dir_.Write("splash.ans", "S\r\n");
  }
  void TearDown() override {
    if (door_fd_ >= 0) close(door_fd_);
    if (caller_ >= 0) close(caller_);
  }

  void Start(std::vector<std::string> extra = {}) {
    DoorOptions o;
    o.args = {"/T", "/P" + std::to_string(door_fd_)};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    o.stdin_null = true;
    o.inherit_fds = {door_fd_};
    door_.Start(dir_, o);
    close(door_fd_);
    door_fd_ = -1;
  }

  bool ReadFor(const std::string& part, int timeout_ms) {
    return ReadUntil(caller_, wire_, [&] { return Contains(wire_, part); }, timeout_ms);
  }

  TempDir dir_;
  DoorProcess door_;
  int door_fd_ = -1;
  int caller_ = -1;
  std::string wire_;
};

TEST_F(WaitingDoor, ANodeMessageWrittenWhileTheDoorSleepsShowsWithinASecond) {
  Start();
  ASSERT_TRUE(ReadFor(kFieldDrawn, 5000)) << wire_;
  // Long enough for the door to be deep in its wait, which has nothing due
  // for minutes.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (const char* text : {"Node 3 says hello", "Node 4 is back"}) {
    SCOPED_TRACE(text);
    const auto written = Clock::now();
    dir_.Write("MSG0.TMP", std::string(text) + "\r\nChat later?\r\n");
    ASSERT_TRUE(ReadFor("Chat later?\n\r\n\r", 1000)) << wire_;
    EXPECT_LT(MsSince(written), 1000);
    EXPECT_TRUE(Contains(wire_, text));
    wire_.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(dir_.Exists("MSG0.TMP"));
  }
  SendAll(caller_, "why?\r ");
  DoorResult r = door_.Wait(5000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace

}  // namespace quenderby
