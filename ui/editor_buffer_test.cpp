#include "ui/editor_buffer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quenderby::ui {

namespace {

using Lines = std::vector<std::string>;

void TypeText(EditorBuffer& b, const std::string& text) {
  for (char c : text) {
    if (c == '\n') {
      b.Enter();
    } else {
      b.Type(static_cast<uint8_t>(c));
    }
  }
}

// Typing past the width wraps the last word, with the cursor, onto a new
// line; a word longer than the width is cut at it; a space at the width
// starts an empty line.
TEST(EditorBuffer, WordWrapAtTheWidth) {
  const struct {
    const char* typed;
    Lines lines;
    int row, col;
  } cases[] = {
      {"hello world", {"hello", "world"}, 1, 5},
      {"one two three", {"one two", "three"}, 1, 5},
      {"abcdefghijk", {"abcdefgh", "ijk"}, 1, 3},
      {"abcdefgh ", {"abcdefgh", ""}, 1, 0},
      {"a b c d e f g h i", {"a b c d", "e f g h", "i"}, 2, 1},
  };
  for (const auto& c : cases) {
    EditorBuffer b(8, 10, 1000);
    TypeText(b, c.typed);
    EXPECT_EQ(b.Lines(), c.lines) << c.typed;
    EXPECT_EQ(b.Row(), c.row) << c.typed;
    EXPECT_EQ(b.Col(), c.col) << c.typed;
  }
}

// Typing inside a full line pushes its last word down and keeps the cursor
// on its character.
TEST(EditorBuffer, InsertingInAFullLineWrapsItsEnd) {
  EditorBuffer b(8, 10, 1000);
  TypeText(b, "ab cdefg");
  b.Home();
  b.Type('X');
  EXPECT_EQ(b.Lines(), (Lines{"Xab", "cdefg"}));
  EXPECT_EQ(b.Row(), 0);
  EXPECT_EQ(b.Col(), 1);
}

// Overwrite replaces the character at the cursor and appends at a line's end.
TEST(EditorBuffer, OverwriteReplacesThenAppends) {
  EditorBuffer b(20, 10, 1000);
  TypeText(b, "abc");
  b.ToggleInsert();
  b.Home();
  TypeText(b, "XYZW");
  EXPECT_EQ(b.Lines(), (Lines{"XYZW"}));
  b.ToggleInsert();
  b.Home();
  b.Type('-');
  EXPECT_EQ(b.Lines(), (Lines{"-XYZW"}));
}

// Backspace and Delete join lines at their ends (and wrap what is too long);
// Ctrl-Y deletes the cursor's line; the last line is only emptied.
TEST(EditorBuffer, BackspaceAndDeleteJoinLinesAndDeleteLineRemovesOne) {
  EditorBuffer b(10, 10, 1000);
  TypeText(b, "first\nsecond\nthird");
  b.Up();
  b.Home();
  EXPECT_TRUE(b.Backspace());
  EXPECT_EQ(b.Lines(), (Lines{"firstsecon", "d", "third"}));
  EXPECT_EQ(b.Row(), 0);
  EXPECT_EQ(b.Col(), 5);
  b.Down();
  b.End();
  EXPECT_TRUE(b.Delete());
  EXPECT_EQ(b.Lines(), (Lines{"firstsecon", "dthird"}));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(b.Delete());
  EXPECT_EQ(b.Lines(), (Lines{"firstsecon", "d"}));
  EXPECT_FALSE(b.Delete());  // nothing after the last line's end
  b.Home();
  b.Up();
  b.DeleteLine();
  EXPECT_EQ(b.Lines(), (Lines{"d"}));
  b.DeleteLine();
  EXPECT_EQ(b.Lines(), (Lines{""}));
  EXPECT_FALSE(b.Backspace());
}

// Up and Down keep the column the cursor started from; Left and Right pass
// line ends; the pages stop at the first and last lines.
TEST(EditorBuffer, CursorMoves) {
  EditorBuffer b(20, 10, 1000);
  TypeText(b, "a long line\nab\nanother line");
  b.Up();
  EXPECT_EQ(b.Col(), 2);
  b.Up();
  EXPECT_EQ(b.Col(), 11);  // the line's end
  b.Down();
  b.Down();
  EXPECT_EQ(b.Col(), 12);
  b.Home();
  b.Left();
  EXPECT_EQ(b.Row(), 1);
  EXPECT_EQ(b.Col(), 2);
  b.Right();
  EXPECT_EQ(b.Row(), 2);
  EXPECT_EQ(b.Col(), 0);
  b.PageUp(10);
  EXPECT_EQ(b.Row(), 0);
  b.PageDown(10);
  EXPECT_EQ(b.Row(), 2);
}

// The limits refuse a change whole: a line past the most lines (by Enter or
// by wrap), a character past the most bytes; line ends count as bytes.
TEST(EditorBuffer, LimitsRefuseAChangeWhole) {
  EditorBuffer lines(8, 2, 1000);
  TypeText(lines, "one\ntwo");
  EXPECT_FALSE(lines.Enter());
  TypeText(lines, " three");
  EXPECT_EQ(lines.Lines(), (Lines{"one", "two thre"}));
  EXPECT_FALSE(lines.Type('e'));
  EXPECT_EQ(lines.Lines(), (Lines{"one", "two thre"}));
  EXPECT_EQ(lines.Col(), 8);

  EditorBuffer bytes(20, 10, 7);
  TypeText(bytes, "abc\ndefg");
  EXPECT_EQ(bytes.Bytes(), 7u);
  EXPECT_EQ(bytes.Lines(), (Lines{"abc", "def"}));
  EXPECT_FALSE(bytes.Enter());
  EXPECT_TRUE(bytes.Backspace());
  EXPECT_TRUE(bytes.Type('!'));
  EXPECT_EQ(bytes.Lines(), (Lines{"abc", "de!"}));
}

// A join that would wrap into more lines than the limit is refused and the
// cursor stays.
TEST(EditorBuffer, AJoinPastTheLimitIsRefusedAndTheCursorStays) {
  EditorBuffer b(7, 2, 1000);
  TypeText(b, "aa bbbb\ncccccc");
  b.Home();
  EXPECT_FALSE(b.Backspace());
  EXPECT_EQ(b.Lines(), (Lines{"aa bbbb", "cccccc"}));
  EXPECT_EQ(b.Row(), 1);
  EXPECT_EQ(b.Col(), 0);
}

// The text to start from is wrapped and cleaned; Text drops empty lines at
// the end.
TEST(EditorBuffer, StartTextIsWrappedCleanedAndCut) {
  EditorBuffer b(8, 3, 1000);
  b.SetText({"hello there world", "x\x1b[2Jy", "", "dropped"});
  EXPECT_EQ(b.Lines(), (Lines{"hello", "there", "world"}));
  EditorBuffer c(10, 5, 1000);
  c.SetText({"a", "x\x1b[2Jy", "", ""});
  EXPECT_EQ(c.Lines(), (Lines{"a", "x[2Jy", "", ""}));
  EXPECT_EQ(c.Text(), (Lines{"a", "x[2Jy"}));
  EXPECT_EQ(c.Row(), 3);
}

// Keys from outside in any order never break the buffer: after each of a
// long run of random keys, every line fits the width, the text its limits,
// and the cursor lies within its line.
TEST(EditorBuffer, RandomKeysKeepEveryLimitAndTheCursorInTheText) {
  std::mt19937 random(33);
  for (int run = 0; run < 20; ++run) {
    const int width = 2 + static_cast<int>(random() % 20);
    const int max_lines = 1 + static_cast<int>(random() % 6);
    const size_t max_bytes = random() % 80;
    EditorBuffer b(width, max_lines, max_bytes);
    for (int step = 0; step < 2000; ++step) {
      switch (random() % 14) {
        case 0: b.Enter(); break;
        case 1: b.Backspace(); break;
        case 2: b.Delete(); break;
        case 3: b.DeleteLine(); break;
        case 4: b.Left(); break;
        case 5: b.Right(); break;
        case 6: b.Up(); break;
        case 7: b.Down(); break;
        case 8: b.Home(); break;
        case 9: b.End(); break;
        case 10: b.PageUp(3); break;
        case 11: b.PageDown(3); break;
        case 12: b.ToggleInsert(); break;
        default: b.Type(random() % 4 == 0 ? ' ' : static_cast<uint8_t>('a' + random() % 26)); break;
      }
      ASSERT_FALSE(b.Lines().empty());
      ASSERT_LE(static_cast<int>(b.Lines().size()), max_lines);
      ASSERT_LE(b.Bytes(), max_bytes);
      for (const std::string& line : b.Lines()) ASSERT_LE(static_cast<int>(line.size()), width);
      ASSERT_GE(b.Row(), 0);
      ASSERT_LT(b.Row(), static_cast<int>(b.Lines().size()));
      ASSERT_GE(b.Col(), 0);
      ASSERT_LE(b.Col(), static_cast<int>(b.Lines()[static_cast<size_t>(b.Row())].size()));
    }
  }
}

}  // namespace

}  // namespace quenderby::ui
