// A clock that tests set and advance, installed through the clock seam
// (platform/clock.h).
//
// It keeps the time of day in milliseconds and answers MsOfDay in whole
// seconds, as the real clock does: four 250 ms sleeps move MsOfDay by one
// second. Advancing past midnight wraps to 0. Every SleepMs (the time-slice
// wait, console delays) advances it by the milliseconds asked and is
// counted.
#ifndef QUENDERBY_TESTS_FAKES_FAKE_CLOCK_H_
#define QUENDERBY_TESTS_FAKES_FAKE_CLOCK_H_

#include <cstdint>

namespace quenderby {

namespace FakeClock {

// Installs the fake clock at the given time of day; the sleep counters start
// at 0.
void Install(int hour, int minute, int second);
void Uninstall();

void Set(int hour, int minute, int second);
void SetMs(int32_t ms_of_day);
// Moves the clock on (or back, for a negative value); wraps at midnight.
void Advance(int64_t ms);

// The exact time of day in milliseconds (MsOfDay rounds down to the second).
int32_t NowMs();
// Milliseconds slept and number of SleepMs calls since Install.
int64_t SleptMs();
int SleepCalls();

}  // namespace FakeClock

}  // namespace quenderby

#endif  // QUENDERBY_TESTS_FAKES_FAKE_CLOCK_H_
