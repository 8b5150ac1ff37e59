// Fuzz target for the key decoder. The first byte picks the options (the
// local keyboard, the port for a code page 437 caller (valid UTF-8 read as
// its character, every other byte as it stands), the port for a UTF-8
// caller); the rest is what a terminal sends. Checked:
//   - decoding the whole input, byte by byte (what is left unused handed in
//     again with the next byte), and in two parts at several points gives
//     the same keys;
//   - the keys are well formed: every 0 is followed by a known scan code
//     (on the local keyboard, Alt and a letter among them),
//     and there are no more extended keys and Esc keys than ESC bytes;
//   - no key that the bytes do not mean: the other keys are, in order, a
//     subsequence of the input read plainly (without escape sequences), where
//     the plain reading is a second, simpler UTF-8 decoder (whole sequences
//     gathered first, then checked for overlong forms, surrogates and range),
//     so truncated, overlong and invalid sequences never become keys (for
//     the code page 437 caller, their first byte is kept as it stands);
//   - without any ESC in the input, the keys are exactly that plain reading;
//   - as the local keyboard, decoding stops right after the first Ctrl-C.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/cp437.h"
#include "console/key_decoder.h"

using namespace quenderby;

namespace {

using console::KeyDecodeOptions;
using console::KeyDecoder;

// A failed check names its line, for the crash report.
#define Check(ok) CheckAt((ok), __LINE__)
void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "key_decoder_fuzz: check at line %d failed\n", line);
  std::abort();
}

struct Decoded {
  std::string keys;
  size_t used = 0;
  bool ctrl_c = false;
};

Decoded Whole(const KeyDecodeOptions& options, const std::string& in) {
  KeyDecoder d{options};
  Decoded out;
  out.used = console::DecodeKeys(d, in, true, out.keys, out.ctrl_c);
  return out;
}

// Hands the input in as pieces of at most step bytes; complete only with
// the last.
std::string Pieces(const KeyDecodeOptions& options, const std::string& in, size_t step) {
  KeyDecoder d{options};
  std::string keys, pending;
  bool ctrl_c = false;
  for (size_t at = 0; at < in.size(); at += step) {
    pending += in.substr(at, step);
    const bool last = at + step >= in.size();
    pending.erase(0, console::DecodeKeys(d, pending, last, keys, ctrl_c));
  }
  Check(pending.empty());
  return keys;
}

std::string Split(const KeyDecodeOptions& options, const std::string& in, size_t cut) {
  KeyDecoder d{options};
  std::string keys;
  bool ctrl_c = false;
  std::string first = in.substr(0, cut);
  size_t used = console::DecodeKeys(d, first, false, keys, ctrl_c);
  std::string rest = first.substr(used) + in.substr(cut);
  Check(console::DecodeKeys(d, rest, true, keys, ctrl_c) == rest.size());
  return keys;
}

// The plain reading: every byte as a key (NUL dropped; DEL as Backspace for
// the local keyboard), bytes 80h and above through the reference UTF-8
// decoder when the options say UTF-8; with keep_invalid the first byte of
// what is no valid sequence is kept and the bytes after it read afresh.
std::string Plain(const KeyDecodeOptions& options, const std::string& in) {
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    const uint8_t b = static_cast<uint8_t>(in[i]);
    if (b < 0x80 || !options.utf8) {
      if (b == 0x7F && options.del_is_backspace) {
        out += '\x08';
      } else if (b != 0) {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (need == 0 || b > 0xF7) {
      if (options.keep_invalid) out += static_cast<char>(b);
      ++i;
      continue;
    }
    size_t n = 1;
    char32_t cp = b & (0x7F >> need);
    while (n < need && i + n < in.size() && (static_cast<uint8_t>(in[i + n]) & 0xC0) == 0x80) {
      cp = (cp << 6) | (static_cast<uint8_t>(in[i + n]) & 0x3F);
      ++n;
    }
    const char32_t least = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
    const bool valid = n == need && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (valid) {
      const int pc = Cp437FromUnicode(cp);
      if (pc >= 0) {
        out += static_cast<char>(pc);
      } else if (options.keep_invalid && need == 2) {
        // A pair with no code page 437 form is two code page 437 bytes
        // typed in a row: the lead byte stands, the next is read afresh.
        out += static_cast<char>(b);
        ++i;
        continue;
      }
    } else if (options.keep_invalid) {
      out += static_cast<char>(b);  // the byte stands; the rest is read afresh
      ++i;
      continue;
    }
    i += n;
  }
  return out;
}

// The keys' scan codes; on the local keyboard also Alt and a letter (the PC
// scan codes of the letter keys' rows: 10h-19h, 1Eh-26h, 2Ch-32h).
bool KnownScan(uint8_t scan, bool alt_letters) {
  if (alt_letters && ((scan >= 0x10 && scan <= 0x19) || (scan >= 0x1E && scan <= 0x26) ||
                      (scan >= 0x2C && scan <= 0x32))) {
    return true;
  }
  return (scan >= 0x3B && scan <= 0x44) || scan == 0x47 || scan == 0x48 || scan == 0x49 ||
         scan == 0x4B || scan == 0x4D || scan == 0x4F || scan == 0x50 || scan == 0x51 ||
         scan == 0x52 || scan == 0x53;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  KeyDecodeOptions options;
  switch (data[0] % 3) {
    case 0: options = console::kLocalKeyboardKeys; break;
    case 1: options = console::PortKeys(false); break;
    default: options = console::PortKeys(true); break;
  }
  std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Decoded whole = Whole(options, in);
  if (options.ctrl_c_is_break) {
    const size_t ctrl_c = in.find('\x03');
    Check(whole.ctrl_c == (ctrl_c != std::string::npos));
    if (whole.ctrl_c) {
      Check(whole.used == ctrl_c + 1);
      in.resize(ctrl_c);  // what the keyboard decoded before the break
      Check(Whole(options, in).keys == whole.keys);
    }
  }
  Check(whole.ctrl_c || whole.used == in.size());

  Check(Pieces(options, in, 1) == whole.keys);
  Check(Pieces(options, in, 3) == whole.keys);
  for (size_t cut = 0; cut <= in.size(); cut += 1 + in.size() / 7) {
    Check(Split(options, in, cut) == whole.keys);
  }

  size_t escs = 0;
  for (char c : in) escs += c == '\x1b';
  size_t extended = 0;
  size_t esc_keys = 0;
  std::string others;
  for (size_t i = 0; i < whole.keys.size(); ++i) {
    const uint8_t k = static_cast<uint8_t>(whole.keys[i]);
    if (k == 0) {
      Check(i + 1 < whole.keys.size() && KnownScan(static_cast<uint8_t>(whole.keys[i + 1]), options.alt_letters));
      ++extended;
      ++i;
    } else if (k == 0x1B) {
      ++esc_keys;
    } else {
      others += static_cast<char>(k);
    }
  }
  Check(extended + esc_keys <= escs);

  const std::string plain = Plain(options, in);
  if (escs == 0) {
    Check(whole.keys == plain);
  } else {
    // The keypad's Enter (ESC O M) is the one key an escape sequence gives
    // besides the extended keys, so CR is left out of the comparison.
    size_t at = 0;
    for (char k : others) {
      if (k == '\r') continue;
      while (at < plain.size() && plain[at] != k) ++at;
      Check(at < plain.size());
      ++at;
    }
  }
  return 0;
}
