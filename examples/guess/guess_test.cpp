// The guessing game's own tests, GoogleTest on the kit's door test harness:
// a caller of ./guess (or the door named by DOOR_UNDER_TEST) plays, hangs up
// in the middle of a game, takes it up again on the next call and wins; a
// caller of the same alias from another record is not offered the game.
//
//   make check            # or: DOOR_UNDER_TEST=./guess ./guess_test
#include <quenderby/door_store.h>
#include <quenderby/door_test.h>
#include <quenderby/door_test_gtest.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace quenderby;

namespace {

std::string Door() {
  const char* door = std::getenv("DOOR_UNDER_TEST");
  return door != nullptr ? door : "./guess";
}

// The caller's saved game, read from the door's store as the door keeps it.
StoreRecord SavedRecord(const std::string& folder) {
  StoreRecord saved;
  if (StoreTryOpen(folder + "/guess.store") != 0) return saved;
  StoreRead([&](StoreTransaction& t) {
    const std::vector<std::string> ids = t.CallerIds();
    if (ids.size() == 1) saved = t.Caller(ids[0]);
  });
  StoreClose();
  return saved;
}

TEST(Guess, AGameSavedAtAHangUpIsTheCallersOwnAndIsWonIntoTheScores) {
  // The calls in one door folder of the test's own.
  char folder_template[] = "/tmp/guess-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::string folder = folder_template;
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
  }
  const StoreRecord saved = SavedRecord(folder);
  ASSERT_EQ(saved.Integer("tries left"), 6) << "no game saved";
  const int64_t secret = saved.Integer("secret");
  ASSERT_GE(secret, 1);

  // Another caller of the same alias from another record is not offered it.
  {
    DoorTest other({.binary = Door(), .folder = folder, .user_record = 58, .timeout_ms = 20000});
    ASSERT_TRUE(DoorStarts(other));
    ASSERT_TRUE(ScreenShows(other, "[P]lay, [S]cores or [Q]uit? "));
    EXPECT_FALSE(other.WaitForText("Go on with it", 0));
    other.Type("q");
    ASSERT_TRUE(DoorEnds(other, 0));
  }

  DoorTest again({.binary = Door(), .folder = folder, .timeout_ms = 20000});
  ASSERT_TRUE(DoorStarts(again));
  ASSERT_TRUE(ScreenShows(again, "Go on with it (Y/n)? "));
  again.Type("\r");
  ASSERT_TRUE(ScreenShows(again, "Guess 2 of 7"));
  again.Type(std::to_string(secret) + "\r");
  ASSERT_TRUE(ScreenShows(again, "Got it! 600 points."));
  ASSERT_TRUE(ScreenShows(again, "uit? "));
  again.Type("S");
  ASSERT_TRUE(ScreenShows(again, "1. Wren"));
  again.Type("q");
  ASSERT_TRUE(DoorEnds(again, 0));
  const StoreRecord after = SavedRecord(folder);
  EXPECT_EQ(after.Integer("best"), 600);
  EXPECT_FALSE(after.Has("secret"));
  ASSERT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
}

}  // namespace
