/*
 * Builds and edits byte strings of at most 255 bytes, cutting what does not fit without reporting
 * it. The constructors and the joining operators come down to the string_view constructor and
 * Append, which clamp before they copy; Insert, Delete and SetLength work on the bytes directly
 * and keep the limit themselves. The length alone says where the text ends, so a NUL byte is
 * ordinary content.
 */
#include "quenderby/str255.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace quenderby {

// A null pointer gives an empty string. Other text ends at its first NUL, so bytes that may
// contain one go through FromBytes.
Str255::Str255(const char* text) : Str255(std::string_view(text ? text : "")) {}

Str255::Str255(std::string_view text) {
  // The cut must come before the cast: 300 bytes become 255, while casting 300 itself would leave
  // 44.
  length_ = static_cast<uint8_t>(std::min(text.size(), kMaxLength));
  if (length_ > 0) std::memcpy(chars_, text.data(), length_);
}

Str255::Str255(const std::string& text) : Str255(std::string_view(text)) {}

Str255 Str255::FromBytes(const void* bytes, size_t count) {
  return Str255(std::string_view(static_cast<const char*>(bytes), count));
}

Str255 Str255::OfChar(uint8_t c) {
  Str255 s;
  s.Append(c);
  return s;
}

void Str255::SetLength(size_t length) {
  length = std::min(length, kMaxLength);
  // Bytes past the old length may be left from a longer text, so growing clears them; shrinking
  // leaves them where they are.
  if (length > length_) std::memset(chars_ + length_, 0, length - length_);
  length_ = static_cast<uint8_t>(length);
}

void Str255::Append(std::string_view text) {
  size_t n = std::min(text.size(), kMaxLength - length_);
  // memmove: the text may be a view of this string itself.
  if (n > 0) std::memmove(chars_ + length_, text.data(), n);
  length_ = static_cast<uint8_t>(length_ + n);
}

void Str255::Append(uint8_t c) {
  if (length_ < kMaxLength) chars_[length_++] = static_cast<char>(c);
}

void Str255::Insert(size_t pos, std::string_view text) {
  pos = std::min(pos, static_cast<size_t>(length_));
  // The tail that survives after the inserted text, within 255.
  size_t insert_n = std::min(text.size(), kMaxLength - pos);
  // The inserted text has first claim on the room and the tail gets what is left. With 254 bytes,
  // pos 1 and 3 bytes to insert, 251 of the 253 tail bytes stay and the length becomes 255.
  size_t tail_n = std::min(static_cast<size_t>(length_) - pos, kMaxLength - pos - insert_n);
  if (insert_n == 0) return;
  // The text may be a view of this string, which the move below shifts:
  // take a copy first.
  char copy[kMaxLength];
  std::memcpy(copy, text.data(), insert_n);
  std::memmove(chars_ + pos + insert_n, chars_ + pos, tail_n);
  std::memcpy(chars_ + pos, copy, insert_n);
  length_ = static_cast<uint8_t>(pos + insert_n + tail_n);
}

void Str255::Delete(size_t pos, size_t count) {
  if (pos >= length_) return;
  // Clamped so that the move stays inside the text: Delete(5, 100) on 11 bytes removes 6 and
  // leaves 5.
  count = std::min(count, static_cast<size_t>(length_) - pos);
  std::memmove(chars_ + pos, chars_ + pos + count, length_ - pos - count);
  length_ = static_cast<uint8_t>(length_ - count);
}

size_t Str255::Find(uint8_t c, size_t from) const {
  for (size_t i = from; i < length_; ++i)
    if (static_cast<uint8_t>(chars_[i]) == c) return i;
  return npos;
}

Str255 Str255::Substr(size_t pos, size_t count) const {
  // string_view::substr throws for a pos past its end, so that case is answered here. It shortens
  // a count that is too large by itself.
  if (pos >= length_) return Str255();
  return Str255(View().substr(pos, count));
}

Str255 operator+(const Str255& a, std::string_view b) {
  Str255 r = a;
  r.Append(b);
  return r;
}
Str255 operator+(const Str255& a, const Str255& b) { return a + b.View(); }
Str255 operator+(std::string_view a, const Str255& b) {
  Str255 r(a);
  r.Append(b.View());
  return r;
}
Str255 operator+(const Str255& a, const char* b) { return a + std::string_view(b); }
Str255 operator+(const Str255& a, const std::string& b) { return a + std::string_view(b); }
Str255 operator+(const char* a, const Str255& b) { return std::string_view(a) + b; }
Str255 operator+(const std::string& a, const Str255& b) { return std::string_view(a) + b; }

Str255 UpperCase(Str255 text) {
  Str255 r;
  for (size_t i = 0; i < text.Length(); ++i) {
    uint8_t c = text[i];
    // Only the 26 ASCII letters change, whatever the locale; bytes from 0x80 up pass through as
    // they are.
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    r.Append(c);
  }
  return r;
}

Str255 IntToStr(int64_t value) {
  // The longest result, INT64_MIN, takes 20 characters, so to_chars cannot run out of room. It
  // writes no NUL, hence the length taken from result.ptr.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  return Str255(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

}  // namespace quenderby
