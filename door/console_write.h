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

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quenderby/file_ops.h"

namespace quenderby {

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

// The input field of DoorReadLine and its forms: initial is in the line
// (and shown) from the start, as far as max_len takes it and without its
// control bytes; a mask other than 0 is echoed for every character instead
// of the character. The field never passes the screen's right edge: the
// line holds at most as many characters as fit from the cursor's column
// (78 from the first), and never more than 80.
Str255 ReadLineField(const Str255& excluded, uint8_t max_len, const Str255& initial, uint8_t mask);
// A max_len above 80 ends the door as the door author's mistake (KitMisuse).
void CheckFieldWidth(const char* operation, uint8_t max_len);

// How many bytes of the file ShowFile shows: all but its SAUCE trailer, or,
// for a file without one, everything up to its end (UINT64_MAX). The
// trailer is read from the end without moving the file position.
uint64_t ShownLength(const BinaryFile& file);

}  // namespace quenderby

#endif  // QUENDERBY_DOOR_DOOR_CONSOLE_H_
