#include "door/ascii_caller.h"

#include <algorithm>
#include <cstring>

#include "door/text_tokens.h"
#include "quenderby/door_info.h"
#include "quenderby/door_text.h"
#include "quenderby/file_ops.h"

namespace quenderby {

using detail::kMaxEscapeLength;

namespace {

constexpr uint8_t kEsc = 0x1B;

// The filter of DoorWrite's output: its state carries over from one text
// to the next, as the caller's terminal would.
EscapeFilter output_filter;

}  // namespace

bool AsciiCaller() { return DoorInfo.Graphics == kGraphicsAscii; }

// The same reading as NextToken: ESC "[" opens a sequence of bytes 20h-3Fh
// that a byte 40h-7Eh ends; ESC and one byte 20h-7Eh is a sequence of two;
// anything else ends the sequence before it and is kept.
size_t EscapeFilter::Filter(uint8_t* bytes, size_t n) {
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = bytes[i];
    switch (state_) {
      case kText:
        if (c == kEsc) {
          state_ = kAfterEsc;
          continue;
        }
        break;
      case kAfterEsc:
        if (c == '[') {
          state_ = kInSequence;
          length_ = 2;
          continue;
        }
        state_ = kText;
        if (c == kEsc) {
          state_ = kAfterEsc;
          continue;
        }
        if (c >= 0x20 && c <= 0x7E) continue;
        break;
      case kInSequence:
        if (c >= 0x40 && c <= 0x7E) {
          state_ = kText;
          continue;
        }
        if (c >= 0x20 && c <= 0x3F && length_ < kMaxEscapeLength) {
          ++length_;
          continue;
        }
        state_ = kText;
        if (c == kEsc) {
          state_ = kAfterEsc;
          continue;
        }
        break;
    }
    bytes[kept++] = c;
  }
  return kept;
}

void EscapeFilter::Filter(Str255& text) {
  uint8_t bytes[Str255::kMaxLength];
  const size_t n = text.Length();
  std::memcpy(bytes, text.Data(), n);
  text = Str255::FromBytes(bytes, Filter(bytes, n));
}

void PlainForAscii(Str255& text) {
  text = StripColourCodes(text);
  output_filter.Filter(text);
}

size_t PlainBlocksForAscii(uint8_t* bytes, size_t n, EscapeFilter& filter) {
  size_t length = 0;
  for (size_t b = 0; b < n; b += Str255::kMaxLength) {
    Str255 block = StripColourCodes(Str255::FromBytes(bytes + b, std::min(n - b, Str255::kMaxLength)));
    filter.Filter(block);
    std::memcpy(bytes + length, block.Data(), block.Length());
    length += block.Length();
  }
  return length;
}

Str255 AsciiFileName(const Str255& name) {
  const size_t n = name.Length();
  if (n < 4 || name[n - 4] != '.') return name;
  const char a = static_cast<char>(name[n - 3]);
  const char s1 = static_cast<char>(name[n - 2]);
  const char s2 = static_cast<char>(name[n - 1]);
  if ((a != 'a' && a != 'A') || (s1 != 'n' && s1 != 'N') || (s2 != 's' && s2 != 'S')) return name;
  Str255 twin = name.Substr(0, n - 2);
  twin += s1 == 'n' ? 's' : 'S';
  twin += s2 == 's' ? 'c' : 'C';
  return FileExists(twin) ? twin : name;
}

}  // namespace quenderby
