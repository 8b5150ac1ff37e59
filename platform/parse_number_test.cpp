/*
 * Runs ParseNumber over a table of accepted and refused texts, with both ends of the 32-bit range
 * and the first value beyond each, then tries an embedded NUL and the Str255 overload.
 */
#include "platform/parse_number.h"

#include <gtest/gtest.h>

namespace quenderby {

namespace {

TEST(ParseNumber, Table) {
  struct Case {
    const char* text;
    int32_t expected;
  };
  const Case cases[] = {
      {"12", 12},
      {" 12", 12},
      {"   007", 7},
      {"+5", 5},
      {"-5", -5},
      {" -5", -5},
      {"$1E", 30},
      {"$1e", 30},
      {"-$10", -16},
      {"$", 0},
      {"12 ", 0},
      {"1x", 0},
      {"1.5", 0},
      {"- 5", 0},
      {"5-", 0},
      {"--5", 0},
      {"-", 0},
      {"+", 0},
      {"", 0},
      {"   ", 0},
      {"\t5", 0},
      {"1E", 0},  // hex digits need the '$'
      {"$G", 0},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", INT32_MIN},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", 0},
      {"-$80000000", INT32_MIN},
      {"$FFFFFFFF", 0},
      {"00000000000000000000042", 42},
  };
  for (const Case& c : cases) {
    // The view built from a C string ends at its NUL, so a text containing one cannot be a table
    // row.
    EXPECT_EQ(ParseNumber(std::string_view(c.text)), c.expected) << '"' << c.text << '"';
  }
}

TEST(ParseNumber, StopsAtNothingButTheEndOfTheText) {
  // A NUL byte is a character like any other, not an end.
  EXPECT_EQ(ParseNumber(std::string_view("12\0", 3)), 0);
  EXPECT_EQ(ParseNumber(Str255("300")), 300);
}

}  // namespace

}  // namespace quenderby
