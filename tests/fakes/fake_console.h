// A recording console backend for unit tests of the door: keys come from a
// queue the test fills, every byte written to "standard output" is kept, and
// nothing touches the real terminal. Install() also resets the global screen
// model (console::TheScreen()), so each test starts on a blank 80 by 25
// screen; read the model through TheScreen() or Row().
//
// ReadKey on an empty queue returns 0 at once and adds a test failure (a
// door waiting for a key that the test never typed would otherwise hang).
// ReadLineIn on an empty queue returns the line typed so far, as at the end
// of standard input.
#ifndef QUENDERBY_TESTS_FAKES_FAKE_CONSOLE_H_
#define QUENDERBY_TESTS_FAKES_FAKE_CONSOLE_H_

#include <string>
#include <string_view>

namespace quenderby {

class FakeConsole {
 public:
  // Resets the screen model and the recordings and installs the fake.
  static void Install();
  // Leaves no backend installed (the model only).
  static void Uninstall();

  // Appends key bytes ("\0H" is cursor up: 0, then scan code 48h).
  static void TypeKeys(std::string_view bytes);
  // The keys typed and not yet read.
  static std::string PendingKeys();

  // Every byte written through WriteOut, WriteOutLn, WriteOutInt and the
  // ReadLineIn echo, in order.
  static const std::string& Stdout();
  static void ClearStdout();

  // How often ReadKey found the queue empty (each such call returned 0).
  static int EmptyReads();
  static int Presents();
  static int Shutdowns();

  // One row of the screen model (1-based), trailing spaces removed.
  static std::string Row(int screen_row);
};

}  // namespace quenderby

#endif  // QUENDERBY_TESTS_FAKES_FAKE_CONSOLE_H_
