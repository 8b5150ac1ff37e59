// The one reader of numbers in text, shared by the command line, the drop
// files and the ANSI interpreter. Leading spaces are skipped, then an optional
// '+' or '-', then either decimal digits or '$' and hexadecimal digits (A-F in
// either case), running to the end of the text. Anything else (a character
// after the digits, a trailing space, a lone sign, an empty text) and a value
// beyond the signed 32-bit range give 0.
#ifndef QUENDERBY_PLATFORM_PARSE_NUMBER_H_
#define QUENDERBY_PLATFORM_PARSE_NUMBER_H_

#include <cstdint>
#include <string_view>

#include "quenderby/str255.h"

namespace quenderby {

int32_t ParseNumber(std::string_view text);
inline int32_t ParseNumber(const Str255& text) { return ParseNumber(text.View()); }

}  // namespace quenderby

#endif  // QUENDERBY_PLATFORM_PARSE_NUMBER_H_
