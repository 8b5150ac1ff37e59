#include "door/local_ansi.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "console/console.h"
#include "console/screen.h"
#include "fuzz/ansi_reference.h"
#include "tests/fakes/fake_console.h"

namespace quenderby {

namespace {

const std::string E = "\x1b";  // ESC

// Feeds bytes as the door does: in texts of at most 255 characters.
void Feed(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); i += Str255::kMaxLength)
    AnsiLocalWrite(Str255(std::string_view(bytes).substr(i, Str255::kMaxLength)));
}

// The characters of a screen row (1-based screen coordinates).
std::string RowText(int row) {
  std::string text;
  for (int col = 1; col <= kScreenCols; ++col) text += static_cast<char>(console::TheScreen().At(col, row).ch);
  return text;
}

class LocalAnsiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeConsole::Install();
    AnsiState = AnsiStateRecord{};  // as at program start
  }
};

struct Case {
  const char* name;
  std::string input;
  int col;            // expected cursor, window-relative
  int row;
  int attr = -1;      // expected text attribute, -1: not checked
  const char* row1 = nullptr;  // expected start of screen row 1, nullptr: not checked
};

// Each case starts on a blank screen, window the whole screen, cursor 1,1,
// attribute 07h, the interpreter just reset.
TEST_F(LocalAnsiTest, Table) {
  const std::string at_10_20 = E + "[10;20H";
  const Case cases[] = {
      // Cursor position: row first, both needed.
      {"row and column", at_10_20, 20, 10},
      {"f and F as H", E + "[3;4f" + E + "[5;6F", 6, 5},
      {"no parameters: top left", at_10_20 + E + "[H", 1, 1},
      {"a single number is the column, row missing: no move", at_10_20 + E + "[5H", 20, 10},
      {"empty row: no move", at_10_20 + E + "[;5H", 20, 10},
      {"empty column: no move", at_10_20 + E + "[5;H", 20, 10},
      {"row outside the screen: no move", at_10_20 + E + "[26;1H", 20, 10},
      {"row 255 means not given", at_10_20 + E + "[255;1H", 20, 10},
      {"row cut to its low 8 bits", E + "[266;7H", 7, 10},
      {"second semicolon: column reads as 0, no move", at_10_20 + E + "[1;2;3H", 20, 10},
      // Relative moves: no clamping, low 8 bits.
      {"up one", at_10_20 + E + "[A", 20, 9},
      {"up three", at_10_20 + E + "[3A", 20, 7},
      {"down one", at_10_20 + E + "[B", 20, 11},
      {"right one", at_10_20 + E + "[C", 21, 10},
      {"left two", at_10_20 + E + "[2D", 18, 10},
      {"zero moves nothing", at_10_20 + E + "[0A", 20, 10},
      {"not a number moves nothing", at_10_20 + E + "[xB", 20, 10},
      {"up past the top: stays", at_10_20 + E + "[10A", 20, 10},
      {"left to column 1", at_10_20 + E + "[19D", 1, 10},
      {"left past the edge: stays", at_10_20 + E + "[20D", 20, 10},
      {"right to the last column", E + "[10;78H" + E + "[2C", 80, 10},
      {"right past the edge: stays at 78", E + "[10;78H" + E + "[5C", 78, 10},
      {"down by 258 wraps to 2 rows in 8 bits", at_10_20 + E + "[258B", 20, 12},
      {"negative count goes the other way", at_10_20 + E + "[-2A", 20, 12},
      // Save and restore.
      {"restore after save", E + "[5;10H" + E + "[s" + at_10_20 + E + "[u", 10, 5},
      {"save, line feed, restore", E + "[5;10H" + E + "[s\n" + E + "[u", 10, 5},
      {"restore after reset without save: top left", at_10_20 + E + "[u", 1, 1},
      // Select graphic rendition.
      {"yellow on blue", E + "[1;33;44m", 1, 1, 0x1E},
      {"blinking red", E + "[5;31m", 1, 1, 0x84},
      {"reset after blinking red", E + "[5;31m" + E + "[0m", 1, 1, 0x07},
      {"ESC[m resets like ESC[0m", E + "[1;33;44m" + E + "[m", 1, 1, 0x07},
      {"trailing empty parameter resets", E + "[1;33;44m" + E + "[1;m", 1, 1, 0x07},
      {"bold after colour", E + "[31m" + E + "[1m", 1, 1, 0x0C},
      {"2 takes bold away", E + "[1;31m" + E + "[2m", 1, 1, 0x04},
      {"38 and 39 change nothing", E + "[1;33;44m" + E + "[38;39m", 1, 1, 0x1E},
      {"every colour maps", E + "[32;46m", 1, 1, 0x32},
      {"65536 is 0 in 16 bits: reset", E + "[1;33;44m" + E + "[65536m", 1, 1, 0x07},
      {"65537 is 1 in 16 bits: bold", E + "[65537m", 1, 1, 0x0F},
      {"65567 sets no colour", E + "[65567m", 1, 1, 0x07},
      {"not a number reads as 0", E + "[1;33;44m" + E + "[xm", 1, 1, 0x07},
      // Ignored and unfinished sequences.
      {"ESC[6n taken in whole", E + "[6nA", 2, 1, -1, "A "},
      {"ESC[?7h taken in whole", E + "[?7hA", 2, 1, -1, "A "},
      {"ESC[?7l collects up to the H of Hello", E + "[?7lHello", 5, 1, -1, "ello "},
      {"ESC x, later [note]", E + "x and [note]", 11, 1, -1, "x and ote] "},
      {"ESC never shown", "a" + E + E + "b", 3, 1, -1, "ab "},
      {"[ without ESC shown", "a[b", 4, 1, -1, "a[b "},
      {"[ while collecting dropped", E + "[1[;[33m" + "A", 2, 1, 0x0E, "A "},
      {"ESC ESC [ still starts a sequence", E + E + "[1mA", 2, 1, 0x0F, "A "},
      // Console control characters.
      {"CR and LF", "ab\r\ncd", 3, 2},
      {"BS moves left", "abc\b\b", 2, 1, -1, "abc "},
      {"text wraps at column 80", std::string(81, 'x'), 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole::Install();
    AnsiReset();
    Feed(c.input);
    EXPECT_EQ(console::WhereX(), c.col);
    EXPECT_EQ(console::WhereY(), c.row);
    if (c.attr >= 0) {
      EXPECT_EQ(console::TextAttr(), c.attr);
    }
    if (c.row1 != nullptr) {
      EXPECT_EQ(RowText(1).substr(0, std::string(c.row1).size()), c.row1);
    }
  }
}

TEST_F(LocalAnsiTest, TextTakesTheAttribute) {
  Feed(E + "[1;33;44mA" + E + "[0;5;32mB");
  EXPECT_EQ(console::TheScreen().At(1, 1).ch, 'A');
  EXPECT_EQ(console::TheScreen().At(1, 1).attr, 0x1E);
  EXPECT_EQ(console::TheScreen().At(2, 1).ch, 'B');
  EXPECT_EQ(console::TheScreen().At(2, 1).attr, 0x82);
}

TEST_F(LocalAnsiTest, UnknownParameterStillSetsTheAttributeFromTheState) {
  Feed(E + "[1;33;44m");
  console::SetTextAttr(0x70);  // someone else changed the attribute
  Feed(E + "[38m");
  EXPECT_EQ(console::TextAttr(), 0x1E);
}

TEST_F(LocalAnsiTest, ProgramStartColoursAreBlackOnBlackUntilTheFirstReset) {
  // At program start CurFg is 0: a lone bold gives dark grey, not white.
  Feed(E + "[1m");
  EXPECT_EQ(console::TextAttr(), 0x08);
}

TEST_F(LocalAnsiTest, ClearWithTheStatusBarWindowLeavesRow25) {
  console::SetWindow(1, 25, 80, 25);
  Feed("STATUS");
  console::SetWindow(1, 1, 80, 24);
  Feed("main text" + E + "[1;44m");
  for (const std::string& clear : {E + "[2J", E + "[J", E + "[0J"}) {
    SCOPED_TRACE(clear.substr(1));
    Feed(E + "[10;10Hxyz" + clear);
    EXPECT_EQ(console::WhereX(), 1);
    EXPECT_EQ(console::WhereY(), 1);
    for (int row = 1; row <= 24; ++row) {
      EXPECT_EQ(RowText(row), std::string(80, ' ')) << "row " << row;
      EXPECT_EQ(console::TheScreen().At(40, row).attr, 0x18);  // bold black on blue
    }
    EXPECT_EQ(RowText(25).substr(0, 7), "STATUS ");
  }
}

TEST_F(LocalAnsiTest, NothingReachesRow25WhileTheWindowIsRows1To24) {
  console::SetWindow(1, 25, 80, 25);
  Feed("STATUS");
  console::SetWindow(1, 1, 80, 24);
  Feed(E + "[24;1H" + E + "[B" + E + "[25;1H" + E + "[24;80Hxy\n\n" + E + "[30B");
  EXPECT_EQ(console::WhereY(), 24);
  EXPECT_EQ(RowText(25).substr(0, 7), "STATUS ");
  EXPECT_EQ(RowText(21).substr(79, 1), "x");  // scrolled up three rows
  EXPECT_EQ(RowText(22).substr(0, 1), "y");
}

TEST_F(LocalAnsiTest, ClearToEndOfLine) {
  Feed("hello world" + E + "[44m" + E + "[1;6H" + E + "[K");
  EXPECT_EQ(RowText(1).substr(0, 12), "hello       ");
  EXPECT_EQ(console::TheScreen().At(80, 1).attr, 0x10);  // black on blue: CurFg is 0 at program start
  EXPECT_EQ(console::WhereX(), 6);
}

TEST_F(LocalAnsiTest, SequenceSplitOverTwoWrites) {
  AnsiLocalWrite(Str255("ab" + E));
  AnsiLocalWrite(Str255("[1mX"));
  EXPECT_EQ(RowText(1).substr(0, 4), "abX ");
  EXPECT_EQ(console::TheScreen().At(3, 1).attr, 0x08);
  AnsiLocalWrite(Str255(E + "[1;3"));
  AnsiLocalWrite(Str255("4H"));
  EXPECT_EQ(console::WhereX(), 34);
  EXPECT_EQ(console::WhereY(), 1);
}

TEST_F(LocalAnsiTest, RestoreAtProgramStartMovesNothingButAfterResetGoesHome) {
  Feed(E + "[5;7H" + E + "[u");
  EXPECT_EQ(console::WhereX(), 7);
  EXPECT_EQ(console::WhereY(), 5);
  AnsiReset();
  Feed(E + "[u");
  EXPECT_EQ(console::WhereX(), 1);
  EXPECT_EQ(console::WhereY(), 1);
}

TEST_F(LocalAnsiTest, ResetKeepsAttributeAndCursorAndEndsAnUnfinishedSequence) {
  Feed(E + "[1;33;44m" + E + "[5;7H" + E + "[12");
  AnsiReset();
  EXPECT_EQ(console::TextAttr(), 0x1E);
  EXPECT_EQ(console::WhereX(), 7);
  EXPECT_EQ(console::WhereY(), 5);
  Feed("ok" + E + "[1m");
  EXPECT_EQ(RowText(5).substr(6, 2), "ok");
  EXPECT_EQ(console::TextAttr(), 0x0F);  // CurFg 7 after the reset
}

TEST_F(LocalAnsiTest, SequenceOf255CharactersIsCarriedOut) {
  // 249 spaces (skipped by the number reader) + "10;20H": 255 characters.
  Feed(E + "[" + std::string(249, ' ') + "10;20H");
  EXPECT_EQ(console::WhereX(), 20);
  EXPECT_EQ(console::WhereY(), 10);
}

TEST_F(LocalAnsiTest, SequenceOver255CharactersIsDroppedAndOutputShownAgain) {
  // 255 characters collected without a final letter; the 256th goes with
  // the dropped sequence, even a final letter; what follows is shown.
  for (const std::string& tail : {std::string("1"), std::string("H")}) {
    SCOPED_TRACE(tail);
    FakeConsole::Install();
    AnsiReset();
    Feed(E + "[" + std::string(250, ' ') + "10;20" + tail + "ok" + E + "[3;4H");
    EXPECT_EQ(RowText(1).substr(0, 3), "ok ");
    EXPECT_EQ(console::WhereX(), 4);
    EXPECT_EQ(console::WhereY(), 3);
  }
}

TEST_F(LocalAnsiTest, BellGoesToTheConsole) {
  uint32_t before = console::TheScreen().Beeps();
  Feed("\a");
  EXPECT_EQ(console::TheScreen().Beeps(), before + 1);
  EXPECT_EQ(console::WhereX(), 1);
}

bool SameState(const AnsiStateRecord& a, const AnsiStateRecord& b) {
  return a.EscSeen == b.EscSeen && a.BracketSeen == b.BracketSeen && a.SeqLen == b.SeqLen &&
         a.SeqText == b.SeqText && a.CurFg == b.CurFg && a.CurBg == b.CurBg && a.Bold == b.Bold &&
         a.Blink == b.Blink && a.SavedCol == b.SavedCol && a.SavedRow == b.SavedRow;
}

bool SameScreen(const Screen& a, const Screen& b) {
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kScreenCols; ++col) {
      if (a.At(col, row).ch != b.At(col, row).ch || a.At(col, row).attr != b.At(col, row).attr) return false;
    }
  }
  return a.WhereX() == b.WhereX() && a.WhereY() == b.WhereY() && a.TextAttr() == b.TextAttr() &&
         a.Beeps() == b.Beeps();
}

