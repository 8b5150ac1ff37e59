// The one way the kit ends a call for a cause of its own, and the door's
// DoorOnEnd callback run once on every way out. Kit-only: the door's side
// of the caller's time is quenderby/door_time.h.
#ifndef QUENDERBY_DOOR_CALL_END_H_
#define QUENDERBY_DOOR_CALL_END_H_

#include "quenderby/door_time.h"
#include "quenderby/str255.h"

namespace quenderby::detail {

// Ends the call for cause: the cause noted for the log, the door's DoorOnEnd
// callback (once), the notice (a line that may begin with colour codes, sent
// to the caller between line ends and written on the sysop's screen in light
// grey on black, its leading colour codes applied there), a moment for the
// caller to read it, then the normal end of the program (exit code 0). An
// empty notice shows nothing. For the sysop's controls and the kit's own
// stops.
[[noreturn]] void EndCallFor(DoorEndCause cause, const Str255& notice);

// Runs the door's DoorOnEnd callback with cause unless it has run already.
void RunEndCallback(DoorEndCause cause);

// For the exit chain: a call ended by a signal or the sysop's break that
// has not yet told the door, tells it now.
void RunEndCallbackAtExit();

}  // namespace quenderby::detail

#endif  // QUENDERBY_DOOR_CALL_END_H_
