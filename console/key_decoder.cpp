#include "console/key_decoder.h"

#include "console/cp437.h"

namespace quenderby {

namespace console {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kDel = 0x7F;
constexpr uint8_t kBackspace = 0x08;

bool ParameterByte(uint8_t b) { return b >= 0x20 && b <= 0x3F; }
bool FinalByte(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

uint8_t ExtendedFromFinal(uint8_t final) {
  switch (final) {
    case 'A': return kScanUp;
    case 'B': return kScanDown;
    case 'C': return kScanRight;
    case 'D': return kScanLeft;
    case 'H': return kScanHome;
    case 'F': return kScanEnd;
    // ANSI-BBS terminals: End, Insert, PgUp, PgDn.
    case 'K': return kScanEnd;
    case '@': return kScanIns;
    case 'V': return kScanPgUp;
    case 'U': return kScanPgDn;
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

// The parameter bytes of a sequence from in[start] on, then its final byte.
// Returns the final's index, or len when the sequence is cut off at the end.
// A sequence that reaches kMaxKeySequence bytes without its final sets
// skipping and returns the index of the first byte beyond that limit.
size_t FindFinal(const uint8_t* in, size_t len, size_t start, bool& overlong) {
  size_t i = start;
  while (i < len && ParameterByte(in[i])) {
    if (i + 1 >= kMaxKeySequence) {
      overlong = true;
      return i + 1;
    }
    ++i;
  }
  return i;
}

// Decodes the escape sequence at in[0] == ESC. Returns its length, 0 when it
// is cut off, or 1 for the Esc key.
// PC scan codes of Alt and a letter, a to z.
constexpr uint8_t kAltLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                        0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                        0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

size_t DecodeEscape(const uint8_t* in, size_t len, bool complete, std::string& keys,
                    bool& skipping, bool alt_letters) {
  if (len < 2) {
    if (!complete) return 0;
    keys += static_cast<char>(kEsc);
    return 1;
  }
  const bool ss3 = in[1] == 'O';
  // ESC O is SS3 on the local keyboard too: Alt-Shift-O stays Esc, O.
  if (alt_letters && !ss3 && ((in[1] >= 'a' && in[1] <= 'z') || (in[1] >= 'A' && in[1] <= 'Z'))) {
    Extended(keys, kAltLetterScan[(in[1] | 0x20) - 'a']);
    return 2;
  }
  if (!ss3 && in[1] != '[') {  // Alt and a key: the Esc key, then the key
    keys += static_cast<char>(kEsc);
    return 1;
  }
  if (!ss3 && len >= 3 && in[2] == '[') {  // the Linux console's F1 to F5: ESC [ [ A..E
    if (len < 4) return complete ? len : 0;
    if (!FinalByte(in[3])) return 3;  // malformed: dropped, the byte is read afresh
    if (in[3] >= 'A' && in[3] <= 'E') Extended(keys, static_cast<uint8_t>(kScanF1 + in[3] - 'A'));
    return 4;
  }
  // CSI or SS3: parameter bytes (a modifier, a key number), then a final.
  bool overlong = false;
  const size_t at = FindFinal(in, len, 2, overlong);
  if (overlong) {
    skipping = true;
    return at;
  }
  if (at == len) return complete ? len : 0;
  const uint8_t final = in[at];
  if (!FinalByte(final)) return at;  // malformed: dropped, the byte is read afresh
  if (ss3 && final == 'M') {
    keys += '\r';  // keypad Enter
  } else if (!ss3 && final == '~') {
    int first = 0;
    for (size_t j = 2; j < at && in[j] >= '0' && in[j] <= '9'; ++j) {
      if (first < 1000) first = first * 10 + (in[j] - '0');  // no key code is longer
    }
    Extended(keys, ExtendedFromTilde(first));
  } else {
    Extended(keys, ExtendedFromFinal(final));
  }
  return at + 1;
}

// Decodes the UTF-8 character at in[0] (a byte 80h or above). Returns its
// length, 0 when it is cut off. A broken sequence (or one cut off when
// complete) returns the bytes dropped, or, with keep_invalid, keeps in[0] as
// it stands and returns 1.
size_t DecodeUtf8(const uint8_t* in, size_t len, bool complete, bool keep_invalid,
                  std::string& keys) {
  const uint8_t lead = in[0];
  auto broken = [&](size_t dropped) -> size_t {
    if (!keep_invalid) return dropped;
    keys += static_cast<char>(lead);
    return 1;
  };
  size_t need;
  char32_t cp;
  uint8_t second_low = 0x80;
  uint8_t second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) second_high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) second_high = 0x8F;  // beyond U+10FFFF
  } else {
    return broken(1);  // not a lead byte
  }
  for (size_t i = 1; i < need; ++i) {
    if (i >= len) return complete ? broken(len) : 0;
    const uint8_t low = i == 1 ? second_low : 0x80;
    const uint8_t high = i == 1 ? second_high : 0xBF;
    if (in[i] < low || in[i] > high) return broken(i);  // in[i] is read afresh
    cp = (cp << 6) | (in[i] & 0x3F);
  }
  const int byte = Cp437FromUnicode(cp);
  if (byte >= 0) {
    keys += static_cast<char>(byte);
  } else if (keep_invalid && need == 2) {
    // A pair whose character code page 437 lacks is more likely two code
    // page 437 characters typed in a row (C9 CD is "╔═", not U+024D): the
    // lead byte is kept as it stands and the next one read afresh.
    return broken(1);
  }
  return need;
}

}  // namespace

size_t DecodeKeys(KeyDecoder& decoder, const uint8_t* in, size_t len, bool complete,
                  std::string& keys, bool& ctrl_c) {
  const KeyDecodeOptions& options = decoder.options;
  size_t i = 0;
  while (i < len) {
    const uint8_t b = in[i];
    if (decoder.skipping) {
      // The rest of an overlong sequence, up to and with its final byte.
      if (ParameterByte(b)) {
        ++i;
        continue;
      }
      decoder.skipping = false;
      if (FinalByte(b)) {
        ++i;
        continue;
      }
    }
    size_t used = 1;
    if (b == kCtrlC && options.ctrl_c_is_break) {
      ctrl_c = true;
      return i + 1;
    } else if (b == kEsc) {
      used = DecodeEscape(in + i, len - i, complete, keys, decoder.skipping, options.alt_letters);
    } else if (b >= 0x80) {
      if (options.utf8) {
        used = DecodeUtf8(in + i, len - i, complete, options.keep_invalid, keys);
      } else {
        keys += static_cast<char>(b);
      }
    } else if (b == kDel && options.del_is_backspace) {
      keys += static_cast<char>(kBackspace);
    } else if (b != 0x00) {  // NUL would read as the start of an extended key
      keys += static_cast<char>(b);
    }
    if (used == 0) break;  // cut off: wait for the rest
    i += used;
  }
  return i;
}

namespace {

constexpr uint8_t kScanIdle = 0;
constexpr uint8_t kScanEsc = 1;
constexpr uint8_t kScanRow = 2;
constexpr uint8_t kScanCol = 3;

bool Digit(uint8_t b) { return b >= '0' && b <= '9'; }

}  // namespace

bool ScanCursorReport(CursorReportScanner& scanner, uint8_t b, std::string& other) {
  CursorReportScanner& s = scanner;
  switch (s.state) {
    case kScanEsc:
      if (b == '[') {
        s.held += static_cast<char>(b);
        s.state = kScanRow;
        s.digits = 0;
        s.row = 0;
        return false;
      }
      break;
    case kScanRow:
      if (Digit(b) && s.digits < 4) {
        s.held += static_cast<char>(b);
        s.row = s.row * 10 + (b - '0');
        ++s.digits;
        return false;
      }
      if (b == ';' && s.digits > 0) {
        s.held += static_cast<char>(b);
        s.state = kScanCol;
        s.digits = 0;
        s.col = 0;
        return false;
      }
      break;
    case kScanCol:
      if (Digit(b) && s.digits < 4) {
        s.held += static_cast<char>(b);
        s.col = s.col * 10 + (b - '0');
        ++s.digits;
        return false;
      }
      if (b == 'R' && s.digits > 0) {
        s.held.clear();
        s.state = kScanIdle;
        return true;
      }
      break;
    default:
      break;
  }
  // No report goes on with this byte: what was held is other bytes, and the
  // byte itself may begin a report.
  FlushCursorReport(s, other);
  if (b == kEsc) {
    s.held += static_cast<char>(b);
    s.state = kScanEsc;
  } else {
    other += static_cast<char>(b);
  }
  return false;
}

void FlushCursorReport(CursorReportScanner& scanner, std::string& other) {
  other += scanner.held;
  scanner.held.clear();
  scanner.state = kScanIdle;
}

}  // namespace console

}  // namespace quenderby
