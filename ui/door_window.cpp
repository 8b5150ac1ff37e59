// DoorWindow: what is under a window read from the kit's screen model when
// it opens, and drawn back, cell by cell, when it closes; the open windows
// kept newest last so that closing one closes those opened after it first.
#include "quenderby/door_window.h"

#include <algorithm>
#include <string>

#include "console/console.h"
#include "door/ascii_caller.h"
#include "platform/kit_guard.h"
#include "quenderby/door_console.h"
#include "ui/ui_screen.h"

namespace quenderby {

namespace {

// The open windows, oldest first.
std::vector<DoorWindow*> open_windows;

struct BoxChars {
  uint8_t top_left, across, top_right, down, bottom_left, bottom_right;
};
constexpr BoxChars kSingle = {0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9};
constexpr BoxChars kDouble = {0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC};

// The cell at column col, row row of the door's screen (the local window,
// 1-based), as the model holds it.
const Cell& CellAt(int col, int row) {
  const Screen& screen = console::TheScreen();
  return screen.At(screen.WindowLeft() + col - 1, screen.WindowTop() + row - 1);
}

}  // namespace

DoorWindow::DoorWindow(int16_t x, int16_t y, int16_t width, int16_t height, Str255 title, WindowStyle style)
    : title_(Str255(ui::PlainText(title))), style_(style) {
  RequireCall("DoorWindow");
  const int screen_w = ui::ScreenWidth();
  const int screen_h = ui::ScreenHeight();
  x_ = std::clamp<int>(x, 1, screen_w);
  y_ = std::clamp<int>(y, 1, screen_h);
  width_ = std::min<int>(width, screen_w - x_ + 1);
  height_ = std::min<int>(height, screen_h - y_ + 1);
  // A terminal that writes the screen's last cell may scroll the screen.
  if (x_ + width_ - 1 == screen_w && y_ + height_ - 1 == screen_h) --height_;
  if (width_ < 3 || height_ < 3) {
    width_ = std::max(width_, 2);
    height_ = std::max(height_, 2);
    return;
  }
  if (AsciiCaller()) {
    // No box on a plain terminal: the title alone says where the door is.
    if (!title_.Empty()) DoorWriteLn("-- " + title_ + " --");
    open_ = true;
    open_windows.push_back(this);
    return;
  }
  cursor_x_ = console::WhereX();
  cursor_y_ = console::WhereY();
  attr_ = console::TextAttr();
  scrolls_ = console::TheScreen().Scrolls();
  under_.reserve(static_cast<size_t>(width_ * height_) * 2);
  for (int r = 0; r < height_; ++r) {
    for (int c = 0; c < width_; ++c) {
      const Cell& cell = CellAt(x_ + c, y_ + r);
      under_.push_back(cell.ch);
      under_.push_back(cell.attr);
    }
  }
  open_ = true;
  open_windows.push_back(this);
  ui::Drawing d;
  RedrawFrame();
  d.Colour(style_.inside);
  for (int r = 1; r < height_ - 1; ++r) {
    d.MoveTo(x_ + 1, y_ + r);
    d.Field("", width_ - 2);
  }
  d.MoveTo(Left(), Top());
}

DoorWindow::~DoorWindow() { Close(); }

void DoorWindow::RedrawFrame() const {
  if (!open_ || AsciiCaller()) return;
  const BoxChars& b = style_.lines == BoxLines::kDouble ? kDouble : kSingle;
  ui::Drawing d;
  const int inner = width_ - 2;
  // The top edge, the title centred on it with a space either side.
  std::string title = title_.Empty() ? "" : " " + title_.ToString() + " ";
  if (static_cast<int>(title.size()) > inner) title.resize(static_cast<size_t>(std::max(inner, 0)));
  const int before = (inner - static_cast<int>(title.size())) / 2;
  d.MoveTo(x_, y_);
  d.Colour(style_.frame);
  d.Char(b.top_left);
  d.Put(std::string(static_cast<size_t>(before), static_cast<char>(b.across)));
  d.Colour(style_.title);
  d.Put(title);
  d.Colour(style_.frame);
  d.Put(std::string(static_cast<size_t>(inner - before - static_cast<int>(title.size())),
                    static_cast<char>(b.across)));
  d.Char(b.top_right);
  for (int r = 1; r < height_ - 1; ++r) {
    d.MoveTo(x_, y_ + r);
    d.Char(b.down);
    d.MoveTo(x_ + width_ - 1, y_ + r);
    d.Char(b.down);
  }
  d.MoveTo(x_, y_ + height_ - 1);
  d.Char(b.bottom_left);
  d.Put(std::string(static_cast<size_t>(inner), static_cast<char>(b.across)));
  d.Char(b.bottom_right);
  d.MoveTo(console::WhereX(), console::WhereY());
}

void DoorWindow::Close() {
  if (!open_) return;
  RequireCall("DoorWindow::Close");
  while (!open_windows.empty()) {
    DoorWindow* newest = open_windows.back();
    open_windows.pop_back();
    newest->Restore();
    if (newest == this) break;
  }
}

void DoorWindow::Restore() {
  open_ = false;
  if (under_.empty()) return;  // an ASCII caller's window drew nothing
  // Rows the screen scrolled since the window opened: the window went up
  // with them, and so does what comes back (rows gone off the top stay gone).
  const int up = static_cast<int>(console::TheScreen().Scrolls() - scrolls_);
  ui::Drawing d;
  size_t i = 0;
  for (int r = 0; r < height_; ++r) {
    if (y_ + r - up < 1) {
      i += static_cast<size_t>(width_) * 2;
      continue;
    }
    d.MoveTo(x_, y_ + r - up);
    for (int c = 0; c < width_; ++c, i += 2) {
      d.Colour(under_[i + 1]);
      // A control byte the model drew as a glyph would be acted on by the
      // caller's terminal: it comes back as a space.
      const uint8_t ch = under_[i];
      d.Char(ch < 0x20 || ch == 0x7F ? ' ' : ch);
    }
  }
  d.MoveTo(cursor_x_, std::max(1, cursor_y_ - up));
  d.Colour(attr_);
  under_.clear();
}

}  // namespace quenderby
