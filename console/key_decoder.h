// The one decoder of keys typed on a terminal, on bytes in memory: the
// sysop's keyboard (keyboard.h) and the caller's input from the port (the
// comm front) both turn what a terminal sends into the PC's key bytes here.
//
// What it carries out:
//   ESC [ A..D, ESC O A..D        cursor keys          0, 48h 50h 4Dh 4Bh
//   ESC [ H / F, ESC O H / F      Home, End            0, 47h / 4Fh
//   ESC [ K, ESC [ @              End, Ins (ANSI-BBS)  0, 4Fh / 52h
//   ESC [ V, ESC [ U              PgUp, PgDn (ANSI-BBS) 0, 49h / 51h
//   ESC [ 1~ .. 8~                Home Ins Del End PgUp PgDn Home End
//   ESC O P..S, ESC [ 11~..15~    F1 to F5             0, 3Bh..3Fh
//   ESC [ 17~..21~                F6 to F10            0, 40h..44h
//   ESC [ [ A..E                  F1 to F5 (the Linux console)
//   ESC O M                       keypad Enter         0Dh
// Modifier parameters (ESC [ 1 ; 5 C, ESC [ 3 ; 2 ~) keep the key. Every
// other escape sequence (CSI with its parameters and final byte, SS3 and
// its final) is dropped whole; one longer than kMaxKeySequence is dropped up
// to its final byte however long it runs. ESC followed by anything else is
// the Esc key, then that byte (Alt and a key), except on the local keyboard,
// where ESC and a letter is Alt and that letter: 0, then the PC's scan code
// of Alt and the letter (Alt-H 0, 23h), the sysop's control keys. NUL is
// dropped (it would read as the start of an extended key).
//
// The options give the differences between the two sides:
//   - the local keyboard: Ctrl-C is a break (decoding stops right after it
//     and says so), DEL (7Fh) is Backspace (08h), bytes 80h and above are
//     UTF-8;
//   - the port: Ctrl-C and DEL are ordinary bytes. For a UTF-8 caller the
//     bytes 80h to FFh are UTF-8; for a code page 437 caller a valid UTF-8
//     sequence of two to four bytes is read as its character too (a BBS
//     that converts the door's output for a UTF-8 caller passes the
//     caller's keys through unchanged), and every other byte 80h to FFh is
//     the code page 437 character it is.
// UTF-8 is decoded strictly (no overlong forms, no surrogates, nothing above
// U+10FFFF); a character with a code page 437 byte becomes that byte, one
// without is dropped, except that for the code page 437 caller a pair of
// bytes whose character lacks one keeps its bytes (C9 CD BB is "╔═╗"). A broken sequence is dropped up to the first byte
// that cannot belong to it, which is then read afresh; with keep_invalid
// (the code page 437 caller) its first byte is kept as it stands instead and
// the bytes after it are read afresh, so no byte that is not part of a valid
// sequence is lost.
//
// The decoder holds one flag between calls (inside an overlong sequence);
// bytes of a sequence cut off at the end of the input are left unused for
// the caller to hand in again with the rest.
#ifndef QUENDERBY_CONSOLE_KEY_DECODER_H_
#define QUENDERBY_CONSOLE_KEY_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quenderby/door_keys.h"

namespace quenderby {

namespace console {

// PC scan codes of the extended keys (include/quenderby/door_keys.h).
using quenderby::kScanUp, quenderby::kScanDown, quenderby::kScanLeft, quenderby::kScanRight, quenderby::kScanHome, quenderby::kScanEnd;
using quenderby::kScanPgUp, quenderby::kScanPgDn, quenderby::kScanIns, quenderby::kScanDel, quenderby::kScanF1;

// How long a sequence cut off after its first bytes (a lone ESC above all)
// waits for the rest before it counts as complete: a terminal sends a key's
// sequence in one write, so the rest comes at once or never.
constexpr int kKeySequenceWaitMs = 50;

// The longest escape sequence held whole while its rest is awaited.
constexpr size_t kMaxKeySequence = 32;

struct KeyDecodeOptions {
  bool ctrl_c_is_break = false;   // stop right after Ctrl-C and report it
  bool del_is_backspace = false;  // 7Fh becomes 08h
  bool utf8 = true;               // bytes 80h and above are UTF-8
  bool alt_letters = false;       // ESC and a letter: Alt and that letter
  bool keep_invalid = false;      // bytes 80h+ of no valid UTF-8 sequence stay as they are
};

// The local keyboard's options, and the port's for a caller whose terminal
// is (or is not) UTF-8.
constexpr KeyDecodeOptions kLocalKeyboardKeys{true, true, true, true, false};
constexpr KeyDecodeOptions PortKeys(bool utf8) {
  return KeyDecodeOptions{false, false, true, false, !utf8};
}

struct KeyDecoder {
  KeyDecodeOptions options;
  bool skipping = false;  // inside an overlong sequence, up to its final byte
};

// Decodes in into key bytes appended to keys. Returns how many input bytes
// were used; a sequence cut off at the end is left unused unless complete
// is true (nothing more is coming, or the wait for it is over): then a lone
// ESC is the Esc key and any other cut-off sequence is dropped. With
// ctrl_c_is_break, stops right after a Ctrl-C and sets ctrl_c.
size_t DecodeKeys(KeyDecoder& decoder, const uint8_t* in, size_t len, bool complete,
                  std::string& keys, bool& ctrl_c);

inline size_t DecodeKeys(KeyDecoder& decoder, std::string_view in, bool complete,
                         std::string& keys, bool& ctrl_c) {
  return DecodeKeys(decoder, reinterpret_cast<const uint8_t*>(in.data()), in.size(), complete,
                    keys, ctrl_c);
}

// Finds cursor position reports, a terminal's answers to ESC [ 6 n
// (ESC [ row ; col R, numbers of one to four digits), in bytes handed in
// one at a time, each looked at once (a byte that ends a report begun
// without completing it is looked at once more, as a possible new start).
// It holds at most the bytes of one report begun.
struct CursorReportScanner {
  uint8_t state = 0;
  uint8_t digits = 0;
  int row = 0;  // of the report just completed
  int col = 0;
  std::string held;  // the bytes of a report begun
};

// Takes one byte. True when it completes a report (row and col are set);
// the bytes that turn out to be no part of a report are appended to other,
// in their order.
bool ScanCursorReport(CursorReportScanner& scanner, uint8_t b, std::string& other);

// The bytes of a report begun and not completed, appended to other.
void FlushCursorReport(CursorReportScanner& scanner, std::string& other);

}  // namespace console

}  // namespace quenderby

#endif  // QUENDERBY_CONSOLE_KEY_DECODER_H_
