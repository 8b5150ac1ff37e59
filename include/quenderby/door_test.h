// The door test harness: a test plays the caller of a door and reads the
// caller's screen as the caller's terminal shows it.
//
// DoorTest starts the door under test, either its program (as a BBS starts
// it: a DOOR32.SYS written in a scratch folder, the call on a socket
// inherited by the door) or a door procedure of the test's own, run through
// DoorMain in a forked child in the same way. The test then types keys and
// text on the caller's side of the socket, hangs up, reports a new window
// size, and waits for text to appear on the caller's screen. Every byte the
// door sends is rendered by the kit's own screen model and ANSI interpreter
// (80 columns by 25 rows, code page 437 glyphs; UTF-8 from a door that was
// told the caller uses it is decoded first), so a cell's character and
// colours and the cursor are what a caller's ANSI terminal shows.
//
//   DoorTest door({.binary = "./guestbook"});        // or .door = MyDoor
//   if (!door.Start()) return Fail(door.Failure());
//   door.WaitForText("Enter alone to skip");
//   door.Type("Hello from the test\r");
//   if (!door.WaitForText("<press any key>")) return Fail(door.Failure());
//   door.Type(" ");
//   door.WaitForEnd();
//
// Every wait has a deadline and returns false when it passes; Failure()
// then says what was awaited and shows the caller's screen, the cursor and
// the door's standard error. quenderby/door_test_gtest.h has the same as
// GoogleTest assertions. The harness is its own library
// (libquenderby-doortest.a, pkg-config quenderby-doortest, CMake
// QuenderbyDoorKit::doortest); it needs nothing of a test framework.
//
// A door run as a procedure inherits the test process as it is at Start
// (open files, the kit's state); the procedure's DoorMain is its only one.
// Not for use from several threads at once.
#ifndef QUENDERBY_INCLUDE_QUENDERBY_DOOR_TEST_H_
#define QUENDERBY_INCLUDE_QUENDERBY_DOOR_TEST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quenderby {

// How the harness starts the door and who the caller is.
struct DoorTestOptions {
  // The door's program (a path), or, when empty, door: a procedure run
  // through DoorMain in a forked child.
  std::string binary{};
  // The door procedure, used when binary is empty.
  void (*door)() = nullptr;
  // Parameters added after the drop file's /D (/UTF8 is added for a UTF-8
  // caller).
  std::vector<std::string> args{};
  // The door's folder, its working folder. Empty: a fresh scratch folder,
  // removed with everything in it when the DoorTest goes.
  std::string folder{};
  // The caller's alias, as the drop file gives it.
  std::string alias = "Wren";
  // The caller's real name.
  std::string real_name = "Mirela Oakhurst";
  // The BBS's name.
  std::string bbs_name = "Harrow Fen BBS";
  // The caller's record number at the BBS.
  int user_record = 57;
  // The caller's security level.
  int security_level = 110;
  // The node.
  int node = 1;
  // The caller's time in minutes (1 is the shortest the drop file gives).
  int minutes = 60;
  // An ANSI terminal; false: an ASCII caller (the drop file says so).
  bool ansi = true;
  // The terminal uses UTF-8 (the door gets /UTF8); else code page 437.
  bool utf8 = false;
  // The window's rows reported by NAWS at the start; 0 sends no report.
  int rows = 25;
  // The window's columns reported by NAWS at the start.
  int columns = 80;
  // How long a wait waits unless told, in milliseconds.
  int timeout_ms = 10000;
};

// One cell of the caller's screen.
struct DoorTestCell {
  // The character as UTF-8 (its code page 437 glyph; a blank is " ").
  std::string text;
  // The code page 437 byte.
  uint8_t byte = ' ';
  // The PC colour of the character, 0-15 (8-15 bright).
  uint8_t foreground = 7;
  // The PC colour behind it, 0-7.
  uint8_t background = 0;
  // Blinking.
  bool blink = false;
};

// Keys that are not text, sent as an ANSI terminal sends them.
enum class DoorTestKey { kEnter, kEscape, kBackspace, kTab, kUp, kDown, kRight, kLeft, kHome, kEnd, kDelete };

// One call of the door under test, from Start to the end of the door.
class DoorTest {
 public:
  // A call not started yet (Start), its scratch folder made.
  explicit DoorTest(DoorTestOptions options);
  // Hangs up, gives the door a moment to end and kills it if it does not,
  // then removes the scratch folder.
  ~DoorTest();
  DoorTest(const DoorTest&) = delete;
  DoorTest& operator=(const DoorTest&) = delete;

  // Writes the drop file, starts the door and sends the window size.
  // False (with Failure()) when the door cannot be started.
  bool Start();

  // Sends bytes as typed: text, "\r" for Enter. A FFh byte is sent doubled,
  // as telnet does.
  void Type(std::string_view text);
  // Sends one key that is not text.
  void Press(DoorTestKey key);
  // Reports a new window size (NAWS), as a telnet client does after a
  // resize.
  void Resize(int rows, int columns);
  // Closes the caller's side: the door sees the carrier drop.
  void HangUp();

  // Waits until the caller's screen shows text (on one row; UTF-8, as
  // Row() gives it). False when timeout_ms (-1: the options' timeout)
  // passes first or the door ends without showing it.
  bool WaitForText(std::string_view text, int timeout_ms = -1);
  // Waits until the caller's screen no longer shows text anywhere.
  bool WaitForTextGone(std::string_view text, int timeout_ms = -1);
  // Waits until the door has ended (its process reaped). False on timeout.
  bool WaitForEnd(int timeout_ms = -1);
  // Takes in whatever the door has sent so far, waiting for nothing.
  void Drain();

  // True once the door has ended.
  bool Ended() const;
  // The door's exit code (-1 while it runs; 128 + n for a signal n).
  int ExitCode() const;

  // Row r of the screen's 25 (1-based) as UTF-8, without the blanks at
  // its end.
  std::string Row(int row) const;
  // The cell at column c (1 to 80), row r.
  DoorTestCell Cell(int column, int row) const;
  // The rows joined by line ends, the trailing empty rows left out.
  std::string ScreenText() const;
  // The cursor's column, 1-based.
  int CursorColumn() const;
  // The cursor's row, 1-based.
  int CursorRow() const;
  // The caller's screen for a message: each row numbered, the cursor's
  // place marked, the colours of the cursor's row.
  std::string Describe() const;
  // What the last wait that returned false awaited, the screen (Describe)
  // and the door's standard error; empty when no wait failed.
  std::string Failure() const;

  // Every byte the door sent, telnet commands removed, as it came (before
  // the UTF-8 decoding).
  const std::string& Received() const;
  // The door's folder.
  const std::string& Folder() const;
  // What the door wrote to its standard error so far.
  std::string StandardError() const;
  // A file of the door's folder, empty when missing.
  std::string ReadFile(const std::string& name) const;
  // Writes a file into the door's folder (before Start, a data file).
  bool WriteFile(const std::string& name, std::string_view bytes) const;


 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_TEST_H_
