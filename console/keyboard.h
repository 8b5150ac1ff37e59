// The sysop's keyboard when the terminal view owns the terminal (raw mode,
// no echo). Terminal input is decoded into the PC's key bytes: an extended
// key is 0 followed by its scan code (cursor keys, Home, End, PgUp, PgDn,
// Ins, Del, F1 to F10), Enter is 0Dh, Backspace (7Fh or 08h) is 08h, a typed
// UTF-8 character outside ASCII is its code page 437 byte where one exists
// and is dropped otherwise, and escape sequences of keys without a PC
// meaning are dropped whole. Ctrl-C is a break from the keyboard: the
// program ends with run-time error 255 (in raw mode no SIGINT comes).
//
// Owns the raw bytes read from the terminal and the decoded keys. The view
// starts and stops it; console.cpp reaches it through the view's backend.
#ifndef QUENDERBY_CONSOLE_KEYBOARD_H_
#define QUENDERBY_CONSOLE_KEYBOARD_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quenderby/door_keys.h"

namespace console {

// PC scan codes of the extended keys (include/quenderby/door_keys.h).
using ::kScanUp, ::kScanDown, ::kScanLeft, ::kScanRight, ::kScanHome, ::kScanEnd;
using ::kScanPgUp, ::kScanPgDn, ::kScanIns, ::kScanDel, ::kScanF1;

// Decodes terminal input into key bytes appended to keys. Returns how many
// input bytes were used. A sequence cut off at the end is left unused unless
// complete is true (no more bytes are coming): then a lone ESC is the Esc
// key and anything else cut off is dropped. Stops right after a Ctrl-C and
// sets ctrl_c.
size_t DecodeTerminalKeys(const uint8_t* in, size_t len, bool complete, std::string& keys,
                          bool& ctrl_c);

inline size_t DecodeTerminalKeys(std::string_view in, bool complete, std::string& keys,
                                        bool& ctrl_c) {
  return DecodeTerminalKeys(reinterpret_cast<const uint8_t*>(in.data()), in.size(), complete, keys,
                            ctrl_c);
}

// Starts taking keys from fd (registered with the time-slice wait).
void KeyboardStart(int fd);
void KeyboardStop();
bool KeyboardKeyWaiting();  // may end the program on Ctrl-C
uint8_t KeyboardReadKey();  // precondition: KeyboardKeyWaiting()
int KeyboardPeekKey();      // -1 when none waits
bool KeyboardEnded();       // the terminal has gone (hang-up)

}  // namespace console

#endif  // QUENDERBY_CONSOLE_KEYBOARD_H_
