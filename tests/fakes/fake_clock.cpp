/*
 * Keeps one time of day that moves only when a test sets it or a sleep is asked for. Install hands
 * FakeMsOfDay and FakeSleepMs to the clock seam, so a sleep returns at once with the time moved
 * on.
 */
#include "tests/fakes/fake_clock.h"

#include "platform/clock.h"

namespace quenderby {

namespace {

int32_t now_ms = 0;
int64_t slept_ms = 0;
int sleep_calls = 0;

int32_t FakeMsOfDay() { return now_ms - now_ms % 1000; }

void FakeSleepMs(int ms) {
  ++sleep_calls;
  // A sleep of zero or less is counted but moves nothing.
  if (ms <= 0) return;
  slept_ms += ms;
  FakeClock::Advance(ms);
}

}  // namespace

namespace FakeClock {

void Install(int hour, int minute, int second) {
  Set(hour, minute, second);
  slept_ms = 0;
  sleep_calls = 0;
  ClockSource source;
  source.ms_of_day = FakeMsOfDay;
  source.sleep_ms = FakeSleepMs;
  SetClockSource(source);
}

void Uninstall() { SetClockSource(ClockSource()); }

void Set(int hour, int minute, int second) { SetMs(hour * 3600000 + minute * 60000 + second * 1000); }

void SetMs(int32_t ms_of_day) {
  int64_t ms = ms_of_day % kMsPerDay;
  if (ms < 0) ms += kMsPerDay;
  now_ms = static_cast<int32_t>(ms);
}

void Advance(int64_t ms) {
  // Reducing ms first keeps the sum small. Going back 2000 from 1000 gives -1000, which becomes
  // kMsPerDay - 1000.
  int64_t t = (now_ms + ms % kMsPerDay) % kMsPerDay;
  if (t < 0) t += kMsPerDay;
  now_ms = static_cast<int32_t>(t);
}

int32_t NowMs() { return now_ms; }
int64_t SleptMs() { return slept_ms; }
int SleepCalls() { return sleep_calls; }

}  // namespace FakeClock

}  // namespace quenderby
