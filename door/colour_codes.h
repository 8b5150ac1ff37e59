// Backtick colour codes: a backtick, a background character 0-7 and a
// foreground character 0-9 or A-F, replaced by an ANSI select-graphic-
// rendition sequence, strictly from left to right.
#ifndef QUENDERBY_DOOR_COLOUR_CODES_H_
#define QUENDERBY_DOOR_COLOUR_CODES_H_

#include "platform/str255.h"

namespace quenderby {

void TranslateColourCodes(Str255& text);

}  // namespace quenderby

#endif  // QUENDERBY_DOOR_COLOUR_CODES_H_
