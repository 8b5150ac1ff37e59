// The caller whose drop file says ASCII (graphics mode 0): a terminal that
// shows plain text and acts on no escape sequence. For such a caller the
// kit's output carries no escape byte at all, on both sides alike, so the
// sysop sees what the caller sees: colour codes give nothing, escape
// sequences in a text or a file are left out, DoorClearScreen sends a form
// feed, the input field is not drawn, ShowFile takes the .asc beside an
// .ans. Every other caller gets the output unchanged.
#ifndef QUENDERBY_DOOR_ASCII_CALLER_H_
#define QUENDERBY_DOOR_ASCII_CALLER_H_

#include <cstddef>
#include <cstdint>

#include "quenderby/str255.h"

namespace quenderby {

// True when DoorInfo.Graphics is kGraphicsAscii.
bool AsciiCaller();

// Leaves out escape sequences (as NextToken in door/text_tokens.h reads
// them) from a stream of texts: a sequence that one text begins and the
// next ends is left out whole.
class EscapeFilter {
 public:
  // Filters bytes[0..n) in place; returns the length kept.
  size_t Filter(uint8_t* bytes, size_t n);
  void Filter(Str255& text);
  void Reset() { state_ = kText; }

 private:
  enum State : uint8_t { kText, kAfterEsc, kInSequence };
  State state_ = kText;
  uint8_t length_ = 0;  // of the sequence so far
};

// DoorWrite's translation for an ASCII caller: the colour codes taken out
// (StripColourCodes), then the escape sequences, through the filter of the
// door's output.
void PlainForAscii(Str255& text);

// bytes[0..n) of a file as an ASCII caller gets it, each block of 255
// bytes by itself as ShowFile translates it: colour codes out, escape
// sequences out through filter. Returns the length kept (never longer).
size_t PlainBlocksForAscii(uint8_t* bytes, size_t n, EscapeFilter& filter);

// The file ShowFile shows an ASCII caller for name: a name ending in
// ".ans" (any case) whose ".asc" twin (the same case) exists is the twin;
// every other name is itself.
Str255 AsciiFileName(const Str255& name);

}  // namespace quenderby

#endif  // QUENDERBY_DOOR_ASCII_CALLER_H_
