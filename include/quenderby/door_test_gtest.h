// The door test harness's waits as GoogleTest assertions: each returns a
// GoogleTest assertion result whose failure message holds what was awaited,
// the caller's screen and the door's standard error (DoorTest::Failure).
//
//   DoorTest door({.binary = GUESTBOOK});
//   ASSERT_TRUE(DoorStarts(door));
//   ASSERT_TRUE(ScreenShows(door, "Enter alone to skip"));
//   door.Type("Hello\r");
//   EXPECT_TRUE(CellIs(door, 1, 3, "W", 10, 0));
//   door.HangUp();
//   EXPECT_TRUE(DoorEnds(door, 0));
//
// Header only: include it in a GoogleTest program; the harness library
// itself needs no test framework.
#ifndef QUENDERBY_INCLUDE_QUENDERBY_DOOR_TEST_GTEST_H_
#define QUENDERBY_INCLUDE_QUENDERBY_DOOR_TEST_GTEST_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "quenderby/door_test.h"

namespace quenderby {

// The door started (DoorTest::Start).
inline ::testing::AssertionResult DoorStarts(DoorTest& door) {
  if (door.Start()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << door.Failure();
}

// The caller's screen shows text within the wait (DoorTest::WaitForText).
inline ::testing::AssertionResult ScreenShows(DoorTest& door, std::string_view text, int timeout_ms = -1) {
  if (door.WaitForText(text, timeout_ms)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << door.Failure();
}

// The door ended within the wait with that exit code (-1: any).
inline ::testing::AssertionResult DoorEnds(DoorTest& door, int exit_code = 0, int timeout_ms = -1) {
  if (!door.WaitForEnd(timeout_ms)) return ::testing::AssertionFailure() << door.Failure();
  if (exit_code >= 0 && door.ExitCode() != exit_code) {
    return ::testing::AssertionFailure() << "the door ended with exit code " << door.ExitCode() << ", not "
                                         << exit_code << "\n"
                                         << door.Describe() << "the door's standard error:\n"
                                         << door.StandardError();
  }
  return ::testing::AssertionSuccess();
}

// The cell at column, row holds text in those colours (foreground 0-15,
// background 0-7; -1 for either: any).
inline ::testing::AssertionResult CellIs(const DoorTest& door, int column, int row, std::string_view text,
                                         int foreground = -1, int background = -1) {
  const DoorTestCell cell = door.Cell(column, row);
  if (cell.text == text && (foreground < 0 || cell.foreground == foreground) &&
      (background < 0 || cell.background == background)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the cell at column " << column << ", row " << row << " holds \""
                                       << cell.text << "\" in colour " << int{cell.foreground} << " on "
                                       << int{cell.background} << ", not \"" << std::string(text) << "\" in "
                                       << foreground << " on " << background << "\n"
                                       << door.Describe();
}

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_TEST_GTEST_H_
