#include "console/terminal_view.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "console/cp437.h"
#include "console/headless.h"
#include "console/keyboard.h"
#include "platform/terminal_modes.h"
#include "platform/time_slice.h"

namespace quenderby {

namespace console {
namespace {

constexpr int kKeyFd = 0;
constexpr int kOutFd = 1;

enum class Colours { kNone, kEight, kSixteen };

bool glyphs_ready = false;
bool utf8 = false;
char32_t glyph_of[256];
bool taken_over = false;
// Something was drawn on the model before the view took over: the view
// takes over at the next present (the wait after it), so that what the door
// sends the caller meanwhile is not held up by the terminal's set-up.
bool take_over_due = false;
bool ended = false;
bool atexit_set = false;
bool print_last_screen = true;
bool plain_keyboard = false;  // no view: only the keyboard is raw
SCREEN* curses_screen = nullptr;
termios saved_modes;
bool modes_saved = false;
Colours colours = Colours::kNone;
uint64_t plain_version = 0;  // the model's version after the last plain write
uint64_t drawn_version = 0;  // the model's version when last drawn
volatile sig_atomic_t resized = 0;
std::string footer;  // the sysop's line below the screen (code page 437)
bool footer_over = false;
bool footer_dirty = false;
bool footer_was_over = false;  // the last drawing put it over the screen

// PC colour number to curses colour.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Where the terminal cannot show Unicode, a plain look-alike; '?' for the
// rest. Box drawing keeps its shape roughly.
char AsciiLookAlike(uint8_t b) {
  if (b >= 0x20 && b < 0x7F) return static_cast<char>(b);
  if (b == 0x00 || b == 0xFF) return ' ';
  if (b == 0xB3 || b == 0xBA) return '|';
  if (b == 0xC4 || b == 0xCD) return '-';
  if ((b >= 0xB4 && b <= 0xB9) || (b >= 0xBB && b <= 0xC3) || (b >= 0xC5 && b <= 0xCC) ||
      (b >= 0xCE && b <= 0xDA)) {
    return '+';
  }
  if (b >= 0xB0 && b <= 0xB2) return '#';
  if (b >= 0xDB && b <= 0xDF) return '#';
  return '?';
}

void PrepareGlyphs() {
  if (glyphs_ready) return;
  glyphs_ready = true;
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  for (int b = 0; b < 256; ++b) {
    const char32_t g = Cp437Glyph(static_cast<uint8_t>(b));
    const bool shows = utf8 && wcwidth(static_cast<wchar_t>(g)) == 1;
    glyph_of[b] = shows ? g : static_cast<char32_t>(AsciiLookAlike(static_cast<uint8_t>(b)));
  }
}

// Appends the glyph of every byte as text for the terminal: UTF-8 or ASCII,
// never a control character. CR and LF are kept as line ends when keep_lines.
void AppendGlyphText(std::string& out, const uint8_t* bytes, size_t count, bool keep_lines) {
  char utf[4];
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else if (keep_lines && (b == 0x0D || b == 0x0A)) {
      out += static_cast<char>(b);
    } else if (keep_lines && (b == 0x07 || b == 0x08)) {
      // BEL and BS have no glyph in a plain line
    } else {
      out.append(utf, EncodeUtf8(glyph_of[b], utf));
    }
  }
}

void OnResize(int) { resized = 1; }

void InitColours() {
  colours = Colours::kNone;
  if (!has_colors() || start_color() == ERR) return;
  if (COLORS >= 16 && COLOR_PAIRS >= 129) {
    colours = Colours::kSixteen;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 16; ++fg) {
        init_pair(static_cast<short>(1 + bg * 16 + fg),
                  static_cast<short>(kCursesColour[fg & 7] + ((fg & 8) != 0 ? 8 : 0)),
                  kCursesColour[bg]);
      }
    }
  } else if (COLORS >= 8 && COLOR_PAIRS >= 65) {
    colours = Colours::kEight;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 8; ++fg) {
        init_pair(static_cast<short>(1 + bg * 8 + fg), kCursesColour[fg], kCursesColour[bg]);
      }
    }
  }
}

void CellLook(uint8_t attr, attr_t& attrs, short& pair) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  attrs = (attr & 0x80) != 0 ? A_BLINK : A_NORMAL;
  switch (colours) {
    case Colours::kSixteen:
      pair = static_cast<short>(1 + bg * 16 + fg);
      break;
    case Colours::kEight:
      pair = static_cast<short>(1 + bg * 8 + (fg & 7));
      if ((fg & 8) != 0) attrs |= A_BOLD;
      break;
    case Colours::kNone:
      pair = 0;
      if ((fg & 8) != 0) attrs |= A_BOLD;
      if (bg != 0) attrs |= A_REVERSE;
      break;
  }
}

