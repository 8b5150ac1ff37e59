/*
 * Checks, byte for byte, how terminal input turns into PC key bytes and how code page 437 maps to
 * Unicode and back. A table of inputs runs through one parameterized test with more input still
 * expected, so a sequence cut off at the end must be left unused. Separate tests cover what the
 * table cannot: the end of input, Ctrl-C and an overlong sequence. Each decoding starts with empty
 * output, so no case depends on another.
 */
#include "console/keyboard.h"

#include <gtest/gtest.h>

#include <string>

#include "console/cp437.h"

using console::DecodeTerminalKeys;

namespace {

struct KeyCase {
  const char* name;
  std::string in;
  std::string keys;  // PC key bytes
  size_t left = 0;   // input bytes left for later (cut off at the end)
};

// Builds the zero byte by count, because a "\0" literal taken as a C string would be empty.
std::string Ext(char scan) { return std::string(1, '\0') + scan; }

// Where left is not given it is 0, so the whole input must be used. CutSequenceWaits has 4 bytes
// and leaves 3: only the "a" is used, and ESC [ 1 stays for the next call.
const KeyCase kKeyCases[] = {
    {"CursorKeys", "\x1b[A\x1b[B\x1b[D\x1b[C", Ext(0x48) + Ext(0x50) + Ext(0x4B) + Ext(0x4D)},
    {"ApplicationCursorKeys", "\x1bOA\x1bOH\x1bOF", Ext(0x48) + Ext(0x47) + Ext(0x4F)},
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
    {"AltKeyIsEscThenKey", "\x1bx", "\x1bx"},
    {"Utf8ToCodePage", "\xc3\xa9\xe2\x95\x94\xc3\x9f\xce\xb2", "\x82\xc9\xe1\xe1"},
    {"Utf8WithoutPcByteDropped", "\xe2\x82\xac\xf0\x9f\x98\x80z", "z"},
    {"BrokenUtf8Dropped", "\xa9\xc3z", "z"},
    {"CutSequenceWaits", "a\x1b[1", "a", 3},
    {"CutUtf8Waits", "a\xe2\x95", "a", 2},
    {"LoneEscWaits", "a\x1b", "a", 1},
};

class KeyDecodeTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecodeTest, Decodes) {
  const KeyCase& c = GetParam();
  std::string keys;
  bool ctrl_c = false;
  const size_t used = DecodeTerminalKeys(c.in, false, keys, ctrl_c);
  EXPECT_EQ(keys, c.keys);
  EXPECT_EQ(used, c.in.size() - c.left);
  EXPECT_FALSE(ctrl_c);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyDecodeTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecode, AtTheEndALoneEscIsTheEscKeyAndCutBytesAreDropped) {
  // The first pair spells out its type so that the plain braced pairs after it can take the same
  // one.
  for (auto [in, keys] : {std::pair<std::string, std::string>{"\x1b", "\x1b"}, {"\x1b[1", ""},
                          {"\xe2\x95", ""}, {"\x1bO", ""}}) {
    std::string out;
    bool ctrl_c = false;
    EXPECT_EQ(DecodeTerminalKeys(in, true, out, ctrl_c), in.size());
    EXPECT_EQ(out, keys);
  }
}

TEST(KeyDecode, CtrlCStopsDecodingRightAfterIt) {
  std::string out;
  bool ctrl_c = false;
  // The literal is split after \x03 because c and d are hex digits and would be read into the
  // escape. The count of 3 includes the Ctrl-C itself, which gives no key.
  EXPECT_EQ(DecodeTerminalKeys("ab\x03" "cd", false, out, ctrl_c), 3u);
  EXPECT_TRUE(ctrl_c);
  EXPECT_EQ(out, "ab");
}

TEST(KeyDecode, OverlongSequenceIsDroppedNotHeld) {
  // 104 bytes in all; the k after the final ~ shows that decoding resumes right after the dropped
  // sequence.
  std::string in = "\x1b[" + std::string(100, '1') + "~k";
  std::string out;
  bool ctrl_c = false;
  EXPECT_EQ(DecodeTerminalKeys(in, false, out, ctrl_c), in.size());
  EXPECT_EQ(out, "k");
}

TEST(Cp437, EveryByteHasAPrintableGlyphAndHighBytesComeBack) {
  for (int b = 0; b < 256; ++b) {
    const char32_t g = Cp437Glyph(static_cast<uint8_t>(b));
    EXPECT_FALSE(g < 0x20 || (g >= 0x7F && g < 0xA0)) << b;
    // Only 80h to FEh must come back as themselves.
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
