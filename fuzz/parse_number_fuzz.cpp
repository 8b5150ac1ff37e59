// Runs the number reader on arbitrary bytes and checks it against a model
// written another way: the text is split into spaces, sign, "$" and digits
// first, the digits are checked as a whole, and the value is compared with
// the 32-bit bounds only after leading zeros are gone (so a long run of zeros
// is no overflow). Also: the Str255 overload agrees with the string_view one
// on the first 255 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/parse_number.h"
#include "quenderby/str255.h"

using namespace quenderby;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int32_t Model(std::string_view text) {
  size_t spaces = text.find_first_not_of(' ');
  if (spaces == std::string_view::npos) return 0;
  text.remove_prefix(spaces);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  bool hex = !text.empty() && text.front() == '$';
  if (hex) text.remove_prefix(1);
  if (text.empty()) return 0;
  for (char c : text) {
    if (DigitValue(c, hex) < 0) return 0;
  }
  size_t first = text.find_first_not_of('0');
  std::string_view significant = first == std::string_view::npos ? "" : text.substr(first);
  // 2^31 has 10 decimal and 8 hex digits; anything longer is out of range.
  if (significant.size() > (hex ? 8u : 10u)) return 0;
  uint64_t magnitude = 0;
  for (char c : significant) magnitude = magnitude * (hex ? 16 : 10) + DigitValue(c, hex);
  if (negative) {
    if (magnitude > 2147483648ULL) return 0;
    return static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  }
  if (magnitude > 2147483647ULL) return 0;
  return static_cast<int32_t>(magnitude);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int32_t value = ParseNumber(text);
  Check(value == Model(text));
  Str255 cut(text);
  Check(ParseNumber(cut) == Model(cut.View()));
  return 0;
}
