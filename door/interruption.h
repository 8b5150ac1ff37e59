// What the kit's own interruptions of the caller's input share (the door's
// are quenderby/door_interrupt.h): the sysop's line and a door's own sysop
// key write between InterruptionBegin and InterruptionEnd themselves.
#ifndef QUENDERBY_DOOR_INTERRUPTION_H_
#define QUENDERBY_DOOR_INTERRUPTION_H_

#include <cstdint>
#include <string>

#include "console/screen.h"

namespace quenderby::detail {

// The start of an interruption: with an input open, its row is cleared and
// the cursor put at the row's left edge in the default colours; with none,
// a new line is begun unless the cursor is at the start of one.
void InterruptionBegin();
// The end: a new line unless the cursor is at the start of one, then the
// innermost input drawn again, or, with none open, the door's colours put
// back. Nested interruptions (a door key's action that interrupts) redraw
// only at the outermost end.
void InterruptionEnd();

// The select-graphic-rendition sequence that gives a PC text attribute
// (bits 0-3 foreground, 4-6 background, 7 blink), from a reset.
std::string SgrOfAttr(uint8_t attr);
// Cells as the local screen holds them, drawn again from the cursor on:
// their colours and characters (control bytes as spaces); for an ASCII
// caller only the characters.
void DrawCells(const Cell* cells, int count);

// True while a DoorRedrawScope is open.
bool InputOpen();

}  // namespace quenderby::detail

#endif  // QUENDERBY_DOOR_INTERRUPTION_H_
