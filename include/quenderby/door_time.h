// The caller's time: what is left of it, changing it, a warning before it
// runs out, and a last word from the door before the call ends.
//
// The kit counts the call's time on the machine's monotonic clock from the
// moment start-up ends: a change of the wall clock (daylight saving time, a
// time sync, the sysop's `date`) neither ends a call nor gives it time. A
// call has a time limit when DoorInfo.MinutesLeft is 1 to 1092; the call
// ends with "Time limit exceeded" at its last second, and with
// "User Inactive." when no key came for five minutes of the day (between
// four and five minutes; DoorSetInactivity and the sysop's /IDLE:<minutes>
// choose another limit), whether or not the status bar is drawn. Both ends are checked in every wait for a key
// (DoorGetKey, DoorGetKeyWithin, DoorKeyPending, DoorReadLine, DoorPause)
// and between the pieces of a long ShowFile.
//
//   void SaveGame(DoorEndCause cause) { WriteSaveFile(); }
//   ...
//   DoorOnEnd(&SaveGame);
//   DoorSetTimeWarning(2);
//   if (bought) DoorAdjustTime(10);
//   DoorWriteLn("You have " + IntToStr(DoorSecondsLeft() / 60) + " minutes.");
//
// REQUIRES (every operation here): DoorMain has started the call, and the
// door runs on the thread that called DoorMain.
#ifndef QUENDERBY_INCLUDE_QUENDERBY_DOOR_TIME_H_
#define QUENDERBY_INCLUDE_QUENDERBY_DOOR_TIME_H_

#include <cstdint>

namespace quenderby {

// DoorSecondsLeft of a call without a time limit.
constexpr int32_t kNoTimeLimit = INT32_MAX;

// The seconds the caller has left, live: what the status bar's clock shows
// (minutes * 60 + seconds), whether or not the bar is drawn. Counts down to
// 1, the last second, in which the call ends; kNoTimeLimit for a call
// without a limit.
int32_t DoorSecondsLeft();

// Gives the caller minutes more (or, negative, takes them away), and returns
// DoorSecondsLeft afterwards. DoorInfo.MinutesLeft changes with it, kept
// within 1 to 1092, so a call with a limit keeps one; a call without a limit
// stays without one. The status bar's clock is drawn again at once. Time
// taken away past what is left ends the call at the kit's next wait for a
// key, as the time limit does.
int32_t DoorAdjustTime(int32_t minutes);

// From now on, when minutes (1 to 1092) or fewer are left, the kit shows one
// notice line to both sides, once: "You have N minutes left." (N the whole
// minutes left, "1 minute" for one), in yellow, between a line end before
// and after, where the cursor is. Time given back with DoorAdjustTime past
// the mark arms it again. 0 (the default) turns it off; other values are
// taken as 0. A warning that is already due is shown at the next wait.
void DoorSetTimeWarning(int32_t minutes);

// The inactivity stop: the call ends with "User Inactive." minutes (1 to
// 60) after the caller's last key, to the second; 0 turns the stop off.
// Without a call to it the stop comes when the minute of the day has moved
// on by five since the last key. The sysop's /IDLE:<minutes> on the
// command line (1 to 60, or 0 or OFF) wins over the door's own setting:
// the call is then ignored. Another value is the door author's mistake:
// the door ends with the misuse exit code.
void DoorSetInactivity(int32_t minutes);

// Why a call ends, as DoorOnEnd's callback is told.
enum class DoorEndCause : uint8_t {
  TimeLimit,    // the caller's time ran out
  Inactivity,   // no key for the inactivity limit (five minutes)
  CarrierLost,  // the caller hung up, or stopped taking output
  Signal,       // SIGTERM, SIGHUP or SIGINT (the BBS or the system ends the door)
  SysopBreak,   // the sysop's break (Ctrl-C) on the local keyboard
  SysopHangUp,  // the sysop ended the call
  Shutdown,     // the door server is stopping: its grace time is up, or it was told twice
};

// The callback runs once, before the call ends for one of the causes above,
// with the cause: the door saves its state there. It may write files, log
// and show a line (the caller may be gone: what is sent then is dropped); it
// must not wait for a key (a wait returns kNoKey at once) and should be
// quick. A lost carrier calls it when the loss is first seen, inside the
// key wait that sees it; the others call it just before the kit's notice
// ("Time limit exceeded", "User Inactive.") and the end. A door that ends by
// itself (returning from its procedure, Halt, RunError) is not called back.
// nullptr (the default) for none; a second call replaces the first.
void DoorOnEnd(void (*callback)(DoorEndCause cause));

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_TIME_H_
