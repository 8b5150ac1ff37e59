// DoorPrintf, DoorRepeat, DoorClearEol, DoorBox and ShowFilePaged: output
// built on DoorWrite, so every byte takes DoorWrite's way to both screens.
#include "quenderby/door_output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "door/ascii_caller.h"
#include "door/local_ansi.h"
#include "door/shown_length.h"
#include "door/text_tokens.h"
#include "platform/kit_guard.h"
#include "quenderby/door_console.h"
#include "quenderby/door_info.h"
#include "quenderby/door_input.h"
#include "quenderby/door_text.h"
#include "quenderby/file_ops.h"

namespace quenderby {

using detail::ShownLength;
using detail::TokenKind;
using detail::TextToken;
using detail::NextToken;

namespace {

// The length TranslateColourCodes makes of a text whose translation is
// not cut: each colour code becomes the code prefix, which a valid
// foreground character sets (7 bytes) and a valid background character
// extends (3 bytes), and which carries over from code to code.
struct TranslatedLength {
  size_t length = 0;
  size_t prefix = 0;

  void Add(std::string_view token, TokenKind kind) {
    if (kind != TokenKind::kColourCode) {
      length += token.size();
      return;
    }
    const int bg = token.size() > 1 ? static_cast<uint8_t>(token[1]) : -1;
    const int fg = token.size() > 2 ? static_cast<uint8_t>(token[2]) : -1;
    if ((fg >= '0' && fg <= '9') || (fg >= 'A' && fg <= 'F')) prefix = 7;
    if (bg >= '0' && bg <= '7') prefix += 3;
    length += prefix;
  }
};

// Writes text of any length through DoorWrite, in pieces cut only between
// two tokens, each within a Str255 before and after translation.
void WriteLong(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    TranslatedLength out;
    while (end < text.size()) {
      const TextToken t = NextToken(text, end);
      TranslatedLength next = out;
      next.Add(text.substr(end, t.length), t.kind);
      if (end + t.length - start > Str255::kMaxLength || next.length > Str255::kMaxLength) break;
      out = next;
      end += t.length;
    }
    // A token that fits no piece (an escape sequence of more than 255
    // bytes cannot be, see kMaxEscapeLength) is cut where it must be.
    if (end == start) end = start + std::min(text.size() - start, Str255::kMaxLength);
    DoorWrite(Str255(text.substr(start, end - start)));
    start = end;
  }
}

// The box characters: corners top left, top right, bottom left, bottom
// right, then the horizontal and the vertical line.
struct BoxChars {
  uint8_t tl, tr, bl, br, h, v;
};
constexpr BoxChars kSingleBox{0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
constexpr BoxChars kDoubleBox{0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};
constexpr BoxChars kAsciiBox{'+', '+', '+', '+', '-', '|'};

// What ShowFilePaged counts as the lines of a screen: line ends, and lines
// that run past the caller's columns (a terminal wraps at the 81st
// character of 80, so a line of exactly 80 and its line end are one line);
// escape sequences and colour codes take no column.
class LineCounter {
 public:
  explicit LineCounter(int columns) : columns_(columns) {}

  // Feeds one byte of the file; true when it ends a line.
  bool Feed(uint8_t c) {
    if (code_left_ > 0) {
      --code_left_;
      return false;
    }
    if (in_escape_) {
      if (c == '[' && !bracket_) {
        bracket_ = true;
        return false;
      }
      if (!bracket_ || (c >= 0x40 && c <= 0x7E)) in_escape_ = false;
      return false;
    }
    switch (c) {
      case 0x1B:
        in_escape_ = true;
        bracket_ = false;
        return false;
      case '`':
        code_left_ = 2;
        return false;
      case '\n':
        column_ = 0;
        return true;
      case '\r':
        column_ = 0;
        return false;
      default:
        if (c < 0x20) return false;
        if (column_ == columns_) {
          column_ = 1;
          return true;
        }
        ++column_;
        return false;
    }
  }

 private:
  int columns_;
  int column_ = 0;
  int code_left_ = 0;
  bool in_escape_ = false;
  bool bracket_ = false;
};

// Lines of a screenful: the caller's rows but the prompt's and one more
// (the sysop's screen shows 24 rows above its status bar: 23 and the
// prompt for the usual 25).
int LinesPerScreen() { return DoorInfo.ScreenRows > 3 ? DoorInfo.ScreenRows - 2 : 1; }
const Str255 kMorePrompt = "More (Y/n)? ";

// Asks "More (Y/n)?" on a row of its own and erases it again; false when
// the caller said no or is gone. After a line that filled the row, the
// cursor waits at its end: the prompt goes to the next row, where the rest
// of the line then follows.
bool AskMore(bool after_full_row) {
  DoorWrite(Str255(after_full_row ? "\n\r" : "\r") + "`07" + kMorePrompt);
  const uint8_t key = DoorHotKey("YN\r ");
  if (AsciiCaller()) {
    DoorWrite("\r" + Str255(std::string(kMorePrompt.Length(), ' ')) + "\r");
  } else {
    DoorWrite("\r");
    DoorClearEol();
  }
  return key != 'N' && key != kNoKey;
}

}  // namespace

void DoorPrintf(const char* format, ...) {
  RequireCall("DoorPrintf");
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  char small[512];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    WriteLong(std::string_view(small, static_cast<size_t>(n)));
    return;
  }
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<size_t>(n));
  WriteLong(text);
}

