// Runs arbitrary bytes through the colour-code translation and the local
// ANSI interpreter into the screen model, and checks what must hold for any
// input:
//   - the translation gives at most 255 characters, the same as deleting and
//     inserting code by code from the start of the text;
//   - after every byte the cursor lies inside the window, and no cell outside
//     the window has changed (the status row while the window is rows 1-24);
//   - a text fed whole through AnsiLocalWrite leaves the same screen and
//     state as the same text fed byte by byte, and the same as the reference
//     interpreter (ansi_reference.h) leaves from the same screen and state.
// The first byte chooses the set-up: bit 0 the status bar window (rows 1-24
// with row 25 drawn), else bit 2 a window inside the screen; bit 1 the
// interpreter at its program-start values or just reset. The second byte
// chooses the length of the texts (1 to 255) the rest is cut into.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/screen.h"
#include "door/colour_codes.h"
#include "door/local_ansi.h"
#include "fuzz/ansi_reference.h"

using namespace quenderby;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The translation done literally: first backtick from the start, delete it
// and two characters, insert the carried prefix, cut to 255, again.
Str255 TranslateByDeleteAndInsert(Str255 text) {
  static const char* const kFg[16] = {"\x1b[0;30;", "\x1b[0;34;", "\x1b[0;32;", "\x1b[0;36;",
                                      "\x1b[0;31;", "\x1b[0;35;", "\x1b[0;33;", "\x1b[0;37;",
                                      "\x1b[1;30;", "\x1b[1;34;", "\x1b[1;32;", "\x1b[1;36;",
                                      "\x1b[1;31;", "\x1b[1;35;", "\x1b[1;33;", "\x1b[1;37;"};
  static const char* const kBg[8] = {"40m", "44m", "42m", "46m", "41m", "45m", "43m", "47m"};
  constexpr std::string_view fg_chars = "0123456789ABCDEF";
  constexpr std::string_view bg_chars = "01234567";
  Str255 prefix;
  for (size_t p = text.Find('`'); p != Str255::npos; p = text.Find('`')) {
    if (p + 2 < text.Length()) {
      size_t row = fg_chars.find(static_cast<char>(text[p + 2]));
      if (row != std::string_view::npos) prefix = Str255(std::string_view(kFg[row]));
    }
    if (p + 1 < text.Length()) {
      size_t row = bg_chars.find(static_cast<char>(text[p + 1]));
      if (row != std::string_view::npos) prefix.Append(std::string_view(kBg[row]));
    }
    text.Delete(p, 3);
    text.Insert(p, prefix.View());
  }
  return text;
}

bool SameCells(const Screen& a, const Screen& b) {
  for (int row = 1; row <= kScreenRows; ++row) {
    if (std::memcmp(&a.At(1, row), &b.At(1, row), kScreenCols * sizeof(Cell)) != 0) return false;
  }
  return true;
}

// The cells outside the window, as runs within rows (cells of a row are
// contiguous), found once per input.
struct Run {
  int row, col, count;
};
std::vector<Run> OutsideRuns(const Screen& s) {
  std::vector<Run> runs;
  for (int row = 1; row <= kScreenRows; ++row) {
    if (row < s.WindowTop() || row > s.WindowBottom()) {
      runs.push_back({row, 1, kScreenCols});
      continue;
    }
    if (s.WindowLeft() > 1) runs.push_back({row, 1, s.WindowLeft() - 1});
    if (s.WindowRight() < kScreenCols) runs.push_back({row, s.WindowRight() + 1, kScreenCols - s.WindowRight()});
  }
  return runs;
}

bool SameState(const AnsiStateRecord& a, const AnsiStateRecord& b) {
  return a.EscSeen == b.EscSeen && a.BracketSeen == b.BracketSeen && a.SeqLen == b.SeqLen &&
         a.SeqText == b.SeqText && a.CurFg == b.CurFg && a.CurBg == b.CurBg && a.Bold == b.Bold &&
         a.Blink == b.Blink && a.SavedCol == b.SavedCol && a.SavedRow == b.SavedRow;
}

void CheckInvariants(const Screen& before, const std::vector<Run>& outside) {
  const Screen& s = console::TheScreen();
  const int width = s.WindowRight() - s.WindowLeft() + 1;
  const int height = s.WindowBottom() - s.WindowTop() + 1;
  Check(s.WhereX() >= 1 && s.WhereX() <= width);
  Check(s.WhereY() >= 1 && s.WhereY() <= height);
  for (const Run& run : outside) {
    Check(std::memcmp(&s.At(run.col, run.row), &before.At(run.col, run.row), run.count * sizeof(Cell)) == 0);
  }
  Check(AnsiState.SeqLen <= 255 && AnsiState.SeqLen == AnsiState.SeqText.Length());
  Check(AnsiState.CurFg <= 7 && AnsiState.CurBg <= 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t setup = data[0];
  const size_t chunk = data[1] == 0 ? 255 : data[1];
  data += 2;
  size -= 2;

  Screen& screen = console::TheScreen();
  screen.Reset();
  if (setup & 1) {
    screen.SetWindow(1, 25, 80, 25);
    screen.Write("STATUS ROW", 10);
    screen.SetTextAttr(0x1F);
    screen.ClearToEol();
    screen.SetTextAttr(0x07);
    screen.SetWindow(1, 1, 80, 24);
  } else if (setup & 4) {
    for (int i = 0; i < kScreenRows * kScreenCols; ++i) screen.WriteChar(static_cast<uint8_t>('a' + i % 26));
    screen.SetWindow(11, 3, 70, 20);
  }
  AnsiState = AnsiStateRecord{};
  if (setup & 2) AnsiReset();
  const Screen at_start = screen;
  const std::vector<Run> outside = OutsideRuns(screen);

  for (size_t pos = 0; pos < size; pos += chunk) {
    const size_t n = size - pos < chunk ? size - pos : chunk;
    Str255 text = Str255::FromBytes(data + pos, n);
    const Str255 expected = TranslateByDeleteAndInsert(text);
    TranslateColourCodes(text);
    Check(text.Length() <= Str255::kMaxLength);
    Check(text == expected);

    // Whole text first, then the same from the same start byte by byte.
    const Screen screen_before = screen;
    const AnsiStateRecord state_before = AnsiState;
    AnsiLocalWrite(text);
    const Screen screen_whole = screen;
    const AnsiStateRecord state_whole = AnsiState;
    screen = screen_before;
    AnsiState = state_before;
    for (size_t i = 0; i < text.Length(); ++i) {
      AnsiLocalChar(text[i]);
      CheckInvariants(at_start, outside);
    }
    Check(SameCells(screen, screen_whole));
    Check(screen.WhereX() == screen_whole.WhereX() && screen.WhereY() == screen_whole.WhereY());
    Check(screen.TextAttr() == screen_whole.TextAttr());
    Check(SameState(AnsiState, state_whole));

    // The reference from the same start.
    screen = screen_before;
    reference_ansi::ReferenceState = state_before;
    reference_ansi::ReferenceAnsiWrite(text);
    Check(SameCells(screen, screen_whole));
    Check(screen.WhereX() == screen_whole.WhereX() && screen.WhereY() == screen_whole.WhereY());
    Check(screen.TextAttr() == screen_whole.TextAttr() && screen.Beeps() == screen_whole.Beeps());
    Check(SameState(reference_ansi::ReferenceState, state_whole));
    screen = screen_whole;
    AnsiState = state_whole;
  }
  return 0;
}
