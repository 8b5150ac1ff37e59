/*
 * Edits lines of text in place and undoes a change that breaks a limit. Type, Enter and Delete
 * first copy text and cursor with Save, then hand the copy to Commit, which puts it back if the
 * result is too big; Wrap runs in between wherever a line may have grown. The code relies on
 * lines_ holding at least one line and on the cursor lying within its line.
 */
#include "ui/editor_buffer.h"

#include <algorithm>

namespace quenderby::ui {

// A width of 0 would make Wrap cut nothing off and loop forever; the one line that is kept even in
// empty text needs max_lines_ of at least 1.
EditorBuffer::EditorBuffer(int width, int max_lines, size_t max_bytes)
    : width_(std::max(width, 2)), max_lines_(std::max(max_lines, 1)), max_bytes_(max_bytes) {}

void EditorBuffer::SetText(const std::vector<std::string>& lines) {
  lines_ = {std::string()};
  row_ = col_ = 0;
  bool first = true;
  for (const std::string& line : lines) {
    if (!first && !Enter()) break;
    first = false;
    for (char c : line) {
      const uint8_t u = static_cast<uint8_t>(c);
      if (u < 0x20 || u == 0x7F || u == 0xFF) continue;
      // The first refused character ends the load, and what was taken before it stays.
      if (!Type(u)) return;
    }
  }
}

std::vector<std::string> EditorBuffer::Text() const {
  std::vector<std::string> text = lines_;
  while (!text.empty() && text.back().empty()) text.pop_back();
  return text;
}

size_t EditorBuffer::Bytes() const {
  // One byte per line end: "abc" and "def" make 6 + 1 = 7. With no lines at all the subtraction
  // would wrap round.
  size_t n = lines_.size() - 1;
  for (const std::string& line : lines_) n += line.size();
  return n;
}

void EditorBuffer::Restore(State s) {
  lines_ = std::move(s.lines);
  row_ = s.row;
  col_ = s.col;
}

// At width 8, "hello wor" has its space at 5: the head is "hello", the rest starts at 6, and a
// cursor at column 9 lands on column 3 of the new line.
void EditorBuffer::Wrap(int r) {
  while (LineLength(r) > width_) {
    std::string& line = lines_[static_cast<size_t>(r)];
    // The last space that leaves the head within the width.
    const size_t space = line.rfind(' ', static_cast<size_t>(width_));
    size_t head, rest;
    if (space != std::string::npos && space > 0) {
      head = space;
      rest = space + 1;
    } else {
      // No space is dropped here, so the cut adds a line end to the byte count.
      head = rest = static_cast<size_t>(width_);
    }
    std::string tail = line.substr(rest);
    line.resize(head);
    lines_.insert(lines_.begin() + r + 1, std::move(tail));
    if (row_ == r && col_ > static_cast<int>(head)) {
      row_ = r + 1;
      col_ = std::max(0, col_ - static_cast<int>(rest));
    } else if (row_ > r) {
      ++row_;
    }
    ++r;
  }
}

bool EditorBuffer::WithinLimits() const {
  return static_cast<int>(lines_.size()) <= max_lines_ && Bytes() <= max_bytes_;
}

// The vertical goal column is forgotten even when the change is refused.
bool EditorBuffer::Commit(State before) {
  goal_col_ = -1;
  if (WithinLimits()) return true;
  Restore(std::move(before));
  return false;
}

bool EditorBuffer::Type(uint8_t c) {
  State before = Save();
  std::string& line = lines_[static_cast<size_t>(row_)];
  if (!insert_ && col_ < static_cast<int>(line.size())) {
    line[static_cast<size_t>(col_)] = static_cast<char>(c);
  } else {
    line.insert(line.begin() + col_, static_cast<char>(c));
  }
  ++col_;
  Wrap(row_);
  return Commit(std::move(before));
}

bool EditorBuffer::Enter() {
  State before = Save();
  std::string& line = lines_[static_cast<size_t>(row_)];
  std::string tail = line.substr(static_cast<size_t>(col_));
  line.resize(static_cast<size_t>(col_));
  lines_.insert(lines_.begin() + row_ + 1, std::move(tail));
  ++row_;
  col_ = 0;
  return Commit(std::move(before));
}

bool EditorBuffer::Backspace() {
  // Removing a character only shrinks the text, so no copy or limit check is needed.
  if (col_ > 0) {
    lines_[static_cast<size_t>(row_)].erase(static_cast<size_t>(col_ - 1), 1);
    --col_;
    goal_col_ = -1;
    return true;
  }
  if (row_ == 0) return false;
  State before = Save();
  --row_;
  col_ = LineLength(row_);
  if (Delete()) return true;
  // Delete's own undo leaves the cursor at the end of the upper line; this one returns it to where
  // Backspace began.
  Restore(std::move(before));
  return false;
}

bool EditorBuffer::Delete() {
  State before = Save();
  std::string& line = lines_[static_cast<size_t>(row_)];
  if (col_ < static_cast<int>(line.size())) {
    line.erase(static_cast<size_t>(col_), 1);
  } else if (row_ + 1 < static_cast<int>(lines_.size())) {
    line += lines_[static_cast<size_t>(row_ + 1)];
    lines_.erase(lines_.begin() + row_ + 1);
    // The joined line may wrap into more lines than before, which Commit can refuse.
    Wrap(row_);
  } else {
    Restore(std::move(before));
    return false;
  }
  return Commit(std::move(before));
}

void EditorBuffer::DeleteLine() {
  if (lines_.size() == 1) {
    lines_[0].clear();
  } else {
    lines_.erase(lines_.begin() + row_);
    // Matters when the last line was removed: the cursor moves up to the new last one.
    row_ = std::min(row_, static_cast<int>(lines_.size()) - 1);
  }
  col_ = 0;
  goal_col_ = -1;
}

void EditorBuffer::Left() {
  goal_col_ = -1;
  if (col_ > 0) {
    --col_;
  } else if (row_ > 0) {
    --row_;
    col_ = LineLength(row_);
  }
}

void EditorBuffer::Right() {
  goal_col_ = -1;
  if (col_ < LineLength(row_)) {
    ++col_;
  } else if (row_ + 1 < static_cast<int>(lines_.size())) {
    ++row_;
    col_ = 0;
  }
}

// The goal outlives short lines: from column 12 up through "ab" the cursor shows at 2, yet returns
// to 12 on a longer line.
void EditorBuffer::MoveRow(int to) {
  if (goal_col_ < 0) goal_col_ = col_;
  row_ = std::clamp(to, 0, static_cast<int>(lines_.size()) - 1);
  col_ = std::min(goal_col_, LineLength(row_));
}

void EditorBuffer::Up() { MoveRow(row_ - 1); }
void EditorBuffer::Down() { MoveRow(row_ + 1); }
void EditorBuffer::PageUp(int rows) { MoveRow(row_ - std::max(rows, 1)); }
void EditorBuffer::PageDown(int rows) { MoveRow(row_ + std::max(rows, 1)); }

void EditorBuffer::Home() {
  goal_col_ = -1;
  col_ = 0;
}

void EditorBuffer::End() {
  goal_col_ = -1;
  col_ = LineLength(row_);
}

}  // namespace quenderby::ui
