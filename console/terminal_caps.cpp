// Whether the terminal named by TERM can carry the view. Kept apart from the
// view itself: term.h defines a macro for every capability name.
#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "console/terminal_view.h"

namespace quenderby {

namespace console {
namespace {

// TERM as it may be shown: anything but printable ASCII becomes '?'.
std::string Shown(const char* term) {
  std::string shown = "TERM=";
  for (const char* p = term; *p != '\0' && shown.size() < 64; ++p) {
    shown += (*p >= 0x20 && *p < 0x7F) ? *p : '?';
  }
  return shown;
}

}  // namespace

bool TerminalCanCarryView(std::string& why) {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    why = "TERM is not set";
    return false;
  }
  int error = 0;
  if (setupterm(term, STDOUT_FILENO, &error) != OK) {
    why = Shown(term) + " is not known to terminfo";
    return false;
  }
  // The view places every row itself; a terminal that cannot move the
  // cursor (dumb, a printing terminal) would show a heap of glyphs.
  const char* cup = tigetstr("cup");
  const bool moves = cup != nullptr && cup != reinterpret_cast<char*>(-1);
  TERMINAL* probed = set_curterm(nullptr);
  del_curterm(probed);
  if (!moves) {
    why = Shown(term) + " cannot place the cursor";
    return false;
  }
  return true;
}

}  // namespace console

}  // namespace quenderby
