#include "platform/terminal_modes.h"

#include <csignal>

namespace {

constexpr int kMaxTerminals = 8;

struct Saved {
  int fd;
  termios modes;
};

Saved saved[kMaxTerminals];
volatile sig_atomic_t saved_count = 0;

}  // namespace

void RegisterTerminalModes(int fd, const termios& modes) {
  for (int i = 0; i < saved_count; ++i) {
    if (saved[i].fd == fd) return;
  }
  if (saved_count >= kMaxTerminals) return;
  saved[saved_count].fd = fd;
  saved[saved_count].modes = modes;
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

void RestoreTerminalModes() {
  while (saved_count > 0) {
    const int i = saved_count - 1;
    tcsetattr(saved[i].fd, TCSADRAIN, &saved[i].modes);
    saved_count = i;
  }
}
