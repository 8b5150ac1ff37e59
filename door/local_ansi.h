// The local ANSI interpreter: renders the byte stream that the door sends to
// the caller on the local console, carrying out a subset of ANSI sequences.
// Its state survives between texts, so a sequence split over two writes
// still works.
#ifndef QUENDERBY_DOOR_LOCAL_ANSI_H_
#define QUENDERBY_DOOR_LOCAL_ANSI_H_

#include <cstdint>

#include "platform/str255.h"

struct AnsiStateRecord {
  bool EscSeen = false;
  bool BracketSeen = false;
  Str255 SeqText;
  uint32_t SeqLen = 0;
  uint8_t CurFg = 0;
  uint8_t CurBg = 0;
  bool Bold = false;
  bool Blink = false;
  uint8_t SavedCol = 0;
  uint8_t SavedRow = 0;
};

extern AnsiStateRecord AnsiState;
extern const uint8_t AnsiColourMap[8];

void AnsiLocalWrite(const Str255& text);
void AnsiLocalChar(uint8_t c);
void AnsiReset();
void ApplySequence();

#endif  // QUENDERBY_DOOR_LOCAL_ANSI_H_
