// Idle duties: the status bar on row 25, the call clocks, the time-limit and
// inactivity stops, and node messages. DoorGetKey runs them once in every
// pass of its loop; InitDoorDriver sets StartSeconds and LastKeyTime and
// draws the bar once at the end of start-up.
//
// The clocks are times of day on the call's clock (CallMsOfDay, clock.h),
// which runs on the monotonic clock from the start of the call, so a change
// of the wall clock neither ends a call nor gives it time. They carry across
// midnight (differences are taken modulo one day), and a reading up to two
// hours behind the time it is measured from counts as no time passed (only
// the fake clock of the tests can go back). A pass that
// draws nothing and stops nothing leaves the screen untouched; with the
// folder watched (WatchNodeMessages) it does not touch the file system.
#ifndef QUENDERBY_DOOR_IDLE_DUTIES_H_
#define QUENDERBY_DOOR_IDLE_DUTIES_H_

#include <cstdint>

#include "quenderby/str255.h"

namespace quenderby {

extern int32_t StartSeconds;      // seconds since midnight at the call's start
extern int32_t LastKeyTime;       // CallMsOfDay when the last key was taken
extern int32_t LastShownSeconds;  // the clock's last seconds value shown
extern bool StatusBarRedraw;      // name and title still to be drawn

// Yields the time slice (never sleeps); then ends the call with exit code 0 when the time
// is up (the first pass at or after the last second of MinutesLeft, for 1 to
// 1092 minutes; other values have no limit) or when the minute of the day
// has moved on by five since the last key, and, with the bar on and not
// quiet, draws the bar (name and title once, the clock about every five
// seconds). The stops run whether or not the bar is drawn, and do not
// return. A time warning that is due (DoorSetTimeWarning) is shown.
void UpdateStatusBar();
// The inactivity stop: kInactivityDefault (no key for five minutes of the
// day, between four and five minutes), kInactivityOff, or a limit of 1 to
// 60 minutes, which ends the call exactly that long after the last key.
constexpr int32_t kInactivityDefault = -1;
constexpr int32_t kInactivityOff = 0;
constexpr int32_t kMaxInactivityMinutes = 60;
// The sysop's /IDLE (from_sysop) is kept against the door's own setting.
void SetInactivityLimit(int32_t minutes, bool from_sysop);
int32_t InactivityLimit();
// Back to the default, the sysop's setting forgotten (the tests' fresh call).
void ResetInactivityLimit();
// UpdateStatusBar without the time slice; with stops false it only draws.
void BarPass(bool stops);
// Draws the bar's clock again now (the time left has changed).
void RedrawBarClock();
// The seconds left as the bar's clock shows them (60 * MinutesLeft minus the
// elapsed seconds, at least 0), or kNoTimeLimit.
int32_t CallSecondsLeft();
// A notice that begins with colour codes, sent the way DoorWriteNotice sends
// a line, but with the codes carried out on both sides: translated for the
// caller, and as the text attribute on the sysop's screen, where the notice is
// written to standard output and not through the ANSI interpreter.
void WriteColouredNotice(const Str255& notice);
// Shows the first two lines of MSG<node>.TMP to both sides and deletes it.
// A file that cannot be opened is looked for again next time; an empty one
// is left for two seconds for its writer to fill it.
void CheckNodeMessages();
// Seconds since StartSeconds, modulo one day, low 16 bits.
uint16_t ElapsedSeconds();

// The moment (a CallMsOfDay value) at which the idle duties next have something
// to do: the clock's next redraw (only while the screen is shown somewhere),
// the time-limit second, the inactivity minute, a node message check that is
// due; CallMsOfDay() when something is due now, -1 when nothing ever is. The key
// loop sleeps until then.
int32_t IdleDutiesDue();

// Node messages without looking for the file on every pass: watches the
// working folder with inotify for the message file written and closed, or
// moved in, and has CheckNodeMessages look then (and once at the start);
// without inotify it looks every two seconds. Until this is called, every
// CheckNodeMessages looks. InitDoorDriver calls it.
void WatchNodeMessages();
void StopWatchingNodeMessages();
bool NodeMessagesWatchedByInotify();

// True when the time-limit stop of UpdateStatusBar is due (the caller's time
// used up): long output checks it between chunks and then calls
// UpdateStatusBar, which ends the call.
bool CallTimeIsUp();

}  // namespace quenderby

#endif  // QUENDERBY_DOOR_IDLE_DUTIES_H_