// Random texts rich in what the interpreter tells apart (ESC, [, digits, ;,
// final and other letters, control characters, long unfinished sequences),
// fed to the interpreter and to the reference from the same screen and
// state: after every text both must agree.
TEST_F(LocalAnsiTest, AgreesWithTheReferenceOnRandomTexts) {
  const std::string alphabet = std::string("\x1b[[[0123456789;;;;HfFABCDnsuJKmhxl?$- +\r\n\b\a\xdb", 44);
  std::mt19937 rng(20261222);
  for (int round = 0; round < 40; ++round) {
    FakeConsole::Install();
    if (round % 4 == 1) console::SetWindow(1, 1, 80, 24);
    if (round % 4 == 2) console::SetWindow(11, 3, 70, 20);
    AnsiState = AnsiStateRecord{};
    if (round % 2 == 0) AnsiReset();
    // Some rounds have few final letters, so sequences run past 255; some
    // have long numbers, near and beyond the 32-bit range.
    const bool long_sequences = round % 5 == 4;
    const bool long_numbers = round % 5 == 3;
    for (int t = 0; t < 200; ++t) {
      std::string bytes;
      if (long_numbers) {
        // Whole sequences with numbers of 0 to 12 digits, the final letter
        // sometimes missing, text between them.
        while (bytes.size() < Str255::kMaxLength) {
          bytes += E + "[";
          for (uint32_t n = rng() % 4; n > 0; --n) {
            for (uint32_t d = rng() % 13; d > 0; --d) bytes += static_cast<char>('0' + rng() % 10);
            if (n > 1) bytes += ';';
          }
          if (rng() % 8 != 0) bytes += "HfFABCDnsuJKmh"[rng() % 14];
          bytes += std::string(rng() % 4, 'x');
        }
      } else {
        bytes.resize(1 + rng() % 255);
        for (char& c : bytes) {
          const uint32_t r = rng();
          if (r % 3 == 0) {
            c = static_cast<char>(r >> 8);  // any byte
          } else {
            c = alphabet[(r >> 8) % alphabet.size()];
            if (long_sequences && std::string_view("HfFABCDnsuJKmh").find(c) != std::string_view::npos) c = '7';
          }
        }
      }
      const Str255 text(bytes);
      Screen& screen = console::TheScreen();
      const Screen before = screen;
      const AnsiStateRecord state_before = AnsiState;
      reference_ansi::ReferenceState = state_before;
      reference_ansi::ReferenceAnsiWrite(text);
      const Screen expected = screen;
      screen = before;
      AnsiLocalWrite(text);
      ASSERT_TRUE(SameScreen(screen, expected)) << "round " << round << " text " << t;
      ASSERT_TRUE(SameState(AnsiState, reference_ansi::ReferenceState)) << "round " << round << " text " << t;
    }
  }
}

