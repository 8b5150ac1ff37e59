#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "console/cp437.h"

namespace quenderby {

using console::DecodeKeys;
using console::KeyDecodeOptions;
using console::KeyDecoder;

namespace {

struct KeyCase {
  const char* name;
  std::string in;
  std::string keys;  // PC key bytes
  size_t left = 0;   // input bytes left for later (cut off at the end)
};

// Decodes in one call, and byte by byte as a slow line would hand the bytes
// in (what is left unused is handed in again with the next byte): both must
// agree. Returns the keys; used is the bytes used of the whole.
std::string Decode(const KeyDecodeOptions& options, const std::string& in, bool complete,
                   size_t& used, bool& ctrl_c) {
  KeyDecoder whole{options};
  std::string keys;
  used = DecodeKeys(whole, in, complete, keys, ctrl_c);
  if (!ctrl_c) {
    KeyDecoder slow{options};
    std::string slow_keys, pending;
    bool slow_ctrl_c = false;
    for (size_t i = 0; i < in.size(); ++i) {
      pending += in[i];
      const bool last = i + 1 == in.size();
      pending.erase(0, DecodeKeys(slow, pending, complete && last, slow_keys, slow_ctrl_c));
    }
    EXPECT_EQ(slow_keys, keys) << "byte by byte";
    EXPECT_EQ(pending.size(), in.size() - used) << "byte by byte";
  }
  return keys;
}

std::string Decode(const KeyDecodeOptions& options, const std::string& in, bool complete = false) {
  size_t used = 0;
  bool ctrl_c = false;
  return Decode(options, in, complete, used, ctrl_c);
}

std::string Ext(char scan) { return std::string(1, '\0') + scan; }

const KeyCase kKeyCases[] = {
    {"CursorKeys", "\x1b[A\x1b[B\x1b[D\x1b[C", Ext(0x48) + Ext(0x50) + Ext(0x4B) + Ext(0x4D)},
    {"ApplicationCursorKeys", "\x1bOA\x1bOH\x1bOF", Ext(0x48) + Ext(0x47) + Ext(0x4F)},
    // ANSI-BBS terminals (and the server's web page): End, Insert, PgUp, PgDn.
    {"AnsiBbsKeys", "\x1b[K\x1b[@\x1b[V\x1b[U", Ext(0x4F) + Ext(0x52) + Ext(0x49) + Ext(0x51)},
    {"TildeKeys", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~",
     Ext(0x47) + Ext(0x52) + Ext(0x53) + Ext(0x4F) + Ext(0x49) + Ext(0x51) + Ext(0x47) + Ext(0x4F)},
    {"FunctionKeysXterm", "\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
     Ext(0x3B) + Ext(0x3C) + Ext(0x3D) + Ext(0x3E) + Ext(0x3F) + Ext(0x40) + Ext(0x41) +
         Ext(0x42) + Ext(0x43) + Ext(0x44)},
    {"FunctionKeysLinuxConsole", "\x1b[[A\x1b[[E\x1b[11~", Ext(0x3B) + Ext(0x3F) + Ext(0x3B)},
    {"ModifiedKeysKeepTheirKey", "\x1b[1;5A\x1b[3;2~\x1b[1;2P", Ext(0x48) + Ext(0x53) + Ext(0x3B)},
    {"UnknownSequencesDropWhole", "\x1b[200~x\x1b[Z\x1b[99~\x1bOx", "x"},
    {"EnterBackspace", "\r\x7f\x08", "\r\x08\x08"},
    {"NulIsNotAKey", std::string("a\0b", 3), "ab"},
    {"AltLetterIsAnExtendedKey", "\x1bx\x1bH", Ext(0x2D) + Ext(0x23)},
    {"AltOtherKeyIsEscThenKey", "\x1b" "1\x1b.", "\x1b" "1\x1b."},
    {"Utf8ToCodePage", "\xc3\xa9\xe2\x95\x94\xc3\x9f\xce\xb2", "\x82\xc9\xe1\xe1"},
    {"Utf8WithoutPcByteDropped", "\xe2\x82\xac\xf0\x9f\x98\x80z", "z"},
    {"BrokenUtf8Dropped", "\xa9\xc3z", "z"},
    {"CutSequenceWaits", "a\x1b[1", "a", 3},
    {"CutSs3Waits", "a\x1bO", "a", 2},
    {"CutUtf8Waits", "a\xe2\x95", "a", 2},
    {"LoneEscWaits", "a\x1b", "a", 1},
};

class KeyDecodeTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecodeTest, Decodes) {
  const KeyCase& c = GetParam();
  size_t used = 0;
  bool ctrl_c = false;
  EXPECT_EQ(Decode(console::kLocalKeyboardKeys, c.in, false, used, ctrl_c), c.keys);
  EXPECT_EQ(used, c.in.size() - c.left);
  EXPECT_FALSE(ctrl_c);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyDecodeTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecode, AtTheEndALoneEscIsTheEscKeyAndCutBytesAreDropped) {
  for (auto [in, keys] : {std::pair<std::string, std::string>{"\x1b", "\x1b"}, {"\x1b[1", ""},
                          {"\xe2\x95", ""}, {"\x1bO", ""}}) {
    size_t used = 0;
    bool ctrl_c = false;
    EXPECT_EQ(Decode(console::kLocalKeyboardKeys, in, true, used, ctrl_c), keys);
    EXPECT_EQ(used, in.size());
  }
}

TEST(KeyDecode, CtrlCStopsDecodingRightAfterIt) {
  std::string out;
  bool ctrl_c = false;
  KeyDecoder decoder{console::kLocalKeyboardKeys};
  EXPECT_EQ(DecodeKeys(decoder, "ab\x03" "cd", false, out, ctrl_c), 3u);
  EXPECT_TRUE(ctrl_c);
  EXPECT_EQ(out, "ab");
}

TEST(KeyDecode, OverlongSequenceIsDroppedUpToItsFinalByte) {
  for (const std::string& in : {"\x1b[" + std::string(100, '1') + "~k",
                                "\x1bO" + std::string(40, ';') + "Ak"}) {
    size_t used = 0;
    bool ctrl_c = false;
    EXPECT_EQ(Decode(console::kLocalKeyboardKeys, in, false, used, ctrl_c), "k");
    EXPECT_EQ(used, in.size());
  }
}

// The caller's input from the port: the same sequences, but Ctrl-C and DEL
// are ordinary bytes, and without UTF-8 the bytes 80h to FFh stand as they
// are.
TEST(KeyDecode, PortKeys) {
  struct Case {
    bool utf8;
    std::string in;
    std::string keys;
  } cases[] = {
      {false, "a\x03\x7f\x08\r", "a\x03\x7f\x08\r"},
      {false, "\x1b[D\x1b[1;5C\x1bOH\x1b[6~", Ext(0x4B) + Ext(0x4D) + Ext(0x47) + Ext(0x51)},
      {false, "\x82\xfe\xff", "\x82\xfe\xff"},
      {false, std::string("x\0y", 3), "xy"},
      {true, "\xc3\xa9\xe2\x94\x80\xe2\x96\x88", "\x82\xc4\xdb"},
      {true, "\x03\x7f", "\x03\x7f"},
      {true, "\xe2\x82\xac!", "!"},  // the euro sign has no PC byte
      {false, "\x1bh", "\x1bh"},        // a caller's Alt-H is never the sysop's
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(console::PortKeys(c.utf8), c.in, true), c.keys) << c.in;
  }
}

