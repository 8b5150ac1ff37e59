// The guestbook's own test, a plain program on the kit's door test harness
// (no test framework): it plays a caller of ./guestbook (or the door named
// by DOOR_UNDER_TEST) and reads the caller's screen.
//
//   make check            # or: DOOR_UNDER_TEST=./guestbook ./guestbook_test
#include <quenderby/door_test.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace quenderby;

namespace {

int failures = 0;

void Check(bool ok, const std::string& what, const DoorTest& door) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "FAILED: %s\n%s\n", what.c_str(),
               door.Failure().empty() ? door.Describe().c_str() : door.Failure().c_str());
}

std::string Door() {
  const char* door = std::getenv("DOOR_UNDER_TEST");
  return door != nullptr ? door : "./guestbook";
}

// A line written, the book shown with a planted line as plain text.
void WritesALineAndShowsTheBookSafely() {
  DoorTest door({.binary = Door()});
  door.WriteFile("guestbook.txt", "Mallory: \x1b[2J`4Fboo\r\n");
  Check(door.Start() && door.WaitForText("Enter alone to skip"), "the door asks for a line", door);
  Check(door.Row(1) == "Welcome to the guestbook, Wren!", "the welcome on the first row", door);
  door.Type("Hello from the test\r");
  Check(door.WaitForText("<press any key>"), "the door shows the book", door);
  Check(door.WaitForText("Mallory: [2J'4Fboo"), "the planted line is shown as text", door);
  Check(door.WaitForText("Wren: Hello from the test"), "the new line is in the book", door);
  // The screen was not cleared by the planted line: the welcome is still there.
  Check(door.Row(1) == "Welcome to the guestbook, Wren!", "the planted line cleared nothing", door);
  // The name in yellow, the words in white.
  for (int row = 1; row <= 25; ++row) {
    if (door.Row(row).rfind("Wren:", 0) == 0) {
      Check(door.Cell(1, row).foreground == 14 && door.Cell(7, row).foreground == 15, "the line's colours", door);
    }
  }
  door.Type(" ");
  Check(door.WaitForEnd() && door.ExitCode() == 0, "the door ends with exit code 0", door);
  Check(door.ReadFile("guestbook.txt") == "Mallory: \x1b[2J`4Fboo\r\nWren: Hello from the test\r\n",
        "the book holds the new line", door);
}

// A caller who hangs up in the middle of the field leaves no half line.
void AHangUpInTheFieldWritesNothing() {
  DoorTest door({.binary = Door()});
  Check(door.Start() && door.WaitForText("Enter alone to skip"), "the door asks for a line", door);
  door.Type("half a thou");
  Check(door.WaitForText("half a thou"), "the typing is echoed", door);
  door.HangUp();
  Check(door.WaitForEnd() && door.ExitCode() == 0, "the door ends at the hang-up", door);
  Check(door.ReadFile("guestbook.txt").empty(), "no half line in the book", door);
}

}  // namespace

int main() {
  WritesALineAndShowsTheBookSafely();
  AHangUpInTheFieldWritesNothing();
  if (failures != 0) return 1;
  std::printf("guestbook: all passed\n");
  return 0;
}
