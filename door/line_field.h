// The input field under DoorReadLine and its forms (quenderby/door_console.h).
#ifndef QUENDERBY_DOOR_LINE_FIELD_H_
#define QUENDERBY_DOOR_LINE_FIELD_H_

#include <cstdint>

#include "quenderby/str255.h"

namespace quenderby::detail {

// The input field of DoorReadLine and its forms: initial is in the line
// (and shown) from the start, as far as max_len takes it and without its
// control bytes; a mask other than 0 is echoed for every character instead
// of the character. The field never passes the screen's right edge: the
// line holds at most as many characters as fit from the cursor's column
// (78 from the first), and never more than 80.
Str255 ReadLineField(const Str255& excluded, uint8_t max_len, const Str255& initial, uint8_t mask);
// A max_len above 80 ends the door as the door author's mistake (KitMisuse).
void CheckFieldWidth(const char* operation, uint8_t max_len);

}  // namespace quenderby::detail

#endif  // QUENDERBY_DOOR_LINE_FIELD_H_
