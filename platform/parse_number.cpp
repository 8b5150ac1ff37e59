/*
 * Reads a number in one pass from left to right, adding up its digits in 64 bits; a result of 0
 * can mean either a real zero or a refused text.
 */
#include "platform/parse_number.h"

namespace quenderby {

int32_t ParseNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  }
  if (i >= text.size()) return 0;
  // Accumulate the magnitude with room for -2^31.
  int64_t value = 0;
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return 0;
    }
    value = value * (hex ? 16 : 10) + digit;
    // Checked after each digit, so value is at most 2147483648 before the next step, and times 16
    // plus 15 still fits 64 bits however long the text is.
    if (value > limit) return 0;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace quenderby
