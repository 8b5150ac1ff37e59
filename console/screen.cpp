#include "console/screen.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace quenderby {

namespace {

// Bytes with a control meaning on output: BEL, BS, LF, CR. Every other byte
// is drawn.
constexpr uint32_t kControlMask = (1u << 0x07) | (1u << 0x08) | (1u << 0x0A) | (1u << 0x0D);

inline bool IsControl(uint8_t c) { return c < 0x0E && ((kControlMask >> c) & 1u) != 0; }

const Cell kOutside{};

// True when some byte of the eight is below 0Eh, the only bytes that can be
// control bytes; exact (no byte below 0Eh is missed).
inline bool AnyByteBelow0E(uint64_t w) {
  return ((w - 0x0E0E0E0E0E0E0E0Eull) & ~w & 0x8080808080808080ull) != 0;
}

// The length of the run of drawn bytes at p, at most `most` (at least 1: p[0]
// is known to be drawn). Eight bytes at a time while none can be a control.
size_t DrawnRun(const uint8_t* p, size_t most) {
  size_t n = 1;
  while (n + 8 <= most) {
    uint64_t w;
    std::memcpy(&w, p + n, 8);
    if (AnyByteBelow0E(w)) break;
    n += 8;
  }
  while (n < most && !IsControl(p[n])) ++n;
  return n;
}

static_assert(sizeof(Cell) == 2 && offsetof(Cell, ch) == 0 && offsetof(Cell, attr) == 1);

// The cells of n drawn bytes in one attribute. On a little-endian machine
// four bytes at a time: each spread to the low byte of a 16-bit cell, the
// attribute in the high bytes.
void Fill(Cell* out, const uint8_t* bytes, size_t n, uint8_t attr) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t attrs = 0x0100010001000100ull * attr;
    for (; i + 4 <= n; i += 4) {
      uint32_t four;
      std::memcpy(&four, bytes + i, 4);
      uint64_t x = four;
      x = (x | x << 16) & 0x0000FFFF0000FFFFull;
      x = (x | x << 8) & 0x00FF00FF00FF00FFull;
      x |= attrs;
      std::memcpy(static_cast<void*>(out + i), &x, 8);
    }
  }
  for (; i < n; ++i) out[i] = Cell{bytes[i], attr};
}

// n blank cells in the attribute, four at a time.
void Blank(Cell* out, size_t n, uint8_t attr) {
  const Cell blank{' ', attr};
  uint16_t one;
  std::memcpy(&one, &blank, 2);
  const uint64_t four = 0x0001000100010001ull * one;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) std::memcpy(static_cast<void*>(out + i), &four, 8);
  for (; i < n; ++i) out[i] = blank;
}

}  // namespace

Screen::Screen() { Reset(); }

void Screen::Reset() {
  for (int r = 0; r < kScreenRows; ++r) {
    row_of_[r] = static_cast<uint8_t>(r);
    for (Cell& cell : cells_[r]) cell = Cell{};
  }
  win_left_ = 1;
  win_top_ = 1;
  win_right_ = kScreenCols;
  win_bottom_ = kScreenRows;
  cur_col_ = 1;
  cur_row_ = 1;
  attr_ = 0x07;
  beeps_ = 0;
  for (bool& d : dirty_) d = true;
  ++version_;
}

void Screen::TextColour(uint8_t colour) {
  attr_ = static_cast<uint8_t>((attr_ & 0x70) | (colour & 0x0F));
}

void Screen::TextBackground(uint8_t colour) {
  attr_ = static_cast<uint8_t>((attr_ & 0x8F) | ((colour & 0x07) << 4));
}

void Screen::SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kScreenCols || bottom > kScreenRows || left > right ||
      top > bottom) {
    return;
  }
  win_left_ = left;
  win_top_ = top;
  win_right_ = right;
  win_bottom_ = bottom;
  cur_col_ = left;
  cur_row_ = top;
  ++version_;
}

void Screen::GotoXY(int col, int row) {
  if (col < 1 || row < 1 || col > win_right_ - win_left_ + 1 || row > win_bottom_ - win_top_ + 1) {
    return;
  }
  cur_col_ = win_left_ + col - 1;
  cur_row_ = win_top_ + row - 1;
  ++version_;
}

int Screen::WhereX() const { return cur_col_ - win_left_ + 1; }
int Screen::WhereY() const { return cur_row_ - win_top_ + 1; }

