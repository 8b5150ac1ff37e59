// The local text console: what the kit needs of the sysop's screen and
// keyboard. One global screen model (screen.h) is always kept; a backend
// shows it and supplies keys:
//   - the terminal view (terminal_view.h), when standard input and output are
//     terminals: ncursesw, taken over only when the door first draws, and the
//     terminal restored at every end of the program;
//   - headless, otherwise: the model stays in memory, what the kit writes to
//     standard output (WriteOut) also goes to the process's standard output,
//     in whole lines only, and standard input's bytes are the keys;
//   - a fake in tests (tests/fakes/fake_console.h).
// Positions are 1-based and relative to the current window.
#ifndef QUENDERBY_CONSOLE_CONSOLE_H_
#define QUENDERBY_CONSOLE_CONSOLE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/screen.h"
#include "quenderby/str255.h"

namespace quenderby {

namespace console {

// Chooses and installs the backend from standard input and output. Called
// once at program start, before anything is drawn.
void InitConsole();

// The caller is on the process's standard input and output (a door run with
// its connection on stdio): no terminal view and no keyboard from then on;
// the model still runs, and WriteOut goes to standard error.
void ReleaseStdioForCaller();

// While the start reads the command line it does not yet know whether
// standard output is the caller's line: WriteOut's text (a drop file not
// found...) is held from the backend meanwhile, still drawn on the model, and
// handed to the backend as it is once the port is open (standard error once
// the caller has standard output). ShutdownConsole hands over what is held.
void HoldBackendOutput();
void ReleaseBackendOutput();

Screen& TheScreen();

// Draws on another screen model for a while: from construction to
// destruction every operation here (and so the local ANSI interpreter,
// which draws through them) works on target as it would on the console's
// own screen, no backend sees it, and the console's screen is left as it
// was. The door test harness renders a caller's screen this way. Not
// nested; no key is read meanwhile.
class ScopedScreenTarget {
 public:
  explicit ScopedScreenTarget(Screen& target);
  ~ScopedScreenTarget();
  ScopedScreenTarget(const ScopedScreenTarget&) = delete;
  ScopedScreenTarget& operator=(const ScopedScreenTarget&) = delete;

 private:
  Screen& target_;
};

// Quiet (the door's /Q): the model follows every output as always, so
// positions stay right, but it is never shown: the terminal view never takes
// the terminal over to draw. Keys are still read (from a terminal in raw
// mode, without the view). What is written to standard output (WriteOut)
// still goes there; the door does not write its notices there when quiet.
void SetQuiet(bool quiet);
bool Quiet();

// Output to the screen, at the cursor, in the current attribute.
void TextColour(uint8_t colour);      // 0-15, clears blink, keeps background
void TextBackground(uint8_t colour);  // 0-7, keeps foreground and blink
uint8_t TextAttr();
void SetTextAttr(uint8_t attr);
void SetWindow(int left, int top, int right, int bottom);
void GotoXY(int col, int row);
int WhereX();
int WhereY();
void ClrScr();
void ClrEol();
// One character through the screen's control rules (BEL, BS, LF, CR, wrap).
void WriteChar(uint8_t c);
// The same for a run of bytes: exactly WriteChar for each, in order.
void WriteChars(const uint8_t* bytes, size_t count);

// "Write to standard output": drawn at the cursor in the current attribute
// and, headless, also written to the process's standard output. WriteOutLn
// ends the line with CR LF.
void WriteOut(std::string_view text);
void WriteOutLn(std::string_view text);
void WriteOutInt(int64_t value);

// Screen drawing that is no line of text (the status bar): drawn at the
// cursor in the current attribute like WriteOut, and never written to the
// process's standard output, where nobody sees the screen.
void WriteScreen(std::string_view text);
void WriteScreenInt(int64_t value);

// One whole line for the sysop on standard error (an error that names what
// failed). While the terminal view owns the sysop's terminal it is held and
// written once the terminal is given back, so that the view does not paint
// over it; otherwise it is written at once.
void WriteErrLn(std::string_view line);

// Keyboard. KeyWaiting is true while a key byte waits, an extended key's scan
// code included; ReadKey gives the next byte without echo and waits if
// needed. An extended key gives 0, then its PC scan code.
bool KeyWaiting();
uint8_t ReadKey();
// The next key byte without taking it, or -1 when none waits (or the
// backend cannot tell).
int PeekKey();

// True once the local keyboard can never give a key again: standard input
// at its end (a pipe drained, /dev/null, a descriptor that was closed) or
// its terminal hung up.
bool LocalKeyboardEnded();

// Reads one line from standard input with echo and backspace, ended by Enter;
// at most 255 characters are kept.
Str255 ReadLineIn();

void Delay(int ms);

// Shows the model on the terminal now (only changed cells). The key loop's
// wait calls it; output paths call it when it is due.
void Present();

// A watcher of the screen (the door's screen share): called on every
// Present, headless too, so at every wait of the key loop and at most every
// 30 ms while output flows. nullptr for none.
void SetScreenWatcher(void (*watcher)());

// True when the backend shows the model to someone (the terminal view, a
// test's console); false headless, where the model is only kept. The key
// loop does not wake to redraw a clock nobody sees.
bool ScreenShown();

// Restores the terminal (if the view took it over). Safe to call more than
// once; also run by the program end.
void ShutdownConsole();

// --- the backend seam ---
struct Backend {
  bool (*key_waiting)() = nullptr;
  uint8_t (*read_key)() = nullptr;
  // Bytes written to "standard output" (besides the model).
  void (*write_out)(std::string_view bytes) = nullptr;
  // Show the model; may be nullptr.
  void (*present)() = nullptr;
  // Restore the terminal; may be nullptr.
  void (*shutdown)() = nullptr;
  // The next key byte without taking it, or -1 when none waits; may be
  // nullptr (ReadLineIn then cannot swallow the LF of a CR LF).
  int (*peek_key)() = nullptr;
  // True once no key can ever come again (standard input ended); may be
  // nullptr. ReadLineIn then returns the line typed so far.
  bool (*input_ended)() = nullptr;
  // True once the keyboard has ended for good (LocalKeyboardEnded); may be
  // nullptr (never).
  bool (*keyboard_ended)() = nullptr;
  // The door draws on the screen or reads a key: the terminal view takes the
  // terminal over the first time; may be nullptr.
  void (*drawing)() = nullptr;
};
void SetBackend(const Backend& backend);

}  // namespace console

}  // namespace quenderby

#endif  // QUENDERBY_CONSOLE_CONSOLE_H_
