// The one reader of how the kit's output sees a text, token by token, which
// DoorPrintf uses to cut a long text between two tokens and never inside a
// colour code or an escape sequence. (The door's text helpers are
// quenderby/door_text.h.)
#ifndef QUENDERBY_DOOR_TEXT_TOKENS_H_
#define QUENDERBY_DOOR_TEXT_TOKENS_H_

#include <cstddef>
#include <string_view>

namespace quenderby::detail {

// An escape sequence longer than this is taken as ended: a stray ESC "["
// never swallows what follows.
constexpr size_t kMaxEscapeLength = 64;

enum class TokenKind { kChar, kColourCode, kEscape };

struct TextToken {
  TokenKind kind;
  size_t length;
};

// The token at pos (REQUIRES: pos < text.size()):
// - a colour code: a backtick and the two characters after it, or fewer
//   where the text ends (the translator takes them whatever they are);
// - an escape sequence: ESC "[", parameter and intermediate bytes
//   (20h-3Fh), a final byte (40h-7Eh); or ESC and one byte 20h-7Eh; or a
//   lone ESC (at the end, or before a control byte). A byte other than
//   those ends the sequence before it, and so does kMaxEscapeLength;
// - else one character.
TextToken NextToken(std::string_view text, size_t pos);

}  // namespace quenderby::detail

#endif  // QUENDERBY_DOOR_TEXT_TOKENS_H_
