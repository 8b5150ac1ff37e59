#include "console/screen.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace {

std::string RowText(const Screen& s, int row, int from = 1, int to = kScreenCols) {
  std::string text;
  for (int c = from; c <= to; ++c) text += static_cast<char>(s.At(c, row).ch);
  return text;
}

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
    const int left = c.win[0] != 0 ? c.win[0] : 1;
    EXPECT_EQ(RowText(s, c.row, left, left + static_cast<int>(c.row_text.size()) - 1), c.row_text);
  }
}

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
  Put(s, "111111222222333333");  // fills the window; the wrap after row 4 scrolls
  EXPECT_EQ(s.WhereX(), 1);
  EXPECT_EQ(s.WhereY(), 3);
  s.SetTextAttr(0x1E);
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
  for (auto [x, y] : {std::pair{0, 1}, {81, 1}, {1, 25}, {1, 0}, {-3, -3}}) {
    s.GotoXY(x, y);
    EXPECT_EQ(s.WhereX(), 5);
    EXPECT_EQ(s.WhereY(), 24);
  }
  s.SetWindow(11, 21, 20, 22);
  EXPECT_EQ(s.WhereX(), 1);  // set window: cursor to its top left
  EXPECT_EQ(s.WhereY(), 1);
  s.GotoXY(10, 2);
  EXPECT_EQ(s.CursorScreenCol(), 20);
  EXPECT_EQ(s.CursorScreenRow(), 22);
  s.GotoXY(11, 2);
  EXPECT_EQ(s.CursorScreenCol(), 20);
}

TEST(ScreenTest, InvalidWindowIsIgnored) {
  Screen s;
  s.SetWindow(1, 1, 80, 24);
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
  s.TextColour(14);
  EXPECT_EQ(s.TextAttr(), 0x7E);
  s.SetTextAttr(0xC1);
  s.TextBackground(2);  // foreground and blink kept
  EXPECT_EQ(s.TextAttr(), 0xA1);
  Put(s, "a");
  EXPECT_EQ(s.At(1, 1).attr, 0xA1);
}

TEST(ScreenTest, DirtyRowsAndVersionFollowChanges) {
  Screen s;
  s.ClearDirty();
  const uint64_t v = s.Version();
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

}  // namespace
