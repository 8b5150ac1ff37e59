// The headless console backends, used when standard input and output are not
// both terminals. The screen model stays in memory; WriteOut's text goes to
// standard output in whole lines only (it is not the sysop's screen there: a
// pipe, a log, a BBS), each line held until its line end with the echo's
// backspaces carried out on it; screen drawing (WriteScreen: the status bar
// and its clock) never leaves the model. The keys are standard input's bytes
// as they come, read without blocking into a buffer. At the end of standard
// input there are no more keys, and the descriptor is no longer watched by
// the time-slice wait.
//
// The released backend is for a door whose caller is on standard input and
// output: no keys at all, and WriteOut goes to standard error.
#ifndef QUENDERBY_CONSOLE_HEADLESS_H_
#define QUENDERBY_CONSOLE_HEADLESS_H_

#include "console/console.h"

namespace quenderby {

namespace console {

// Starts reading keys from fd 0 (watched by the time-slice wait).
Backend HeadlessBackend();
// Stops reading fd 0; WriteOut to fd 2.
Backend ReleasedBackend();

// Writes a line still held (a prompt never answered) with a line end. Run by
// ShutdownConsole.
void FinishHeadlessLine();

// Writes bytes to fd (standard output or standard error) without ever
// waiting longer than a moment for a reader (WriteStdOutput); gives up
// silently on an error (a closed pipe must not end the door).
void WriteAllTo(int fd, const void* bytes, size_t count);

}  // namespace console

}  // namespace quenderby

#endif  // QUENDERBY_CONSOLE_HEADLESS_H_
