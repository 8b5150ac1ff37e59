/*
 * Drives the console's free functions through a fake backend and compares the cells drawn, the
 * bytes sent to standard output and the keys left unread. The screen model and the backend are
 * globals of the console, so the fixture installs the fake before each test and removes it
 * afterwards. Tests queue keys first, then call the reading functions.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_console.h"

namespace quenderby {

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { FakeConsole::Install(); }
  void TearDown() override { FakeConsole::Uninstall(); }
};

TEST_F(ConsoleTest, WriteOutDrawsAndRecordsWithCrLf) {
  console::WriteOut("A");
  console::WriteOutLn("bc");
  console::WriteOutInt(-42);
  EXPECT_EQ(FakeConsole::Stdout(), "Abc\r\n-42");
  EXPECT_EQ(FakeConsole::Row(1), "Abc");
  EXPECT_EQ(FakeConsole::Row(2), "-42");
}

// Drawing on another model (the test harness's caller's screen) reaches
// neither the console's screen nor its backend, and both go on afterwards.
TEST_F(ConsoleTest, AScreenTargetTakesTheDrawingAndLeavesTheConsoleAsItWas) {
  console::WriteOut("sysop");
  Screen caller;
  {
    console::ScopedScreenTarget target(caller);
    console::GotoXY(3, 2);
    console::WriteOut("caller");
    // Column 3 plus the six letters of "caller" gives 9, counted on the target's own cursor.
    EXPECT_EQ(console::WhereX(), 9);
  }
  EXPECT_EQ(caller.At(3, 2).ch, 'c');
  EXPECT_EQ(caller.At(1, 1).ch, ' ');
  EXPECT_EQ(FakeConsole::Row(1), "sysop");
  EXPECT_EQ(FakeConsole::Row(2), "");
  EXPECT_EQ(FakeConsole::Stdout(), "sysop");
  EXPECT_EQ(console::WhereX(), 6);
  console::WriteOut("!");
  EXPECT_EQ(FakeConsole::Stdout(), "sysop!");
}

TEST_F(ConsoleTest, ReadLineInEchoesAndEditsWithBackspace) {
  FakeConsole::TypeKeys("Sysx\bz\x7F" "op\r\nrest");
  Str255 line = console::ReadLineIn();
  EXPECT_EQ(line, "Sysop");
  EXPECT_EQ(FakeConsole::PendingKeys(), "rest");  // the LF of CR LF was swallowed
  EXPECT_EQ(FakeConsole::Row(1), "Sysop");
  // Each erase echoes backspace, space, backspace, so the rubbed-out x and z stay in the byte
  // stream though the row no longer shows them.
  EXPECT_EQ(FakeConsole::Stdout(), "Sysx\b \bz\b \bop\r\n");
}

TEST_F(ConsoleTest, ReadLineInEndsAtLoneLfAndAtEndOfInput) {
  FakeConsole::TypeKeys("ab\ncd");
  EXPECT_EQ(console::ReadLineIn(), "ab");
  // No line end follows "cd": the end of input returns what was typed so far.
  EXPECT_EQ(console::ReadLineIn(), "cd");
  EXPECT_EQ(console::ReadLineIn(), "");
  EXPECT_EQ(FakeConsole::EmptyReads(), 0);
}

TEST_F(ConsoleTest, ReadLineInSkipsExtendedKeysAndBackspaceAtStart) {
  // The explicit length keeps the NULs, which would otherwise end the string; H and P are dropped
  // as scan codes.
  FakeConsole::TypeKeys(std::string("\b\0Hx\0Py\r", 8));
  EXPECT_EQ(console::ReadLineIn(), "xy");
}

TEST_F(ConsoleTest, ReadLineInKeeps255Characters) {
  FakeConsole::TypeKeys(std::string(300, 'n') + "\r");
  Str255 line = console::ReadLineIn();
  EXPECT_EQ(line.Length(), 255u);
  // The 45 characters beyond the limit are read and discarded, so Enter is still reached.
  EXPECT_EQ(FakeConsole::PendingKeys(), "");
}

TEST_F(ConsoleTest, KeysComeInOrderWithExtendedScanCodes) {
  FakeConsole::TypeKeys(std::string("\0Ka", 3));
  ASSERT_TRUE(console::KeyWaiting());
  EXPECT_EQ(console::ReadKey(), 0);
  EXPECT_TRUE(console::KeyWaiting());
  EXPECT_EQ(console::ReadKey(), 0x4B);
  EXPECT_EQ(console::ReadKey(), 'a');
  EXPECT_FALSE(console::KeyWaiting());
}

}  // namespace

}  // namespace quenderby
