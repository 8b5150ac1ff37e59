#include "console/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/cp437.h"
#include "platform/program_end.h"
#include "platform/time_slice.h"

namespace console {
namespace {

// How long a lone ESC waits for the rest of a sequence before it is the Esc
// key.
constexpr int kEscWaitMs = 30;

uint8_t ExtendedFromFinal(uint8_t final) {
  switch (final) {
    case 'A': return kScanUp;
    case 'B': return kScanDown;
    case 'C': return kScanRight;
    case 'D': return kScanLeft;
    case 'H': return kScanHome;
    case 'F': return kScanEnd;
    case 'P': return kScanF1;
    case 'Q': return kScanF1 + 1;
    case 'R': return kScanF1 + 2;
    case 'S': return kScanF1 + 3;
    default: return 0;
  }
}

uint8_t ExtendedFromTilde(int code) {
  switch (code) {
    case 1: case 7: return kScanHome;
    case 2: return kScanIns;
    case 3: return kScanDel;
    case 4: case 8: return kScanEnd;
    case 5: return kScanPgUp;
    case 6: return kScanPgDn;
    case 11: case 12: case 13: case 14: case 15: return static_cast<uint8_t>(kScanF1 + code - 11);
    case 17: case 18: case 19: case 20: case 21: return static_cast<uint8_t>(kScanF1 + 5 + code - 17);
    default: return 0;
  }
}

void Extended(std::string& keys, uint8_t scan) {
  if (scan == 0) return;
  keys += '\0';
  keys += static_cast<char>(scan);
}

// Decodes the escape sequence at in[0] == ESC. Returns its length, 0 when it
// is cut off, or 1 for a lone ESC (the Esc key).
size_t DecodeEscape(const uint8_t* in, size_t len, bool complete, std::string& keys) {
  if (len < 2) {
    if (!complete) return 0;
    keys += '\x1b';
    return 1;
  }
  if (in[1] == 'O') {  // SS3: application cursor keys, F1 to F4
    if (len < 3) return complete ? len : 0;
    if (in[2] == 'M') {
      keys += '\r';  // keypad Enter
    } else {
      Extended(keys, ExtendedFromFinal(in[2]));
    }
    return 3;
  }
  if (in[1] != '[') {  // Alt and a key: the Esc key, then the key
    keys += '\x1b';
    return 1;
  }
  if (len >= 3 && in[2] == '[') {  // the Linux console's F1 to F5: ESC [ [ A..E
    if (len < 4) return complete ? len : 0;
    if (in[3] >= 'A' && in[3] <= 'E') Extended(keys, static_cast<uint8_t>(kScanF1 + in[3] - 'A'));
    return 4;
  }
  // CSI: parameters 30h-3Fh, intermediates 20h-2Fh, a final 40h-7Eh.
  size_t i = 2;
  while (i < len && in[i] >= 0x20 && in[i] <= 0x3F) ++i;
  if (i == len) return complete ? len : 0;
  const uint8_t final = in[i];
  if (final < 0x40 || final > 0x7E) return i;  // malformed: drop what came so far
  int first = 0;
  for (size_t j = 2; j < i && in[j] >= '0' && in[j] <= '9'; ++j) {
    if (first < 1000) first = first * 10 + (in[j] - '0');  // no key code is longer
  }
  if (final == '~') {
    Extended(keys, ExtendedFromTilde(first));
  } else {
    Extended(keys, ExtendedFromFinal(final));
  }
  return i + 1;
}

// Decodes the UTF-8 character at in[0] (a byte 80h or above). Returns its
// length, 0 when it is cut off.
size_t DecodeUtf8(const uint8_t* in, size_t len, bool complete, std::string& keys) {
  const uint8_t lead = in[0];
  size_t need;
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    cp = lead & 0x07;
  } else {
    return 1;  // not a lead byte: dropped
  }
  for (size_t i = 1; i < need; ++i) {
    if (i >= len) return complete ? len : 0;
    if ((in[i] & 0xC0) != 0x80) return i;  // broken: drop what came so far
    cp = (cp << 6) | (in[i] & 0x3F);
  }
  const int byte = Cp437FromUnicode(cp);
  if (byte >= 0) keys += static_cast<char>(byte);
  return need;
}

// --- the keyboard of the view ---
int key_fd = -1;
bool ended = false;
uint8_t raw[256];
size_t raw_len = 0;
std::string keys;
size_t key_head = 0;

void ReadRaw() {
  if (raw_len == sizeof raw) return;
  ssize_t n;
  do {
    n = read(key_fd, raw + raw_len, sizeof raw - raw_len);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    raw_len += static_cast<size_t>(n);
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    // The terminal has hung up: no more keys, and no spinning on it.
    ended = true;
    UnwatchInput(key_fd);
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
  const size_t used = DecodeTerminalKeys(raw, raw_len, complete, keys, ctrl_c);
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
  for (int tries = 0; raw_len > 0 && !ended && tries < 4; ++tries) {
    if (!Readable(kEscWaitMs)) break;
    ReadRaw();
    Decode(false);
  }
  if (raw_len > 0) Decode(true);
}

}  // namespace

size_t DecodeTerminalKeys(const uint8_t* in, size_t len, bool complete, std::string& out,
                          bool& ctrl_c) {
  size_t i = 0;
  while (i < len) {
    const uint8_t b = in[i];
    size_t used = 1;
    if (b == 0x03) {
      ctrl_c = true;
      return i + 1;
    } else if (b == 0x1B) {
      used = DecodeEscape(in + i, len - i, complete, out);
    } else if (b >= 0x80) {
      used = DecodeUtf8(in + i, len - i, complete, out);
    } else if (b == 0x7F || b == 0x08) {
      out += '\x08';
    } else if (b != 0x00) {  // NUL (Ctrl-Space) would read as an extended key
      out += static_cast<char>(b);
    }
    if (used == 0) break;  // cut off: wait for the rest
    i += used;
  }
  return i;
}

void KeyboardStart(int fd) {
  key_fd = fd;
  ended = false;
  raw_len = 0;
  keys.clear();
  key_head = 0;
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
