/*
 * Holds Screen to its output rules, first by worked examples and then by long random runs against
 * a slow model that copies cell by cell. Bytes go in through Write or WriteChar and come back out
 * through At, the cursor, the beep count, the dirty flags and the version. Tests that look at
 * dirty flags call ClearDirty first, since a new Screen starts with every row marked.
 * Window-relative and screen coordinates are both used, so each expectation depends on the window
 * set just before it.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>

namespace quenderby {

namespace {

// Both ends are included and are screen columns, whatever the window. A column off the screen
// reads as a space, because At answers with a blank cell there.
std::string RowText(const Screen& s, int row, int from = 1, int to = kScreenCols) {
  std::string text;
  for (int c = from; c <= to; ++c) text += static_cast<char>(s.At(c, row).ch);
  return text;
}

// A view made from a plain literal stops at the first NUL, so bytes that contain one must come as
// a std::string with its length.
void Put(Screen& s, std::string_view bytes) { s.Write(bytes.data(), bytes.size()); }

// Each case writes its bytes into a fresh 80 by 25 screen (optionally inside
// a window), through Write and, separately, byte by byte through WriteChar;
// both must agree with the expected cursor and rows.
struct WriteCase {
  const char* name;
  std::string bytes;
  int win[4];  // left, top, right, bottom; {0} for the whole screen
  int x, y;    // expected window-relative cursor
  int row;     // a screen row to check
  std::string row_text;  // its first row_text.size() columns from the window's left
};

// SetWindow homes the cursor, so every windowed case starts at the window's top left. In
// WrapInsideWindow, columns 10 to 14 hold five bytes: abcde fills screen row 5, fg lands on row 6,
// and the cursor ends at 3,2. The length 9 in the glyph case keeps the inner NUL and also takes in
// the literal's closing one, hence column 10.
const WriteCase kWriteCases[] = {
    {"PlainText", "abc", {0}, 4, 1, 1, "abc"},
    {"BelCountsAndDrawsNothing", "a\ab", {0}, 3, 1, 1, "ab "},
    {"BsMovesLeftErasingNothing", "abc\b\b", {0}, 2, 1, 1, "abc"},
    {"BsStopsAtWindowLeft", "\b\bx", {10, 5, 20, 8}, 2, 1, 5, "x"},
    {"LfKeepsColumn", "ab\ncd", {0}, 5, 2, 2, "  cd"},
    {"CrToWindowLeft", "abc\rX", {10, 5, 20, 8}, 2, 1, 5, "Xbc"},
    {"EscAndOtherControlsAreGlyphs", std::string("\x1b[1m\t\0\x0c\x7f", 9), {0}, 10, 1, 1,
     std::string("\x1b[1m\t\0\x0c\x7f", 9)},
    {"WrapAtRightEdge", std::string(80, 'a') + "b", {0}, 2, 2, 2, "b"},
    {"WrapInsideWindow", "abcdefg", {10, 5, 14, 8}, 3, 2, 6, "fg"},
    {"WrapOnLastColumnMovesAtOnce", std::string(5, 'z'), {10, 5, 14, 8}, 1, 2, 5, "zzzzz"},
};

class ScreenWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ScreenWriteTest, WriteAndWriteCharAgree) {
  const WriteCase& c = GetParam();
  for (bool bytewise : {false, true}) {
    Screen s;
    if (c.win[0] != 0) s.SetWindow(c.win[0], c.win[1], c.win[2], c.win[3]);
    if (bytewise) {
      for (char ch : c.bytes) s.WriteChar(static_cast<uint8_t>(ch));
    } else {
      Put(s, c.bytes);
    }
    SCOPED_TRACE(bytewise ? "WriteChar" : "Write");
    EXPECT_EQ(s.WhereX(), c.x);
    EXPECT_EQ(s.WhereY(), c.y);
    // RowText wants screen columns: with the window at column 10, "Xbc" is read from columns 10 to
    // 12.
    const int left = c.win[0] != 0 ? c.win[0] : 1;
    EXPECT_EQ(RowText(s, c.row, left, left + static_cast<int>(c.row_text.size()) - 1), c.row_text);
  }
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, ScreenWriteTest, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenTest, BelIsCounted) {
  Screen s;
  Put(s, "\a\a");
  s.WriteChar(7);
  EXPECT_EQ(s.Beeps(), 3u);
}

TEST(ScreenTest, LfOnLastRowScrollsWindowOnlyWithBlankInCurrentAttr) {
  Screen s;
  Put(s, "outside");  // row 1, outside the window below
  s.SetWindow(5, 2, 10, 4);
  // Six columns by three rows take exactly 18 bytes. The last byte wraps at once and scrolls,
  // leaving the 2s and 3s on rows 2 and 3 and row 4 blank in 07h.
  Put(s, "111111222222333333");  // fills the window; the wrap after row 4 scrolls
  EXPECT_EQ(s.WhereX(), 1);
  EXPECT_EQ(s.WhereY(), 3);
  s.SetTextAttr(0x1E);
  // The x goes on row 4, then the line feed moves the 3s to row 2 and the x to row 3. Only the row
  // blanked by this second scroll takes 1Eh.
  Put(s, "x\n");  // LF on the last row: scroll once more
  EXPECT_EQ(RowText(s, 1, 1, 7), "outside");
  EXPECT_EQ(RowText(s, 2, 5, 10), "333333");
  EXPECT_EQ(RowText(s, 3, 5, 10), "x     ");
  EXPECT_EQ(RowText(s, 4, 5, 10), "      ");
  EXPECT_EQ(s.At(5, 4).attr, 0x1E);
  EXPECT_EQ(s.At(4, 4).ch, ' ');  // columns beside the window untouched
  EXPECT_EQ(s.At(4, 4).attr, 0x07);
  EXPECT_EQ(s.WhereX(), 2);  // LF keeps the column
  EXPECT_EQ(s.WhereY(), 3);
}

// With one row there is nothing to move up: the row table keeps its order and the same row is
// blanked, so the 80 bytes are gone as soon as the last is written.
TEST(ScreenTest, WrapAtBottomRightOfOneRowWindowScrollsIt) {
  Screen s;
  s.SetWindow(1, 25, 80, 25);
  Put(s, std::string(80, 's'));
  EXPECT_EQ(RowText(s, 25), std::string(80, ' '));
  EXPECT_EQ(s.WhereX(), 1);
  EXPECT_EQ(s.WhereY(), 1);
}

TEST(ScreenTest, GotoXYIsWindowRelativeAndIgnoresOutside) {
  Screen s;
  s.SetWindow(1, 1, 80, 24);
  s.GotoXY(5, 24);
  EXPECT_EQ(s.WhereX(), 5);
  EXPECT_EQ(s.WhereY(), 24);
  // Row 25 is on the screen but below this 24-row window, so it is refused like the others.
  for (auto [x, y] : {std::pair{0, 1}, {81, 1}, {1, 25}, {1, 0}, {-3, -3}}) {
    s.GotoXY(x, y);
    EXPECT_EQ(s.WhereX(), 5);
    EXPECT_EQ(s.WhereY(), 24);
  }
  s.SetWindow(11, 21, 20, 22);
  EXPECT_EQ(s.WhereX(), 1);  // set window: cursor to its top left
  EXPECT_EQ(s.WhereY(), 1);
  // 11 + 10 - 1 gives screen column 20 and 21 + 2 - 1 gives row 22, the window's last cell. Column
  // 11 is then one past its width of ten.
  s.GotoXY(10, 2);
  EXPECT_EQ(s.CursorScreenCol(), 20);
  EXPECT_EQ(s.CursorScreenRow(), 22);
  s.GotoXY(11, 2);
  EXPECT_EQ(s.CursorScreenCol(), 20);
}

TEST(ScreenTest, InvalidWindowIsIgnored) {
  Screen s;
  s.SetWindow(1, 1, 80, 24);
  // Each rectangle breaks one condition: left below 1, right past 80, left past right, top past
  // bottom, bottom past 25.
  for (auto w : {std::array{0, 1, 80, 24}, {1, 1, 81, 24}, {10, 1, 9, 24}, {1, 5, 80, 4},
                 {1, 1, 80, 26}}) {
    s.SetWindow(w[0], w[1], w[2], w[3]);
    EXPECT_EQ(s.WindowRight(), 80);
    EXPECT_EQ(s.WindowBottom(), 24);
  }
}

TEST(ScreenTest, ClearScreenAndClearToEolFillWindowInCurrentAttr) {
  Screen s;
  Put(s, std::string(80 * 3, '#'));
  s.SetWindow(3, 1, 6, 2);
  s.SetTextAttr(0x4F);
  // Window position 2,2 is screen column 4 of row 2, so clearing to the window's edge blanks
  // columns 4 to 6 and leaves 7 onwards.
  s.GotoXY(2, 2);
  s.ClearToEol();
  EXPECT_EQ(RowText(s, 2, 1, 8), "###   ##");
  EXPECT_EQ(s.At(4, 2).attr, 0x4F);
  EXPECT_EQ(s.WhereX(), 2);  // cursor stays
  s.ClearScreen();
  EXPECT_EQ(RowText(s, 1, 1, 8), "##    ##");
  EXPECT_EQ(RowText(s, 2, 1, 8), "##    ##");
  EXPECT_EQ(RowText(s, 3, 1, 8), "########");
  EXPECT_EQ(s.At(3, 1).attr, 0x4F);
  EXPECT_EQ(s.At(2, 1).attr, 0x07);
  EXPECT_EQ(s.WhereX(), 1);
  EXPECT_EQ(s.WhereY(), 1);
}

TEST(ScreenTest, TextColourClearsBlinkKeepsBackground) {
  Screen s;
  s.SetTextAttr(0xF4);  // blink, background 7, foreground 4
  // F4h keeps only its background bits, 70h, and gains foreground 0Eh.
  s.TextColour(14);
  EXPECT_EQ(s.TextAttr(), 0x7E);
  s.SetTextAttr(0xC1);
  // C1h without its background bits is 81h; background 2 adds 20h.
  s.TextBackground(2);  // foreground and blink kept
  EXPECT_EQ(s.TextAttr(), 0xA1);
  Put(s, "a");
  EXPECT_EQ(s.At(1, 1).attr, 0xA1);
}

TEST(ScreenTest, DirtyRowsAndVersionFollowChanges) {
  Screen s;
  s.ClearDirty();
  const uint64_t v = s.Version();
  // A cursor move raises the version but marks no row, so the write that follows accounts for row
  // 7 alone.
  s.GotoXY(1, 7);
  EXPECT_GT(s.Version(), v);
  Put(s, "x");
  for (int r = 1; r <= kScreenRows; ++r) EXPECT_EQ(s.RowDirty(r), r == 7) << r;
  s.ClearDirty();
  s.GotoXY(1, 25);
  Put(s, "\n");  // scrolls the whole screen
  for (int r = 1; r <= kScreenRows; ++r) EXPECT_TRUE(s.RowDirty(r)) << r;
  EXPECT_EQ(s.At(1, 6).ch, 'x');
}

// A plain model of the output rules, cell by cell, to hold Screen against.
struct ReferenceScreen {
  // Row 0 and column 0 are unused, so screen coordinates index the array directly.
  Cell cells[kScreenRows + 1][kScreenCols + 1];  // [row][col], 1-based
  int left = 1, top = 1, right = kScreenCols, bottom = kScreenRows;
  int col = 1, row = 1;  // screen coordinates
  uint8_t attr = 0x07;
  uint32_t beeps = 0;

  void SetWindow(int l, int t, int r, int b) {
    if (l < 1 || t < 1 || r > kScreenCols || b > kScreenRows || l > r || t > b) return;
    left = l, top = t, right = r, bottom = b;
    col = l, row = t;
  }
  void GotoXY(int x, int y) {
    if (x < 1 || y < 1 || x > right - left + 1 || y > bottom - top + 1) return;
    col = left + x - 1, row = top + y - 1;
  }
  void LineFeed() {
    if (row < bottom) {
      ++row;
      return;
    }
    // Going from the top down, each row is read before it is overwritten.
    for (int r = top; r < bottom; ++r) {
      for (int c = left; c <= right; ++c) cells[r][c] = cells[r + 1][c];
    }
    for (int c = left; c <= right; ++c) cells[bottom][c] = Cell{' ', attr};
  }
  void Put(uint8_t b) {
    switch (b) {
      case 0x07: ++beeps; return;
      case 0x08: if (col > left) --col; return;
      case 0x0A: LineFeed(); return;
      case 0x0D: col = left; return;
    }
    cells[row][col] = Cell{b, attr};
    // The wrap comes with the byte that fills the last column, not with the next one, so col never
    // rests past right.
    if (++col > right) {
      col = left;
      LineFeed();
    }
  }
  void ClearToEol() {
    for (int c = col; c <= right; ++c) cells[row][c] = Cell{' ', attr};
  }
  void ClearScreen() {
    for (int r = top; r <= bottom; ++r) {
      for (int c = left; c <= right; ++c) cells[r][c] = Cell{' ', attr};
    }
    col = left, row = top;
  }
};

// Random windows, cursor moves, clears, attributes and bytes (control bytes
// and the glyphs next to them favoured), written through Write in runs of
// random length and through WriteChar, against the plain model: every cell,
// the cursor, the beeps, and a dirty flag on every row that changed (all the
// window's rows after a scroll).
TEST(ScreenTest, AgreesWithPlainModelOnRandomOutput) {
  for (bool bytewise : {false, true}) {
    SCOPED_TRACE(bytewise ? "WriteChar" : "Write");
    // Fixed seeds make a failing step come back on every run; the two passes get different
    // sequences.
    std::mt19937 rng(bytewise ? 2024 : 1989);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Screen s;
    ReferenceScreen ref;
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenCols; ++c) ref.cells[r][c] = Cell{};
    }
    std::array<Cell, kScreenRows * kScreenCols> before{};
    for (int step = 0; step < 4000; ++step) {
      for (int r = 1; r <= kScreenRows; ++r) {
        for (int c = 1; c <= kScreenCols; ++c) before[(r - 1) * kScreenCols + c - 1] = s.At(c, r);
      }
      const int old_col = s.CursorScreenCol(), old_row = s.CursorScreenRow();
      const uint64_t version = s.Version();
      // Cleared before the operation, so a flag seen afterwards was set by this step.
      s.ClearDirty();
      const int op = pick(0, 99);
      // The ranges reach one past the screen on each side, and right or bottom may fall one short
      // of left or top, so both models also have to refuse the same rectangles.
      if (op < 4) {
        // Whole-width windows more often: they scroll by the row table.
        const int l = pick(0, 1) != 0 ? 1 : pick(0, 81), r = pick(0, 1) != 0 ? kScreenCols : pick(l - 1, 81);
        const int t = pick(0, 26), b = pick(t - 1, 26);
        s.SetWindow(l, t, r, b);
        ref.SetWindow(l, t, r, b);
      } else if (op < 10) {
        const int x = pick(-1, ref.right - ref.left + 3), y = pick(-1, ref.bottom - ref.top + 3);
        s.GotoXY(x, y);
        ref.GotoXY(x, y);
      } else if (op < 12) {
        s.ClearToEol();
        ref.ClearToEol();
      } else if (op < 13) {
        s.ClearScreen();
        ref.ClearScreen();
      } else if (op < 18) {
        const uint8_t a = static_cast<uint8_t>(pick(0, 255));
        s.SetTextAttr(a);
        ref.attr = a;
      } else {
        // About one step in eight may write up to 400 bytes, enough to cross several rows even in
        // a full-width window.
        std::string bytes(static_cast<size_t>(pick(1, op < 30 ? 400 : 40)), '\0');
        for (char& b : bytes) {
          // One in ten is 00h to 0Fh, which takes in 0Eh and 0Fh, the first bytes the inline paths
          // accept. Two in ten are one of the four control bytes, one in ten is 80h or above, and
          // the rest are printable.
          const int kind = pick(0, 9);
          b = static_cast<char>(kind == 0   ? pick(0, 0x0F)
                                : kind == 1 ? pick(0x80, 0xFF)
                                : kind < 4  ? "\a\b\n\r"[pick(0, 3)]
                                            : pick(0x20, 0x7E));
        }
        for (char b : bytes) ref.Put(static_cast<uint8_t>(b));
        if (bytewise) {
          for (char b : bytes) s.WriteChar(static_cast<uint8_t>(b));
        } else {
          // Pieces of 1 to 120 bytes fall on both sides of Write's eight-byte limit, so the inline
          // path and WriteLong take turns on one cursor.
          for (size_t i = 0; i < bytes.size();) {
            const size_t n = std::min<size_t>(bytes.size() - i, static_cast<size_t>(pick(1, 120)));
            s.Write(bytes.data() + i, n);
            i += n;
          }
        }
      }
      // A mismatch ends the test here, since later steps would only build on the differing state.
      ASSERT_EQ(s.CursorScreenCol(), ref.col) << "step " << step;
      ASSERT_EQ(s.CursorScreenRow(), ref.row) << "step " << step;
      ASSERT_EQ(s.Beeps(), ref.beeps);
      ASSERT_EQ(s.WindowLeft(), ref.left);
      ASSERT_EQ(s.WindowTop(), ref.top);
      ASSERT_EQ(s.WindowRight(), ref.right);
      ASSERT_EQ(s.WindowBottom(), ref.bottom);
      bool changed = false;
      for (int r = 1; r <= kScreenRows; ++r) {
        bool row_changed = false;
        for (int c = 1; c <= kScreenCols; ++c) {
          const Cell got = s.At(c, r);
          ASSERT_EQ(got.ch, ref.cells[r][c].ch) << "step " << step << " at " << c << "," << r;
          ASSERT_EQ(got.attr, ref.cells[r][c].attr) << "step " << step << " at " << c << "," << r;
          const Cell was = before[(r - 1) * kScreenCols + c - 1];
          if (got.ch != was.ch || got.attr != was.attr) row_changed = true;
          // Compares addresses, not contents: Row and At must reach the same stored cell, even
          // after the row table has turned.
          ASSERT_EQ(&s.Row(r)[c - 1], &s.At(c, r));
        }
        // Checked one way only: a row may be marked although its cells look the same, as when a
        // byte is written over itself.
        if (row_changed) {
          ASSERT_TRUE(s.RowDirty(r)) << "step " << step << " row " << r;
        }
        changed = changed || row_changed;
      }
      if (changed || old_col != ref.col || old_row != ref.row) {
        ASSERT_GT(s.Version(), version) << "step " << step;
      }
    }
  }
}

TEST(ScreenTest, ScrollMarksEveryWindowRowDirtyAndKeepsOtherRows) {
  // The first window is full width and scrolls by turning the row table; the second is 58 columns
  // wide and copies cells.
  for (auto w : {std::array{1, 4, 80, 9}, {3, 4, 60, 9}}) {
    Screen s;
    Put(s, std::string(80 * 12, 'o'));
    s.SetWindow(w[0], w[1], w[2], w[3]);
    // Six lines fill rows 4 to 9 and the last line feed scrolls, leaving 2 to 6 on rows 4 to 8 and
    // the cursor on the blank row 9. The x below scrolls once more, so 3 comes to the top.
    for (int i = 0; i < 6; ++i) Put(s, std::string(1, static_cast<char>('1' + i)) + "\r\n");
    s.ClearDirty();
    s.SetTextAttr(0x2A);
    Put(s, "x\n");  // on the window's last row: one scroll
    for (int r = 1; r <= kScreenRows; ++r) EXPECT_EQ(s.RowDirty(r), r >= w[1] && r <= w[3]) << r;
    EXPECT_EQ(RowText(s, w[1], w[0], w[0]), "3");
    EXPECT_EQ(RowText(s, w[3] - 1, w[0], w[0] + 1), "x ");
    EXPECT_EQ(s.At(w[0], w[3]).attr, 0x2A);
    EXPECT_EQ(RowText(s, w[1] - 1), std::string(80, 'o'));
    EXPECT_EQ(RowText(s, w[3] + 1), std::string(80, 'o'));
    EXPECT_EQ(RowText(s, 13), std::string(80, ' '));
  }
}

}  // namespace

}  // namespace quenderby