// The terminal's row (from 0) for the line that says the terminal is too
// small for the screen, or -1 when it is big enough. Its last row, unless
// the sysop's line is wanted there; on a terminal of 26 rows (the screen and
// one more) too narrow for it, the row below the screen while the sysop's
// line is empty.
int SizeLineRow(bool footer_over_screen) {
  if (LINES >= kScreenRows && COLS >= kScreenCols) return -1;
  if (footer_over_screen) return -1;
  if (LINES == kScreenRows + 1 && !footer.empty()) return -1;
  return LINES - 1;
}

// What the door needs, in reverse on that row, cut to the terminal's width.
void DrawSizeLine(int at) {
  const std::string text = "terminal " + std::to_string(COLS) + "x" + std::to_string(LINES) + ": the door needs " +
                           std::to_string(kScreenCols) + "x" + std::to_string(kScreenRows);
  move(at, 0);
  clrtoeol();
  for (int c = 0; c < COLS && c < static_cast<int>(text.size()); ++c) {
    wchar_t glyph[2] = {static_cast<wchar_t>(text[c]), 0};
    cchar_t cc;
    setcchar(&cc, glyph, A_REVERSE, 0, nullptr);
    mvadd_wch(at, c, &cc);
  }
}

void Draw(bool all) {
  Screen& screen = TheScreen();
  if (!all && screen.Version() == drawn_version) return;
  drawn_version = screen.Version();
  // The sysop's line wanted over the screen has the terminal's last row;
  // otherwise, on a terminal too small for the screen, that row says so.
  const bool below = LINES > kScreenRows;
  const bool over = !below && footer_over && !footer.empty();
  const int size_row = SizeLineRow(over);
  int rows = LINES < kScreenRows ? LINES : kScreenRows;
  if (size_row >= 0 && size_row < rows) rows = size_row;
  const int cols = COLS < kScreenCols ? COLS : kScreenCols;
  for (int r = 1; r <= rows; ++r) {
    if (!all && !screen.RowDirty(r)) continue;
    const Cell* row = screen.Row(r);
    for (int c = 1; c <= cols; ++c) {
      const Cell& cell = row[c - 1];
      attr_t attrs = A_NORMAL;
      short pair = 0;
      CellLook(cell.attr, attrs, pair);
      wchar_t text[2] = {static_cast<wchar_t>(glyph_of[cell.ch]), 0};
      cchar_t cc;
      setcchar(&cc, text, attrs, pair, nullptr);
      mvadd_wch(r - 1, c - 1, &cc);  // ERR in the last cell of the terminal is harmless
    }
  }
  screen.ClearDirty();
  // The sysop's line: below the screen when there is a row for it, else
  // over the last row while it is wanted there.
  if ((below && size_row != kScreenRows) || over || footer_was_over) {
    const int at = below ? kScreenRows : LINES - 1;
    if (below || over) {
      move(at, 0);
      clrtoeol();
      for (int c = 0; c < COLS && c < static_cast<int>(footer.size()); ++c) {
        wchar_t text[2] = {static_cast<wchar_t>(glyph_of[static_cast<uint8_t>(footer[c])]), 0};
        cchar_t cc;
        setcchar(&cc, text, A_REVERSE, 0, nullptr);
        mvadd_wch(at, c, &cc);
      }
    }
    footer_was_over = over;
  }
  footer_dirty = false;
  if (size_row >= 0) DrawSizeLine(size_row);
  const int cur_row = screen.CursorScreenRow();
  const int cur_col = screen.CursorScreenCol();
  if (cur_row <= rows && cur_col <= cols) {
    move(cur_row - 1, cur_col - 1);
    curs_set(1);
  } else {
    curs_set(0);
  }
  refresh();
}

void Restore();
void AtExitRestore() { Restore(); }

// Appends a terminfo string capability without its padding ($<n>), or the
// fallback when the terminal has none.
void AppendCapability(std::string& out, const char* name, const char* fallback) {
  const char* cap = tigetstr(name);
  if (cap == nullptr || cap == reinterpret_cast<const char*>(-1)) {
    out += fallback;
    return;
  }
  for (const char* c = cap; *c != '\0'; ++c) {
    if (c[0] == '$' && c[1] == '<') {
      const char* end = std::strchr(c, '>');
      if (end != nullptr) {
        c = end;
        continue;
      }
    }
    out += *c;
  }
}

