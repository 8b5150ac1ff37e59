/*
 * Holds the call's time limit, the warning before it runs out and the program's callback for the
 * end of a call. The public functions first pass RequireCall, then work on DoorInfo.MinutesLeft or
 * on the variables kept here. An end through EndCallFor notes its cause, runs the callback and
 * halts, while a signal or the sysop's break reaches the callback from RunEndCallbackAtExit. Both
 * ways share one flag, so the callback runs at most once.
 */
#include "quenderby/door_time.h"

#include <string>

#include "console/console.h"
#include "door/call_end.h"
#include "door/call_time.h"
#include "door/idle_duties.h"
#include "platform/event_log.h"
#include "platform/exit_chain.h"
#include "platform/kit_guard.h"
#include "quenderby/door_info.h"
#include "quenderby/door_interrupt.h"
#include "quenderby/program_end.h"

namespace quenderby {

using detail::EndCallFor;
using detail::RunEndCallback;
using detail::RunEndCallbackAtExit;
using detail::AdjustCallTime;
using detail::TimeWarningSeconds;
using detail::TimeWarningDue;
using detail::ShowTimeWarning;
using detail::ResetDoorTimeForTesting;
using detail::ExitCode;
using detail::ErrorPending;

namespace {

// A call has a time limit while MinutesLeft is in this range (see
// idle_duties.cpp: the elapsed seconds count in 16 bits).
constexpr int32_t kMinLimitedMinutes = 1;
// 1092 minutes are 65520 seconds, the last whole minute that fits in 16 bits; 1093 would be 65580,
// above 65535.
constexpr int32_t kMaxLimitedMinutes = 1092;

void (*end_callback)(DoorEndCause) = nullptr;
bool end_callback_ran = false;

int32_t warning_seconds = 0;  // 0: no warning
bool warning_shown = false;

const char* CauseText(DoorEndCause cause) {
  switch (cause) {
    case DoorEndCause::TimeLimit: return "the time limit";
    case DoorEndCause::Inactivity: return "inactivity";
    case DoorEndCause::CarrierLost: return "the carrier lost";
    case DoorEndCause::Signal: return "a signal";
    case DoorEndCause::SysopBreak: return "the sysop's break";
    case DoorEndCause::SysopHangUp: return "the sysop's hang-up";
    case DoorEndCause::Shutdown: return "the door server's shutdown";
  }
  // Reached only by a value outside the enumeration.
  return "";
}

// Minutes outside the range mean a call without a limit, as with the 3000 a local user gets.
bool Limited() {
  return DoorInfo.MinutesLeft >= kMinLimitedMinutes && DoorInfo.MinutesLeft <= kMaxLimitedMinutes;
}

}  // namespace

int32_t DoorSecondsLeft() {
  RequireCall("DoorSecondsLeft");
  return CallSecondsLeft();
}

int32_t DoorAdjustTime(int32_t minutes) {
  RequireCall("DoorAdjustTime");
  return AdjustCallTime(minutes);
}

int32_t detail::AdjustCallTime(int32_t minutes) {
  if (!Limited()) return kNoTimeLimit;
  // The sum is made in 64 bits, so a huge argument cannot overflow. It stops at 1 rather than 0,
  // because 0 lies outside the limited range and would switch the limit off: 10 minutes less 30
  // leave 1.
  int64_t now = static_cast<int64_t>(DoorInfo.MinutesLeft) + minutes;
  if (now < kMinLimitedMinutes) now = kMinLimitedMinutes;
  if (now > kMaxLimitedMinutes) now = kMaxLimitedMinutes;
  DoorInfo.MinutesLeft = static_cast<int32_t>(now);
  // Added time can arm the warning again. With a warning at 300 seconds and 240 left, 5 more
  // minutes give 540, so it will be shown a second time when 300 is reached.
  if (warning_seconds > 0 && CallSecondsLeft() > warning_seconds) warning_shown = false;
  LogEvent("time adjusted by " + std::to_string(minutes) + " minutes: " +
           std::to_string(DoorInfo.MinutesLeft) + " minutes from the start");
  RedrawBarClock();
  return CallSecondsLeft();
}

void DoorSetInactivity(int32_t minutes) {
  RequireCall("DoorSetInactivity");
  if (minutes < 0 || minutes > kMaxInactivityMinutes) {
    KitMisuse("DoorSetInactivity", "an inactivity limit of " + std::to_string(minutes) + " minutes",
              "pass 1 to " + std::to_string(kMaxInactivityMinutes) + " minutes, or 0 for none");
  }
  SetInactivityLimit(minutes == 0 ? kInactivityOff : minutes, false);
}

void DoorSetTimeWarning(int32_t minutes) {
  RequireCall("DoorSetTimeWarning");
  // A value out of range turns the warning off instead of being reported as misuse, unlike in
  // DoorSetInactivity.
  warning_seconds = minutes >= 1 && minutes <= kMaxLimitedMinutes ? 60 * minutes : 0;
  warning_shown = false;
}

// A later call replaces the callback, and a null pointer removes it.
void DoorOnEnd(void (*callback)(DoorEndCause cause)) {
  RequireCall("DoorOnEnd");
  end_callback = callback;
}

void detail::RunEndCallback(DoorEndCause cause) {
  if (end_callback_ran) return;
  // Set before the call, so that a callback which itself ends the program is not entered again
  // from the exit path.
  end_callback_ran = true;
  if (end_callback != nullptr) end_callback(cause);
}

// Serves ends that did not come through EndCallFor. A normal exit, or an error with another
// number, matches neither branch and runs no callback.
void detail::RunEndCallbackAtExit() {
  if (end_callback_ran) return;
  // The signal's end notes its cause as "signal SIG..." before it ends the
  // program; a break without a signal is the sysop's Ctrl-C.
  const bool signal = EndCause().rfind("signal ", 0) == 0;
  if (signal) {
    RunEndCallback(DoorEndCause::Signal);
  } else if (ExitCode() == kBreakErrorNumber && ErrorPending()) {
    RunEndCallback(DoorEndCause::SysopBreak);
  }
}

void detail::EndCallFor(DoorEndCause cause, const Str255& notice) {
  SetEndCause(CauseText(cause));
  RunEndCallback(cause);
  // The colours are reset even when there is no notice, so the screen is not left in the door's
  // last colours.
  console::TextColour(7);
  console::TextBackground(0);
  if (!notice.Empty()) {
    WriteColouredNotice(notice);
    console::Delay(cause == DoorEndCause::TimeLimit ? 1 : 10);
  }
  Halt(0);
}

int32_t detail::TimeWarningSeconds() { return warning_seconds; }

bool detail::TimeWarningDue() {
  if (warning_seconds <= 0 || warning_shown) return false;
  const int32_t left = CallSecondsLeft();
  // kNoTimeLimit is a marker and not a count of seconds, so it must be ruled out as well as
  // compared.
  return left != kNoTimeLimit && left <= warning_seconds;
}

void detail::ShowTimeWarning() {
  // Set before the line is drawn, so that a check made meanwhile finds the warning already given.
  warning_shown = true;
  // Rounds up, so that a started minute counts: 241 to 300 seconds all read as 5 minutes, and 60
  // or fewer as 1.
  const int32_t minutes = (CallSecondsLeft() + 59) / 60;
  // On a line of its own, the caller's input drawn again below it.
  DoorInterrupt("`0EYou have " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes") + " left.");
}

void detail::ResetDoorTimeForTesting() {
  end_callback = nullptr;
  end_callback_ran = false;
  warning_seconds = 0;
  warning_shown = false;
  ResetInactivityLimit();
}

}  // namespace quenderby
