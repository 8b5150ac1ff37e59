// Giving the processor away while the door waits.
//
// ReleaseTimeSlice() sleeps in poll(2) on every descriptor that was
// registered with WatchInput (the local keyboard, the caller's port) until
// input is pending, a signal arrives, or a short timeout passes. The key
// loop waits with ReleaseTimeSliceUntil instead, which sleeps until the next
// moment the door has something to do, so a waiting door costs next to
// nothing. When a key or character was taken since the
// last call (NoteInputTaken), or input is already pending, it returns at once,
// so a key is never delayed. It also acts on the signal flags set by the
// program end's handlers (program_end.h): SIGINT ends the program with run-time
// error 255, SIGTERM and SIGHUP with a normal end.
#ifndef QUENDERBY_PLATFORM_TIME_SLICE_H_
#define QUENDERBY_PLATFORM_TIME_SLICE_H_

#include <cstdint>

namespace quenderby {

void ReleaseTimeSlice();

// Gives the processor away without sleeping: acts on the signal flags, and polls the descriptors without a timeout (handlers run).
// For passes outside a wait for input (the status bar drawn at the end of
// start-up, between the pieces of long output), which must never hold the
// door up. The hook is left to the next real wait (the local screen is
// shown there, after what the caller is sent meanwhile). Counts as one of
// the calls NoteInputTaken lets through.
void YieldTimeSlice();

// The key loop's wait. As ReleaseTimeSlice, but with nothing ready it sleeps
// until just after the second of the day due_ms_of_day (a CallMsOfDay
// value, clock.h) begins, or, for -1, with no moment of its own, at most kLongestWaitMs
// either way; input, a signal, a handler's descriptor or a WakeWithin moment
// end it sooner. The ReleaseTimeSlice call right after it only polls and
// does not sleep: the key loop calls twice in a pass, and what woke the first
// call is handled right after the second.
void ReleaseTimeSliceUntil(int32_t due_ms_of_day);

// Descriptors polled for input by ReleaseTimeSlice. Registering the same
// descriptor twice has no further effect.
//
// A descriptor that stays ready while nobody takes input from it (a pipe or
// /dev/null at its end, a hangup, an error, a closed descriptor) makes two
// calls in a row return at once and is then left out of the poll until the
// next NoteInputTaken (or WatchInput/UnwatchInput of it), so it can never
// turn the wait into a busy loop. Its owner learns of the end or the hangup
// by reading, and should unwatch a descriptor that has reached its end.
void WatchInput(int fd);
void UnwatchInput(int fd);

// Called by whoever takes a byte of input (the keyboard, a port) on every
// byte taken, and by whoever still holds received bytes in a buffer of its
// own: the next two ReleaseTimeSlice calls (the rest of the key loop's pass,
// which calls it twice) return without waiting, so a key is never delayed and
// buffered input is never slept on.
void NoteInputTaken();

// Waits until fd can take output, a signal flag is set, or timeout_ms passes.
// Returns true when fd is writable, or has hung up or failed (a write then
// fails at once instead of blocking, and tells the caller). It does not act
// on the signal flag: a caller that loops on it checks SignalPending. Used by
// the ports' idle procedures while a slow caller drains their output. With
// the fake clock it does not block and advances the clock by timeout_ms when
// fd has no room.
bool WaitForOutputRoom(int fd, int timeout_ms);

// A descriptor of the door's own (a listening socket, a viewer's connection)
// that the wait polls besides the input: when poll reports it readable (or
// hung up, or failed), on_ready(fd) runs inside ReleaseTimeSlice, after the
// poll. The handler must take what is ready (accept, read, or close and
// unwatch), or the next wait returns at once again. At most 16 of them.
void WatchWithHandler(int fd, void (*on_ready)(int fd));
void UnwatchHandler(int fd);

// Asks that no wait sleep past the moment ms milliseconds from now: the end
// of the short wait for the rest of a caller's key sequence, say, or the next
// slow check of a serial line's carrier. The waits sleep as long as nothing
// is due, so anything that must happen at a moment, and is not input on a
// watched descriptor, asks for it here. The earliest request wins; it is
// forgotten once its moment has come.
void WakeWithin(int ms);

// The clock WakeWithin moments are kept on, in milliseconds: the monotonic
// clock, or, with the fake clock, the milliseconds the waits have advanced
// it. For deadlines of the key wait.
int64_t WaitClockMs();

// Called at the start of every ReleaseTimeSlice, before it waits (the local
// console shows its screen here). nullptr for none.
void SetTimeSliceHook(void (*hook)());
// The output gathered for the caller goes out before the door waits or
// sleeps: the hook runs first in every ReleaseTimeSlice,
// ReleaseTimeSliceUntil and YieldTimeSlice, with true for a wait that may
// sleep (a timeout above 0) and by SleepMs, with false otherwise (the owner then sends only what has been held too long,
// while input keeps coming). nullptr for none.
void SetOutputFlushHook(void (*hook)(bool before_sleep));
// Calls the hook with true.
void FlushOutput();

// The longest single wait of ReleaseTimeSlice, in milliseconds. A real wait
// runs to the next quarter of a second, so a waiting door wakes four times a
// second and one wake falls just after each second turns. With the fake
// clock (clock.h) the wait does not block: it polls and, when nothing is
// ready, advances the fake clock by this much.
constexpr int kTimeSliceMaxWaitMs = 250;

// The longest single wait of ReleaseTimeSliceUntil: a safety bound, so that
// even a clock set forward or a moment nobody asked for is met within a
// minute.
constexpr int kLongestWaitMs = 60000;

}  // namespace quenderby

#endif  // QUENDERBY_PLATFORM_TIME_SLICE_H_
