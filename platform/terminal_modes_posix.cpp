/*
 * Keeps terminal modes to put back and one byte string for the screen, all in fixed static arrays.
 * Registering fills them; restoring sends the bytes first, then sets the modes, and empties both,
 * so a second restore finds nothing left to do.
 */
#include "platform/terminal_modes.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace quenderby {

namespace {

constexpr int kMaxTerminals = 8;

struct Saved {
  int fd;
  termios modes;
};

Saved saved[kMaxTerminals];
volatile sig_atomic_t saved_count = 0;

constexpr size_t kMaxResetBytes = 128;
char reset_bytes[kMaxResetBytes];
size_t reset_length = 0;
int reset_fd = -1;
volatile sig_atomic_t reset_set = 0;

}  // namespace

void RegisterTerminalModes(int fd, const termios& modes) {
  for (int i = 0; i < saved_count; ++i) {
    if (saved[i].fd == fd) return;
  }
  if (saved_count >= kMaxTerminals) return;
  saved[saved_count].fd = fd;
  saved[saved_count].modes = modes;
  // Raised only once the entry is filled, so a signal handler that interrupts here sees only whole
  // entries.
  saved_count = saved_count + 1;
}

void ForgetTerminalModes(int fd) {
  for (int i = 0; i < saved_count; ++i) {
    if (saved[i].fd == fd) {
      for (int j = i + 1; j < saved_count; ++j) saved[j - 1] = saved[j];
      saved_count = saved_count - 1;
      return;
    }
  }
}

void RegisterScreenReset(int out_fd, const char* bytes, size_t count) {
  // Down while the bytes change, so an interrupting restore does not send a half-copied string.
  reset_set = 0;
  if (count > kMaxResetBytes) count = kMaxResetBytes;
  std::memcpy(reset_bytes, bytes, count);
  reset_length = count;
  reset_fd = out_fd;
  reset_set = 1;
}

void ForgetScreenReset() { reset_set = 0; }

namespace {

void Restore(bool wait) {
  if (reset_set) {
    reset_set = 0;
    size_t done = 0;
    while (done < reset_length) {
      if (!wait) {
        // Without wait, a descriptor with no room for 100 ms ends the sending, and the modes are
        // still restored.
        pollfd room{reset_fd, POLLOUT, 0};
        if (poll(&room, 1, 100) <= 0 || (room.revents & POLLOUT) == 0) break;
      }
      const ssize_t n = write(reset_fd, reset_bytes + done, reset_length - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  while (saved_count > 0) {
    const int i = saved_count - 1;
    // TCSADRAIN lets pending output leave under the current modes first; TCSANOW does not wait for
    // it.
    tcsetattr(saved[i].fd, wait ? TCSADRAIN : TCSANOW, &saved[i].modes);
    saved_count = i;
  }
}

}  // namespace

void RestoreTerminalModes() { Restore(true); }

void RestoreTerminalModesNow() { Restore(false); }

}  // namespace quenderby
