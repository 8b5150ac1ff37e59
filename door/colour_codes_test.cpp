#include "door/colour_codes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quenderby {

namespace {

const std::string kEsc = "\x1b";

std::string Translate(const std::string& text) {
  Str255 s(text);
  TranslateColourCodes(s);
  return s.ToString();
}

// The translation done the slow way, literally: find the first backtick from
// the start of the text, delete it and the two characters after it, insert
// the carried prefix, cut to 255, again. TranslateColourCodes must give the
// same text for every input.
Str255 TranslateByDeleteAndInsert(Str255 text) {
  static const char* const kFg[16] = {"[0;30;", "[0;34;", "[0;32;", "[0;36;", "[0;31;", "[0;35;",
                                      "[0;33;", "[0;37;", "[1;30;", "[1;34;", "[1;32;", "[1;36;",
                                      "[1;31;", "[1;35;", "[1;33;", "[1;37;"};
  static const char* const kBg[8] = {"40m", "44m", "42m", "46m", "41m", "45m", "43m", "47m"};
  const std::string fg_chars = "0123456789ABCDEF";
  const std::string bg_chars = "01234567";
  Str255 prefix;
  for (size_t p = text.Find('`'); p != Str255::npos; p = text.Find('`')) {
    if (p + 2 < text.Length()) {
      size_t row = fg_chars.find(static_cast<char>(text[p + 2]));
      if (row != std::string::npos) prefix = Str255(kEsc + kFg[row]);
    }
    if (p + 1 < text.Length()) {
      size_t row = bg_chars.find(static_cast<char>(text[p + 1]));
      if (row != std::string::npos) prefix.Append(std::string_view(kBg[row]));
    }
    text.Delete(p, 3);
    text.Insert(p, prefix.View());
  }
  return text;
}

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(TranslateColourCodes, Table) {
  const std::string light_grey_on_black = kEsc + "[0;37;40m";
  const std::string white_on_blue = kEsc + "[1;37;44m";
  const Case cases[] = {
      {"code before a word", "`0CHello", kEsc + "[1;31;40mHello"},
      {"code alone", "`07", light_grey_on_black},
      {"two codes, text between kept", "a`07 b `1Fc", "a" + light_grey_on_black + " b " + white_on_blue + "c"},
      {"no backtick unchanged", "plain text, 'quoted'", "plain text, 'quoted'"},
      {"empty text", "", ""},
      {"lower-case foreground matches nothing", "`0c", "40m"},
      {"background 8 matches nothing", "`8Fx", kEsc + "[1;37;x"},
      {"apostrophe swallows two characters", "it`s fine", "itfine"},
      {"invalid code first in the call vanishes", "a`xyb", "ab"},
      {"invalid code repeats the earlier code", "`07a`xyb", light_grey_on_black + "a" + light_grey_on_black + "b"},
      {"only the foreground: unfinished sequence", "`x3z", kEsc + "[0;36;z"},
      {"only the background extends the prefix", "`07`1x", light_grey_on_black + light_grey_on_black + "44m"},
      {"backtick last, no earlier code", "ab`", "ab"},
      {"backtick last after a code", "`07ab`", light_grey_on_black + "ab" + light_grey_on_black},
      {"backtick second to last: missing foreground", "ab`1", "ab44m"},
      {"backtick second to last after a code", "`1Fab`2", white_on_blue + "ab" + kEsc + "[1;37;44m42m"},
      {"three backticks in a row", "```07", "07"},
      {"a backtick as a code character is consumed", "`0`7", "40m7"},
  };
  for (const Case& c : cases) EXPECT_EQ(Translate(c.input), c.expected) << c.name;
}

TEST(TranslateColourCodes, GrowthBeyond255CutsTheEnd) {
  std::string body(247, 'x');
  body += "yz";  // the last two characters, lost
  std::string text = "`0C" + body;
  ASSERT_EQ(text.size(), 252u);
  text = text.substr(0, 250);
  Str255 s(text);
  TranslateColourCodes(s);
  ASSERT_EQ(s.Length(), 255u);
  EXPECT_EQ(s.ToString(), kEsc + "[1;31;40m" + text.substr(3, 245));
}

TEST(TranslateColourCodes, CharactersCutByEarlierGrowthMatchNoRow) {
  // Twelve background-only codes grow the text to 234 characters of "40m"
  // (CodePrefix grows by "40m" each time). The last code's backtick then
  // stands at position 254 of 256: its background character is still there,
  // its foreground character has been cut, so it appends "44m" instead of
  // starting a new sequence, and two characters of that fit.
  std::string text;
  for (int i = 0; i < 12; ++i) text += "`0x";
  text += std::string(19, 'y') + "`1F";
  Str255 s(text);
  TranslateColourCodes(s);
  std::string expected;
  for (int i = 0; i < 78; ++i) expected += "40m";
  expected += std::string(19, 'y') + "40";
  EXPECT_EQ(s.ToString(), expected);
  EXPECT_EQ(TranslateByDeleteAndInsert(Str255(text)).ToString(), expected);
}

TEST(TranslateColourCodes, BacktickPushedBeyond255IsLost) {
  std::string text = "`07" + std::string(246, 'x') + "`1F";
  Str255 s(text);
  TranslateColourCodes(s);
  EXPECT_EQ(s.ToString(), kEsc + "[0;37;40m" + std::string(245, 'x'));
}

TEST(TranslateColourCodes, SameAsDeleteAndInsertOnRandomTexts) {
  std::mt19937 rng(20260101);
  const std::string alphabet = "```01234789ABCFaxz";
  for (int round = 0; round < 20000; ++round) {
    size_t len = rng() % 256;
    std::string text;
    for (size_t i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
    Str255 fast(text);
    TranslateColourCodes(fast);
    Str255 slow = TranslateByDeleteAndInsert(Str255(text));
    ASSERT_EQ(fast.ToString(), slow.ToString()) << "input: " << text;
  }
}

TEST(ColourCodeStreamTest, AnyCutOfATextGivesTheWholeTextsTranslation) {
  // Codes whole, cut, background-only and foreground-only, one at the end.
  const std::string text = "a`0Cb`1xc``07`x5d`7Fe`2";
  std::string whole;
  AppendColourTranslation(text, whole);
  // Within 255 characters the stream agrees with the Str255 translation.
  Str255 in_place(text);
  TranslateColourCodes(in_place);
  EXPECT_EQ(whole, std::string(in_place.View()));
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    for (size_t cut2 = cut; cut2 <= text.size(); ++cut2) {
      ColourCodeStream stream;
      std::string out;
      const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
      stream.Translate(bytes, cut, out);
      stream.Translate(bytes + cut, cut2 - cut, out);
      stream.Translate(bytes + cut2, text.size() - cut2, out);
      stream.Finish(out);
      EXPECT_EQ(out, whole) << "cut at " << cut << " and " << cut2;
    }
  }
}

}  // namespace

}  // namespace quenderby