// For an end by a fatal signal (a crash, SIGQUIT), which runs no clean-up of
// ours: the modes found at take-over and the bytes that leave the view's
// screen (plain colours, the cursor shown, the alternate screen left), for
// RestoreTerminalModes to put back from the signal handler.
void RegisterForFatalEnd() {
  if (modes_saved) RegisterTerminalModes(kKeyFd, saved_modes);
  std::string reset;
  AppendCapability(reset, "sgr0", "\x1b[0m");
  AppendCapability(reset, "cnorm", "\x1b[?25h");
  AppendCapability(reset, "rmcup", "\x1b[?1049l");
  RegisterScreenReset(kOutFd, reset.data(), reset.size());
}

// Quiet: the keys alone, in raw mode, and nothing drawn.
bool keys_only = false;

void TakeKeysOnly() {
  if (keys_only || ended) return;
  modes_saved = tcgetattr(kKeyFd, &saved_modes) == 0;
  if (modes_saved) {
    termios raw_modes = saved_modes;
    raw_modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR |
                                                 IGNCR | ICRNL | IXON);
    raw_modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw_modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw_modes.c_cflag |= CS8;
    raw_modes.c_cc[VMIN] = 1;
    raw_modes.c_cc[VTIME] = 0;
    RegisterTerminalModes(kKeyFd, saved_modes);
    tcsetattr(kKeyFd, TCSADRAIN, &raw_modes);
  }
  keys_only = true;
  if (!atexit_set) {
    atexit_set = true;
    std::atexit(&AtExitRestore);
  }
  KeyboardStart(kKeyFd);
}

// Without a view: the keys as raw as the view takes them (Enter as CR, no
// echo, Ctrl-C to the key decoder), the terminal's output left as it is.
void StartPlainKeyboard(const std::string& why) {
  ended = true;
  const std::string line = "TerminalView :: " + why + ": the sysop's screen is not shown\n";
  WriteAllTo(2, line.data(), line.size());
  if (modes_saved) {
    termios raw = saved_modes;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    RegisterTerminalModes(kKeyFd, saved_modes);
    plain_keyboard = tcsetattr(kKeyFd, TCSANOW, &raw) == 0;
    if (!plain_keyboard) ForgetTerminalModes(kKeyFd);
  }
  if (!atexit_set) {
    atexit_set = true;
    std::atexit(&AtExitRestore);
  }
  KeyboardStart(kKeyFd);
}

void TakeOver() {
  if (Quiet()) {
    TakeKeysOnly();
    return;
  }
  if (taken_over || ended) return;
  take_over_due = false;
  PrepareGlyphs();
  modes_saved = tcgetattr(kKeyFd, &saved_modes) == 0;
  // Our own resize handler (installed first, so curses keeps it): the next
  // present redraws at the new size.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = &OnResize;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, nullptr);
  std::fflush(stdout);
  std::string why;
  if (!TerminalCanCarryView(why)) {
    // Carry on without a view, the text as safe plain lines.
    StartPlainKeyboard(why);
    return;
  }
  curses_screen = newterm(nullptr, stdout, stdin);
  if (curses_screen == nullptr) {
    StartPlainKeyboard("the terminal cannot be set up");
    return;
  }
  taken_over = true;
  RegisterForFatalEnd();
  if (!atexit_set) {
    atexit_set = true;
    std::atexit(&AtExitRestore);
  }
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  typeahead(-1);
  InitColours();
  KeyboardStart(kKeyFd);
  Draw(true);
}

// Prints the last screen as plain text: rows up to the last one with text,
// trailing spaces removed.
void PrintLastScreen() {
  const Screen& screen = TheScreen();
  int last = kScreenRows;
  auto blank_row = [&](int r) {
    for (int c = 1; c <= kScreenCols; ++c) {
      const uint8_t ch = screen.At(c, r).ch;
      if (ch != ' ' && ch != 0x00 && ch != 0xFF) return false;
    }
    return true;
  };
  while (last > 0 && blank_row(last)) --last;
  // The terminal is back in its own modes: where it turns LF into CR LF
  // itself, a CR of ours would only double.
  const bool onlcr = modes_saved && (saved_modes.c_oflag & OPOST) != 0 && (saved_modes.c_oflag & ONLCR) != 0;
  const char* line_end = onlcr ? "\n" : "\r\n";
  std::string text;
  for (int r = 1; r <= last; ++r) {
    uint8_t row[kScreenCols];
    for (int c = 1; c <= kScreenCols; ++c) row[c - 1] = screen.At(c, r).ch;
    size_t len = kScreenCols;
    while (len > 0 && (row[len - 1] == ' ' || row[len - 1] == 0x00 || row[len - 1] == 0xFF)) --len;
    AppendGlyphText(text, row, len, false);
    text += line_end;
  }
  WriteAllTo(kOutFd, text.data(), text.size());
}

