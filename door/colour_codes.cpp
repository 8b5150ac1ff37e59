#include "door/colour_codes.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace quenderby {

namespace {

constexpr char kBacktick = '`';

// The start of the sequence, chosen by the foreground character (the second
// one after the backtick), ESC included.
constexpr std::string_view ForegroundCodes[16] = {
    "\x1b[0;30;", "\x1b[0;34;", "\x1b[0;32;", "\x1b[0;36;",
    "\x1b[0;31;", "\x1b[0;35;", "\x1b[0;33;", "\x1b[0;37;",
    "\x1b[1;30;", "\x1b[1;34;", "\x1b[1;32;", "\x1b[1;36;",
    "\x1b[1;31;", "\x1b[1;35;", "\x1b[1;33;", "\x1b[1;37;",
};

// The end of the sequence, chosen by the background character (the first
// one after the backtick).
constexpr std::string_view BackgroundCodes[8] = {
    "40m", "44m", "42m", "46m", "41m", "45m", "43m", "47m",
};

// Row of ForegroundCodes for c, or -1: only 0-9 and capital A-F count.
int ForegroundRow(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Row of BackgroundCodes for c, or -1: only 0-7 count.
int BackgroundRow(int c) {
  if (c >= '0' && c <= '7') return c - '0';
  return -1;
}

}  // namespace

// Each code is looked at in turn from the left: the backtick and the two
// characters after it are replaced by CodePrefix, which the foreground
// character replaces and the background character extends, and which carries
// over from one code to the next. After every replacement the text is cut to
// 255 characters.
//
// Done here in one pass into a new buffer instead of deleting and inserting
// in place: nothing before the code being replaced holds a backtick any more
// (the table texts hold none), so the first backtick of the text is always
// the next one of the input, and the text at that moment is what has been
// written so far followed by the rest of the input, cut to 255. A character
// after a backtick is therefore there only when it lies within those 255; a
// character that is not there (the backtick among the last two characters of
// the text, or the rest cut off by an earlier code) matches no row.
void TranslateColourCodes(Str255& text) {
  const size_t n = text.Length();
  const void* first = std::memchr(text.Data(), kBacktick, n);
  if (first == nullptr) return;

  // The input is read from a copy; the text itself becomes the output, which
  // up to the first backtick is the input unchanged.
  char in[Str255::kMaxLength];
  std::memcpy(in, text.Data(), n);
  size_t i = static_cast<size_t>(static_cast<const char*>(first) - text.Data());
  text.SetLength(i);

  char prefix[Str255::kMaxLength];  // CodePrefix
  size_t prefix_len = 0;

  while (i < n && text.Length() < Str255::kMaxLength) {
    if (in[i] != kBacktick) {
      // Copy up to the next backtick in one go (Append cuts at 255).
      const void* next = std::memchr(in + i, kBacktick, n - i);
      const size_t run = next ? static_cast<size_t>(static_cast<const char*>(next) - (in + i)) : n - i;
      text.Append(std::string_view(in + i, run));
      i += run;
      continue;
    }
    // The text at this moment: the output so far, then in[i..n), cut to
    // 255; the backtick stands at the output's length.
    const size_t out_len = text.Length();
    size_t text_len = out_len + (n - i);
    if (text_len > Str255::kMaxLength) text_len = Str255::kMaxLength;
    const int fg_char = out_len + 2 < text_len ? static_cast<uint8_t>(in[i + 2]) : -1;
    const int bg_char = out_len + 1 < text_len ? static_cast<uint8_t>(in[i + 1]) : -1;

    const int fg = ForegroundRow(fg_char);
    if (fg >= 0) {
      std::memcpy(prefix, ForegroundCodes[fg].data(), ForegroundCodes[fg].size());
      prefix_len = ForegroundCodes[fg].size();
    }
    const int bg = BackgroundRow(bg_char);
    if (bg >= 0) {
      size_t add = BackgroundCodes[bg].size();
      if (add > Str255::kMaxLength - prefix_len) add = Str255::kMaxLength - prefix_len;
      std::memcpy(prefix + prefix_len, BackgroundCodes[bg].data(), add);
      prefix_len += add;
    }
    text.Append(std::string_view(prefix, prefix_len));
    i += 3;  // the backtick and two characters, or fewer where the text ends
  }
}

void ColourCodeStream::Reset() {
  prefix_.clear();
  held_length_ = 0;
}

void ColourCodeStream::Code(int bg_char, int fg_char, std::string& out) {
  const int fg = ForegroundRow(fg_char);
  if (fg >= 0) prefix_.assign(ForegroundCodes[fg]);
  const int bg = BackgroundRow(bg_char);
  // The prefix is a Str255 of its own: a run of background-only codes cannot
  // make it grow without end.
  if (bg >= 0) prefix_.append(BackgroundCodes[bg].substr(0, Str255::kMaxLength - std::min(prefix_.size(), Str255::kMaxLength)));
  out += prefix_;
}

void ColourCodeStream::Translate(const uint8_t* bytes, size_t n, std::string& out) {
  size_t i = 0;
  // A code that the last piece cut: its characters come first here.
  while (held_length_ > 0 && i < n) {
    held_[held_length_++] = bytes[i++];
    if (held_length_ == 3) {
      Code(held_[1], held_[2], out);
      held_length_ = 0;
    }
  }
  if (held_length_ > 0) return;
  while (i < n) {
    const void* next = std::memchr(bytes + i, kBacktick, n - i);
    const size_t run = next ? static_cast<size_t>(static_cast<const uint8_t*>(next) - (bytes + i)) : n - i;
    out.append(reinterpret_cast<const char*>(bytes + i), run);
    i += run;
    if (i == n) break;
    if (n - i < 3) {
      held_length_ = n - i;
      std::memcpy(held_, bytes + i, held_length_);
      held_[0] = kBacktick;
      return;
    }
    Code(bytes[i + 1], bytes[i + 2], out);
    i += 3;
  }
}

void ColourCodeStream::Finish(std::string& out) {
  if (held_length_ > 0) Code(held_length_ > 1 ? held_[1] : -1, -1, out);
  held_length_ = 0;
}

void AppendColourTranslation(std::string_view text, std::string& out) {
  if (text.find(kBacktick) == std::string_view::npos) {
    out.append(text);
    return;
  }
  ColourCodeStream stream;
  stream.Translate(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out);
  stream.Finish(out);
}

}  // namespace quenderby
