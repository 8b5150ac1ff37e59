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

}  // namespace quenderby

#endif  // QUENDERBY_PLATFORM_STD_OUTPUT_H_
