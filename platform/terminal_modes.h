// Terminal modes to put back at every end of the program.
//
// Whoever changes a terminal's modes for the call (the sysop's terminal view,
// a caller's terminal on standard input, a serial line) registers the modes
// it found first; RestoreTerminalModes puts every registered terminal back as
// it was found, newest first. It uses only tcsetattr, so it may run in a
// signal handler (a crash, a fatal signal) as well as at a normal end.
#ifndef QUENDERBY_PLATFORM_TERMINAL_MODES_H_
#define QUENDERBY_PLATFORM_TERMINAL_MODES_H_

#include <termios.h>

#include <cstddef>

namespace quenderby {

// Remembers modes as the ones to put back on fd. Registering fd again keeps
// the first modes. At most 8 terminals.
void RegisterTerminalModes(int fd, const termios& modes);
// Forgets fd (its owner has put it back itself, or let it go).
void ForgetTerminalModes(int fd);
// Puts every registered terminal back, newest first, and forgets them;
// before that writes the screen's reset bytes, when registered, and forgets
// them too. Async-signal-safe.
void RestoreTerminalModes();
// The same for an end by a fatal signal, which must not hang on a terminal
// that nobody reads: the modes change at once (TCSANOW, not waiting for the
// output to drain), and the reset bytes are written only as far as the
// terminal takes them within a moment. Async-signal-safe.
void RestoreTerminalModesNow();

// The bytes that give a screen the door took over back to its owner (leave
// the alternate screen, show the cursor, plain colours), to be written to
// out_fd by RestoreTerminalModes. One screen: registering again replaces
// them. At most 128 bytes are kept. Whoever gave the screen back itself
// forgets them.
void RegisterScreenReset(int out_fd, const char* bytes, size_t count);
void ForgetScreenReset();

}  // namespace quenderby

#endif  // QUENDERBY_PLATFORM_TERMINAL_MODES_H_
