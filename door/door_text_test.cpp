// The text helpers for the screen, and the escape filter of ASCII callers.
#include "door/text_tokens.h"
#include "quenderby/door_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>
#include <random>
#include <string>

#include "door/ascii_caller.h"

namespace quenderby {

using detail::kMaxEscapeLength;
using detail::TokenKind;
using detail::TextToken;
using detail::NextToken;

namespace {

// "`4F" must come out as "'4F", text rather than a colour change, and CR, LF and tab vanish with
// the other control bytes. The second check covers bytes from 0x80 up, which pass unchanged.
TEST(DoorText, SafeTextLeavesNothingATerminalOrTheKitActsOn) {
  EXPECT_EQ(SafeText("Mallory: \x1b[2J`4Fboo\x7f\r\n\t\x01"), "Mallory: [2J'4Fboo");
  EXPECT_EQ(SafeText("caf\x82 \xb3\xff"), "caf\x82 \xb3\xff");
}

TEST(DoorText, ColourCodesAreTakenAsTheTranslatorTakesThem) {
  struct Case {
    std::string text, stripped;
    size_t visible;
  };
  // In "it`s here" the backtick takes the "s" and the space with it, leaving "ithere". Escape
  // sequences stay in the stripped text but add nothing to the width: "red", a space and "x" make
  // 5.
  const Case cases[] = {
      {"`0Ehello`07", "hello", 5},
      {"it`s here", "ithere", 6},  // a backtick always takes two characters
      {"end`", "end", 3},
      {"end`1", "end", 3},
      {"\x1b[1;31mred\x1b[0m `1Fx", "\x1b[1;31mred\x1b[0m x", 5},
      {"\x1b" "7saved\x1b" "8", "\x1b" "7saved\x1b" "8", 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripColourCodes(c.text), c.stripped) << c.text;
    EXPECT_EQ(VisibleLength(c.text), c.visible) << c.text;
  }
}

TEST(DoorText, PadTextCountsVisibleColumnsAndCutsWideTexts) {
  EXPECT_EQ(PadText("42", 5, Align::kRight), "   42");
  // Only "ab" counts towards the width, so two fill characters are added although the text is
  // already five bytes long.
  EXPECT_EQ(PadText("`0Eab", 4), "`0Eab  ");
  EXPECT_EQ(PadText("abc", 7, Align::kCentre), "  abc  ");
  EXPECT_EQ(PadText("abcd", 7, Align::kCentre, '.'), ".abcd..");
  EXPECT_EQ(PadText("`0Eabcdef`07", 3), "`0Eabc`07");
  EXPECT_EQ(PadText("", 0), "");
}

TEST(DoorText, EscapeSequencesEndWhereTheTerminalEndsThem) {
  struct Case {
    std::string text;
    TokenKind kind;
    size_t length;
  };
  // In the row with two ESCs the first must stand alone, so that the second can open its own
  // sequence. The row of 100 digits never gets to its "m", because the cap ends the token first.
  const Case cases[] = {
      {"\x1b[1;31mx", TokenKind::kEscape, 7},
      {"\x1b[", TokenKind::kEscape, 2},        // cut off at the end
      {"\x1b[12\rx", TokenKind::kEscape, 4},   // a control byte ends it, and stays
      {"\x1b" "c", TokenKind::kEscape, 2},
      {"\x1b", TokenKind::kEscape, 1},
      {"\x1b\x1b[m", TokenKind::kEscape, 1},
      {"`1", TokenKind::kColourCode, 2},
      {"a`", TokenKind::kChar, 1},
      {"\x1b[" + std::string(100, '1') + "m", TokenKind::kEscape, kMaxEscapeLength},
  };
  for (const Case& c : cases) {
    const TextToken t = NextToken(c.text, 0);
    EXPECT_EQ(t.kind, c.kind) << c.text;
    EXPECT_EQ(t.length, c.length) << c.text;
  }
}

TEST(DoorText, TheAsciiFilterLeavesOutSequencesSplitOverTexts) {
  // One filter must see all the pieces in order, as it carries an open sequence from call to call.
  // The first ESC is closed by the "m" two pieces later, leaving "a" and "b"; the next takes "c"
  // as its pair and leaves "d"; "\r" breaks off "\x1b[12" and is itself kept.
  EscapeFilter filter;
  std::string out;
  for (const char* piece : {"a\x1b", "[1;", "31mb\x1b", "cd\x1b[12\re\x1b\x1b[Kf"}) {
    Str255 text = piece;
    filter.Filter(text);
    out += text.ToString();
  }
  EXPECT_EQ(out, "abd\ref");
}

// The filter of a stream cut anywhere leaves what NextToken, reading the
// whole text at once, calls characters (colour codes aside, which the
// filter does not see).
TEST(DoorText, TheAsciiFilterAgreesWithTheTokenReaderWhereverTheStreamIsCut) {
  // The fixed seed gives the same texts and cuts on every run, so a failure can be repeated.
  std::mt19937 random(23);
  // The alphabet mixes ESC, parameter bytes, final bytes up to "~" and control bytes. It has no
  // backtick, so NextToken reports no colour codes here.
  const std::string alphabet = "\x1b[;01mAZ\r\x07~ ";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    std::string expected;
    for (size_t i = 0; i < text.size();) {
      const TextToken t = NextToken(text, i);
      if (t.kind != TokenKind::kEscape) expected.append(text, i, t.length);
      i += t.length;
    }
    EscapeFilter filter;
    std::string got;
    for (size_t i = 0; i < text.size();) {
      // Pieces are 1 to 5 bytes long, the last one shortened to what is left, so cuts fall inside
      // sequences as well as between them.
      const size_t n = std::min<size_t>(text.size() - i, 1 + random() % 5);
      Str255 piece = text.substr(i, n);
      filter.Filter(piece);
      got += piece.ToString();
      i += n;
    }
    // PrintToString writes control bytes as escapes, so a failing text can be read in the report.
    EXPECT_EQ(got, expected) << testing::PrintToString(text);
  }
}

TEST(DoorText, TrimNumberAndSplitForBothKindsOfText) {
  EXPECT_EQ(TrimText(" \t name \r\n"), "name");
  EXPECT_EQ(TrimText("   "), "");
  EXPECT_EQ(TrimText(Str255("  a b  ")), Str255("a b"));
  struct Number {
    std::string text;
    int32_t min, max;
    std::optional<int32_t> value;
  };
  // The two rows around 2147483648 fix the uneven ends of the 32-bit range, and the 20-digit row
  // must be refused before the sum overflows. "$1F" is no number here, although the /P switch
  // accepts that form. The last rows show that both limits are checked and that the upper one is
  // included.
  const Number numbers[] = {
      {" 42 ", INT32_MIN, INT32_MAX, 42},
      {"-7", INT32_MIN, INT32_MAX, -7},
      {"+7", INT32_MIN, INT32_MAX, 7},
      {"-2147483648", INT32_MIN, INT32_MAX, INT32_MIN},
      {"2147483648", INT32_MIN, INT32_MAX, std::nullopt},
      {"99999999999999999999", INT32_MIN, INT32_MAX, std::nullopt},
      {"12abc", INT32_MIN, INT32_MAX, std::nullopt},
      {"1.5", INT32_MIN, INT32_MAX, std::nullopt},
      {"$1F", INT32_MIN, INT32_MAX, std::nullopt},
      {"", INT32_MIN, INT32_MAX, std::nullopt},
      {"-", INT32_MIN, INT32_MAX, std::nullopt},
      {"1 2", INT32_MIN, INT32_MAX, std::nullopt},
      {"61", 1, 60, std::nullopt},
      {"0", 1, 60, std::nullopt},
      {"60", 1, 60, 60},
  };
  for (const Number& n : numbers) {
    EXPECT_EQ(NumberFromText(n.text, n.min, n.max), n.value) << n.text;
    EXPECT_EQ(NumberFromText(Str255(n.text), n.min, n.max), n.value) << n.text;
  }
  using Views = std::vector<std::string_view>;
  // Empty pieces are kept between separators, after the last one and for an empty text, so
  // positions in a list do not shift.
  EXPECT_EQ(SplitText("a,,b", ','), (Views{"a", "", "b"}));
  EXPECT_EQ(SplitText("", ','), (Views{""}));
  EXPECT_EQ(SplitText("a,", ','), (Views{"a", ""}));
  EXPECT_EQ(SplitText(Str255("x|y"), '|'), (std::vector<Str255>{"x", "y"}));
}

}  // namespace

}  // namespace quenderby
