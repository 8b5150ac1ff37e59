#include "platform/std_output.h"

#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/exit_chain.h"

namespace quenderby {

using detail::SignalPending;
using detail::SignalWakeFd;

namespace {

enum class Kind { kPlain, kPipe, kSocket, kTerminal };

constexpr int kStalledFds = 3;
// The last write to standard output or standard error gave up waiting:
// until the reader takes something again, writes there do not wait.
bool stalled[kStalledFds] = {};
bool stderr_is_callers_line = false;

Kind KindOf(int fd) {
  struct stat st {};
  Kind kind = Kind::kPlain;
  if (fstat(fd, &st) == 0) {
    if (S_ISFIFO(st.st_mode)) {
      kind = Kind::kPipe;
    } else if (S_ISSOCK(st.st_mode)) {
      kind = Kind::kSocket;
    } else if (S_ISCHR(st.st_mode) && isatty(fd)) {
      kind = Kind::kTerminal;
    }
  }
  return kind;
}

void SetStalled(int fd, bool value) {
  if (fd >= 0 && fd < kStalledFds) stalled[fd] = value;
}

bool Stalled(int fd) { return fd >= 0 && fd < kStalledFds && stalled[fd]; }

}  // namespace

void SetStdErrIsCallersLine(bool value) { stderr_is_callers_line = value; }
bool StdErrIsCallersLine() { return stderr_is_callers_line; }

bool SameLine(int fd_a, int fd_b) {
  struct stat a {};
  struct stat b {};
  if (fd_a < 0 || fd_b < 0 || fstat(fd_a, &a) != 0 || fstat(fd_b, &b) != 0) return false;
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
  // A terminal opened under two names (/dev/tty and /dev/pts/3) is one line.
  return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

void WriteStdOutput(int fd, const void* bytes, size_t count) {
  if (fd == 2 && stderr_is_callers_line) return;
  const char* p = static_cast<const char*>(bytes);
  const Kind kind = KindOf(fd);
  if (kind == Kind::kPlain) {
    // A regular file or a device such as /dev/null: no reader to wait for.
    while (count > 0) {
      ssize_t n = write(fd, p, count);
      if (n < 0 && errno == EINTR && !SignalPending()) continue;
      if (n <= 0) return;
      p += n;
      count -= static_cast<size_t>(n);
    }
    return;
  }
  const int64_t deadline = MonotonicMs() + (Stalled(fd) ? 0 : kStdOutputWaitMs);
  // A terminal takes a little at a time when its room is short.
  const size_t piece = kind == Kind::kTerminal ? 256 : PIPE_BUF;
  int wake_fd = SignalWakeFd();
  while (count > 0) {
    if (SignalPending()) return;
    pollfd set[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
    const int64_t left = deadline - MonotonicMs();
    const int ready = poll(set, set[1].fd >= 0 ? 2 : 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((set[1].revents & POLLIN) != 0) {
      if (SignalPending()) return;
      wake_fd = -1;  // a byte left over from a signal already acted on
    }
    if ((set[0].revents & (POLLERR | POLLNVAL)) != 0) return;
    if ((set[0].revents & (POLLOUT | POLLHUP)) == 0) {
      if (MonotonicMs() >= deadline) {
        // Nobody reads: the rest is dropped.
        SetStalled(fd, true);
        return;
      }
      continue;
    }
    const size_t chunk = kind == Kind::kSocket || count < piece ? count : piece;
    const ssize_t n = kind == Kind::kSocket ? send(fd, p, chunk, MSG_DONTWAIT | MSG_NOSIGNAL)
                                            : write(fd, p, chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return;
    }
    SetStalled(fd, false);
    p += n;
    count -= static_cast<size_t>(n);
  }
}

}  // namespace quenderby
