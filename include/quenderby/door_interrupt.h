// Interruptions that keep the caller's input.
//
// The kit writes notices into a call while the caller may be typing: a node
// message, the sysop's line, the time warning, the output of a door's own
// sysop key. Each is written at a safe place, on lines of its own, and the
// input the caller was in is then drawn again exactly as it was, so the
// next key lands where the caller expects it. DoorReadLine (and its forms in
// door_input.h) keeps its field that way; a door's own input (a menu, an
// editor) opens a DoorRedrawScope that says how to draw it again.
//
//   DoorRedrawScope scope([&] { DrawMyMenu(selected); });
//   ... DoorGetKey() ...   // an interruption here redraws the menu
//
// REQUIRES (every operation here): DoorMain has started the call, and the
// door runs on the thread that called DoorMain.
#ifndef QUENDERBY_INCLUDE_QUENDERBY_DOOR_INTERRUPT_H_
#define QUENDERBY_INCLUDE_QUENDERBY_DOOR_INTERRUPT_H_

#include <cstddef>
#include <functional>
#include <string_view>

namespace quenderby {

// While alive, says how to draw the door's current input again (a field, a menu, the editor), innermost first.
class DoorRedrawScope {
 public:
  // Opens the scope: redraw draws the input again, from the left edge of
  // the row the cursor is on (see DoorInterrupt).
  explicit DoorRedrawScope(std::function<void()> redraw);
  // The same, for an input that takes rows of its own (a menu): place runs
  // at an interruption's start and leaves the cursor on the row where the
  // notice begins (that row is cleared and written from, the rows below it
  // next, scrolling the screen at its foot); redraw then runs on the row
  // after the notice and draws the input where it stands.
  DoorRedrawScope(std::function<void()> redraw, std::function<void()> place);
  // Closes the scope (and any still open inside it).
  ~DoorRedrawScope();
  // Not copied: a scope is the input's own.
  DoorRedrawScope(const DoorRedrawScope&) = delete;
  // Not assigned.
  DoorRedrawScope& operator=(const DoorRedrawScope&) = delete;

 private:
  size_t depth_;  // the scope's place among the open ones
};

// Writes text that interrupts the caller's current input (colour codes allowed): at a safe place on lines of
// its own (the caller's and the sysop's screens alike), then the innermost input drawn again exactly as it was
// (prompt, colours, text typed so far, cursor). With no input open it is written on a line of its own.
//
// A line end in the text ("\n", or "\r\n") starts a new line; a text that
// ends with one leaves an empty line after it. The colours the door had are
// put back afterwards. The redraw runs on the row the input's row had been
// moved to: it is expected to draw its row from the left edge (a field its
// prompt and its text; a screen-wide input may draw everything).
void DoorInterrupt(std::string_view text);

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_INTERRUPT_H_
