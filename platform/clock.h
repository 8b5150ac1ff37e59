// Time of day for the call clocks, behind the clock seam.
//
// MsOfDay() is milliseconds since local midnight in whole seconds:
// hour * 3600000 + minute * 60000 + second * 1000, 0 to 86399000.
// Tests install a clock of their own (tests/fakes/fake_clock.h) with
// SetClockSource; the time-slice wait then advances that clock instead of
// sleeping (see time_slice.h).
#ifndef QUENDERBY_PLATFORM_CLOCK_H_
#define QUENDERBY_PLATFORM_CLOCK_H_

#include <cstdint>

namespace quenderby {

constexpr int32_t kMsPerDay = 86400000;

int32_t MsOfDay();

// The seam. ms_of_day answers MsOfDay(); sleep_ms is called where the
// platform would otherwise sleep (the time-slice wait, console delays) with
// the number of milliseconds it would have slept. Passing nullptrs restores
// the real clock.
struct ClockSource {
  int32_t (*ms_of_day)() = nullptr;
  void (*sleep_ms)(int ms) = nullptr;
};
void SetClockSource(const ClockSource& source);
bool FakeClockInstalled();
// Sleeps ms milliseconds on the real clock, or advances the fake one.
void SleepMs(int ms);

// Milliseconds on the system's monotonic clock (never set back, never
// faked): for deadlines and intervals of the machine's own time.
int64_t MonotonicMs();

// The call's clock: a time of day in milliseconds (0 to 86399999) that
// starts at the whole second of MsOfDay() when StartCallClock is called (or
// at the first reading) and from there runs on the monotonic clock, so a
// change of the wall clock (daylight saving time, a time sync, `date`)
// moves it not at all, midnight wraps it to 0 as MsOfDay, and its seconds
// turn exactly a whole number of seconds after its start. The call clocks
// (the time limit, inactivity, the status bar) read it. With the fake clock
// it is MsOfDay(), so tests set the call's time through the seam.
int32_t CallMsOfDay();
void StartCallClock();

}  // namespace quenderby

#endif  // QUENDERBY_PLATFORM_CLOCK_H_
