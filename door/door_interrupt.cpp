#include "quenderby/door_interrupt.h"

#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "door/ascii_caller.h"
#include "door/console_write.h"
#include "door/interruption.h"
#include "platform/kit_guard.h"
#include "quenderby/door_console.h"

namespace quenderby {

using detail::DoorWriteBytes;
using detail::DoorWriteText;
using detail::InterruptionBegin;
using detail::InterruptionEnd;
using detail::SgrOfAttr;
using detail::DrawCells;
using detail::InputOpen;

namespace {

// An open input: how to draw it again, and where an interruption of it
// begins (empty: on the input's row).
struct OpenInput {
  std::function<void()> redraw;
  std::function<void()> place;
};
// The open inputs, the innermost last.
std::vector<OpenInput> scopes;
// How deep in interruptions the kit is, and the door's colour at the start
// of the outermost one.
int depth = 0;
uint8_t kept_attr = 0x07;

constexpr std::string_view kLineEnd = "\n\r";

// ANSI colour numbers of the PC's (the same swap both ways).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool AtLineStart() { return console::WhereX() == 1; }

}  // namespace

DoorRedrawScope::DoorRedrawScope(std::function<void()> redraw) : depth_(scopes.size()) {
  scopes.push_back({std::move(redraw), {}});
}

DoorRedrawScope::DoorRedrawScope(std::function<void()> redraw, std::function<void()> place)
    : depth_(scopes.size()) {
  scopes.push_back({std::move(redraw), std::move(place)});
}

DoorRedrawScope::~DoorRedrawScope() {
  // Scopes live on the stack: this one and any left inside it end here.
  if (scopes.size() > depth_) scopes.resize(depth_);
}

bool detail::InputOpen() { return !scopes.empty(); }

std::string detail::SgrOfAttr(uint8_t attr) {
  std::string s = "\x1b[0";
  if ((attr & 0x08) != 0) s += ";1";
  if ((attr & 0x80) != 0) s += ";5";
  s += ";3" + std::to_string(kAnsiOfPc[attr & 7]) + ";4" + std::to_string(kAnsiOfPc[(attr >> 4) & 7]) + "m";
  return s;
}

void detail::DrawCells(const Cell* cells, int count) {
  std::string out;
  int current = -1;
  const bool plain = AsciiCaller();
  for (int i = 0; i < count; ++i) {
    if (!plain && cells[i].attr != current) {
      current = cells[i].attr;
      out += SgrOfAttr(cells[i].attr);
    }
    const uint8_t ch = cells[i].ch;
    out += static_cast<char>(ch < 0x20 || ch == 0x7F ? ' ' : ch);
  }
  DoorWriteBytes(out);
}

void detail::InterruptionBegin() {
  if (depth++ > 0) return;
  kept_attr = console::TextAttr();
  if (InputOpen()) {
    if (const std::function<void()> place = scopes.back().place) place();
    // The input's row is given to the interruption; the input comes back
    // below it.
    if (AsciiCaller()) {
      // No erase on a plain terminal: the row's text overwritten by spaces
      // (short of the last column, where a terminal would wrap).
      const Screen& screen = console::TheScreen();
      const Cell* row = screen.Row(screen.CursorScreenRow());
      int end = kScreenCols - 1;
      while (end > 0 && row[end - 1].ch == ' ') --end;
      DoorWriteBytes("\r" + std::string(static_cast<size_t>(end), ' ') + "\r");
    } else {
      DoorWriteBytes("\x1b[0m\r\x1b[K");
    }
    return;
  }
  if (!AsciiCaller()) DoorWriteBytes("\x1b[0m");
  if (!AtLineStart()) DoorWriteBytes(kLineEnd);
}

void detail::InterruptionEnd() {
  if (depth == 0 || --depth > 0) return;
  if (!AtLineStart()) DoorWriteBytes(kLineEnd);
  if (InputOpen()) {
    // A copy: the redraw may open and close scopes of its own.
    const std::function<void()> redraw = scopes.back().redraw;
    if (redraw) redraw();
  } else if (!AsciiCaller()) {
    DoorWriteBytes(SgrOfAttr(kept_attr));
  }
}

void DoorInterrupt(std::string_view text) {
  RequireCall("DoorInterrupt");
  InterruptionBegin();
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    DoorWriteText(line);
    DoorWriteBytes(kLineEnd);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  InterruptionEnd();
}

}  // namespace quenderby
