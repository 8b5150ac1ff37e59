// The kit's own writes to the caller and the sysop's screen, below the
// door's operations of quenderby/door_console.h: bytes as they stand, texts
// of any length, the notices that end a call, and the duty that runs while a
// send waits. Every line end added here is LF CR (0Ah 0Dh).
#ifndef QUENDERBY_DOOR_CONSOLE_WRITE_H_
#define QUENDERBY_DOOR_CONSOLE_WRITE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quenderby/str255.h"

namespace quenderby::detail {

// Bytes to both sides as they stand (no colour codes read in them): the
// port unless LocalMode, and the local screen. Every output of the kit
// ends here.
void DoorWriteBytes(const uint8_t* bytes, size_t count);
void DoorWriteBytes(std::string_view bytes);
// DoorWrite of a text of any length: its colour codes translated into as
// many bytes as they need (for an ASCII caller taken out, with the escape
// sequences).
void DoorWriteText(std::string_view text);

// The text as a line of its own, untranslated: LF CR, the text, LF CR to the
// port; to the local console's standard output past the ANSI interpreter.
// The messages that end a call use it.
void DoorWriteNotice(Str255 text);

// The comm front's send-wait hook (InitDoorDriver installs it): a caller
// who takes output only now and then cannot hold a call past its time. When
// the time is up it ends the call as the idle duties do, the notice sent as
// far as the line takes it at once.
void DoorSendWaitDuty();

}  // namespace quenderby::detail

#endif  // QUENDERBY_DOOR_CONSOLE_WRITE_H_
