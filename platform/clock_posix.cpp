#include "platform/clock.h"

#include <time.h>

#include <cerrno>

#include "platform/exit_chain.h"
#include "platform/time_slice.h"

namespace quenderby {

using detail::SignalPending;

namespace {

ClockSource source;

// The call clock's start: a whole second of the day, and the monotonic
// reading at that moment; -1 before the start.
int32_t call_start_of_day = 0;
int64_t call_start_mono = -1;

int32_t RealMsOfDay() {
  static bool zone_read = false;
  if (!zone_read) {
    tzset();
    zone_read = true;
  }
  // The precise clock, not time(): that one may lag the turn of a second by
  // a tick, and the key loop's wait ends just after the turn.
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t now = ts.tv_sec;
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) return 0;
  // A leap second (tm_sec 60) counts as the last second of its minute, so
  // the value stays within the day.
  int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  return local.tm_hour * 3600000 + local.tm_min * 60000 + second * 1000;
}

void RealSleepMs(int ms) {
  if (ms <= 0) return;
  struct timespec left = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // A signal cuts the sleep short only when it leaves a flag for the waiting
  // loop to act on; any other interruption sleeps on.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    if (SignalPending()) return;
  }
}

}  // namespace

int32_t MsOfDay() {
  if (source.ms_of_day != nullptr) return source.ms_of_day();
  return RealMsOfDay();
}

void SetClockSource(const ClockSource& new_source) { source = new_source; }

bool FakeClockInstalled() { return source.ms_of_day != nullptr; }

void SleepMs(int ms) {
  if (ms > 0) FlushOutput();  // what the caller is owed goes out first
  if (source.sleep_ms != nullptr) {
    source.sleep_ms(ms);
    return;
  }
  RealSleepMs(ms);
}

void StartCallClock() {
  call_start_of_day = RealMsOfDay();
  call_start_mono = MonotonicMs();
}

int32_t CallMsOfDay() {
  if (source.ms_of_day != nullptr) return source.ms_of_day();
  if (call_start_mono < 0) StartCallClock();
  const int64_t run = MonotonicMs() - call_start_mono;
  return static_cast<int32_t>((call_start_of_day + run) % kMsPerDay);
}

int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace quenderby
