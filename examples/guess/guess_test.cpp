// The guessing game's own tests, GoogleTest on the kit's door test harness:
// a caller of ./guess (or the door named by DOOR_UNDER_TEST) plays, hangs up
// in the middle of a game, takes it up again on the next call and wins.
//
//   make check            # or: DOOR_UNDER_TEST=./guess ./guess_test
#include <quenderby/door_test.h>
#include <quenderby/door_test_gtest.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <string>

using namespace quenderby;

namespace {

std::string Door() {
  const char* door = std::getenv("DOOR_UNDER_TEST");
  return door != nullptr ? door : "./guess";
}

TEST(Guess, AGameSavedAtAHangUpIsTakenUpAndWonIntoTheScores) {
  // Both calls in one door folder of the test's own.
  char folder_template[] = "/tmp/guess-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::string folder = folder_template;
  std::string secret;
  {
    DoorTest door({.binary = Door(), .folder = folder, .timeout_ms = 20000});
    ASSERT_TRUE(DoorStarts(door));
    ASSERT_TRUE(ScreenShows(door, "[P]lay, [S]cores or [Q]uit? "));
    EXPECT_TRUE(CellIs(door, 1, 3, "[", 11));  // the hot keys in cyan
    door.Type("p");
    // The countdown ticks on the deadline wait before the guess is typed.
    ASSERT_TRUE(ScreenShows(door, "(14s)"));
    door.Type("0\r");
    ASSERT_TRUE(ScreenShows(door, "Higher."));
    ASSERT_TRUE(ScreenShows(door, "Guess 2 of 7"));
    door.HangUp();
    ASSERT_TRUE(DoorEnds(door, 0));
    const std::string saved = door.ReadFile("guess-saves.txt");
    ASSERT_EQ(saved.rfind("Wren\t", 0), 0u) << saved;
    ASSERT_TRUE(saved.size() > 9 && saved.substr(saved.size() - 4) == "\t6\r\n") << saved;
    secret = saved.substr(5, saved.size() - 9);
  }
  DoorTest again({.binary = Door(), .folder = folder, .timeout_ms = 20000});
  ASSERT_TRUE(DoorStarts(again));
  ASSERT_TRUE(ScreenShows(again, "Go on with it (Y/n)? "));
  again.Type("\r");
  ASSERT_TRUE(ScreenShows(again, "Guess 2 of 7"));
  again.Type(secret + "\r");
  ASSERT_TRUE(ScreenShows(again, "Got it! 600 points."));
  ASSERT_TRUE(ScreenShows(again, "uit? "));
  again.Type("S");
  ASSERT_TRUE(ScreenShows(again, "1. Wren"));
  again.Type("q");
  ASSERT_TRUE(DoorEnds(again, 0));
  EXPECT_EQ(again.ReadFile("guess-scores.txt"), "600\tWren\r\n");
  EXPECT_EQ(again.ReadFile("guess-saves.txt"), "");
  ASSERT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
}

}  // namespace