// A code page 437 caller: a valid UTF-8 sequence of two to four bytes is
// its character (its byte, or nothing when it has none); every byte of no
// valid sequence is the character it is, the bytes after it read afresh.
TEST(KeyDecode, Cp437CallerReadsValidUtf8AndKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    std::string in;
    std::string keys;
  } cases[] = {
      {"two bytes", "Caf\xc3\xa9", "Caf\x82"},
      {"three bytes", "\xe2\x94\x80\xe2\x96\x88", "\xc4\xdb"},
      {"three bytes, no PC byte", "\xe2\x82\xac!", "!"},
      {"four bytes, no PC byte", "a\xf0\x9f\x98\x80" "b", "ab"},
      {"two box lines are no pair", "\xc9\xcd", "\xc9\xcd"},
      // C9 CD and CD BB are valid pairs whose characters (U+024D, U+037B)
      // code page 437 lacks: the bytes stay, the whole top of a box.
      {"a box top typed", "\xc9\xcd\xbb", "\xc9\xcd\xbb"},
      {"a pair with no PC byte", "\xd0\x96!", "\xd0\x96!"},
      {"lone lead, then ASCII", "\xc3" "a", "\xc3" "a"},
      {"lone continuation bytes", "\x80\xbf\x82", "\x80\xbf\x82"},
      {"bytes that lead nothing", "\xc0\xc1\xf5\xfe\xff", "\xc0\xc1\xf5\xfe\xff"},
      {"overlong two bytes", "\xc0\xaf", "\xc0\xaf"},
      {"overlong three bytes", "\xe0\x80\xaf", "\xe0\x80\xaf"},
      {"surrogate", "\xed\xa0\x80", "\xed\xa0\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\xf4\x90\x80\x80"},
      {"broken by a new lead", "\xe2\xc3\xa9", "\xe2\x82"},
      {"cut off at the end", "x\xe2\x94", "x\xe2\x94"},
      {"broken by ESC", "\xc3\x1b[A", "\xc3" + Ext(0x48)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(console::PortKeys(false), c.in, true), c.keys) << c.name;
  }
  // Cut off before its end, a sequence waits for the rest rather than
  // counting as broken.
  size_t used = 0;
  bool ctrl_c = false;
  EXPECT_EQ(Decode(console::PortKeys(false), "a\xe2\x94", false, used, ctrl_c), "a");
  EXPECT_EQ(used, 1u);
}

