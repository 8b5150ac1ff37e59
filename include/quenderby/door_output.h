// Everyday output on top of DoorWrite: formatted text, a character
// repeated, clearing to the end of the line, a box of line characters, and a
// file shown a screenful at a time. Like DoorWrite, all of it goes to the
// caller and to the sysop's screen, with colour codes translated; for a
// caller whose drop file says ASCII (DoorInfo.Graphics == kGraphicsAscii)
// no escape byte is sent at all (see door_console.h).
//
//   DoorPrintf("`0E%-20s`0F%6d\n\r", name.ToString().c_str(), score);
//   DoorRepeat(0xC4, 40);                      // a line of 40 CP437 dashes
//   DoorBox(10, 5, 30, 6);
//   if (!ShowFilePaged("rules.ans")) DoorWriteLn("`07Stopped.");
//
// REQUIRES (every operation here): DoorMain has started the call, and the
// door runs on the thread that called DoorMain.
#ifndef QUENDERBY_INCLUDE_QUENDERBY_DOOR_OUTPUT_H_
#define QUENDERBY_INCLUDE_QUENDERBY_DOOR_OUTPUT_H_

#include <cstdint>

#include "quenderby/str255.h"

// Marks a function whose argument f is a printf format and whose arguments
// from a on are checked against it (-Wformat); nothing where the compiler
// has no such check.
#if defined(__GNUC__) || defined(__clang__)
#define QUENDERBY_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define QUENDERBY_PRINTF_FORMAT(f, a)
#endif

namespace quenderby {

// printf formatting (vsnprintf) of any length, then DoorWrite of the result:
// colour codes in the format and in the arguments are translated. The
// compiler checks the arguments against the format (-Wformat). A result
// longer than one Str255 goes out in several writes, each cut between two
// colour codes, escape sequences or characters, never inside one, and each
// short enough that its translation is never cut. A format that vsnprintf
// refuses writes nothing.
void DoorPrintf(const char* format, ...) QUENDERBY_PRINTF_FORMAT(1, 2);

// The character c, count times (nothing for count <= 0), in writes of up to
// 255. c is written as it stands: a backtick would start a colour code.
void DoorRepeat(uint8_t c, int count);

// Clears from the cursor to the end of its line, on both sides (ESC "[K");
// the cursor stays. Nothing for an ASCII caller.
void DoorClearEol();

// The lines of DoorBox: single or double.
enum class BoxLines : uint8_t { kSingle, kDouble };

// A box of code page 437 line characters (single: DAh C4h BFh B3h C0h D9h;
// double: C9h CDh BBh BAh C8h BCh) with its top left corner at column x, row
// y (1-based), width columns wide and height rows high, corners included;
// the inside is filled with spaces. In the current colour; the cursor ends
// at column 1 of the row below the box. For an ASCII caller the box is
// drawn with + - | from the start of the cursor's row downwards (x - 1
// spaces in front of each row; y is not used, a plain terminal cannot move
// its cursor), ending on the row below it. A width or height below 2 draws
// nothing; the box is not cut at the screen's edge (like DoorGotoXY).
void DoorBox(int16_t x, int16_t y, int16_t width, int16_t height, BoxLines lines = BoxLines::kSingle);

// ShowFile, but after every screenful (DoorInfo.ScreenRows - 2 lines, 23
// for 25 rows: line ends and lines that wrap at DoorInfo.ScreenColumns
// counted, escape sequences and colour codes not) the
// caller is asked "More (Y/n)?": Y, Enter or space shows the next
// screenful, N stops (either case, hot keys). The prompt is erased again
// before the file goes on. Returns false when the caller stopped the file
// or hung up at a prompt, true when the whole file was shown (a missing file
// included, which shows ShowFile's not-found line). For an ASCII caller an
// .ans file's .asc twin is shown when there is one, as by ShowFile.
bool ShowFilePaged(Str255 name);

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_OUTPUT_H_
