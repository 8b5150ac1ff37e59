// The message editor: a caller writes a text of several lines, in a window
// or on the whole screen, and the door gets it back as lines.
//
//   std::vector<std::string> lines;          // empty, or a text to start from
//   DoorWindow frame(5, 3, 70, 16, "Your message");
//   EditorOptions options;
//   options.window = &frame;
//   options.max_lines = 20;
//   if (DoorEditMessage(lines, options) == EditorResult::kSaved) ...
//
// The keys: the caller's characters are typed at the cursor, words wrapped
// at the area's width (a word that does not fit the line moves to a new
// line below); Ins switches between inserting and overwriting (the status
// line at the area's bottom says which); the cursor keys, Home and End move
// in the text, PgUp and PgDn a page; Backspace and Delete delete a
// character, and at a line's start or end join the line to its neighbour;
// Enter splits the line; Ctrl-Y deletes the line. Esc or Ctrl-Z opens a
// menu (Save, Abort, Continue) in a window over the text. A key that would
// take the text past its limits is refused with a beep.
//
// For a caller whose drop file says ASCII, who cannot move a cursor, the
// editor takes the text a line at a time: each line after its number
// ("3: "), a word that does not fit carried to the next line; a line of
// "/S" alone saves, "/A" aborts, "/L" lists the text so far.
//
// While the editor waits for a key, an interruption of the kit (a node
// message, the sysop's line) draws it again as it was, and shows the
// interruption's text on the status line until the caller's next key.
//
// REQUIRES (every operation here): DoorMain has started the call, and the
// door runs on the thread that called DoorMain.
#ifndef QUENDERBY_INCLUDE_QUENDERBY_DOOR_EDITOR_H_
#define QUENDERBY_INCLUDE_QUENDERBY_DOOR_EDITOR_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quenderby/door_window.h"

namespace quenderby {

// What the editor does and where.
struct EditorOptions {
  // The window whose inside the editor takes; nullptr (or a window that is
  // not open) for the whole screen. A window with less than 10 columns or
  // 2 rows inside (cut by a caller's small screen, say) gives the editor
  // the whole screen too.
  const DoorWindow* window = nullptr;
  // The most lines the text may have (at least 1).
  int max_lines = 100;
  // The most bytes: the characters of every line and one for each line end
  // between lines.
  size_t max_bytes = 8192;
  // The text's colour, as a PC text attribute: grey on black.
  uint8_t text_colour = 0x07;
  // The status line's colour: bright white on blue.
  uint8_t status_colour = 0x1F;
};

// How the editor ended.
enum class EditorResult : uint8_t {
  kSaved,        // the caller chose Save: the lines hold the text
  kAborted,      // the caller chose Abort: the lines are as they were
  kCarrierLost,  // the caller hung up: the lines are as they were
};

// Lets the caller write or change the text in lines (as it stands at the
// start: each line wrapped to the width, control bytes left out, cut to the
// limits) and, when saved, puts the text back into lines: one string a line,
// none of them longer than the area is wide less one column, without the
// empty lines at the end; every byte a character the caller typed (printable
// ASCII, or 80h-FEh: code page 437). Colour codes in it are not acted on
// when the editor shows it; pass it through SafeText before another caller
// sees it. The area is left as the editor drew it, the cursor at the start
// of its last row (the status line), in the text's colour.
EditorResult DoorEditMessage(std::vector<std::string>& lines, const EditorOptions& options = EditorOptions());

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_EDITOR_H_
