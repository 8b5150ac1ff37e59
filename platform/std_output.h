// The door's own writes to its standard output and standard error.
//
// Those may be a pipe or a socket that nobody reads (a BBS that captures
// the output and then stops reading it). A write there never waits longer
// than a moment: it waits for room at most kStdOutputWaitMs in all, then
// drops the rest; once a write has given up, later ones wait no more until
// the reader takes something again. A pending signal (SignalPending) ends a
// waiting write at once, so the program gets to act on it. Errors (a closed
// pipe) are dropped silently: nobody is there to tell.
//
// Pipes get at most PIPE_BUF bytes per write after poll says there is room,
// which a pipe always takes without blocking; sockets are written with
// MSG_DONTWAIT; regular files and /dev/null are written as usual. Nothing
// here changes the descriptor's flags, which it shares with the BBS.
#ifndef QUENDERBY_PLATFORM_STD_OUTPUT_H_
#define QUENDERBY_PLATFORM_STD_OUTPUT_H_

#include <cstddef>

namespace quenderby {

constexpr int kStdOutputWaitMs = 250;

void WriteStdOutput(int fd, const void* bytes, size_t count);

// When standard error is the caller's own line (a BBS that runs the door on
// one pseudo-terminal or socket for all three), the sysop's lines must not
// reach the caller: WriteStdOutput then drops what is meant for fd 2. The
// start sets this once the caller's handle is known.
void SetStdErrIsCallersLine(bool value);
bool StdErrIsCallersLine();

// True when the two descriptors are the same terminal, pipe, socket or file
// (the same open object or the same device), so that what is written on
// one reaches whoever reads the other.
bool SameLine(int fd_a, int fd_b);

}  // namespace quenderby

#endif  // QUENDERBY_PLATFORM_STD_OUTPUT_H_
