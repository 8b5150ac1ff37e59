// The local ANSI interpreter: renders the byte stream that the door sends to
// the caller on the local console, carrying out a subset of ANSI sequences.
// Its state (AnsiState, one global record) survives between texts, so a
// sequence split over two writes still works. DoorWrite feeds it every text
// unless the door is quiet; ShowFile resets it after each displayed file.
//
// One byte at a time: ESC sets EscSeen; a [ after it starts collecting; while
// collecting, every byte but [ is collected (ESC included; [ is dropped) until
// one of the final letters "HfFABCDnsuJKmh" ends the sequence, which is then
// carried out. Every other byte goes to the console, which handles CR, LF, BS
// and BEL and wraps and scrolls within the window. An ESC followed by
// anything but [ stays seen until some sequence completes.
//
// Sequences carried out (P the parameter text, n its number; positions are
// 1-based within the console's current window):
//   ESC[J, ESC[0J, ESC[2J  clear the window, cursor to its top left (P ignored)
//   ESC[K                  clear to the end of the line (P ignored)
//   ESC[nA ESC[nB          cursor up / down n rows (no P: 1)
//   ESC[nC ESC[nD          cursor right / left n columns (no P: 1)
//                          The target is cut to its low 8 bits; a target
//                          outside the window leaves the cursor where it is
//                          (no clamping at the edge).
//   ESC[r;cH  f  F         cursor to row r, column c; no P: 1,1; both must be
//                          given, else nothing moves (ESC[5H, ESC[;5H)
//   ESC[s  ESC[u           save / restore the cursor (P ignored)
//   ESC[p;...m             0 reset, 1 bold, 2 not bold, 5 blink, 30-37
//                          foreground, 40-47 background (AnsiColourMap);
//                          others ignored; the console attribute is set from
//                          the state after every parameter; empty reads as 0
//   ESC[...n  ESC[...h     nothing
//
// A sequence holds at most 255 characters, its final letter included. A 256th
// character, whatever it is, drops the sequence with it and ends collecting;
// the characters after it are shown again. This keeps a stray ESC[ from
// swallowing all further output.
#ifndef QUENDERBY_DOOR_LOCAL_ANSI_H_
#define QUENDERBY_DOOR_LOCAL_ANSI_H_

#include <cstddef>
#include <cstdint>

#include "quenderby/str255.h"

namespace quenderby {

// The start values are those at program start; AnsiReset gives CurFg 7 and
// the saved position 1,1 instead. At program start the saved position 0,0 lies
// outside every window, so ESC[u moves nothing until ESC[s or a reset.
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
// ANSI colour number 0-7 to PC colour number, for foreground and background.
extern const uint8_t AnsiColourMap[8];

// AnsiLocalChar for each character of the text, first to last, with the
// same results; taken in runs (text up to the next ESC in one console call,
// a sequence in one scan), so a long file renders quickly.
void AnsiLocalWrite(const Str255& text);
// The same for bytes of any length: exactly AnsiLocalWrite of them cut into
// texts anywhere, since the state carries over between texts.
void AnsiLocalWriteBytes(const uint8_t* bytes, size_t count);
void AnsiLocalChar(uint8_t c);
// AnsiState to its reset values; draws nothing, leaves the console's text
// attribute and cursor as they are.
void AnsiReset();
// Carries out the collected sequence (SeqText, SeqLen, final letter last);
// used only by AnsiLocalChar.
void ApplySequence();

}  // namespace quenderby

#endif  // QUENDERBY_DOOR_LOCAL_ANSI_H_
