// DoorEditMessage: the editor buffer (ui/editor_buffer.h) on the screen. The
// screen keeps what each row of the area shows, so that after a key only
// the rows that changed are drawn, in one send; the ASCII form is a line
// editor.
#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "door/ascii_caller.h"
#include "quenderby/door_console.h"
#include "platform/kit_guard.h"  // RequireCall
#include "quenderby/door_editor.h"
#include "quenderby/door_interrupt.h"
#include "quenderby/door_keys.h"
#include "quenderby/door_lightbar.h"
#include "ui/editor_buffer.h"
#include "ui/ui_screen.h"

namespace quenderby {

namespace {

constexpr uint8_t kCtrlY = 0x19;
constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kBell = 0x07;

// A key the text may hold: printable ASCII or a code page 437 byte (FFh is
// the kit's no-key value).
bool TextKey(uint8_t key) { return (key >= 0x20 && key < 0x7F) || (key >= 0x80 && key < 0xFF); }

enum class MenuChoice { kSave, kAbort, kContinue, kHungUp };

class ScreenEditor {
 public:
  ScreenEditor(const EditorOptions& options, int left, int top, int width, int height)
      : options_(options),
        left_(left),
        top_(top),
        width_(width),
        rows_(height - 1),
        buffer_(width - 1, std::max(options.max_lines, 1), options.max_bytes),
        shown_(static_cast<size_t>(rows_)) {
    // The screen's last cell is never written: a terminal may scroll there.
    status_width_ = width_;
    if (left_ + width_ - 1 == ui::ScreenWidth() && top_ + height - 1 == ui::ScreenHeight()) --status_width_;
  }

  EditorResult Run(std::vector<std::string>& lines) {
    buffer_.SetText(lines);
    DoorRedrawScope scope([this] { Interrupted(); });
    Redraw();
    for (;;) {
      uint8_t scan = 0;
      const uint8_t key = ui::ReadKey(scan);
      if (key == kNoKey && !CarrierPresent()) return EditorResult::kCarrierLost;
      if (key == ui::kKeyEsc || key == kCtrlZ) {
        const MenuChoice choice = Menu();
        if (choice == MenuChoice::kHungUp) return EditorResult::kCarrierLost;
        if (choice == MenuChoice::kSave) {
          lines = buffer_.Text();
          Leave();
          return EditorResult::kSaved;
        }
        if (choice == MenuChoice::kAbort) {
          Leave();
          return EditorResult::kAborted;
        }
        Render();
        continue;
      }
      notice_.clear();  // a notice stays on the status line until a key
      if (!Edit(key, scan)) beep_ = true;
      Render();
    }
  }

 private:
  // Carries out one key; false when it was refused for a limit.
  bool Edit(uint8_t key, uint8_t scan) {
    if (key == kExtendedKey) {
      switch (scan) {
        case kScanLeft: buffer_.Left(); break;
        case kScanRight: buffer_.Right(); break;
        case kScanUp: buffer_.Up(); break;
        case kScanDown: buffer_.Down(); break;
        case kScanHome: buffer_.Home(); break;
        case kScanEnd: buffer_.End(); break;
        case kScanPgUp: buffer_.PageUp(rows_); break;
        case kScanPgDn: buffer_.PageDown(rows_); break;
        case kScanIns: buffer_.ToggleInsert(); break;
        case kScanDel: buffer_.Delete(); break;
        default: break;
      }
      return true;
    }
    if (key == ui::kKeyEnter) return buffer_.Enter();
    if (key == ui::kKeyBackspace || key == ui::kKeyDel) {
      buffer_.Backspace();
      return true;
    }
    if (key == kCtrlY) {
      buffer_.DeleteLine();
      return true;
    }
    if (TextKey(key)) return buffer_.Type(key);
    return true;  // other control keys do nothing
  }

  std::string Status() const {
    if (!notice_.empty()) return " " + notice_;
    std::string s = buffer_.Inserting() ? " Ins" : " Ovr";
    s += "  Line " + std::to_string(buffer_.Row() + 1) + "/" + std::to_string(buffer_.MaxLines());
    s += "  " + std::to_string(buffer_.Bytes()) + "/" + std::to_string(buffer_.MaxBytes()) + " bytes";
    s += "  Esc: menu";
    return s;
  }

