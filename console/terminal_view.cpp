#include "console/terminal_view.h"

#include <unistd.h>

#include "console/headless.h"

namespace console {

bool TerminalViewWanted() { return isatty(0) != 0 && isatty(1) != 0; }
Backend TerminalViewBackend() { return HeadlessBackend(); }

}  // namespace console
