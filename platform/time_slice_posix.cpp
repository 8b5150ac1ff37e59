#include "platform/time_slice.h"

#include <malloc.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/exit_chain.h"

namespace quenderby {

using detail::CheckSignals;
using detail::SignalWakeFd;

// How a wait ends:
//   - the hook runs first, then, if NoteInputTaken was called within the
//     last two calls, the call returns at once (after CheckSignals);
//   - otherwise poll(2) waits on the watched descriptors and the signal
//     self-pipe until one is ready or the timeout passes. For
//     ReleaseTimeSlice the timeout runs to the next quarter of a second (at
//     most kTimeSliceMaxWaitMs); for ReleaseTimeSliceUntil it runs to just
//     after the given second of the day begins (at most kLongestWaitMs).
//     Either is cut short by the earliest WakeWithin moment;
//   - the call right after a ReleaseTimeSliceUntil only polls: the key loop
//     runs its duties right after its second call, so sleeping there again
//     would only put off what woke the first;
//   - a signal (the self-pipe, or EINTR) leads to CheckSignals, which ends
//     the program.
//
// A descriptor that stays ready while nobody takes input from it (a pipe or
// /dev/null at its end, a hung-up or closed descriptor: POLLIN, POLLHUP,
// POLLERR or POLLNVAL) would make every wait return at once, a busy loop.
// So a descriptor that has been reported ready twice in a row with no
// NoteInputTaken in between is left out of the poll until the next
// NoteInputTaken, WatchInput or UnwatchInput. Two reports cover one pass of
// the key loop (it calls twice), so a key that has just arrived is never
// slept on; its owner learns of an end or a hangup by reading, and should
// unwatch a descriptor at its end.

namespace {

constexpr int kMaxWatched = 16;
// Reports in a row, without input taken, after which a ready descriptor is
// left out of the poll.
constexpr int kReadyReportsBeforeQuiet = 2;

struct Watched {
  int fd;
  int ready_reports;
};

Watched watched[kMaxWatched];

struct Handled {
  int fd;
  void (*on_ready)(int fd);
};
Handled handled[kMaxWatched];
int handled_count = 0;
int watched_count = 0;
int calls_without_wait = 0;
bool after_long_wait = false;  // the last call was a ReleaseTimeSliceUntil
// The earliest WakeWithin moment, or -1: on the monotonic clock in
// milliseconds, or, with the fake clock, on the count of milliseconds the
// waits have advanced it (fake_waited_ms).
int64_t wake_at_ms = -1;
int64_t fake_waited_ms = 0;
void (*hook)() = nullptr;
void (*flush_hook)(bool before_sleep) = nullptr;
bool heap_trimmed = false;

// Milliseconds to the WakeWithin moment (0 once it has come), or -1.
int MsToWakeMoment() {
  if (wake_at_ms < 0) return -1;
  int64_t left = wake_at_ms - WaitClockMs();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Milliseconds from now to just after the time of day due_ms (a whole
// second of the call's clock) begins, at most kLongestWaitMs; 0 when it has
// come. With the fake clock only whole seconds are known, so the wait lands
// within that second.
int MsToTimeOfDay(int32_t due_ms) {
  const int32_t now_ms = CallMsOfDay();
  int32_t d = (due_ms - now_ms) % kMsPerDay;
  if (d < 0) d += kMsPerDay;
  // More than half a day ahead is a moment just gone.
  if (d == 0 || d > kMsPerDay / 2) return 0;
  return d >= kLongestWaitMs ? kLongestWaitMs : d + 1;
}

// Milliseconds to the next quarter of a real second, 1 to 250 (plus one,
// so that the wake falls after the turn, not just before it).
int WaitToNextQuarter() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  int ms_in_quarter = static_cast<int>((now.tv_nsec / 1000000) % 250);
  int wait = 250 - ms_in_quarter + 1;
  return wait > kTimeSliceMaxWaitMs ? kTimeSliceMaxWaitMs : wait;
}

void ForgetReadyReports() {
  for (int i = 0; i < watched_count; ++i) watched[i].ready_reports = 0;
}

// One wait: longest_ms is the timeout before the WakeWithin moment cuts it
// short (0: only poll).
void Wait(int longest_ms, bool run_hook = true) {
  // The output gathered for the caller goes out before a wait that may
  // block, ahead of the hook (the sysop's screen drawn), so the caller never
  // waits for it. A look that may not sleep (the key loop's pass after a
  // key: keys typed ahead) keeps gathering; what has waited a while goes out
  // anyway.
  if (flush_hook != nullptr) flush_hook(longest_ms > 0);
  if (run_hook && hook != nullptr) hook();
  CheckSignals();
  if (calls_without_wait > 0) {
    --calls_without_wait;
    return;
  }

  struct pollfd fds[2 * kMaxWatched + 1];
  int slot_of[2 * kMaxWatched + 1];  // index into watched, -1 for the pipe,
                                     // -2 - i for handled[i]
  int n = 0;
  for (int i = 0; i < watched_count; ++i) {
    if (watched[i].ready_reports >= kReadyReportsBeforeQuiet) continue;
    fds[n] = {watched[i].fd, POLLIN, 0};
    slot_of[n++] = i;
  }
  for (int i = 0; i < handled_count; ++i) {
    fds[n] = {handled[i].fd, POLLIN, 0};
    slot_of[n++] = -2 - i;
  }
  int wake_fd = SignalWakeFd();
  if (wake_fd >= 0) {
    fds[n] = {wake_fd, POLLIN, 0};
    slot_of[n++] = -1;
  }

  bool fake = FakeClockInstalled();
  int wait = longest_ms;
  const int to_wake = MsToWakeMoment();
  if (to_wake >= 0 && to_wake < wait) wait = to_wake;
  // Before the first real sleep (start-up is over: the door waits for the
  // caller), the heap's free pages go back to the system: a waiting door
  // keeps only what it uses.
  if (wait > 0 && !heap_trimmed) {
    heap_trimmed = true;
    malloc_trim(0);
  }
  int ready = poll(fds, static_cast<nfds_t>(n), fake ? 0 : wait);
  if (ready > 0) {
    // Handlers may watch and unwatch; take the ready ones first.
    Handled ready_handlers[kMaxWatched];
    int ready_count = 0;
    for (int k = 0; k < n; ++k) {
      if (slot_of[k] <= -2 && fds[k].revents != 0) ready_handlers[ready_count++] = handled[-2 - slot_of[k]];
    }
    for (int i = 0; i < ready_count; ++i) ready_handlers[i].on_ready(ready_handlers[i].fd);
  }
  if (ready >= 0) {
    for (int k = 0; k < n; ++k) {
      if (slot_of[k] < 0) continue;
      Watched& w = watched[slot_of[k]];
      w.ready_reports = fds[k].revents != 0 ? w.ready_reports + 1 : 0;
    }
  }
  if (ready == 0 && fake && wait > 0) {
    SleepMs(wait);
    fake_waited_ms += wait;
  }
  if (wake_at_ms >= 0 && MsToWakeMoment() == 0) wake_at_ms = -1;
  CheckSignals();
}

}  // namespace

void ReleaseTimeSlice() {
  const bool only_poll = after_long_wait;
  after_long_wait = false;
  Wait(only_poll ? 0 : (FakeClockInstalled() ? kTimeSliceMaxWaitMs : WaitToNextQuarter()));
}

void YieldTimeSlice() {
  after_long_wait = false;
  // The screen is shown at the next real wait: at the end of start-up that
  // is after the caller's first screen has gone out, not before.
  Wait(0, false);
}

void ReleaseTimeSliceUntil(int32_t due_ms_of_day) {
  after_long_wait = false;
  const int longest = due_ms_of_day < 0 ? kLongestWaitMs : MsToTimeOfDay(due_ms_of_day);
  Wait(longest);
  after_long_wait = true;
}

void WatchInput(int fd) {
  if (fd < 0) return;
  for (int i = 0; i < watched_count; ++i) {
    if (watched[i].fd == fd) {
      watched[i].ready_reports = 0;
      return;
    }
  }
  if (watched_count < kMaxWatched) watched[watched_count++] = {fd, 0};
}

void WatchWithHandler(int fd, void (*on_ready)(int fd)) {
  if (fd < 0 || on_ready == nullptr) return;
  for (int i = 0; i < handled_count; ++i) {
    if (handled[i].fd == fd) {
      handled[i].on_ready = on_ready;
      return;
    }
  }
  if (handled_count < kMaxWatched) handled[handled_count++] = {fd, on_ready};
}

void UnwatchHandler(int fd) {
  for (int i = 0; i < handled_count; ++i) {
    if (handled[i].fd == fd) {
      handled[i] = handled[--handled_count];
      return;
    }
  }
}

void UnwatchInput(int fd) {
  for (int i = 0; i < watched_count; ++i) {
    if (watched[i].fd == fd) {
      watched[i] = watched[--watched_count];
      return;
    }
  }
}

void NoteInputTaken() {
  calls_without_wait = 2;
  ForgetReadyReports();
}

bool WaitForOutputRoom(int fd, int timeout_ms) {
  struct pollfd fds[2] = {{fd, POLLOUT, 0}, {SignalWakeFd(), POLLIN, 0}};
  nfds_t n = fds[1].fd >= 0 ? 2 : 1;
  bool fake = FakeClockInstalled();
  int ready = poll(fds, n, fake ? 0 : (timeout_ms < 0 ? 0 : timeout_ms));
  // An error or hangup also counts as room: the write then fails at once
  // and its caller learns of the lost connection, instead of waiting on.
  bool room = ready > 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) != 0;
  if (ready == 0 && fake) SleepMs(timeout_ms);
  return room;
}

void WakeWithin(int ms) {
  if (ms < 0) ms = 0;
  const int64_t at = WaitClockMs() + ms;
  if (wake_at_ms < 0 || at < wake_at_ms) wake_at_ms = at;
}

void SetTimeSliceHook(void (*new_hook)()) { hook = new_hook; }

void SetOutputFlushHook(void (*new_hook)(bool before_sleep)) { flush_hook = new_hook; }

void FlushOutput() {
  if (flush_hook != nullptr) flush_hook(true);
}

int64_t WaitClockMs() {
  if (FakeClockInstalled()) return fake_waited_ms;
  return MonotonicMs();
}

}  // namespace quenderby
