// DoorLightbar: the menu's places on the screen, its drawing, and its keys;
// for an ASCII caller the numbered form.
#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "door/ascii_caller.h"
#include "door/console_write.h"
#include "platform/kit_guard.h"
#include "quenderby/door_console.h"
#include "quenderby/door_interrupt.h"
#include "quenderby/door_keys.h"
#include "quenderby/door_lightbar.h"
#include "ui/ui_screen.h"

namespace quenderby {

using detail::DoorWriteBytes;

namespace {

uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

// Where an item's bar stands and how wide it is.
struct Slot {
  int col = 0;
  int row = 0;
  int width = 0;
};

// The menu as drawn: the items' texts, and the bars on the screen. A menu
// of rows longer than the screen's room shows a window of its items, from
// top on; items side by side are cut at the screen's edge.
struct Laid {
  std::vector<std::string> texts;
  std::vector<Slot> slots;
  int bottom = 0;   // the last row the menu takes
  size_t top = 0;   // the item in the first bar
  size_t count = 0;  // the items that can be chosen
};

Laid Lay(const LightbarMenu& menu) {
  Laid laid;
  const int screen_w = ui::ScreenWidth();
  const int screen_h = ui::ScreenHeight();
  const int x = std::clamp<int>(menu.x, 1, screen_w);
  const int y = std::clamp<int>(menu.y, 1, screen_h);
  size_t longest = 0;
  for (const LightbarItem& item : menu.items) {
    laid.texts.push_back(ui::PlainText(item.text));
    longest = std::max(longest, laid.texts.back().size());
  }
  int col = x;
  for (size_t i = 0; i < laid.texts.size(); ++i) {
    Slot s;
    if (menu.horizontal) {
      s = {col, y, static_cast<int>(laid.texts[i].size()) + 2};
      col += s.width;
    } else {
      s = {x, y + static_cast<int>(i), menu.width > 0 ? menu.width : static_cast<int>(longest) + 2};
    }
    if (s.row > screen_h || s.col > screen_w) break;
    s.width = std::min(s.width, screen_w - s.col + 1);
    // The screen's last cell is never written: a terminal that wraps there
    // would scroll the whole screen up.
    if (s.row == screen_h && s.col + s.width - 1 == screen_w) --s.width;
    if (s.width <= 0) break;
    laid.slots.push_back(s);
    laid.bottom = s.row;
  }
  laid.count = menu.horizontal ? laid.slots.size() : laid.texts.size();
  laid.texts.resize(laid.count);
  return laid;
}

void DrawItem(ui::Drawing& d, const LightbarMenu& menu, const Laid& laid, size_t i, bool selected) {
  const Slot& s = laid.slots[i - laid.top];
  const std::string bar = " " + laid.texts[i];
  d.MoveTo(s.col, s.row);
  size_t hot = std::string::npos;
  if (!selected && menu.items[i].hot_key != 0) {
    for (size_t k = 1; k < bar.size(); ++k) {
      if (Upper(static_cast<uint8_t>(bar[k])) == Upper(menu.items[i].hot_key)) {
        hot = k;
        break;
      }
    }
  }
  const uint8_t colour = selected ? menu.colours.selected : menu.colours.normal;
  if (hot == std::string::npos || static_cast<int>(hot) >= s.width) {
    d.Colour(colour);
    d.Field(bar, s.width);
    return;
  }
  d.Colour(colour);
  d.Put(std::string_view(bar).substr(0, hot));
  d.Colour(menu.colours.hot);
  d.Char(static_cast<uint8_t>(bar[hot]));
  d.Colour(colour);
  d.Field(std::string_view(bar).substr(hot + 1), s.width - static_cast<int>(hot) - 1);
}

// The cursor rests at the start of the highlighted bar.
void RestCursor(ui::Drawing& d, const Laid& laid, size_t selected) {
  d.MoveTo(laid.slots[selected - laid.top].col, laid.slots[selected - laid.top].row);
}

int HotItem(const LightbarMenu& menu, size_t shown, uint8_t key) {
  if (key == 0) return -1;
  for (size_t i = 0; i < shown; ++i) {
    if (menu.items[i].hot_key != 0 && Upper(menu.items[i].hot_key) == Upper(key)) return static_cast<int>(i);
  }
  return -1;
}

int AsciiMenu(const LightbarMenu& menu) {
  const size_t count = menu.items.size();
  for (size_t i = 0; i < count; ++i) {
    std::string label = ui::PlainText(menu.items[i].text);
    const uint8_t hot = menu.items[i].hot_key;
    if (hot != 0) {
      size_t at = std::string::npos;
      for (size_t k = 0; k < label.size(); ++k) {
        if (Upper(static_cast<uint8_t>(label[k])) == Upper(hot)) {
          at = k;
          break;
        }
      }
      if (at != std::string::npos) {
        label.insert(at + 1, "]");
        label.insert(at, "[");
      } else if (hot >= 0x20 && hot < 0x7F && hot != '`') {
        label += std::string(" [") + static_cast<char>(hot) + "]";
      }
    }
    DoorWriteLn(Str255(std::to_string(i + 1) + ") " + label));
  }
  std::string typed;
  auto redraw = [&] { DoorWrite(menu.ascii_prompt + Str255(typed)); };
  DoorRedrawScope scope(redraw);
  redraw();
  int chosen = -1;
  for (;;) {
    uint8_t scan = 0;
    const uint8_t key = ui::ReadKey(scan);
    if (key == kNoKey && !CarrierPresent()) break;
    if (key == kExtendedKey) continue;
    if (key == ui::kKeyEsc && menu.escape_leaves) break;
    if (key == ui::kKeyEnter) {
      if (!typed.empty()) {
        chosen = std::stoi(typed) - 1;
        break;
      }
      continue;
    }
    if (key == ui::kKeyBackspace || key == ui::kKeyDel) {
      if (!typed.empty()) {
        typed.pop_back();
        DoorWrite("\x08 \x08");
      }
      continue;
    }
    if (key >= '0' && key <= '9') {
      const size_t number = (typed.empty() ? 0 : std::stoul(typed)) * 10 + (key - '0');
      if (number == 0 || number > count) continue;
      typed.push_back(static_cast<char>(key));
      DoorWrite(Str255::OfChar(key));
      // A number that no further digit can make into an item's is chosen.
      if (number * 10 > count) {
        chosen = static_cast<int>(number) - 1;
        break;
      }
      continue;
    }
    const int hot = typed.empty() ? HotItem(menu, count, key) : -1;
    if (hot >= 0) {
      chosen = hot;
      typed = std::to_string(hot + 1);
      DoorWrite(Str255(typed));
      break;
    }
  }
  DoorWriteLn("");
  return chosen;
}

}  // namespace

int DoorLightbar(const LightbarMenu& menu) {
  RequireCall("DoorLightbar");
  if (menu.items.empty()) return -1;
  if (AsciiCaller()) return AsciiMenu(menu);
  Laid laid = Lay(menu);
  if (laid.slots.empty()) return -1;
  const size_t shown = laid.count;
  size_t rows = laid.slots.size();
  size_t selected = static_cast<size_t>(std::clamp<int>(menu.start, 0, static_cast<int>(shown) - 1));
  // The window of items keeps the highlight in it.
  auto follow = [&] {
    if (selected < laid.top) laid.top = selected;
    if (selected >= laid.top + rows) laid.top = selected + 1 - rows;
  };
  follow();
  auto draw_all = [&] {
    ui::Drawing d;
    for (size_t i = laid.top; i < laid.top + rows; ++i) DrawItem(d, menu, laid, i, i == selected);
    RestCursor(d, laid, selected);
  };
  auto move_to = [&](size_t to) {
    if (to == selected) return;
    if (to < laid.top || to >= laid.top + rows) {
      // Off the window: the window moves and every bar is drawn again.
      selected = to;
      follow();
      draw_all();
      return;
    }
    ui::Drawing d;
    DrawItem(d, menu, laid, selected, false);
    selected = to;
    DrawItem(d, menu, laid, selected, true);
    RestCursor(d, laid, selected);
  };
  // An interruption writes its lines below the menu (its own rows, not the
  // menu's), scrolling the screen at its foot; the menu, which scrolls with
  // the rest, is then drawn again where it has gone. after: the last row
  // used below the menu.
  int after = laid.bottom;
  uint64_t scrolls = 0;
  auto place = [&] {
    ui::Drawing d;
    d.MoveTo(1, after);
    d.Put("\x1b[0m");
    d.Flush();
    scrolls = console::TheScreen().Scrolls();
    DoorWriteBytes("\n\r");
  };
  auto redraw = [&] {
    const int up = static_cast<int>(console::TheScreen().Scrolls() - scrolls);
    for (Slot& s : laid.slots) s.row -= up;
    // Bars scrolled off the top are given up: the window of items gets
    // shorter (a menu of rows keeps at least one bar, on row 1).
    size_t gone = 0;
    while (gone + 1 < laid.slots.size() && laid.slots[gone].row < 1 && !menu.horizontal) ++gone;
    if (gone > 0) {
      laid.slots.erase(laid.slots.begin(), laid.slots.begin() + static_cast<std::ptrdiff_t>(gone));
      rows = laid.slots.size();
      laid.top = std::min(laid.top + gone, shown - rows);
    }
    for (Slot& s : laid.slots) s.row = std::max(1, s.row);
    laid.bottom = std::max(1, laid.bottom - up);
    follow();
    // The cursor stands on the row after the notice.
    after = std::max(laid.bottom, console::WhereY() - 1);
    draw_all();
  };
  int chosen = -1;
  {
    DoorRedrawScope scope(redraw, place);
    draw_all();
    for (;;) {
      uint8_t scan = 0;
      const uint8_t key = ui::ReadKey(scan);
      if (key == kNoKey && !CarrierPresent()) break;
      if (key == kExtendedKey) {
        if (scan == kScanUp || scan == kScanLeft) move_to(selected == 0 ? shown - 1 : selected - 1);
        if (scan == kScanDown || scan == kScanRight) move_to(selected + 1 == shown ? 0 : selected + 1);
        if (scan == kScanHome) move_to(0);
        if (scan == kScanEnd) move_to(shown - 1);
        if (scan == kScanPgUp) move_to(selected > rows ? selected - rows : 0);
        if (scan == kScanPgDn) move_to(std::min(selected + rows, shown - 1));
        continue;
      }
      if (key == ui::kKeyEnter) {
        chosen = static_cast<int>(selected);
        break;
      }
      if (key == ui::kKeyEsc && menu.escape_leaves) break;
      const int hot = HotItem(menu, shown, key);
      if (hot >= 0) {
        move_to(static_cast<size_t>(hot));
        chosen = hot;
        break;
      }
    }
  }
  // Below the menu (and any notice under it), in its normal colour: a line
  // end from that row (which scrolls both screens alike when that is the screen's last row).
  ui::Drawing d;
  d.MoveTo(1, after);
  d.Colour(menu.colours.normal);
  d.Put("\n\r");
  return chosen;
}

}  // namespace quenderby