void DoorRepeat(uint8_t c, int count) {
  RequireCall("DoorRepeat");
  while (count > 0) {
    const int n = std::min<int>(count, Str255::kMaxLength);
    DoorWrite(Str255(std::string(static_cast<size_t>(n), static_cast<char>(c))));
    count -= n;
  }
}

void DoorClearEol() {
  RequireCall("DoorClearEol");
  if (!AsciiCaller()) DoorWrite("\x1b[K");
}

void DoorBox(int16_t x, int16_t y, int16_t width, int16_t height, BoxLines lines) {
  RequireCall("DoorBox");
  if (width < 2 || height < 2) return;
  const bool ascii = AsciiCaller();
  const BoxChars& b = ascii ? kAsciiBox : lines == BoxLines::kDouble ? kDoubleBox : kSingleBox;
  const size_t inside = static_cast<size_t>(width - 2);
  auto row = [&](uint8_t left, uint8_t middle, uint8_t right) {
    Str255 text;
    text.Append(left);
    text.Append(std::string_view(std::string(inside, static_cast<char>(middle))));
    text.Append(right);
    return text;
  };
  // The characters go out as they stand: none is a backtick.
  const Str255 margin = std::string(x > 1 ? static_cast<size_t>(x - 1) : 0, ' ');
  for (int r = 0; r < height; ++r) {
    const Str255 text = r == 0            ? row(b.tl, b.h, b.tr)
                        : r == height - 1 ? row(b.bl, b.h, b.br)
                                          : row(b.v, ' ', b.v);
    if (ascii) {
      DoorWrite("\r" + margin);
      DoorWriteLn(text);
    } else {
      DoorGotoXY(x, static_cast<int16_t>(y + r));
      DoorWrite(text);
    }
  }
  if (!ascii) DoorGotoXY(1, static_cast<int16_t>(y + height));
}

bool ShowFilePaged(Str255 name) {
  RequireCall("ShowFilePaged");
  if (AsciiCaller()) name = AsciiFileName(name);
  BinaryFile file;
  if (FileTryOpenRead(file, name) != 0) {
    ShowFile(name);  // the not-found line, as ShowFile has it
    return true;
  }
  uint64_t left = ShownLength(file);
  LineCounter counter(DoorInfo.ScreenColumns > 0 ? DoorInfo.ScreenColumns : 80);
  const int per_screen = LinesPerScreen();
  int lines = 0;
  bool whole = true;
  uint8_t block[Str255::kMaxLength];
  while (left > 0) {
    const size_t n = FileReadBlock(file, block, static_cast<size_t>(std::min<uint64_t>(sizeof block, left)));
    if (n == 0) break;
    left -= n;
    size_t from = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!counter.Feed(block[i]) || ++lines < per_screen) continue;
      // A line that wraps ends with the character that starts the next
      // one, which is then shown after the prompt.
      const bool wrapped = block[i] != '\n';
      const size_t cut = wrapped ? i : i + 1;
      DoorWrite(Str255::FromBytes(block + from, cut - from));
      from = cut;
      lines = 0;
      if (!AskMore(wrapped)) {
        whole = false;
        break;
      }
    }
    if (!whole) break;
    if (from < n) DoorWrite(Str255::FromBytes(block + from, n - from));
    if (!CarrierPresent()) break;
  }
  AnsiReset();
  FileClose(file);
  return whole;
}

}  // namespace quenderby