  // After an interruption (a node message, the sysop's line): the kit wrote
  // its lines from the cursor's row down, over the text, which is drawn
  // again at once; so the notice is also shown on the status line, read
  // from the screen model, until the caller's next key.
  void Interrupted() {
    const Screen& screen = console::TheScreen();
    const int now = console::WhereY();  // the row below the notice's lines
    int from = cursor_row_;
    if (from >= now) from = now - 1;  // the screen scrolled: its last line
    std::string notice;
    for (int r = std::max(from, 1); r < now; ++r) {
      std::string line;
      for (int c = 1; c <= ui::ScreenWidth(); ++c) {
        const uint8_t ch = screen.At(screen.WindowLeft() + c - 1, screen.WindowTop() + r - 1).ch;
        line.push_back(static_cast<char>(ch < 0x20 || ch == 0x7F ? ' ' : ch));
      }
      line.erase(line.find_last_not_of(' ') + 1);
      line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
      if (line.empty()) continue;
      if (!notice.empty()) notice += " / ";
      notice += line;
    }
    notice_ = notice;
    Redraw();
  }

  // Every row drawn again (after an interruption, or at the start).
  void Redraw() {
    if (options_.window != nullptr) options_.window->RedrawFrame();
    for (std::string& row : shown_) row = kUnknown;
    shown_status_ = kUnknown;
    Render();
  }

  // Draws the rows that changed and puts the cursor in its place.
  void Render() {
    const int row = buffer_.Row();
    if (row < first_) first_ = row;
    if (row >= first_ + rows_) first_ = row - rows_ + 1;
    ui::Drawing d;
    const std::vector<std::string>& lines = buffer_.Lines();
    for (int i = 0; i < rows_; ++i) {
      const size_t at = static_cast<size_t>(first_ + i);
      const std::string& want = at < lines.size() ? lines[at] : kEmpty;
      if (shown_[static_cast<size_t>(i)] == want) continue;
      shown_[static_cast<size_t>(i)] = want;
      d.MoveTo(left_, top_ + i);
      d.Colour(options_.text_colour);
      d.Field(want, width_);
    }
    const std::string status = Status();
    if (status != shown_status_) {
      shown_status_ = status;
      d.MoveTo(left_, top_ + rows_);
      d.Colour(options_.status_colour);
      d.Field(status, status_width_);
    }
    if (beep_) d.Char(kBell);
    beep_ = false;
    d.Colour(options_.text_colour);
    cursor_row_ = top_ + (row - first_);
    d.MoveTo(left_ + buffer_.Col(), cursor_row_);
  }

  MenuChoice Menu() {
    constexpr int kWidth = 14, kHeight = 5;
    const int x = left_ + std::max(0, (width_ - kWidth) / 2);
    const int y = top_ + std::max(0, (rows_ + 1 - kHeight) / 2);
    DoorWindow window(static_cast<int16_t>(x), static_cast<int16_t>(y), kWidth, kHeight, "Message");
    LightbarMenu menu;
    menu.x = static_cast<int16_t>(window.Left() + 1);
    menu.y = window.Top();
    menu.width = 10;
    menu.items = {{"Save", 'S'}, {"Abort", 'A'}, {"Continue", 'C'}};
    menu.colours = {0x17, 0x71, 0x1E};
    const int choice = DoorLightbar(menu);
    window.Close();
    if (choice < 0 && !CarrierPresent()) return MenuChoice::kHungUp;
    if (choice == 0) return MenuChoice::kSave;
    if (choice == 1) return MenuChoice::kAbort;
    return MenuChoice::kContinue;
  }

  void Leave() {
    ui::Drawing d;
    d.MoveTo(left_, top_ + rows_);
    d.Colour(options_.text_colour);
  }

  // Never a row's text: a row holding it is drawn again.
  static inline const std::string kUnknown = std::string(1, '\0');
  static inline const std::string kEmpty;

  const EditorOptions& options_;
  int left_, top_, width_, rows_;
  int status_width_ = 0;
  ui::EditorBuffer buffer_;
  std::vector<std::string> shown_;
  std::string shown_status_;
  int first_ = 0;  // the text's line on the area's first row
  bool beep_ = false;
  int cursor_row_ = 1;   // the screen row the cursor was left on
  std::string notice_;   // an interruption's text, on the status line
};

// The line editor of an ASCII caller.
class LineEditor {
 public:
  LineEditor(const EditorOptions& options, int width)
      : buffer_(width, std::max(options.max_lines, 1), options.max_bytes), width_(width) {}