// Long blocks of text (lines of every length, line ends of every kind, a
// colour here and there, a BEL or a BS in some) leave the same screen,
// cursor, attribute, beeps and state drawn at once as byte by byte, in a
// full window and in smaller ones: a block whose tail scrolls everything
// before it away need not draw what it scrolls away.
TEST_F(LocalAnsiTest, ALongBlockLeavesWhatDrawingEveryByteLeaves) {
  std::mt19937 rng(20270105);
  for (int round = 0; round < 24; ++round) {
    FakeConsole::Install();
    if (round % 3 == 1) console::SetWindow(1, 1, 80, 24);
    if (round % 3 == 2) console::SetWindow(11, 3, 70, 20);
    AnsiState = AnsiStateRecord{};
    AnsiReset();
    std::string bytes;
    const size_t size = 9000 + rng() % 30000;
    while (bytes.size() < size) {
      const uint32_t r = rng();
      bytes += std::string(r % 120, static_cast<char>('a' + r % 26));
      const char* ends[] = {"\r\n", "\n\r", "\n", "\r", ""};
      bytes += ends[(r >> 8) % 5];
      if (round % 2 == 0 && (r >> 12) % 400 == 0) bytes += "\x1b[1;3" + std::to_string((r >> 16) % 8) + "m";
      if (round % 4 == 3 && (r >> 12) % 97 == 0) bytes += (r >> 20) % 2 ? "\a" : "\b";
    }
    // Some blocks end within their last screenful.
    if (round % 5 == 4) bytes += std::string(30, 'z');
    console::GotoXY(7, 5);  // the block starts in the middle of a row
    Screen& screen = console::TheScreen();
    const Screen before = screen;
    const AnsiStateRecord state_before = AnsiState;
    for (const char c : bytes) AnsiLocalChar(static_cast<uint8_t>(c));
    const Screen expected = screen;
    const AnsiStateRecord expected_state = AnsiState;
    screen = before;
    AnsiState = state_before;
    AnsiLocalWriteBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_TRUE(SameScreen(screen, expected)) << "round " << round;
    ASSERT_TRUE(SameState(AnsiState, expected_state)) << "round " << round;
  }
}

