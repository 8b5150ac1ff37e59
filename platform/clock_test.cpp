/*
 * Checks the clock seam both ways: the real clock against a separate reading of local time, then
 * the fake one through sleeps and jumps. The clock source is shared by the whole process, so both
 * tests uninstall the fake.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include "tests/fakes/fake_clock.h"

namespace quenderby {

namespace {

int32_t LocalMsNow() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return local.tm_hour * 3600000 + local.tm_min * 60000 + local.tm_sec * 1000;
}

TEST(Clock, RealClockIsLocalTimeInWholeSeconds) {
  FakeClock::Uninstall();
  EXPECT_FALSE(FakeClockInstalled());
  int32_t ms = 0;
  int32_t expected = 0;
  // Retry should the second turn between the two readings.
  for (int attempt = 0; attempt < 3; ++attempt) {
    expected = LocalMsNow();
    ms = MsOfDay();
    if (ms == expected) break;
  }
  EXPECT_EQ(ms, expected);
  EXPECT_EQ(ms % 1000, 0);
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, kMsPerDay);
}

TEST(Clock, FakeClockSetsAdvancesAndWrapsAtMidnight) {
  FakeClock::Install(23, 59, 58);
  EXPECT_TRUE(FakeClockInstalled());
  EXPECT_EQ(MsOfDay(), 86398000);
  // Whole seconds, as the real clock: four quarter-second sleeps make one.
  SleepMs(250);
  SleepMs(250);
  SleepMs(250);
  EXPECT_EQ(MsOfDay(), 86398000);
  SleepMs(250);
  EXPECT_EQ(MsOfDay(), 86399000);
  EXPECT_EQ(FakeClock::SleptMs(), 1000);
  EXPECT_EQ(FakeClock::SleepCalls(), 4);
  // From 86399000 this reaches 86400500, which wraps to 500; MsOfDay() drops the part second and
  // gives 0.
  FakeClock::Advance(1500);
  EXPECT_EQ(MsOfDay(), 0);
  EXPECT_EQ(FakeClock::NowMs(), 500);
  // Going back wraps too: 500 - 1000 is -500, so 86399500, read as 86399000.
  FakeClock::Advance(-1000);
  EXPECT_EQ(MsOfDay(), 86399000);
  // A time past the day's end is reduced by one day.
  FakeClock::SetMs(kMsPerDay + 2000);
  EXPECT_EQ(MsOfDay(), 2000);
  FakeClock::Set(12, 0, 0);
  EXPECT_EQ(MsOfDay(), 43200000);
  FakeClock::Uninstall();
  EXPECT_FALSE(FakeClockInstalled());
}

}  // namespace

}  // namespace quenderby
