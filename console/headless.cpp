#include "console/headless.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/std_output.h"
#include "platform/time_slice.h"

namespace quenderby {

namespace console {
namespace {

constexpr int kKeyFd = 0;

uint8_t buffer[4096];
size_t head = 0;
size_t tail = 0;
bool ended = false;
bool is_tty = false;

// WriteOut's text leaves in whole lines: a line is held until its LF, with
// the echo's backspaces carried out on it, so that a BBS logging the door's
// output collects readable lines ("Enter your name...", ":: Orla"). The held
// line goes where the backend writes now: once the caller is on standard
// output, a local line never reaches it.
std::string held_line;
int held_fd = 1;
constexpr size_t kLongestHeldLine = 4096;

void WriteLines(int fd, std::string_view bytes) {
  held_fd = fd;
  for (char c : bytes) {
    if (c == '\b') {
      if (!held_line.empty()) held_line.pop_back();
      continue;
    }
    held_line += c;
    if (c == '\n' || held_line.size() >= kLongestHeldLine) {
      WriteAllTo(held_fd, held_line.data(), held_line.size());
      held_line.clear();
    }
  }
}

// Reads what standard input has now, without blocking. Called only when the
// buffer is empty.
void Fill() {
  head = tail = 0;
  if (ended) return;
  pollfd p{kKeyFd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return;
  if ((p.revents & POLLNVAL) != 0) {
    ended = true;
  } else {
    ssize_t n;
    do {
      n = read(kKeyFd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      tail = static_cast<size_t>(n);
      NoteInputTaken();  // held in our buffer: the time slice must not sleep on it
      return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // End of input. A terminal's end (Ctrl-D) is not final: more may be
    // typed. A pipe, a file or /dev/null has ended for good.
    if (n == 0 && is_tty) return;
    ended = true;
  }
  UnwatchInput(kKeyFd);
  // The key loop learns of the end at its next carrier test: the wait
  // before that test must not sleep.
  NoteInputTaken();
}

bool HeadlessKeyWaiting() {
  if (head == tail) Fill();
  return head != tail;
}

uint8_t HeadlessReadKey() {
  while (!HeadlessKeyWaiting()) ReleaseTimeSlice();
  const uint8_t key = buffer[head++];
  NoteInputTaken();
  return key;
}

int HeadlessPeekKey() { return HeadlessKeyWaiting() ? buffer[head] : -1; }
bool HeadlessInputEnded() { return ended && head == tail; }

void HeadlessWriteOut(std::string_view bytes) { WriteLines(1, bytes); }

bool ReleasedKeyWaiting() { return false; }
uint8_t ReleasedReadKey() {
  // There is no keyboard: wait until the program is ended.
  for (;;) ReleaseTimeSlice();
}
bool ReleasedInputEnded() { return true; }
void ReleasedWriteOut(std::string_view bytes) { WriteLines(2, bytes); }

}  // namespace

void WriteAllTo(int fd, const void* bytes, size_t count) { WriteStdOutput(fd, bytes, count); }

void FinishHeadlessLine() {
  if (held_line.empty()) return;
  held_line += "\r\n";
  WriteAllTo(held_fd, held_line.data(), held_line.size());
  held_line.clear();
}

Backend HeadlessBackend() {
  head = tail = 0;
  ended = false;
  is_tty = isatty(kKeyFd) != 0;
  WatchInput(kKeyFd);
  Backend b;
  b.key_waiting = &HeadlessKeyWaiting;
  b.read_key = &HeadlessReadKey;
  b.write_out = &HeadlessWriteOut;
  b.peek_key = &HeadlessPeekKey;
  b.input_ended = &HeadlessInputEnded;
  b.keyboard_ended = &HeadlessInputEnded;
  return b;
}

Backend ReleasedBackend() {
  UnwatchInput(kKeyFd);
  head = tail = 0;
  Backend b;
  b.key_waiting = &ReleasedKeyWaiting;
  b.read_key = &ReleasedReadKey;
  b.write_out = &ReleasedWriteOut;
  b.input_ended = &ReleasedInputEnded;
  return b;
}

}  // namespace console

}  // namespace quenderby
