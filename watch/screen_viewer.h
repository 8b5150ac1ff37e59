// The viewer of a call: quenderby /WATCH<node>, run by the sysop in a
// terminal in the door's folder, shows the screen that the door of that node
// offers (screen_share.h) with the same view as the door's own local screen
// (the terminal view: 80 by 25, code page 437 glyphs, colours, the cursor,
// the status bar), the current screen at once and then every change, until
// the call ends ("node 4: the call has ended") or the sysop presses Esc or q.
// It only looks: it never writes to the door.
//
// quenderby /WATCH alone lists the nodes in the folder whose door answers,
// with the caller's name and the time left.
//
// Exit codes: 0 after the call's end, Esc or q, or a listing with a call;
// 1 when there is no door on the node (or no call on any node), the door
// refuses the viewer, the stream cannot be read, or there is no terminal.
#ifndef QUENDERBY_WATCH_SCREEN_VIEWER_H_
#define QUENDERBY_WATCH_SCREEN_VIEWER_H_

#include <string>
#include <string_view>

namespace quenderby {

// True for /WATCH and /WATCH<node>, any case.
bool IsWatchParameter(std::string_view param);

// Runs the viewer or the listing for that parameter. Returns the exit code;
// the terminal is given back before it returns.
int RunWatch(std::string_view param);

// The caller's name as plain text for a terminal: printable ASCII as it is,
// every other byte as its code page 437 glyph (in UTF-8 when utf8, else '?'),
// so a name can never carry a control sequence.
std::string TerminalSafeText(std::string_view text, bool utf8);

}  // namespace quenderby

#endif  // QUENDERBY_WATCH_SCREEN_VIEWER_H_
