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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Taking text apart: what a door does with a line of a data file or what a
// caller typed.
//
//   for (std::string_view field : SplitText(line, ',')) { ... }
//   if (auto age = NumberFromText(DoorReadLine(ExcludeLettersPunct, 3), 1, 120)) ...
//   Str255 name = TrimText(DoorReadLine(ExcludeNone, 30));
//
// Each comes for std::string_view (the result views the same characters)
// and for Str255 (the result is a copy).

// The text without spaces, tabs, CR and LF at either end.
std::string_view TrimText(std::string_view text);
// TrimText of a Str255: a copy.
Str255 TrimText(const Str255& text);
// TrimText of a string literal: a view of it.
inline std::string_view TrimText(const char* text) { return TrimText(std::string_view(text)); }
// TrimText of a std::string: a view of it.
inline std::string_view TrimText(const std::string& text) { return TrimText(std::string_view(text)); }

// The whole decimal number the text holds, within min to max: spaces and
// tabs around it, and a + or - in front, are allowed; anything else (an
// empty text, a letter, "12abc", "1.5", a hexadecimal digit, a value out of
// range, or beyond 32 bits) gives no number.
//
//   NumberFromText(" 42 ")         == 42
//   NumberFromText("-7", 0, 10)    == std::nullopt
std::optional<int32_t> NumberFromText(std::string_view text, int32_t min = INT32_MIN, int32_t max = INT32_MAX);
// NumberFromText of a Str255.
std::optional<int32_t> NumberFromText(const Str255& text, int32_t min = INT32_MIN, int32_t max = INT32_MAX);
// NumberFromText of a string literal.
inline std::optional<int32_t> NumberFromText(const char* text, int32_t min = INT32_MIN, int32_t max = INT32_MAX) {
  return NumberFromText(std::string_view(text), min, max);
}
// NumberFromText of a std::string.
inline std::optional<int32_t> NumberFromText(const std::string& text, int32_t min = INT32_MIN,
                                             int32_t max = INT32_MAX) {
  return NumberFromText(std::string_view(text), min, max);
}

// The pieces of the text between the separators, in order, empty pieces
// included: "a,,b" gives "a", "", "b"; "" gives one empty piece; "a," gives
// "a" and "".
std::vector<std::string_view> SplitText(std::string_view text, char separator);
// SplitText of a Str255: copies of the pieces.
std::vector<Str255> SplitText(const Str255& text, char separator);
// SplitText of a string literal: views of it.
inline std::vector<std::string_view> SplitText(const char* text, char separator) {
  return SplitText(std::string_view(text), separator);
}
// SplitText of a std::string: views of it.
inline std::vector<std::string_view> SplitText(const std::string& text, char separator) {
  return SplitText(std::string_view(text), separator);
}

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_TEXT_H_