void Screen::ClearScreen() {
  for (int r = win_top_; r <= win_bottom_; ++r) {
    Blank(&RowCells(r)[win_left_ - 1], static_cast<size_t>(win_right_ - win_left_ + 1), attr_);
    MarkRow(r);
  }
  cur_col_ = win_left_;
  cur_row_ = win_top_;
  ++version_;
}

void Screen::ClearToEol() {
  if (cur_col_ <= win_right_) {
    Blank(&RowCells(cur_row_)[cur_col_ - 1], static_cast<size_t>(win_right_ - cur_col_ + 1), attr_);
  }
  MarkRow(cur_row_);
  ++version_;
}

void Screen::ScrollUp() {
  ++scrolls_;
  Cell* last;
  if (win_left_ == 1 && win_right_ == kScreenCols) {
    // The window's rows are whole screen rows: turn them in the table, the
    // top row's cells becoming the new bottom row.
    uint8_t* rows = &row_of_[win_top_ - 1];
    const int count = win_bottom_ - win_top_ + 1;
    const uint8_t top = rows[0];
    std::memmove(rows, rows + 1, count - 1);
    rows[count - 1] = top;
    last = cells_[top];
  } else {
    const int width = win_right_ - win_left_ + 1;
    for (int r = win_top_; r < win_bottom_; ++r) {
      std::memcpy(&RowCells(r)[win_left_ - 1], &RowCells(r + 1)[win_left_ - 1], width * sizeof(Cell));
    }
    last = RowCells(win_bottom_);
  }
  Blank(last + win_left_ - 1, static_cast<size_t>(win_right_ - win_left_ + 1), attr_);
  std::fill(&dirty_[win_top_ - 1], &dirty_[win_bottom_], true);
}

void Screen::LineFeed() {
  if (cur_row_ < win_bottom_) {
    ++cur_row_;
  } else {
    ScrollUp();
  }
}

void Screen::Control(uint8_t c) {
  switch (c) {
    case 0x07:
      ++beeps_;
      break;
    case 0x08:
      if (cur_col_ > win_left_) --cur_col_;
      break;
    case 0x0A:
      LineFeed();
      break;
    case 0x0D:
      cur_col_ = win_left_;
      break;
  }
}

void Screen::WriteCharSlow(uint8_t c) {
  ++version_;
  if (IsControl(c)) {
    Control(c);
    return;
  }
  RowCells(cur_row_)[cur_col_ - 1] = Cell{c, attr_};
  MarkRow(cur_row_);
  if (++cur_col_ <= win_right_) return;
  cur_col_ = win_left_;  // wrapped: on to the next row like a line feed
  LineFeed();
}

void Screen::WriteLong(const uint8_t* p, size_t count) {
  const uint8_t* const end = p + count;
  if (p == end) return;
  ++version_;
  const uint8_t attr = attr_;  // no byte changes the attribute
  while (p != end) {
    if (IsControl(*p)) {
      Control(*p++);
      continue;
    }
    // A run of drawn bytes up to the next control byte, the end of the bytes
    // or the window's right edge, whichever comes first.
    const size_t room = static_cast<size_t>(win_right_ - cur_col_ + 1);
    const size_t left = static_cast<size_t>(end - p);
    const size_t most = left < room ? left : room;
    const size_t n = DrawnRun(p, most);
    Fill(&RowCells(cur_row_)[cur_col_ - 1], p, n, attr);
    p += n;
    MarkRow(cur_row_);
    cur_col_ += static_cast<int>(n);
    if (cur_col_ > win_right_) {
      cur_col_ = win_left_;  // wrapped: on to the next row like a line feed
      LineFeed();
    }
  }
}

const Cell& Screen::At(int screen_col, int screen_row) const {
  if (screen_col < 1 || screen_row < 1 || screen_col > kScreenCols || screen_row > kScreenRows) {
    return kOutside;
  }
  return cells_[row_of_[screen_row - 1]][screen_col - 1];
}

void Screen::PutRow(int screen_row, const Cell* cells) {
  if (screen_row < 1 || screen_row > kScreenRows) return;
  std::memcpy(static_cast<void*>(RowCells(screen_row)), cells, sizeof(Cell) * kScreenCols);
  MarkRow(screen_row);
  ++version_;
}

void Screen::PutCursor(int screen_col, int screen_row) {
  if (screen_col < 1 || screen_row < 1 || screen_col > kScreenCols || screen_row > kScreenRows) return;
  cur_col_ = screen_col;
  cur_row_ = screen_row;
  ++version_;
}

void Screen::ClearDirty() {
  for (bool& d : dirty_) d = false;
}

}  // namespace quenderby
