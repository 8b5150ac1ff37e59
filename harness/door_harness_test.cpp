// The door test harness on real doors: a procedure of the test's own and
// a door program, each on a socket as a BBS starts it; the screen read as
// cells and cursor; the caller's charset, graphics, window size and
// hang-up; a failed wait that shows the screen.
#include "quenderby/door_test.h"

#include <gtest/gtest.h>

#include <string>

#include "quenderby/door_kit.h"
#include "quenderby/door_test_gtest.h"

namespace quenderby {

namespace {

// Colours, a place on the screen, a line read, a box character, the size.
void ProbeDoor() {
  DoorClearScreen();
  DoorWriteLn("`0BHello, `0E" + DoorInfo.Alias + "`07!");
  DoorGotoXY(10, 5);
  DoorWrite("`1F\xC9\xCD\xBB`07 box");
  DoorGotoXY(1, 7);
  DoorWrite("Your name: ");
  const Str255 line = DoorReadLine("", 20);
  DoorWriteLn("");
  DoorWriteLn("You typed [" + line + "]");
  for (;;) {
    const uint8_t key = DoorGetKey();
    if (key == 'q' || key == kNoKey) return;
    DoorWriteLn("size " + IntToStr(DoorInfo.ScreenColumns) + "x" + IntToStr(DoorInfo.ScreenRows));
  }
}

TEST(DoorTestHarness, AProcedureDoorsScreenReadsAsCellsAndCursor) {
  DoorTest door({.door = ProbeDoor, .alias = "Orla"});
  ASSERT_TRUE(DoorStarts(door));
  ASSERT_TRUE(ScreenShows(door, "Your name: "));
  EXPECT_EQ(door.Row(1), "Hello, Orla!");
  EXPECT_TRUE(CellIs(door, 1, 1, "H", 11, 0));
  EXPECT_TRUE(CellIs(door, 8, 1, "O", 14, 0));
  EXPECT_TRUE(CellIs(door, 12, 1, "!", 7, 0));
  // Code page 437 boxes as the glyphs a PC shows, white on blue.
  EXPECT_EQ(door.Row(5), "         ╔═╗ box");
  EXPECT_TRUE(CellIs(door, 10, 5, "╔", 15, 1));
  EXPECT_EQ(door.Cell(10, 5).byte, 0xC9);
  EXPECT_EQ(door.CursorRow(), 7);
  EXPECT_EQ(door.CursorColumn(), 13);  // the field starts with a blank
  door.Type("Mira");
  door.Press(DoorTestKey::kBackspace);
  door.Type("é\r");
  ASSERT_TRUE(ScreenShows(door, "You typed ["));
  EXPECT_EQ(door.Row(7), "Your name:  Miré");
  EXPECT_EQ(door.Row(9), "You typed [Miré]") << door.Describe();
  // A resize reported by the client reaches DoorInfo.
  door.Resize(50, 132);
  door.Type(" ");
  ASSERT_TRUE(ScreenShows(door, "size 132x50"));
  door.Type("q");
  EXPECT_TRUE(DoorEnds(door, 0));
  EXPECT_NE(door.ReadFile("door.log").find("end: normal end"), std::string::npos) << door.ReadFile("door.log");
}

TEST(DoorTestHarness, TheCallersCharsetAndGraphicsShowAsTheirTerminalWould) {
  struct Case {
    const char* what;
    bool ansi;
    bool utf8;
    int name_colour;  // the alias's colour on row 1
  };
  for (const Case& c : {Case{"ANSI, code page 437", true, false, 14}, Case{"ANSI, UTF-8", true, true, 14},
                        Case{"ASCII", false, false, 7}}) {
    SCOPED_TRACE(c.what);
    DoorTest door({.door = ProbeDoor, .ansi = c.ansi, .utf8 = c.utf8});
    ASSERT_TRUE(DoorStarts(door));
    ASSERT_TRUE(ScreenShows(door, "Hello, Wren!"));
    EXPECT_TRUE(CellIs(door, 8, 1, "W", c.name_colour));
    if (c.ansi) {
      ASSERT_TRUE(ScreenShows(door, "╔═╗ box"));
      // Sent as UTF-8 to a UTF-8 terminal, as the byte to a PC one.
      EXPECT_NE(door.Received().find(c.utf8 ? "\xE2\x95\x94" : "\xC9"), std::string::npos);
    } else {
      // No escape sequence reaches an ASCII caller: the box lands after
      // the greeting instead of at column 10, row 5.
      ASSERT_TRUE(ScreenShows(door, "Your name: "));
      EXPECT_EQ(door.Received().find('\x1b'), std::string::npos);
    }
    door.HangUp();
    EXPECT_TRUE(DoorEnds(door, 0));
  }
}

TEST(DoorTestHarness, ADoorProgramStartsFromItsDropFileAndEndsAtTheHangUp) {
  DoorTest door({.binary = SCREEN_SIZE_DOOR, .rows = 40, .columns = 100});
  ASSERT_TRUE(DoorStarts(door));
  // The window size the harness reported at the start, and the cursor
  // position report the door asks for (the model's 25 rows by 80).
  ASSERT_TRUE(ScreenShows(door, "size 100x40"));
  door.HangUp();
  EXPECT_TRUE(DoorEnds(door, 0));
  EXPECT_NE(door.ReadFile("screen_size_door.log").find("carrier"), std::string::npos)
      << door.ReadFile("screen_size_door.log");
}

TEST(DoorTestHarness, AFailedWaitSaysWhatItAwaitedAndShowsTheScreen) {
  DoorTest door({.door = ProbeDoor, .timeout_ms = 300});
  ASSERT_TRUE(DoorStarts(door));
  ASSERT_TRUE(ScreenShows(door, "Your name: "));
  EXPECT_FALSE(door.WaitForText("Game over"));
  const std::string failure = door.Failure();
  EXPECT_NE(failure.find("waited up to 300 ms for \"Game over\""), std::string::npos) << failure;
  EXPECT_NE(failure.find("is still running"), std::string::npos) << failure;
  EXPECT_NE(failure.find("  1|Hello, Wren!"), std::string::npos) << failure;
  EXPECT_NE(failure.find(">  7|Your name: "), std::string::npos) << failure;
  const ::testing::AssertionResult r = ScreenShows(door, "Game over", 100);
  EXPECT_FALSE(r);
  EXPECT_NE(std::string(r.message()).find("Hello, Wren!"), std::string::npos);
  // A door that cannot start says so.
  DoorTest missing({.binary = "/nonexistent/door"});
  ASSERT_TRUE(missing.Start());
  EXPECT_TRUE(missing.WaitForEnd());
  EXPECT_EQ(missing.ExitCode(), 127);
  EXPECT_NE(missing.StandardError().find("/nonexistent/door could not be started"), std::string::npos);
}

}  // namespace

}  // namespace quenderby
