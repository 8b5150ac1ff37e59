/*
 * Checks the 255-byte limit on each way a Str255 grows, and the edge cases of editing, searching,
 * copying and converting it. Expected values are mostly plain strings built with Repeat, so a
 * wrong cut shows up as a wrong length or a wrong byte next to the limit.
 */
#include "quenderby/str255.h"

#include <gtest/gtest.h>

#include <string>

namespace quenderby {

namespace {

std::string Repeat(char c, size_t n) { return std::string(n, c); }

TEST(Str255, EveryWayOfGrowingTruncatesTo255) {
  Str255 built(Repeat('a', 300));
  EXPECT_EQ(built.Length(), 255u);

  // 250 bytes leave room for 5 of the 10 digits, so the text ends in 4 at index 254; the x and y
  // appended afterwards find no room and change nothing.
  Str255 appended(Repeat('a', 250));
  appended += "0123456789";
  EXPECT_EQ(appended.Length(), 255u);
  EXPECT_EQ(appended.View().substr(250), "01234");
  appended.Append(uint8_t{'x'});
  appended += 'y';
  EXPECT_EQ(appended.Length(), 255u);
  EXPECT_EQ(appended[254], '4');

  // All 200 of the left side fit and 55 of the right, so the change from b to c lies between index
  // 199 and 200.
  Str255 sum = Str255(Repeat('b', 200)) + Str255(Repeat('c', 200));
  EXPECT_EQ(sum.Length(), 255u);
  EXPECT_EQ(sum[199], 'b');
  EXPECT_EQ(sum[200], 'c');

  // The view points into a temporary string, which lives until the end of this statement and so
  // outlasts the join.
  Str255 front = std::string_view(Repeat('d', 255)) + Str255("tail");
  EXPECT_EQ(front, Repeat('d', 255));

  Str255 grown("abc");
  grown.SetLength(1000);
  EXPECT_EQ(grown.Length(), 255u);
  EXPECT_EQ(grown[3], 0);
}

TEST(Str255, InsertKeepsTheFrontAndLosesWhatPassesTheEnd) {
  struct Case {
    std::string start;
    size_t pos;
    std::string text;
    std::string expected;
  };
  // The last three rows sit at the limit: a tail that loses 2 bytes, a full string with no room at
  // its end, and an inserted text cut to 254 bytes that pushes the old b out.
  const Case cases[] = {
      {"abcdef", 3, "XY", "abcXYdef"},
      {"abc", 99, "Z", "abcZ"},  // clamped to the end
      {"abc", 0, "", "abc"},
      {Repeat('a', 254), 1, "XYZ", "a" + std::string("XYZ") + Repeat('a', 251)},
      {Repeat('a', 255), 255, "X", Repeat('a', 255)},
      {"ab", 1, Repeat('z', 300), "a" + Repeat('z', 254)},
  };
  for (const Case& c : cases) {
    Str255 s(c.start);
    s.Insert(c.pos, c.text);
    EXPECT_EQ(s, c.expected) << c.start.substr(0, 10) << " at " << c.pos;
  }
}

TEST(Str255, OperationsOnAViewOfItselfSeeTheOldText) {
  Str255 s("abc");
  // The result is the a, then the whole old text abc, then the old tail bc.
  s.Insert(1, s.View());
  EXPECT_EQ(s, "aabcbc");
  Str255 t("xyz");
  t.Append(t.View());
  EXPECT_EQ(t, "xyzxyz");
  t += t;
  EXPECT_EQ(t, "xyzxyzxyzxyz");
}

TEST(Str255, DeleteFindSubstr) {
  Str255 s("hello world");
  s.Delete(5, 100);
  EXPECT_EQ(s, "hello");
  s.Delete(9, 1);  // past the end: nothing
  EXPECT_EQ(s, "hello");
  s.Delete(0, 2);
  EXPECT_EQ(s, "llo");
  // Find returns the first match at or after the start index, so both l's of llo can be told
  // apart.
  EXPECT_EQ(s.Find('l'), 0u);
  EXPECT_EQ(s.Find('l', 1), 1u);
  EXPECT_EQ(s.Find('z'), Str255::npos);
  EXPECT_EQ(Str255("abcdef").Substr(2, 3), "cde");
  EXPECT_EQ(Str255("abcdef").Substr(4), "ef");
  EXPECT_EQ(Str255("abcdef").Substr(6), "");
}

TEST(Str255, BytesAreRawNulIncluded) {
  // A const char* constructor would stop after the first byte here; FromBytes goes by the count
  // and keeps all 4.
  const char bytes[] = {'a', '\0', '\xFF', 'b'};
  Str255 s = Str255::FromBytes(bytes, 4);
  EXPECT_EQ(s.Length(), 4u);
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(s[2], 0xFF);
  EXPECT_EQ(Str255::OfChar(0).Length(), 1u);
  EXPECT_EQ(Str255(std::string_view()).Length(), 0u);
  EXPECT_EQ(Str255(static_cast<const char*>(nullptr)).Length(), 0u);
}

TEST(Str255, CopiesAreIndependent) {
  Str255 a("one");
  Str255 b = a;
  b += "two";
  EXPECT_EQ(a, "one");
  EXPECT_EQ(b, "onetwo");
  EXPECT_TRUE("one" == a);
  EXPECT_TRUE(a != b);
  EXPECT_EQ(a, std::string("one"));
}

TEST(Str255, UpperCaseChangesOnlyAToZ) {
  std::string all;
  for (int c = 0; c < 256; ++c) {
    // Without byte 0 there are exactly 255 values, which just fit; with it the last one would be
    // cut. Index i therefore holds byte i + 1.
    if (c == 0) continue;
    all += static_cast<char>(c);
  }
  Str255 up = UpperCase(Str255(all));
  ASSERT_EQ(up.Length(), 255u);
  for (size_t i = 0; i < up.Length(); ++i) {
    uint8_t c = static_cast<uint8_t>(all[i]);
    uint8_t want = (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
    EXPECT_EQ(up[i], want) << "byte " << int(c);
  }
}

TEST(Str255, IntToStr) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-42), "-42");
  // The lowest value has no positive counterpart in 64 bits, so a conversion that negates first
  // would fail here.
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
}

}  // namespace

}  // namespace quenderby
