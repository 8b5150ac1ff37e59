// Code page 437, the PC's character set, and its Unicode glyphs. The screen
// model holds bytes; the terminal view shows each byte 00h to FFh as the
// glyph a PC screen shows (00h as a space, 1Bh as a left arrow, 7Fh as a
// house), and the keyboard turns a typed Unicode character back into its
// byte. Pure functions on constant tables.
#ifndef QUENDERBY_CONSOLE_CP437_H_
#define QUENDERBY_CONSOLE_CP437_H_

#include <cstddef>
#include <cstdint>

namespace quenderby {

// The Unicode code point shown for a byte. Never a control character.
char32_t Cp437Glyph(uint8_t byte);

// The byte 80h to FEh whose glyph is code_point (a few look-alikes
// included), or -1. ASCII stays ASCII and is not looked up here; FFh (the
// kit's no-key value) and the glyphs of control bytes are never produced.
int Cp437FromUnicode(char32_t code_point);

// Writes code_point as UTF-8 to out (room for 4 bytes); returns the length.
size_t EncodeUtf8(char32_t code_point, char* out);

}  // namespace quenderby

#endif  // QUENDERBY_CONSOLE_CP437_H_
