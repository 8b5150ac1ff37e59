// The one-liner wall's own tests, GoogleTest on the kit's door test
// harness: the art header (ANSI, or its .asc twin for an ASCII caller), a
// planted line shown as plain text, a new line added.
//
//   make check     # or: DOOR_UNDER_TEST=./oneliners DOOR_DATA=. ./oneliners_test
#include <quenderby/door_test.h>
#include <quenderby/door_test_gtest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

using namespace quenderby;

namespace {

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

std::string Art(const std::string& name) {
  std::ifstream in(Env("DOOR_DATA", ".") + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OneLiners, TheWallIsShownSafelyAndTakesANewLine) {
  const std::string planted = "Mallory\t\x1b[2J`4Fboo\r\n";
  for (const bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "ANSI" : "ASCII");
    DoorTest door({.binary = Env("DOOR_UNDER_TEST", "./oneliners"), .ansi = ansi});
    door.WriteFile("oneliners.txt", planted);
    door.WriteFile("oneliners.ans", Art("oneliners.ans"));
    door.WriteFile("oneliners.asc", Art("oneliners.asc"));
    ASSERT_TRUE(DoorStarts(door));
    ASSERT_TRUE(ScreenShows(door, "Add a one-liner (Y/n)? "));
    EXPECT_TRUE(ScreenShows(door, "Mallory : [2J'4Fboo", 0));
    EXPECT_TRUE(ScreenShows(door, "One-Liner Wall", 0));
    // Only the art may colour the screen; an ASCII caller sees no colour.
    if (!ansi) EXPECT_EQ(door.Received().find('\x1b'), std::string::npos);
    door.Type("\r");
    ASSERT_TRUE(ScreenShows(door, "Your line: "));
    door.Type("Hello `0Cwall\r");
    ASSERT_TRUE(ScreenShows(door, "<press any key>"));
    EXPECT_TRUE(ScreenShows(door, "Wren : Hello '0Cwall", 0));
    door.Type(" ");
    ASSERT_TRUE(DoorEnds(door, 0));
    EXPECT_EQ(door.ReadFile("oneliners.txt"), planted + "Wren\tHello '0Cwall\r\n");
  }
}

}  // namespace
