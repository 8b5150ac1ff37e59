#include "console/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/time_slice.h"
#include "quenderby/program_end.h"

namespace quenderby {

namespace console {
namespace {

// --- the keyboard of the view ---
int key_fd = -1;
bool ended = false;
uint8_t raw[256];
size_t raw_len = 0;
std::string keys;
size_t key_head = 0;
KeyDecoder decoder{kLocalKeyboardKeys};

void ReadRaw() {
  if (raw_len == sizeof raw) return;
  ssize_t n;
  do {
    n = read(key_fd, raw + raw_len, sizeof raw - raw_len);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    raw_len += static_cast<size_t>(n);
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    // The terminal has hung up: no more keys, and no spinning on it. The
    // key loop learns of the end at its next carrier test: the wait before
    // that test must not sleep.
    ended = true;
    UnwatchInput(key_fd);
    NoteInputTaken();
  }
}

bool Readable(int timeout_ms) {
  pollfd p{key_fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR && timeout_ms == 0);
  return ready > 0;
}

void Decode(bool complete) {
  if (key_head == keys.size()) {
    keys.clear();
    key_head = 0;
  }
  bool ctrl_c = false;
  const size_t used = DecodeKeys(decoder, raw, raw_len, complete, keys, ctrl_c);
  std::memmove(raw, raw + used, raw_len - used);
  raw_len -= used;
  if (ctrl_c) {
    NoteInputTaken();
    RunError(kBreakErrorNumber);
  }
}

// Takes what the terminal has now, without waiting except for the rest of a
// sequence that was cut off.
void Poll() {
  if (key_fd < 0 || ended) return;
  if (!Readable(0)) return;
  ReadRaw();
  Decode(false);
  for (int tries = 0; raw_len > 0 && !ended && tries < 2; ++tries) {
    if (!Readable(kKeySequenceWaitMs)) break;
    ReadRaw();
    Decode(false);
  }
  if (raw_len > 0) Decode(true);
}

}  // namespace

void KeyboardStart(int fd) {
  key_fd = fd;
  ended = false;
  raw_len = 0;
  keys.clear();
  key_head = 0;
  decoder = KeyDecoder{kLocalKeyboardKeys};
  WatchInput(fd);
}

void KeyboardStop() {
  if (key_fd >= 0) UnwatchInput(key_fd);
  key_fd = -1;
}

bool KeyboardKeyWaiting() {
  if (key_head == keys.size()) Poll();
  if (key_head != keys.size()) {
    NoteInputTaken();  // decoded keys wait here, not in the terminal
    return true;
  }
  return false;
}

uint8_t KeyboardReadKey() {
  const uint8_t key = static_cast<uint8_t>(keys[key_head++]);
  NoteInputTaken();
  return key;
}

int KeyboardPeekKey() {
  return KeyboardKeyWaiting() ? static_cast<uint8_t>(keys[key_head]) : -1;
}

bool KeyboardEnded() { return ended && key_head == keys.size(); }

}  // namespace console

}  // namespace quenderby
