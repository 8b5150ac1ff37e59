// The door's console: everything a door shows to the caller and the sysop,
// and every key either of them types.
//
// Output goes to two screens at once: to the caller through the port (unless
// DoorInfo.LocalMode) and to the sysop's local screen (kept up to date even
// when DoorInfo.Quiet, but then never shown). Backtick colour codes in a text are translated to ANSI on
// the way: a backtick, a background digit 0-7 and a foreground character 0-9
// or A-F, so "`1E" is yellow on blue. Every line end the kit adds is LF CR
// (0Ah 0Dh).
//
// A caller whose drop file says ASCII (DoorInfo.Graphics == kGraphicsAscii)
// has a terminal that acts on no escape sequence: for that caller the kit
// sends no escape byte at all, and the sysop's screen shows the same plain
// text. Colour codes give nothing, escape sequences in a text or a file are
// left out (DoorGotoXY and the cursor saves among them), DoorClearScreen
// sends a form feed (0Ch), DoorWriteCentred pads with spaces from the
// cursor, DoorReadLine draws no field, and ShowFile("x.ans") shows x.asc
// when that file exists. For every other caller nothing changes.
//
// Input is one key at a time from the local keyboard or the port, the local
// keyboard first. While it waits, DoorGetKey runs the kit's duties: the
// status bar clock, node messages, and the time-limit and inactivity stops,
// which end the call (through the exit chain, exit code 0) and do not
// return. An extended key (a cursor key, F1...) comes as two keys: 0, then
// its PC scan code (door_keys.h), from the local keyboard and from the
// caller's terminal alike (its ANSI, VT100/VT220 and xterm key sequences are
// decoded); a lone ESC is the Esc key.
//
//   DoorClearScreen();
//   DoorWriteLn("`0EWhat is your quest?");
//   Str255 quest = DoorReadLine(ExcludeNone, 40);
//   DoorPause();
//
// REQUIRES (every operation here): DoorMain has started the call, and the
// door runs on the thread that called DoorMain.
#ifndef QUENDERBY_INCLUDE_QUENDERBY_DOOR_CONSOLE_H_
#define QUENDERBY_INCLUDE_QUENDERBY_DOOR_CONSOLE_H_

#include <cstdint>

#include "quenderby/str255.h"

namespace quenderby {

// The no-key value: DoorGetKey gives it only when the carrier is gone,
// DoorGetKeyWithin also when its time has passed.
constexpr uint8_t kNoKey = 255;

// ESC "[1;37;44m", bright white on blue: the colour of DoorReadLine's field.
extern const Str255 InputFieldColour;

// Exclusion sets for DoorReadLine: the keys the field refuses. P stands for
// the 32 printable ASCII punctuation characters (21h-2Fh, 3Ah-40h, 5Bh-60h,
// 7Bh-7Eh). A key is upper-cased before the test, so a set holding A-Z
// refuses a-z too; the bytes 80h-FEh pass every set.
extern const Str255 ExcludeNone;           // nothing: every key is taken
extern const Str255 ExcludeDigitsPunct;    // 0-9 and P: letters and space
extern const Str255 ExcludeLettersPunct;   // A-Z and P: digits and space
extern const Str255 ExcludePunct;          // P: letters, digits and space
extern const Str255 ExcludeSpace;          // " ": everything but space
extern const Str255 ExcludeDigitsLetters;  // 0-9, A-Z: punctuation and space

// The text, colour codes translated (into as many bytes as they take), to
// the port and the local screen. ANSI sequences in it take effect on both.
// To a telnet caller the output is gathered and sent before the next wait
// for a key or sleep (or every 16 KiB), one send per screen update.
void DoorWrite(Str255 text);
// DoorWrite of the text, then LF CR, whole whatever the text's length.
void DoorWriteLn(Str255 text);
// Clears both screens: ESC "[2J" and ESC "[H" (the cursor home) to the
// caller (a form feed, 0Ch, to an ASCII caller), the local window cleared
// and its cursor at the top left.
void DoorClearScreen();
// Moves the cursor on both sides to column x, row y (1-based): ESC "[y;xH".
// No range check.
void DoorGotoXY(int16_t x, int16_t y);
// Saves the cursor position on both sides (ESC "[s").
void DoorSaveCursor();
// Puts the cursor back where DoorSaveCursor found it, on both sides (ESC "[u").
void DoorRestoreCursor();
// The text at column 40 - length / 2 of the local cursor's row. The raw
// length counts, colour codes included, so a coloured text sits a little
// left of centre.
void DoorWriteCentred(Str255 text);
// Sends a file's bytes (an ANSI screen, a text) to both sides, colour codes
// translated across the whole file (a code is never cut, nothing is lost). A missing file shows
// "*** FILE <name> NOT FOUND ***" instead and returns; a file that exists but
// cannot be read ends the program with a run-time error. For an ASCII
// caller a name ending in ".ans" shows its ".asc" twin when that exists,
// and escape sequences are left out.
void ShowFile(Str255 name);
// Waits for one key from either side and stores it in key. Gives kNoKey at
// once when the carrier is gone (the caller hung up); never otherwise.
void DoorGetKey(uint8_t& key);
// The same, returning the key.
uint8_t DoorGetKey();
// As DoorGetKey, but waits at most ms milliseconds (0 or less: only looks):
// the key, or kNoKey when none came in time or the carrier is gone (tell
// them apart with CarrierPresent). Runs the same duties as DoorGetKey (the
// status bar, node messages, the time-limit and inactivity stops, the
// carrier test) and takes keys from the same queue, so keys typed ahead are
// never lost between calls; an extended key's two bytes may come from two
// calls. A wait that ends without a key is not activity: the inactivity
// stop still comes five minutes after the last key.
//
//   for (int left = 10; left > 0; --left) {   // a countdown
//     DoorWrite("\r" + IntToStr(left) + " ");
//     if (DoorGetKeyWithin(1000) != kNoKey) break;
//   }
uint8_t DoorGetKeyWithin(int32_t ms);
// True when a key waits, from either side, without taking it: the next
// DoorGetKey or DoorGetKeyWithin returns it at once. Runs one pass of the
// same duties as DoorGetKey (which may end the call) without waiting. A key
// sequence still arriving (an ESC whose rest has not yet come) counts once
// it is complete, a moment later.
bool DoorKeyPending();
// A one-line input field in InputFieldColour, max_len + 2 columns wide,
// taking keys until Enter: Backspace (BS or DEL) deletes, an extended key
// (both its bytes), any other control byte below 20h, a key that excluded
// holds (see the sets above) or one beyond max_len is refused without a
// sound, and every other byte (80h-FEh included) is kept and echoed as it
// stands (a backtick as a backtick). An interruption while it waits (a node
// message, the sysop's line, the time warning: door_interrupt.h) comes on
// lines of its own, and the field is drawn again below it as it was, prompt
// and text. Ends with "`07" and LF CR. Returns the line
// typed so far when the carrier is lost.
// A max_len above 80 is the door author's mistake: the door ends with the
// misuse exit code (kit_guard). A field that would run past the screen's
// right edge is cut to the characters that fit from the cursor's column
// (78 from the first column, so the field is 80 wide). door_input.h adds a
// form with an initial value and a masked one.
Str255 DoorReadLine(Str255 excluded, uint8_t max_len);
// Shows DoorInfo.PausePrompt, waits for any key, then sends LF CR.
void DoorPause();
// True in local mode, else while the port reports a carrier.
bool CarrierPresent();

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_CONSOLE_H_
