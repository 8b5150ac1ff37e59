// The door's console: output to the caller (through the comm front, unless
// LocalMode) and to the sysop's screen (through the local ANSI interpreter;
// quiet, it is kept but not shown), and input from the local keyboard and the port, one key at a
// time, in a loop that runs the idle duties. Every line end added here is
// LF CR (0Ah 0Dh).
#ifndef QUENDERBY_DOOR_DOOR_CONSOLE_H_
#define QUENDERBY_DOOR_DOOR_CONSOLE_H_

// The operations a door uses are part of the door kit's public face,
// declared in include/quenderby/door_console.h; this header adds what only
// the kit uses.
#include "quenderby/door_console.h"  // IWYU pragma: export

namespace quenderby {

// The text as a line of its own, untranslated: LF CR, the text, LF CR to the
// port; to the local console's standard output past the ANSI interpreter.
// The messages that end a call use it.
void DoorWriteNotice(Str255 text);

// The comm front's send-wait hook (InitDoorDriver installs it): a caller
// who takes output only now and then cannot hold a call past its time. When
// the time is up it ends the call as the idle duties do, the notice sent as
// far as the line takes it at once.
void DoorSendWaitDuty();

}  // namespace quenderby

#endif  // QUENDERBY_DOOR_DOOR_CONSOLE_H_
