// The real-terminal harness: shell commands from a test, and a tmux session
// that runs a program in a pane the way a sysop's terminal emulator would,
// for the end-to-end tests that look at what the screen actually shows.
//
//   REQUIRE_PROGRAM("tmux", "tmux");  // fails the test when tmux is missing
//   TmuxSession tmux;                  // a private server, killed at the end
//   tmux.Start(dir.path(), ShellQuoted(DoorBinary()) + " /L", 80, 25);
//   ASSERT_TRUE(tmux.WaitForText("Enter your name", 5000)) << tmux.Capture();
//   tmux.Type("Tester");
//   tmux.Keys("Enter");
//   EXPECT_EQ(tmux.Row(25).rfind("Tester", 0), 0u);
//
// Each TmuxSession owns one tmux server on a socket of its own (so tests run
// side by side), with no configuration file read, no status line, and
// /bin/sh running the pane's command. It holds one session with one pane;
// every call addresses that pane.
#ifndef QUENDERBY_TESTS_FAKES_TMUX_SESSION_H_
#define QUENDERBY_TESTS_FAKES_TMUX_SESSION_H_

#include <functional>
#include <string>

namespace quenderby {

// The text as one word for /bin/sh, in single quotes.
std::string ShellQuoted(const std::string& text);

// Runs command with /bin/sh and returns what it wrote to standard output.
std::string ShellOutput(const std::string& command);

// True when the program is found on PATH.
bool ProgramInstalled(const std::string& program);

// A test that needs a program fails at once when it is missing, naming the
// Debian package that brings it; it never skips. scripts/deps.sh installs
// every package the tests use.
#define REQUIRE_PROGRAM(program, package)                                             \
  ASSERT_TRUE(ProgramInstalled(program))                                              \
      << (program) << " is not on PATH: install the Debian package " << (package) \
      << " (scripts/deps.sh installs every package the tests use)"

// Asks done every 50 ms until it says yes or timeout_ms have passed; asks
// once more at the end. Returns the last answer.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms);

class TmuxSession {
 public:
  TmuxSession();
  ~TmuxSession();  // kills the server and whatever still runs in it
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Starts the server with one pane of cols by rows running the shell
  // command in folder (the test's own folder when empty). True when the
  // session is up.
  bool Start(const std::string& folder, const std::string& command, int cols, int rows);

  // Types the text as it stands (send-keys -l).
  void Type(const std::string& text) const;
  // Presses keys by their tmux names, such as "Enter".
  void Keys(const std::string& names) const;
  void Resize(int cols, int rows) const;

  // The pane as plain text, each row ending in a newline.
  std::string Capture() const;
  // Row n (from 1) of the plain text; empty when there is no such row.
  std::string Row(int row) const;
  // The pane with tmux's escape sequences for colours and attributes; with
  // row given, that row (from 1) alone, without its newline.
  std::string CaptureWithEscapes(int row = 0) const;
  // A display-message format for the pane, such as "#{pane_title}", as tmux
  // prints it (with its newline).
  std::string Display(const std::string& format) const;

  // Waits until the plain text holds text, for up to timeout_ms.
  bool WaitForText(const std::string& text, int timeout_ms) const;

 private:
  std::string Tmux(const std::string& args) const;

  std::string socket_;
};

}  // namespace quenderby

#endif  // QUENDERBY_TESTS_FAKES_TMUX_SESSION_H_
