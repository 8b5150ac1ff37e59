#include "console/console.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include <charconv>

#include "console/headless.h"
#include "console/terminal_view.h"
#include "platform/clock.h"
#include "platform/exit_chain.h"
#include "platform/time_slice.h"

namespace quenderby {

using detail::SetFinalCleanup;

namespace console {
namespace {

Screen screen;
Backend backend;  // until InitConsole or SetBackend: the model only
int64_t last_present_ms = 0;
bool view_in_use = false;  // the terminal view is the backend
void (*screen_watcher)() = nullptr;
bool quiet = false;
// WriteErrLn's lines while the terminal view owns the terminal.
std::string held_error_lines;

// Output shows on the terminal at least this often even while the door does
// not wait for a key (a long file being drawn).
constexpr int64_t kPresentEveryMs = 30;

// The coarse clock moves in steps of some milliseconds but is cheap to read, which suits a test
// made on so many output calls.
int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline void Drawing() {
  if (backend.drawing && !quiet) backend.drawing();
}

// With the last Present at 1000 ms, output at 1029 shows nothing and output at 1030 does. The
// clock is not read when nobody would see the result; a watcher counts even in quiet mode.
inline void PresentIfDue() {
  if ((!backend.present || quiet) && !screen_watcher) return;
  if (MonotonicMs() - last_present_ms >= kPresentEveryMs) Present();
}

bool holding_output = false;
std::string held_output;

// The model is drawn at once even while output is held, so cursor positions stay right; only the
// backend's copy waits, in order, in held_output.
void Echo(std::string_view bytes) {
  screen.Write(bytes.data(), bytes.size());
  if (holding_output) {
    held_output.append(bytes);
  } else if (backend.write_out) {
    backend.write_out(bytes);
  }
}

bool BackendKeyWaiting() { return backend.key_waiting && backend.key_waiting(); }

// The next key for ReadLineIn; false when no key can come any more.
bool NextLineKey(uint8_t& key) {
  // Waiting keys are tested before the end of input, so bytes already buffered are still
  // delivered. A backend without key_waiting cannot be polled, so its read_key is left to block.
  for (;;) {
    if (BackendKeyWaiting()) {
      key = backend.read_key();
      return true;
    }
    if (!backend.read_key) return false;
    if (backend.input_ended && backend.input_ended()) return false;
    if (!backend.key_waiting) {
      key = backend.read_key();
      return true;
    }
    ReleaseTimeSlice();
  }
}

}  // namespace

void InitConsole() {
  screen.Reset();
  // The first present comes at the first wait (or after the usual interval
  // of output): the terminal's set-up then follows the caller's first
  // screen instead of holding it up.
  last_present_ms = MonotonicMs();
  if (TerminalViewWanted()) {
    SetBackend(TerminalViewBackend());
    // Set after SetBackend, which clears it.
    view_in_use = true;
    SetTimeSliceHook(&Present);
  } else {
    SetBackend(HeadlessBackend());
  }
  SetFinalCleanup(&ShutdownConsole);
}

// The old backend is shut down before SetBackend overwrites its function pointers. The hook to
// Present stays only when a watcher still needs it.
void ReleaseStdioForCaller() {
  SetTimeSliceHook(screen_watcher != nullptr ? &Present : nullptr);
  if (view_in_use) {
    view_in_use = false;
    TerminalViewGiveUp();
  } else if (backend.shutdown) {
    backend.shutdown();
  }
  SetBackend(ReleasedBackend());
}

Screen& TheScreen() { return screen; }

namespace {
// What a ScopedScreenTarget put aside.
Backend set_aside_backend;
void (*set_aside_watcher)() = nullptr;
}  // namespace

// The target's cells take the console screen's place (a swap of the two
// models), with no backend and no watcher to draw or present them; all of
// it goes back at the end.
ScopedScreenTarget::ScopedScreenTarget(Screen& target) : target_(target) {
  std::swap(screen, target_);
  set_aside_backend = backend;
  backend = Backend{};
  set_aside_watcher = screen_watcher;
  screen_watcher = nullptr;
}

ScopedScreenTarget::~ScopedScreenTarget() {
  std::swap(screen, target_);
  backend = set_aside_backend;
  screen_watcher = set_aside_watcher;
}

void SetQuiet(bool q) { quiet = q; }
bool Quiet() { return quiet; }

void TextColour(uint8_t colour) { screen.TextColour(colour); }
void TextBackground(uint8_t colour) { screen.TextBackground(colour); }
uint8_t TextAttr() { return screen.TextAttr(); }
void SetTextAttr(uint8_t attr) { screen.SetTextAttr(attr); }

void SetWindow(int left, int top, int right, int bottom) {
  Drawing();
  screen.SetWindow(left, top, right, bottom);
}

void GotoXY(int col, int row) {
  Drawing();
  screen.GotoXY(col, row);
  PresentIfDue();
}

int WhereX() { return screen.WhereX(); }
int WhereY() { return screen.WhereY(); }

void ClrScr() {
  Drawing();
  screen.ClearScreen();
  PresentIfDue();
}

void ClrEol() {
  Drawing();
  screen.ClearToEol();
  PresentIfDue();
}

void WriteChar(uint8_t c) {
  Drawing();
  screen.WriteChar(c);
  PresentIfDue();
}

void WriteChars(const uint8_t* bytes, size_t count) {
  if (count == 0) return;
  Drawing();
  screen.Write(bytes, count);
  PresentIfDue();
}

void WriteOut(std::string_view text) {
  Echo(text);
  PresentIfDue();
}

void WriteOutLn(std::string_view text) {
  Echo(text);
  Echo("\r\n");
  PresentIfDue();
}

void WriteOutInt(int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters. to_chars writes no terminating
  // zero, so the length comes from result.ptr.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  WriteOut(std::string_view(digits, result.ptr - digits));
}

void WriteScreen(std::string_view text) {
  Drawing();
  screen.Write(text.data(), text.size());
  PresentIfDue();
}

void WriteScreenInt(int64_t value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  WriteScreen(std::string_view(digits, result.ptr - digits));
}

void WriteErrLn(std::string_view line) {
  std::string text(line);
  text += '\n';
  if (TerminalViewOwnsTerminal() && isatty(2)) {
    held_error_lines += text;
    return;
  }
  // Buffered stdio output goes first, so it comes before this line where both streams share a
  // destination.
  std::fflush(stdout);
  WriteAllTo(2, text.data(), text.size());
}

bool KeyWaiting() {
  Drawing();
  return BackendKeyWaiting();
}

uint8_t ReadKey() {
  Drawing();
  if (!backend.read_key) return 0;
  return backend.read_key();
}

int PeekKey() { return backend.peek_key ? backend.peek_key() : -1; }

bool LocalKeyboardEnded() { return backend.keyboard_ended && backend.keyboard_ended(); }

Str255 ReadLineIn() {
  Drawing();
  Str255 line;
  uint8_t key = 0;
  while (NextLineKey(key)) {
    if (key == 0x0D || key == 0x0A) {
      if (key == 0x0D && backend.peek_key && backend.peek_key() == 0x0A) backend.read_key();
      break;
    }
    if (key == 0x00) {
      // An extended key: its scan code follows and means nothing here.
      if (BackendKeyWaiting()) backend.read_key();
      continue;
    }
    if (key == 0x08 || key == 0x7F) {
      if (!line.Empty()) {
        line.SetLength(line.Length() - 1);
        Echo("\b \b");
      }
      continue;
    }
    if (key < 0x20) continue;  // other control keys are not part of a name
    // Excess characters are dropped without echo, but reading goes on to Enter so they are not
    // left for the next reader.
    if (line.Length() >= Str255::kMaxLength) continue;
    line.Append(key);
    const char echoed = static_cast<char>(key);
    Echo(std::string_view(&echoed, 1));
    PresentIfDue();
  }
  Echo("\r\n");
  return line;
}

void Delay(int ms) {
  PresentIfDue();
  if (ms > 0) SleepMs(ms);
}

void Present() {
  // Stamped before the callbacks run, so output they produce within 30 ms does not start another
  // Present through PresentIfDue.
  last_present_ms = MonotonicMs();
  if (screen_watcher) screen_watcher();  // a viewer of the model, quiet or not
  if (backend.present && !quiet) backend.present();
}

void SetScreenWatcher(void (*watcher)()) {
  screen_watcher = watcher;
  if (watcher != nullptr) SetTimeSliceHook(&Present);
}

bool ScreenShown() { return backend.present != nullptr; }

void HoldBackendOutput() { holding_output = true; }

// Text held with no write_out installed is dropped here, though the model has already drawn it.
void ReleaseBackendOutput() {
  holding_output = false;
  if (!held_output.empty() && backend.write_out) backend.write_out(held_output);
  held_output.clear();
}

// Held output goes out before the backend shuts down, and the terminal must be given back before
// held error lines are written. After a headless WriteOut("ab"), FinishHeadlessLine sends ab with
// CR LF added. Buffers are cleared once written, so a second call does not repeat them.
void ShutdownConsole() {
  ReleaseBackendOutput();
  if (backend.shutdown) backend.shutdown();
  FinishHeadlessLine();
  if (!held_error_lines.empty() && !TerminalViewOwnsTerminal()) {
    std::fflush(stdout);
    WriteAllTo(2, held_error_lines.data(), held_error_lines.size());
    held_error_lines.clear();
  }
}

void SetBackend(const Backend& b) {
  backend = b;
  view_in_use = false;
}

}  // namespace console

}  // namespace quenderby
