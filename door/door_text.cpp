/*
 * Reads a text the way the kit's output does, token by token, and builds the screen helpers on
 * that reading. StripColourCodes, VisibleLength and PadText step through a text by the length
 * NextToken returns, so they agree on what is a code and never cut one in two. SafeText goes byte
 * by byte instead, since it removes ESC and replaces the backtick.
 */
#include "door/door_text.h"

#include <string>

namespace quenderby {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr char kBacktick = '`';

}  // namespace

TextToken NextToken(std::string_view text, size_t pos) {
  const auto c = static_cast<uint8_t>(text[pos]);
  const size_t left = text.size() - pos;
  if (c == kBacktick) return {TokenKind::kColourCode, left < 3 ? left : 3};
  if (c != kEsc) return {TokenKind::kChar, 1};
  if (left == 1) return {TokenKind::kEscape, 1};
  const auto next = static_cast<uint8_t>(text[pos + 1]);
  if (next != '[') return {TokenKind::kEscape, next >= 0x20 && next <= 0x7E ? size_t{2} : size_t{1}};
  size_t i = pos + 2;
  // The length counts ESC and "[" too. A byte that does not fit stays outside the token and is
  // read as the next one; as a token has at least one byte, callers' loops always move on.
  while (i < text.size() && i - pos < kMaxEscapeLength) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b >= 0x40 && b <= 0x7E) return {TokenKind::kEscape, i + 1 - pos};
    if (b < 0x20 || b > 0x3F) break;
    ++i;
  }
  return {TokenKind::kEscape, i - pos};
}

Str255 SafeText(Str255 text) {
  Str255 safe;
  for (size_t i = 0; i < text.Length(); ++i) {
    const uint8_t c = text[i];
    if (c < 0x20 || c == 0x7F) continue;
    // An apostrophe looks much like a backtick but starts no colour code. Bytes from 80h up pass
    // unchanged.
    safe.Append(c == kBacktick ? static_cast<uint8_t>('\'') : c);
  }
  return safe;
}

Str255 StripColourCodes(Str255 text) {
  Str255 plain;
  const std::string_view view = text.View();
  for (size_t i = 0; i < view.size();) {
    const TextToken t = NextToken(view, i);
    if (t.kind != TokenKind::kColourCode) plain.Append(view.substr(i, t.length));
    i += t.length;
  }
  return plain;
}

size_t VisibleLength(const Str255& text) {
  size_t width = 0;
  const std::string_view view = text.View();
  for (size_t i = 0; i < view.size();) {
    const TextToken t = NextToken(view, i);
    if (t.kind == TokenKind::kChar) ++width;
    i += t.length;
  }
  return width;
}

Str255 PadText(Str255 text, size_t width, Align align, char fill) {
  // A text too wide keeps its first width characters and every code.
  const std::string_view view = text.View();
  std::string kept;
  size_t shown = 0;
  for (size_t i = 0; i < view.size();) {
    const TextToken t = NextToken(view, i);
    // Codes are kept even past the cut, so a closing colour still takes effect.
    if (t.kind != TokenKind::kChar || shown < width) kept.append(view.substr(i, t.length));
    if (t.kind == TokenKind::kChar) ++shown;
    i += t.length;
  }
  const size_t pad = shown < width ? width - shown : 0;
  size_t before = 0;
  if (align == Align::kRight) before = pad;
  // An odd column goes to the right: a pad of 3 gives 1 before and 2 after.
  if (align == Align::kCentre) before = pad / 2;
  return Str255(std::string(before, fill) + kept + std::string(pad - before, fill));
}

}  // namespace quenderby
