// The local screen model: 80 by 25 cells of a character byte and a PC text
// attribute, with the current window, cursor and text attribute. It carries
// out the local console's output rules exactly:
//   BEL beeps (counted, drawn nowhere); BS moves one column left, not past
//   the window's left edge, erasing nothing; LF moves one row down; CR moves
//   to the window's left column; every other byte, ESC included, is drawn as
//   its glyph and advances the cursor, which wraps to the next row past the
//   window's right edge; a move below the window's last row (by LF or by
//   wrapping) scrolls the window up one row, the new row blank in the current
//   attribute.
// Positions are 1-based and relative to the window. A cursor move outside the
// window is ignored. The model knows nothing of terminals: the terminal view
// (terminal_view.h) draws it.
// The rows are stored behind a table of row numbers, so that a window as wide
// as the screen scrolls by turning the table, not by moving its cells; the
// cells of one row stay contiguous (Row()).
#ifndef QUENDERBY_CONSOLE_SCREEN_H_
#define QUENDERBY_CONSOLE_SCREEN_H_

#include <cstddef>
#include <cstdint>

namespace quenderby {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
};

class Screen {
 public:
  Screen();
  void Reset();  // blank in attribute 07h, window the whole screen, cursor 1,1

  // Text attribute: bits 0-3 foreground, 4-6 background, 7 blink.
  uint8_t TextAttr() const { return attr_; }
  void SetTextAttr(uint8_t attr) { attr_ = attr; }
  void TextColour(uint8_t colour);      // 0-15: foreground set, blink cleared
  void TextBackground(uint8_t colour);  // 0-7: background set, rest kept

  // Screen coordinates, 1-based; cursor to the window's top left. Invalid
  // rectangles are ignored.
  void SetWindow(int left, int top, int right, int bottom);
  int WindowLeft() const { return win_left_; }
  int WindowTop() const { return win_top_; }
  int WindowRight() const { return win_right_; }
  int WindowBottom() const { return win_bottom_; }

  void GotoXY(int col, int row);  // window-relative; outside: ignored
  int WhereX() const;             // window-relative column
  int WhereY() const;             // window-relative row
  void ClearScreen();             // the window, cursor to its top left
  void ClearToEol();

  void WriteChar(uint8_t c) {     // with the control rules above
    if (c < 0x0E || cur_col_ >= win_right_) {
      WriteCharSlow(c);
      return;
    }
    // A drawn byte short of the window's right edge.
    ++version_;
    cells_[row_of_[cur_row_ - 1]][cur_col_ - 1] = Cell{c, attr_};
    MarkRow(cur_row_);
    ++cur_col_;
  }
  // The same as WriteChar for each byte, in order. A short run of bytes that
  // are all drawn (none below 0Eh) and end short of the window's right edge
  // is stored here; everything else goes the long way.
  void Write(const void* bytes, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    if (count - 1 < kShortRun && cur_col_ + static_cast<int>(count) <= win_right_) {
      bool drawn = true;
      for (size_t i = 0; i < count; ++i) drawn &= p[i] >= 0x0E;
      if (drawn) {
        ++version_;
        Cell* out = &cells_[row_of_[cur_row_ - 1]][cur_col_ - 1];
        for (size_t i = 0; i < count; ++i) out[i] = Cell{p[i], attr_};
        MarkRow(cur_row_);
        cur_col_ += static_cast<int>(count);
        return;
      }
    }
    WriteLong(p, count);
  }

  // A screen shown from elsewhere (a viewer of another door's screen): the
  // cells of a whole screen row (1-based) replaced, and the cursor put at a
  // place on the screen (screen coordinates, whatever the window). Rows or
  // places off the screen are ignored.
  void PutRow(int screen_row, const Cell* cells);
  void PutCursor(int screen_col, int screen_row);

  const Cell& At(int screen_col, int screen_row) const;  // 1-based screen coords
  // The kScreenCols cells of a screen row (1-based), left to right; valid
  // until the next change of the screen.
  const Cell* Row(int screen_row) const { return cells_[row_of_[screen_row - 1]]; }
  uint32_t Beeps() const { return beeps_; }
  // Bumped by every change of cells or cursor; the view compares it.
  uint64_t Version() const { return version_; }
  // How many times the window has scrolled up (a line feed on its last row).
  uint64_t Scrolls() const { return scrolls_; }
  // Per-row dirty flags for the view: set on change, cleared by the view.
  bool RowDirty(int screen_row) const { return dirty_[screen_row - 1]; }
  void ClearDirty();
  int CursorScreenCol() const { return cur_col_; }
  int CursorScreenRow() const { return cur_row_; }

 private:
  // Runs up to this long take Write's inline path.
  static constexpr size_t kShortRun = 8;
  void WriteCharSlow(uint8_t c);
  void WriteLong(const uint8_t* p, size_t count);
  void Control(uint8_t c);  // BEL, BS, LF or CR
  void LineFeed();          // one row down, scrolling on the window's last row
  void ScrollUp();
  void MarkRow(int screen_row) { dirty_[screen_row - 1] = true; }
  Cell* RowCells(int screen_row) { return cells_[row_of_[screen_row - 1]]; }

  // Screen row r (1-based) is cells_[row_of_[r - 1]].
  Cell cells_[kScreenRows][kScreenCols];
  uint8_t row_of_[kScreenRows];
  bool dirty_[kScreenRows];
  int win_left_ = 1, win_top_ = 1, win_right_ = kScreenCols, win_bottom_ = kScreenRows;
  int cur_col_ = 1, cur_row_ = 1;  // screen coordinates
  uint8_t attr_ = 0x07;
  uint32_t beeps_ = 0;
  uint64_t version_ = 0;
  uint64_t scrolls_ = 0;
};

}  // namespace quenderby

#endif  // QUENDERBY_CONSOLE_SCREEN_H_
