/*
 * Cleans, measures, pads, trims and splits text, and reads whole numbers from it. NextToken cuts a
 * text into characters, colour codes and escape sequences; stripping, measuring and padding all
 * walk the text with it, so they agree on what fills a column. The Str255 forms of trimming,
 * splitting and number reading pass their work to the string_view forms. No state is kept between
 * calls.
 */
#include "quenderby/door_text.h"

#include "door/text_tokens.h"

#include <string>

namespace quenderby {

using detail::kMaxEscapeLength;
using detail::TokenKind;
using detail::TextToken;
using detail::NextToken;

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr char kBacktick = '`';

}  // namespace

// pos must lie inside the text, since its byte is read unchecked. Every token is at least one byte
// long, so a loop that adds t.length always moves on.
TextToken detail::NextToken(std::string_view text, size_t pos) {
  const auto c = static_cast<uint8_t>(text[pos]);
  const size_t left = text.size() - pos;
  if (c == kBacktick) return {TokenKind::kColourCode, left < 3 ? left : 3};
  if (c != kEsc) return {TokenKind::kChar, 1};
  if (left == 1) return {TokenKind::kEscape, 1};
  const auto next = static_cast<uint8_t>(text[pos + 1]);
  // ESC and a printable byte form a pair. Before a control byte or a second ESC the first ESC
  // stands alone, so the byte after it is read afresh.
  if (next != '[') return {TokenKind::kEscape, next >= 0x20 && next <= 0x7E ? size_t{2} : size_t{1}};
  size_t i = pos + 2;
  // Bytes 0x20 to 0x3F continue the sequence and 0x40 to 0x7E end it, so "\x1b[1;31m" is 7 long. A
  // byte outside both ranges ends the token without joining it, and the length cap stops a
  // sequence that has no final byte.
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
    // Only the ESC of a sequence is dropped here; the rest stays as ordinary characters.
    if (c < 0x20 || c == 0x7F) continue;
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
    // Codes beyond the cut are kept so that a closing colour change still reaches the screen.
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

std::string_view TrimText(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlank);
  // A blank text yields an empty view that still points into the caller's text.
  if (first == std::string_view::npos) return text.substr(text.size());
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

Str255 TrimText(const Str255& text) { return Str255(TrimText(text.View())); }

std::optional<int32_t> NumberFromText(std::string_view text, int32_t min, int32_t max) {
  text = TrimText(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked at each digit, so the 64-bit value cannot overflow however long the text. The bound
    // is one above INT32_MAX to let "-2147483648" through; the range check below refuses the same
    // digits without the minus.
    if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < min || value > max) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<int32_t> NumberFromText(const Str255& text, int32_t min, int32_t max) {
  return NumberFromText(text.View(), min, max);
}

std::vector<std::string_view> SplitText(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  // There is one piece more than there are separators, so an empty text gives one empty piece. The
  // pieces are views, valid only as long as the text they point into.
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

std::vector<Str255> SplitText(const Str255& text, char separator) {
  std::vector<Str255> pieces;
  for (const std::string_view piece : SplitText(text.View(), separator)) pieces.emplace_back(piece);
  return pieces;
}

}  // namespace quenderby
