// The message wall's own tests, GoogleTest on the kit's door test harness:
// a message written in the editor (or, for an ASCII caller, the line
// editor) and saved, the wall read in its window with a planted message
// shown as plain text.
//
//   make check     # or: DOOR_UNDER_TEST=./messagewall ./messagewall_test
#include <quenderby/door_test.h>
#include <quenderby/door_test_gtest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace quenderby;

namespace {

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

TEST(MessageWall, AMessageWrittenInTheEditorIsKeptAndShownOnTheWall) {
  const std::string planted = "@Mallory\r\n \x1b[2J`4Fboo\r\n";
  for (const bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "ANSI" : "ASCII");
    DoorTest door({.binary = Env("DOOR_UNDER_TEST", "./messagewall"), .ansi = ansi});
    door.WriteFile("messagewall.txt", planted);
    ASSERT_TRUE(DoorStarts(door));
    ASSERT_TRUE(ScreenShows(door, ansi ? "Read the wall" : "1) [R]ead the wall"));
    door.Type("w");
    if (ansi) {
      ASSERT_TRUE(ScreenShows(door, "Esc: menu"));
      door.Type("Hello `0Cwall\rsecond line");
      door.Press(DoorTestKey::kEscape);
      ASSERT_TRUE(ScreenShows(door, "Continue"));
      door.Type("s");
      ASSERT_TRUE(door.WaitForTextGone("Esc: menu")) << door.Failure();
    } else {
      ASSERT_TRUE(ScreenShows(door, "1: "));
      door.Type("Hello `0Cwall\rsecond line\r/s\r");
      ASSERT_TRUE(door.WaitForTextGone("Enter your text")) << door.Failure();  // a form feed
    }
    ASSERT_TRUE(ScreenShows(door, ansi ? "Read the wall" : "Your choice: "));
    EXPECT_EQ(door.ReadFile("messagewall.txt"), planted + "@Wren\r\n Hello '0Cwall\r\n second line\r\n");
    door.Type("r");
    ASSERT_TRUE(ScreenShows(door, "<press any key>"));
    EXPECT_TRUE(ScreenShows(door, "Wren wrote:", 0));
    EXPECT_TRUE(ScreenShows(door, "  Hello '0Cwall", 0));
    EXPECT_TRUE(ScreenShows(door, "Mallory wrote:", 0));
    EXPECT_TRUE(ScreenShows(door, "  [2J'4Fboo", 0));
    if (!ansi) EXPECT_EQ(door.Received().find('\x1b'), std::string::npos);
    door.Type(" ");
    ASSERT_TRUE(door.WaitForTextGone("<press any key>")) << door.Failure();
    door.Type("q");
    ASSERT_TRUE(DoorEnds(door, 0));
  }
}

}  // namespace
