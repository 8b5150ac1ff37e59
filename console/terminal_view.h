// The terminal view: the screen model drawn on the sysop's terminal with
// ncursesw, used when standard input and output are both terminals.
//
// Until the door first draws (a clear screen, a character, a cursor move, a
// window set, a key read) the terminal is left alone and WriteOut's text goes
// to standard output as plain lines, so the usage lines of a start without
// parameters read like any program's output. From the first drawing on the
// view owns the terminal: raw keyboard without echo (keyboard.h), the model
// drawn in colour with every byte as its code page 437 glyph, only changed
// rows redrawn, a resize redrawing what fits. A terminal smaller than 80 by
// 25 shows what fits, and its last row says so in reverse ("terminal 40x12:
// the door needs 80x25"). Nothing the model holds is ever
// written to the terminal as a control sequence: only glyphs and the view's
// own sequences reach it.
//
// At the end (ShutdownConsole, from the program end's final cleanup, and at
// process exit) the terminal's modes, cursor and colours are restored and the
// last screen is printed as plain text, so it stays readable in the shell.
#ifndef QUENDERBY_CONSOLE_TERMINAL_VIEW_H_
#define QUENDERBY_CONSOLE_TERMINAL_VIEW_H_

#include <string>

#include "console/console.h"

namespace quenderby {

namespace console {

// True when standard input and output are both terminals.
bool TerminalViewWanted();
Backend TerminalViewBackend();
// True while the view owns the terminal (from the first drawing to the end).
bool TerminalViewOwnsTerminal();
// False, with the reason ("TERM is not set", "TERM=dumb cannot place the
// cursor"), when the terminal cannot carry the view. The door then runs
// without it: the model in memory, the text it writes to standard output as
// plain lines, the keys raw as with the view, and one line on standard error
// to say so.
bool TerminalCanCarryView(std::string& why);
// Gives the terminal back for good without printing the last screen (the
// caller of the door is on standard input and output from now on).
void TerminalViewGiveUp();
// Gives the terminal back for good and leaves the last screen on it as
// plain text, as at the end of the program.
void TerminalViewLeaveLastScreen();
// The sysop's own line (the keys of the controls, a prompt being typed), in
// code page 437 bytes, drawn in reverse below the 25 rows of the screen when
// the terminal has a row to spare; on a terminal without one it is drawn
// over the screen's last row while over_screen is true (a prompt, the list
// of keys asked for), and the row comes back when it is not. Empty: none.
void SetViewFooter(const std::string& text, bool over_screen);
// True when the terminal has a row below the screen for that line.
bool ViewHasFooterRow();

}  // namespace console

}  // namespace quenderby

#endif  // QUENDERBY_CONSOLE_TERMINAL_VIEW_H_
