// Windows: a box with a title opened over whatever the screen shows, and
// closed again, giving back exactly what was under it, every cell's
// character and colours, on the caller's screen and the sysop's alike. The
// kit knows what each cell holds from its model of the screen, so the door
// needs to remember nothing.
//
//   {
//     DoorWindow help(20, 6, 40, 10, "Help");
//     DoorGotoXY(help.Left(), help.Top());
//     DoorWrite("`1FArrows move, Enter chooses.");
//     DoorGetKey();
//   }                                   // closed: the screen as it was
//
// Windows nest: one opened inside (or over) another is closed first, and
// closing a window closes every window opened after it that is still open,
// newest first, so each gives back what was under it when it opened. Closing
// also puts the cursor back where it was and the colour as it was when the
// window opened.
//
// The window is kept on the screen: a corner beyond an edge is moved in, a
// size that passes an edge is cut there, and a window that would take the
// screen's last cell (bottom right, where a terminal would scroll) loses its
// last row. Below 3 columns or 3 rows nothing is drawn. For a caller whose
// drop file says ASCII, who cannot see a box, opening shows the title on a
// line of its own ("-- Help --") and closing shows nothing.
//
// REQUIRES (every operation here): DoorMain has started the call, and the
// door runs on the thread that called DoorMain.
#ifndef QUENDERBY_INCLUDE_QUENDERBY_DOOR_WINDOW_H_
#define QUENDERBY_INCLUDE_QUENDERBY_DOOR_WINDOW_H_

#include <cstdint>
#include <vector>

#include "quenderby/door_output.h"
#include "quenderby/str255.h"

namespace quenderby {

// How a window looks: its lines and colours, as PC text attributes (0x1E is
// "`1E", yellow on blue).
struct WindowStyle {
  BoxLines lines = BoxLines::kSingle;  // the box's lines, as DoorBox draws them
  uint8_t frame = 0x1F;                // the box: bright white on blue
  uint8_t title = 0x1E;                // the title on the top edge: yellow on blue
  uint8_t inside = 0x17;               // the inside, cleared in it: grey on blue
};

// A window open from its construction to Close or its destruction. Not
// copyable; give it a scope of its own, or Close it.
class DoorWindow {
 public:
  // Opens the window with its top left corner at column x, row y (from 1),
  // width columns wide and height rows high, box included, and the title
  // (plain text: colour codes and control bytes are left out) centred on
  // the top edge, cut to fit. The inside is cleared in the inside colour
  // and the cursor left at its top left, in that colour.
  DoorWindow(int16_t x, int16_t y, int16_t width, int16_t height, Str255 title = Str255(),
             WindowStyle style = WindowStyle());
  // Closes the window when it is still open.
  ~DoorWindow();
  DoorWindow(const DoorWindow&) = delete;
  DoorWindow& operator=(const DoorWindow&) = delete;

  // Gives back what was under the window (closing first every window opened
  // after it that is still open); nothing when it is closed already.
  void Close();
  // True from the opening to the closing (false for a window too small to draw).
  bool IsOpen() const { return open_; }
  // Draws the box and the title again (after something wrote over them);
  // the inside is left as it is.
  void RedrawFrame() const;

  // The first column of the inside (from 1).
  int16_t Left() const { return static_cast<int16_t>(x_ + 1); }
  // The first row of the inside (from 1).
  int16_t Top() const { return static_cast<int16_t>(y_ + 1); }
  // The columns of the inside (the width less the box's two).
  int16_t Width() const { return static_cast<int16_t>(width_ - 2); }
  // The rows of the inside (the height less the box's two).
  int16_t Height() const { return static_cast<int16_t>(height_ - 2); }

 private:
  void Restore();

  int x_ = 1, y_ = 1, width_ = 0, height_ = 0;
  Str255 title_;
  WindowStyle style_;
  bool open_ = false;
  // What was under the window when it opened: character and attribute of
  // each cell, row by row; then the cursor and colour to put back.
  std::vector<uint8_t> under_;
  int cursor_x_ = 1, cursor_y_ = 1;
  uint8_t attr_ = 0x07;
  // The screen's scrolls when it opened: a notice that scrolls the screen
  // while it is open moves the window, and what was under it, up.
  uint64_t scrolls_ = 0;
};

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_WINDOW_H_
