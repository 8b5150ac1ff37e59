// Backtick colour codes: a backtick, a background character 0-7 and a
// foreground character 0-9 or A-F, replaced by an ANSI select-graphic-
// rendition sequence, strictly from left to right.
#ifndef QUENDERBY_DOOR_COLOUR_CODES_H_
#define QUENDERBY_DOOR_COLOUR_CODES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "quenderby/str255.h"

namespace quenderby {

// In place, within the text's 255 characters: a translation that grows past
// them is cut there (a door that calls it on a Str255 of its own gets that).
void TranslateColourCodes(Str255& text);

// The kit's own output translates without a limit, so nothing is lost: the
// same rules, read from left to right, with the code's prefix carried from
// one code to the next; a code that the end of one piece cuts takes its
// characters from the next piece, so the pieces a text is cut into do not
// change its translation.
class ColourCodeStream {
 public:
  // Appends the translation of bytes[0..n) to out. A backtick among the
  // last two bytes waits for the next piece (or Finish).
  void Translate(const uint8_t* bytes, size_t n, std::string& out);
  // The end of the text: a code cut by it, translated as far as it goes.
  void Finish(std::string& out);
  void Reset();
  // True when bytes without a backtick translate to themselves now (no code
  // is held from the last piece).
  bool Plain(const uint8_t* bytes, size_t n) const {
    return held_length_ == 0 && std::memchr(bytes, '`', n) == nullptr;
  }

 private:
  void Code(int bg_char, int fg_char, std::string& out);
  std::string prefix_;
  uint8_t held_[3] = {0, 0, 0};
  size_t held_length_ = 0;  // the held code's bytes, its backtick first
};

// The translation of a whole text (a fresh stream, finished), appended to out.
void AppendColourTranslation(std::string_view text, std::string& out);

}  // namespace quenderby

#endif  // QUENDERBY_DOOR_COLOUR_CODES_H_
