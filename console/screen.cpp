#include "console/screen.h"

#include <cstring>

namespace {

// Bytes with a control meaning on output: BEL, BS, LF, CR. Every other byte
// is drawn.
constexpr uint32_t kControlMask = (1u << 0x07) | (1u << 0x08) | (1u << 0x0A) | (1u << 0x0D);

inline bool IsControl(uint8_t c) { return c < 0x0E && ((kControlMask >> c) & 1u) != 0; }

const Cell kOutside{};

}  // namespace

Screen::Screen() { Reset(); }

void Screen::Reset() {
  for (auto& row : cells_) {
    for (auto& cell : row) cell = Cell{};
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
  const Cell blank{' ', attr_};
  for (int r = win_top_; r <= win_bottom_; ++r) {
    Cell* row = cells_[r - 1];
    for (int c = win_left_; c <= win_right_; ++c) row[c - 1] = blank;
    MarkRow(r);
  }
  cur_col_ = win_left_;
  cur_row_ = win_top_;
  ++version_;
}

void Screen::ClearToEol() {
  const Cell blank{' ', attr_};
  Cell* row = cells_[cur_row_ - 1];
  for (int c = cur_col_; c <= win_right_; ++c) row[c - 1] = blank;
  MarkRow(cur_row_);
  ++version_;
}

void Screen::ScrollUp() {
  const int width = win_right_ - win_left_ + 1;
  for (int r = win_top_; r < win_bottom_; ++r) {
    std::memcpy(&cells_[r - 1][win_left_ - 1], &cells_[r][win_left_ - 1], width * sizeof(Cell));
    MarkRow(r);
  }
  const Cell blank{' ', attr_};
  Cell* last = cells_[win_bottom_ - 1];
  for (int c = win_left_; c <= win_right_; ++c) last[c - 1] = blank;
  MarkRow(win_bottom_);
}

void Screen::WriteChar(uint8_t c) {
  ++version_;
  if (!IsControl(c)) {
    cells_[cur_row_ - 1][cur_col_ - 1] = Cell{c, attr_};
    MarkRow(cur_row_);
    if (++cur_col_ <= win_right_) return;
    cur_col_ = win_left_;
    c = 0x0A;  // wrapped: on to the next row like a line feed
  }
  switch (c) {
    case 0x07:
      ++beeps_;
      break;
    case 0x08:
      if (cur_col_ > win_left_) --cur_col_;
      break;
    case 0x0A:
      if (cur_row_ < win_bottom_) {
        ++cur_row_;
      } else {
        ScrollUp();
      }
      break;
    case 0x0D:
      cur_col_ = win_left_;
      break;
  }
}

void Screen::Write(const void* bytes, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  const uint8_t* const end = p + count;
  if (p == end) return;
  ++version_;
  while (p != end) {
    // A run of drawn bytes on one row is stored without rechecking the row.
    Cell* row = cells_[cur_row_ - 1];
    bool drew = false;
    while (p != end && !IsControl(*p)) {
      row[cur_col_ - 1] = Cell{*p++, attr_};
      drew = true;
      if (++cur_col_ > win_right_) {
        cur_col_ = win_left_;
        MarkRow(cur_row_);
        drew = false;
        if (cur_row_ < win_bottom_) {
          ++cur_row_;
        } else {
          ScrollUp();
        }
        row = cells_[cur_row_ - 1];
      }
    }
    if (drew) MarkRow(cur_row_);
    if (p == end) break;
    switch (*p++) {
      case 0x07:
        ++beeps_;
        break;
      case 0x08:
        if (cur_col_ > win_left_) --cur_col_;
        break;
      case 0x0A:
        if (cur_row_ < win_bottom_) {
          ++cur_row_;
        } else {
          ScrollUp();
        }
        break;
      case 0x0D:
        cur_col_ = win_left_;
        break;
    }
  }
}

const Cell& Screen::At(int screen_col, int screen_row) const {
  if (screen_col < 1 || screen_row < 1 || screen_col > kScreenCols || screen_row > kScreenRows) {
    return kOutside;
  }
  return cells_[screen_row - 1][screen_col - 1];
}

void Screen::ClearDirty() {
  for (bool& d : dirty_) d = false;
}