// Overlong forms, surrogates, code points beyond U+10FFFF, stray
// continuation bytes and cut sequences never become a key; the byte that
// breaks a sequence is read afresh.
TEST(KeyDecode, InvalidUtf8NeverBecomesAKey) {
  const std::string cases[][2] = {
      {"\xc0\xaf\xc1\xbf", ""},                 // overlong ASCII
      {"\xe0\x80\xaf\xe0\x9f\xbf", ""},        // overlong three-byte forms
      {"\xf0\x80\x80\xaf\xf0\x8f\xbf\xbf", ""},  // overlong four-byte forms
      {"\xed\xa0\x80\xed\xbf\xbf", ""},        // surrogates
      {"\xf4\x90\x80\x80\xf5\x80\x80\x80", ""},  // beyond U+10FFFF
      {"\x80\xbf\xfe\xff", ""},                 // no lead byte
      {"\xc3" "a\xe2\x94" "b", "ab"},                  // broken by ASCII, which is kept
      {"\xc3\xc3\xa9", "\x82"},                 // broken by a new lead
      {"\xe2\x94", ""},                           // cut off at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decode(console::PortKeys(true), c[0], true), c[1]) << c[0];
  }
}

// Cursor reports among typing: the reports found, the rest kept in order.
TEST(CursorReportScan, FindsReportsAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<std::pair<int, int>> reports;
    std::string other;
  };
  const Case cases[] = {
      {"one report", "\x1b[7;2R", {{7, 2}}, ""},
      {"typing around two", "h\x1b[24;80Ri\x1b[1;9999Rj", {{24, 80}, {1, 9999}}, "hij"},
      {"five digits are no report", "\x1b[12345;1R", {}, "\x1b[12345;1R"},
      {"a third number is no report", "\x1b[1;1;1R", {}, "\x1b[1;1;1R"},
      {"no digits", "\x1b[;5R\x1b[5;R", {}, "\x1b[;5R\x1b[5;R"},
      {"a new ESC restarts", "\x1b[3\x1b[4;5R", {{4, 5}}, "\x1b[3"},
      {"an arrow key stays", "\x1b[A\x1b[2;3R", {{2, 3}}, "\x1b[A"},
      {"cut off at the end", "x\x1b[4;", {}, "x\x1b[4;"},
  };
  for (const Case& c : cases) {
    console::CursorReportScanner scanner;
    std::vector<std::pair<int, int>> reports;
    std::string other;
    for (char b : c.in) {
      if (console::ScanCursorReport(scanner, static_cast<uint8_t>(b), other))
        reports.emplace_back(scanner.row, scanner.col);
    }
    console::FlushCursorReport(scanner, other);
    EXPECT_EQ(reports, c.reports) << c.name;
    EXPECT_EQ(other, c.other) << c.name;
  }
}

TEST(Cp437, EveryByteHasAPrintableGlyphAndHighBytesComeBack) {
  for (int b = 0; b < 256; ++b) {
    const char32_t g = Cp437Glyph(static_cast<uint8_t>(b));
    EXPECT_FALSE(g < 0x20 || (g >= 0x7F && g < 0xA0)) << b;
    if (b >= 0x80 && b < 0xFF) {
      EXPECT_EQ(Cp437FromUnicode(g), b);
    }
  }
  EXPECT_EQ(Cp437Glyph(0x00), U' ');
  EXPECT_EQ(Cp437Glyph(0x1B), U'\u2190');
  EXPECT_EQ(Cp437Glyph(0x7F), U'\u2302');
  EXPECT_EQ(Cp437FromUnicode(U'\u00A0'), -1);  // FFh is the kit's no-key value
  EXPECT_EQ(Cp437FromUnicode(U'\u263A'), -1);  // no control bytes from glyphs
}

}  // namespace

}  // namespace quenderby
