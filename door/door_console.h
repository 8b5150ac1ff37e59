// The door's console: output to the caller (through the comm front, unless
// LocalMode) and to the sysop's screen (through the local ANSI interpreter,
// unless Quiet), and input from the local keyboard and the port, one key at a
// time, in a loop that runs the idle duties. Every line end added here is
// LF CR (0Ah 0Dh).
#ifndef QUENDERBY_DOOR_DOOR_CONSOLE_H_
#define QUENDERBY_DOOR_DOOR_CONSOLE_H_

#include <cstdint>

#include "platform/str255.h"

constexpr uint8_t kNoKey = 255;

extern const Str255 InputFieldColour;
extern const Str255 ExcludeNone;
extern const Str255 ExcludeDigitsPunct;
extern const Str255 ExcludeLettersPunct;
extern const Str255 ExcludePunct;
extern const Str255 ExcludeSpace;
extern const Str255 ExcludeDigitsLetters;

void DoorWrite(Str255 text);
void DoorWriteLn(Str255 text);
void DoorWriteNotice(Str255 text);
void DoorClearScreen();
void DoorGotoXY(int16_t x, int16_t y);
void DoorSaveCursor();
void DoorRestoreCursor();
void DoorWriteCentred(Str255 text);
void ShowFile(Str255 name);
void DoorGetKey(uint8_t& key);
uint8_t DoorGetKey();
Str255 DoorReadLine(Str255 excluded, uint8_t max_len);
void DoorPause();
bool CarrierPresent();

#endif  // QUENDERBY_DOOR_DOOR_CONSOLE_H_
