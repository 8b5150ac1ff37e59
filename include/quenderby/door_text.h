// Texts for the screen: making text from outside safe to show, colour codes
// taken out, the width a text takes on the screen, and padding to a width.
// None of these sends anything; they work on a copy and return it.
//
// Text from outside is everything the door did not write itself: what a
// caller typed, a name from the drop file, a line of a file in the shared
// folder. Shown as it stands, a backtick in it starts a colour code and an
// escape byte a terminal sequence, so one caller could colour, clear or
// move every later caller's screen. SafeText makes it plain:
//
//   Str255 line = SafeText(DoorReadLine(ExcludeNone, 60));
//   FileAppendLine("wall.txt", SafeText(DoorInfo.Alias) + ": " + line);
//   DoorWriteLn("`0E" + PadText(SafeText(name), 20) + "`0F" + IntToStr(score));
#ifndef QUENDERBY_INCLUDE_QUENDERBY_DOOR_TEXT_H_
#define QUENDERBY_INCLUDE_QUENDERBY_DOOR_TEXT_H_

#include <cstddef>
#include <cstdint>

#include "quenderby/str255.h"

namespace quenderby {

// The text with nothing left that a terminal or the kit acts on: each
// backtick becomes an apostrophe ('), and every control byte (00h-1Fh,
// ESC included) and DEL (7Fh) is left out. Letters, digits, punctuation and
// the bytes 80h-FFh (code page 437 characters) stay as they are.
Str255 SafeText(Str255 text);

// The text without its colour codes: each backtick is taken out with the
// two characters after it (fewer at the end of the text), valid or not,
// exactly as DoorWrite would take them. Escape sequences stay.
Str255 StripColourCodes(Str255 text);

// How many columns the text takes on the caller's screen: its length
// without colour codes (as StripColourCodes counts them) and without escape
// sequences (ESC "[" ... up to its final letter, or ESC and one character).
size_t VisibleLength(const Str255& text);

// Where PadText puts the text in its width.
enum class Align : uint8_t { kLeft, kRight, kCentre };

// The text padded with fill to width visible columns (VisibleLength):
// kLeft puts the fill after the text, kRight before it, kCentre on both
// sides (the odd one after). A text wider than width is cut to width
// visible characters; its colour codes and escape sequences are kept. The
// result is cut to 255 bytes like every Str255.
//
//   PadText("42", 5, Align::kRight)    == "   42"
//   PadText("`0Eab", 4)                == "`0Eab  "
//   PadText("abc", 7, Align::kCentre)  == "  abc  "
Str255 PadText(Str255 text, size_t width, Align align = Align::kLeft, char fill = ' ');

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_TEXT_H_