// A state whose colours are out of range (set from outside the interpreter)
// gives the same results on the quick path for whole sequences as byte by
// byte.
TEST_F(LocalAnsiTest, OutOfRangeColoursAgreeWithTheReference) {
  for (const std::string& bytes :
       {E + "[1mA", E + "[5;44mB", E + "[99mC", E + "[1;31mD" + E + "[0mE", E + "[2;2HF" + E + "[7m"}) {
    FakeConsole::Install();
    AnsiReset();
    AnsiState.CurFg = 12;
    AnsiState.CurBg = 9;
    const Str255 text(bytes);
    Screen& screen = console::TheScreen();
    const Screen before = screen;
    reference_ansi::ReferenceState = AnsiState;
    reference_ansi::ReferenceAnsiWrite(text);
    const Screen expected = screen;
    screen = before;
    AnsiLocalWrite(text);
    EXPECT_TRUE(SameScreen(screen, expected)) << bytes.substr(1);
    EXPECT_TRUE(SameState(AnsiState, reference_ansi::ReferenceState)) << bytes.substr(1);
    EXPECT_EQ(screen.TextAttr(), expected.TextAttr()) << bytes.substr(1);
  }
}

// Real ANSI screens from BBS theme sets (tests/fixtures/ansi, with their
// sources and licences in SOURCES.md there): each is rendered into the model and compared at places that
// show the idioms it depends on. The expected rows were checked against
// libvterm's rendering of the same files.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(QUENDERBY_SOURCE_DIR "/tests/fixtures/ansi/") + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(LocalAnsiTest, FixtureSaveLineFeedRestoreAndPositions) {
  const std::string art = ReadFixture("GOODBYE.ANS");
  ASSERT_FALSE(art.empty()) << "ANSI fixture missing";
  AnsiReset();
  Feed(art);
  EXPECT_EQ(RowText(1).substr(45, 24), "The Dark Servant[L\xeeGACY]");
  EXPECT_EQ(RowText(16).substr(29, 22), "AUTHOR \xfe CRiMSON BLADE");
  EXPECT_EQ(RowText(21).substr(20, 35), ":     \xfe Excellent Configurability \xfe");
  EXPECT_EQ(console::WhereX(), 60);
  EXPECT_EQ(console::WhereY(), 23);
}

