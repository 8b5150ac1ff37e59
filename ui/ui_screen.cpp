#include "ui/ui_screen.h"

#include <algorithm>

#include "console/console.h"
#include "door/console_write.h"
#include "door/interruption.h"
#include "quenderby/door_console.h"
#include "quenderby/door_info.h"
#include "quenderby/door_interrupt.h"
#include "quenderby/door_keys.h"

namespace quenderby::ui {

using detail::DoorWriteBytes;
using detail::SgrOfAttr;

int ScreenWidth() {
  const Screen& screen = console::TheScreen();
  const int model = screen.WindowRight() - screen.WindowLeft() + 1;
  return std::clamp<int>(DoorInfo.ScreenColumns, 1, model);
}

int ScreenHeight() {
  const Screen& screen = console::TheScreen();
  const int model = screen.WindowBottom() - screen.WindowTop() + 1;
  return std::clamp<int>(DoorInfo.ScreenRows, 1, model);
}

std::string MoveTo(int col, int row) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

void Drawing::Colour(uint8_t attr) {
  if (attr_ == attr) return;
  attr_ = attr;
  Put(SgrOfAttr(attr));
}

void Drawing::Field(std::string_view text, int width) {
  if (width <= 0) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(width));
  Put(text.substr(0, n));
  bytes_.append(static_cast<size_t>(width) - n, ' ');
}

void Drawing::Flush() {
  if (bytes_.empty()) return;
  DoorWriteBytes(bytes_);
  bytes_.clear();
}

std::string PlainText(const Str255& text) {
  std::string out;
  const std::string_view v = text.View();
  for (size_t i = 0; i < v.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(v[i]);
    if (c == '`') {
      i += 2;  // a colour code: the backtick and the two characters after it
      continue;
    }
    if (c < 0x20 || c == 0x7F) continue;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

uint8_t ReadKey(uint8_t& scan) {
  scan = 0;
  const uint8_t key = DoorGetKey();
  if (key == kExtendedKey) scan = DoorGetKey();
  return key;
}

}  // namespace quenderby::ui
