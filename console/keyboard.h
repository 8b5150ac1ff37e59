// The sysop's keyboard when the terminal view owns the terminal (raw mode,
// no echo). Terminal input is decoded into the PC's key bytes by the key
// decoder (key_decoder.h) with the local keyboard's options: an extended key
// is 0 followed by its scan code, Backspace (7Fh or 08h) is 08h, a typed
// UTF-8 character outside ASCII is its code page 437 byte where one exists
// and is dropped otherwise. Ctrl-C is a break from the keyboard: the program
// ends with run-time error 255 (in raw mode no SIGINT comes). The rest of a
// sequence cut off in one read is waited for briefly here.
//
// Owns the raw bytes read from the terminal and the decoded keys. The view
// starts and stops it; console.cpp reaches it through the view's backend.
#ifndef QUENDERBY_CONSOLE_KEYBOARD_H_
#define QUENDERBY_CONSOLE_KEYBOARD_H_

#include <cstdint>

#include "console/key_decoder.h"

namespace quenderby {

namespace console {

// Starts taking keys from fd (registered with the time-slice wait).
void KeyboardStart(int fd);
void KeyboardStop();
bool KeyboardKeyWaiting();  // may end the program on Ctrl-C
uint8_t KeyboardReadKey();  // precondition: KeyboardKeyWaiting()
int KeyboardPeekKey();      // -1 when none waits
bool KeyboardEnded();       // the terminal has gone (hang-up)

}  // namespace console

}  // namespace quenderby

#endif  // QUENDERBY_CONSOLE_KEYBOARD_H_