TEST_F(LocalAnsiTest, FixtureMenuWithColumnMoves) {
  const std::string art = ReadFixture("MAINM.ANS");
  ASSERT_FALSE(art.empty()) << "ANSI fixture missing";
  AnsiReset();
  Feed(art);
  EXPECT_EQ(RowText(2).substr(39, 17), "<<< Main Menu >>>");
  EXPECT_EQ(RowText(16).substr(0, 72), "Menu by The Necromancer [iCE]           [O] NUV Voting      [^] Credits ");
  EXPECT_EQ(RowText(18).substr(40, 38), "[/W] Who's Online   [/SE] Send Message");
}

TEST_F(LocalAnsiTest, FixtureWithoutLineEndsWrapsAtColumn80) {
  std::string art = ReadFixture("alpha-king-moebius-masked.ans");
  ASSERT_FALSE(art.empty()) << "ANSI fixture missing";
  art.resize(3943);  // the art without its trailer: 24 rows of 80 cells
  AnsiReset();
  Feed(art);
  for (int row : {1, 2, 23, 24}) EXPECT_EQ(RowText(row), std::string(80, '\xdb')) << "row " << row;
  EXPECT_EQ(RowText(4).substr(0, 21), std::string(16, '\xdb') + "\xdf\xb0\xb0\xdc\xdc");
  EXPECT_EQ(console::WhereX(), 1);
  EXPECT_EQ(console::WhereY(), 25);
}

}  // namespace

}  // namespace quenderby
