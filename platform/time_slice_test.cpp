#include "platform/time_slice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/clock.h"
#include "platform/exit_chain.h"
#include "tests/fakes/child_process.h"
#include "tests/fakes/fake_clock.h"

namespace quenderby {

using detail::InstallSignalHandlers;

namespace {

// With the fake clock installed a wait polls without blocking and then
// "sleeps" on the fake clock, so SleptMs tells whether a call waited.
class TimeSliceTest : public testing::Test {
 protected:
  void SetUp() override {
    // Uses up any NoteInputTaken that an earlier test in this process left
    // (a port that found its carrier gone, say), then starts the counts anew.
    FakeClock::Install(10, 0, 0);
    ReleaseTimeSlice();
    ReleaseTimeSlice();
    FakeClock::Install(10, 0, 0);
    ASSERT_EQ(pipe(fds_), 0);
  }
  void TearDown() override {
    UnwatchInput(fds_[0]);
    SetTimeSliceHook(nullptr);
    // Uses up any NoteInputTaken left over for the next test.
    ReleaseTimeSlice();
    ReleaseTimeSlice();
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
    FakeClock::Uninstall();
  }
  // True when one call waited.
  bool Waits() {
    int64_t before = FakeClock::SleptMs();
    ReleaseTimeSlice();
    return FakeClock::SleptMs() > before;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(TimeSliceTest, NothingPendingWaitsTheLongestWait) {
  WatchInput(fds_[0]);
  ReleaseTimeSlice();
  EXPECT_EQ(FakeClock::SleptMs(), kTimeSliceMaxWaitMs);
}

TEST_F(TimeSliceTest, PendingInputReturnsAtOnce) {
  WatchInput(fds_[0]);
  WatchInput(fds_[0]);  // twice: no further effect
  ASSERT_EQ(write(fds_[1], "k", 1), 1);
  // Both calls of the key loop's pass return at once.
  EXPECT_FALSE(Waits());
  EXPECT_FALSE(Waits());
  char key;
  ASSERT_EQ(read(fds_[0], &key, 1), 1);
  NoteInputTaken();
  EXPECT_FALSE(Waits());
  EXPECT_FALSE(Waits());
  EXPECT_TRUE(Waits());
}

TEST_F(TimeSliceTest, InputTakenCoversTheNextTwoCalls) {
  NoteInputTaken();
  EXPECT_FALSE(Waits());
  EXPECT_FALSE(Waits());
  EXPECT_TRUE(Waits());
}

int hook_calls = 0;
void CountHook() { ++hook_calls; }

TEST_F(TimeSliceTest, HookRunsAtTheStartOfEveryCall) {
  hook_calls = 0;
  SetTimeSliceHook(CountHook);
  NoteInputTaken();
  ReleaseTimeSlice();  // returns at once, the hook still runs
  ReleaseTimeSlice();
  ReleaseTimeSlice();
  EXPECT_EQ(hook_calls, 3);
}

TEST_F(TimeSliceTest, ADescriptorAtItsEndDoesNotMakeABusyLoop) {
  // The writer gone: the read end reports a hangup for ever.
  close(fds_[1]);
  fds_[1] = -1;
  WatchInput(fds_[0]);
  EXPECT_FALSE(Waits());
  EXPECT_FALSE(Waits());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Waits()) << i;
  UnwatchInput(fds_[0]);

  int null_fd = open("/dev/null", O_RDONLY);  // always readable
  ASSERT_GE(null_fd, 0);
  WatchInput(null_fd);
  EXPECT_FALSE(Waits());
  EXPECT_FALSE(Waits());
  EXPECT_TRUE(Waits());
  UnwatchInput(null_fd);
  close(null_fd);
}

TEST_F(TimeSliceTest, AClosedDescriptorStillWatchedDoesNotSpin) {
  int fd = dup(fds_[0]);
  WatchInput(fd);
  close(fd);  // POLLNVAL from now on
  ReleaseTimeSlice();
  ReleaseTimeSlice();
  EXPECT_TRUE(Waits());
  UnwatchInput(fd);
}

TEST_F(TimeSliceTest, WaitForOutputRoom) {
  EXPECT_TRUE(WaitForOutputRoom(fds_[1], 100));
  EXPECT_EQ(FakeClock::SleptMs(), 0);
  fcntl(fds_[1], F_SETFL, O_NONBLOCK);
  char block[4096] = {};
  while (write(fds_[1], block, sizeof block) > 0) {
  }
  EXPECT_FALSE(WaitForOutputRoom(fds_[1], 100));
  EXPECT_EQ(FakeClock::SleptMs(), 100);
  // A hung-up descriptor counts as room: the write fails at once.
  close(fds_[0]);
  fds_[0] = -1;
  EXPECT_TRUE(WaitForOutputRoom(fds_[1], 100));
}

TEST_F(TimeSliceTest, KeyLoopWaitSleepsToItsSecondAndTheNextCallOnlyPolls) {
  WatchInput(fds_[0]);
  FakeClock::SetMs(36000000 + 250);  // 10:00:00.250
  ReleaseTimeSliceUntil(36005000);   // due at 10:00:05
  EXPECT_EQ(MsOfDay(), 36005000);
  EXPECT_FALSE(Waits());  // the pass's second call
  EXPECT_TRUE(Waits());   // and then the quarter second as before

  // A moment already come, or none at all (the longest wait).
  int64_t before = FakeClock::SleptMs();
  ReleaseTimeSliceUntil(MsOfDay());
  EXPECT_EQ(FakeClock::SleptMs(), before);
  ReleaseTimeSlice();
  ReleaseTimeSliceUntil(-1);
  EXPECT_EQ(FakeClock::SleptMs() - before, kLongestWaitMs);
  ReleaseTimeSlice();

  // Across midnight.
  FakeClock::Set(23, 59, 59);
  ReleaseTimeSliceUntil(1000);
  EXPECT_EQ(MsOfDay(), 1000);
  ReleaseTimeSlice();
}

TEST_F(TimeSliceTest, WakeWithinCutsALongWaitShortAndIsKeptUntilItsMoment) {
  WatchInput(fds_[0]);
  WakeWithin(700);
  // A call that does not sleep (input taken) leaves the request standing.
  NoteInputTaken();
  ReleaseTimeSliceUntil(-1);
  ReleaseTimeSlice();
  int64_t before = FakeClock::SleptMs();
  ReleaseTimeSliceUntil(-1);
  EXPECT_EQ(FakeClock::SleptMs() - before, 700);
  ReleaseTimeSlice();
  // Forgotten once its moment has come.
  before = FakeClock::SleptMs();
  ReleaseTimeSliceUntil(-1);
  EXPECT_EQ(FakeClock::SleptMs() - before, kLongestWaitMs);
  ReleaseTimeSlice();
  // The earliest of several wins.
  WakeWithin(900);
  WakeWithin(300);
  WakeWithin(600);
  before = FakeClock::SleptMs();
  EXPECT_TRUE(Waits());
  EXPECT_EQ(FakeClock::SleptMs() - before, kTimeSliceMaxWaitMs);
  ReleaseTimeSliceUntil(-1);
  EXPECT_EQ(FakeClock::SleptMs() - before, 300);
  ReleaseTimeSlice();
}

TEST(TimeSliceProcess, ARealKeyLoopWaitEndsJustAfterItsSecondBegins) {
  ChildResult r = RunInChild([] {
    FakeClock::Uninstall();
    // Two seconds on the call's clock: the wait ends within a few
    // milliseconds after the turn of that second.
    StartCallClock();
    const int32_t due = (CallMsOfDay() / 1000 * 1000 + 2000) % kMsPerDay;
    ReleaseTimeSliceUntil(due);
    const int32_t now = CallMsOfDay();
    if (now / 1000 * 1000 != due) _exit(71);
    _exit(now % 1000 < 50 ? 0 : 72);
  });
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0);
}

TEST(TimeSliceProcess, ASignalWakesASleepingWaitAndEndsTheProgram) {
  ChildResult r = RunInChild([] {
    FakeClock::Uninstall();
    InstallSignalHandlers();
    int fds[2];
    if (pipe(fds) != 0) _exit(70);
    WatchInput(fds[0]);
    std::thread([] {
      usleep(20000);
      kill(getpid(), SIGTERM);
    }).detach();
    for (;;) ReleaseTimeSlice();
  });
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace

}  // namespace quenderby
