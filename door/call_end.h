// The caller's time in the kit: the public face (quenderby/door_time.h) and
// the one way the kit ends a call for a cause of its own.
#ifndef QUENDERBY_DOOR_DOOR_TIME_H_
#define QUENDERBY_DOOR_DOOR_TIME_H_

#include "platform/str255.h"
#include "quenderby/door_time.h"  // IWYU pragma: export

namespace quenderby {

// Ends the call for cause: the cause noted for the log, the door's DoorOnEnd
// callback (once), the notice (a line that may begin with colour codes, sent
// to the caller between line ends and written on the sysop's screen in light
// grey on black, its leading colour codes applied there), a moment for the
// caller to read it, then the normal end of the program (exit code 0). An
// empty notice shows nothing. For the sysop's controls and the kit's own
// stops.
[[noreturn]] void EndCallFor(DoorEndCause cause, const Str255& notice);

// DoorAdjustTime for the kit's own use (the sysop's controls), without the
// guard of the door's operations.
int32_t AdjustCallTime(int32_t minutes);

// Runs the door's DoorOnEnd callback with cause unless it has run already.
void RunEndCallback(DoorEndCause cause);

// For the exit chain: a call ended by a signal or the sysop's break that
// has not yet told the door, tells it now.
void RunEndCallbackAtExit();

// The time warning's mark in seconds left (0: off), and whether it has been
// shown for the time left now. The idle duties show it.
int32_t TimeWarningSeconds();
bool TimeWarningDue();
void ShowTimeWarning();

// Tests: no callback, no warning, nothing run.
void ResetDoorTimeForTesting();

}  // namespace quenderby

#endif  // QUENDERBY_DOOR_DOOR_TIME_H_