  EditorResult Run(std::vector<std::string>& lines) {
    buffer_.SetText(lines);
    text_ = buffer_.Text();
    DoorWriteLn(Str255("Enter your text, up to " + std::to_string(buffer_.MaxLines()) +
                       " lines. /S alone on a line saves, /A aborts, /L lists."));
    List();
    DoorRedrawScope scope([this] { Prompt(); });
    for (;;) {
      Prompt();
      const int got = ReadLine();
      if (got < 0) return EditorResult::kCarrierLost;
      const std::string upper = Upper(typed_);
      if (upper == "/S") {
        lines = text_;
        return EditorResult::kSaved;
      }
      if (upper == "/A") return EditorResult::kAborted;
      if (upper == "/L") {
        typed_.clear();
        List();
        continue;
      }
      if (!Fits(typed_)) {
        typed_.clear();
        carry_.clear();
        DoorWriteLn("The text is full: /S saves, /A aborts.");
        continue;
      }
      text_.push_back(typed_);
      typed_ = carry_;
      carry_.clear();
    }
  }

 private:
  static std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return s;
  }

  size_t Bytes(const std::string& more) const {
    size_t n = text_.size() + more.size();
    for (const std::string& line : text_) n += line.size();
    return n;
  }
  bool Fits(const std::string& line) const {
    return static_cast<int>(text_.size()) < buffer_.MaxLines() && Bytes(line) <= buffer_.MaxBytes();
  }

  void List() {
    for (size_t i = 0; i < text_.size(); ++i) {
      ui::Drawing d;
      d.Put(std::to_string(i + 1) + ": " + text_[i] + "\n\r");
    }
  }

  void Prompt() {
    ui::Drawing d;
    d.Put(std::to_string(text_.size() + 1) + ": " + typed_);
  }

  // Reads keys into typed_ until Enter (0) or a wrap (1, the carried word in
  // carry_); -1 when the carrier is lost.
  int ReadLine() {
    for (;;) {
      uint8_t scan = 0;
      const uint8_t key = ui::ReadKey(scan);
      if (key == kNoKey && !CarrierPresent()) return -1;
      if (key == kExtendedKey) continue;
      ui::Drawing d;
      if (key == ui::kKeyEnter) {
        d.Put("\n\r");
        return 0;
      }
      if (key == ui::kKeyBackspace || key == ui::kKeyDel) {
        if (!typed_.empty()) {
          typed_.pop_back();
          d.Put("\x08 \x08");
        }
        continue;
      }
      if (!TextKey(key)) continue;
      if (Bytes(typed_) + 1 > buffer_.MaxBytes()) {
        d.Char(kBell);
        continue;
      }
      typed_.push_back(static_cast<char>(key));
      d.Char(key);
      if (static_cast<int>(typed_.size()) <= width_) continue;
      // Past the width: the last word goes on to the next line, rubbed out
      // here.
      const size_t space = typed_.rfind(' ');
      const size_t cut = space == std::string::npos || space == 0 ? typed_.size() - 1 : space + 1;
      carry_ = typed_.substr(cut);
      for (size_t i = 0; i < carry_.size(); ++i) d.Put("\x08 \x08");
      typed_.resize(space == std::string::npos || space == 0 ? cut : space);
      d.Put("\n\r");
      return 1;
    }
  }

  ui::EditorBuffer buffer_;  // the start text wrapped and cleaned, and the limits
  int width_;
  std::vector<std::string> text_;
  std::string typed_, carry_;
};

}  // namespace

EditorResult DoorEditMessage(std::vector<std::string>& lines, const EditorOptions& options) {
  RequireCall("DoorEditMessage");
  if (AsciiCaller()) {
    LineEditor editor(options, std::max(ui::ScreenWidth() - 6, 10));
    return editor.Run(lines);
  }
  // The whole screen, however small the caller says theirs is, and a
  // window too small to edit in (the caller's small screen may have cut
  // it) gives way to it: a caller's terminal is never the door's mistake.
  int left = 1, top = 1, width = std::max(ui::ScreenWidth(), 10), height = std::max(ui::ScreenHeight(), 2);
  const DoorWindow* window = options.window;
  if (window != nullptr && window->IsOpen() && window->Width() >= 10 && window->Height() >= 2) {
    left = window->Left();
    top = window->Top();
    width = window->Width();
    height = window->Height();
  } else {
    window = nullptr;
  }
  EditorOptions used = options;
  used.window = window;
  ScreenEditor editor(used, left, top, width, height);
  return editor.Run(lines);
}

}  // namespace quenderby