void Restore() {
  // A screen drawn and never shown (an end right after the drawing) is
  // shown now, so that the end leaves it as at any other end.
  if (take_over_due && !taken_over && !ended) TakeOver();
  take_over_due = false;
  if (keys_only) {
    keys_only = false;
    ended = true;
    KeyboardStop();
    if (modes_saved) tcsetattr(kKeyFd, TCSADRAIN, &saved_modes);
    ForgetTerminalModes(kKeyFd);
    return;
  }
  if (!taken_over) {
    ended = true;
    if (plain_keyboard) {
      plain_keyboard = false;
      KeyboardStop();
      tcsetattr(kKeyFd, TCSANOW, &saved_modes);
      ForgetTerminalModes(kKeyFd);
    }
    return;
  }
  taken_over = false;
  ended = true;
  // The screen is given back here; the modes found at take-over stay
  // registered, as putting them back again is always right.
  ForgetScreenReset();
  KeyboardStop();
  endwin();
  std::fflush(stdout);
  if (modes_saved) tcsetattr(kKeyFd, TCSADRAIN, &saved_modes);
  if (print_last_screen) PrintLastScreen();
}

void Resize() {
  resized = 0;
  winsize ws;
  if (ioctl(kOutFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    resizeterm(ws.ws_row, ws.ws_col);
  }
  erase();
  clearok(curscr, TRUE);
}

// --- the backend ---

void ViewDrawing() {
  if (!taken_over) take_over_due = true;
}

bool ViewKeyWaiting() {
  TakeOver();
  return KeyboardKeyWaiting();
}

uint8_t ViewReadKey() {
  TakeOver();
  while (!KeyboardKeyWaiting()) ReleaseTimeSlice();
  return KeyboardReadKey();
}

int ViewPeekKey() { return KeyboardPeekKey(); }
bool ViewInputEnded() { return KeyboardEnded(); }

void ViewWriteOut(std::string_view bytes) {
  // A line after a drawing: the view first (or, on a terminal that cannot
  // carry one, the plain lines from here on).
  if (take_over_due) TakeOver();
  if (taken_over) return;  // the model holds it; the view shows it
  PrepareGlyphs();
  std::string text;
  AppendGlyphText(text, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true);
  std::fflush(stdout);
  WriteAllTo(kOutFd, text.data(), text.size());
  plain_version = TheScreen().Version();
}

void ViewPresent() {
  if (!taken_over) {
    // Something drew on the model directly, not as a plain line.
    if (ended || TheScreen().Version() == plain_version) return;
    TakeOver();
    return;
  }
  const bool all = resized != 0 || (footer_dirty && (footer_was_over || (footer_over && LINES <= kScreenRows)));
  if (resized != 0) Resize();
  if (footer_dirty) drawn_version = TheScreen().Version() - 1;
  Draw(all);
}

}  // namespace

void TerminalViewGiveUp() {
  print_last_screen = false;
  Restore();
}

void TerminalViewLeaveLastScreen() {
  print_last_screen = true;
  Restore();
}

bool TerminalViewOwnsTerminal() { return taken_over; }

void SetViewFooter(const std::string& text, bool over_screen) {
  if (text == footer && over_screen == footer_over) return;
  footer = text;
  footer_over = over_screen;
  footer_dirty = true;
}

bool ViewHasFooterRow() { return taken_over && LINES > kScreenRows; }

bool TerminalViewWanted() { return isatty(kKeyFd) != 0 && isatty(kOutFd) != 0; }

Backend TerminalViewBackend() {
  taken_over = false;
  take_over_due = false;
  ended = false;
  print_last_screen = true;
  plain_version = TheScreen().Version();
  Backend b;
  b.key_waiting = &ViewKeyWaiting;
  b.read_key = &ViewReadKey;
  b.write_out = &ViewWriteOut;
  b.present = &ViewPresent;
  b.shutdown = &Restore;
  b.peek_key = &ViewPeekKey;
  b.input_ended = &ViewInputEnded;
  b.keyboard_ended = &ViewInputEnded;
  b.drawing = &ViewDrawing;
  return b;
}

}  // namespace console

}  // namespace quenderby
