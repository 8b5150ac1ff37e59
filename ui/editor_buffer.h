// The message editor's text and cursor, apart from any screen: lines of at
// most a width of characters, word wrap, insert and overwrite, the cursor
// moves, the line joins of Backspace and Delete, and the editor's limits of
// lines and bytes. The screen side (ui/message_editor.cpp) draws it.
//
// Word wrap: a line that grows past the width is cut at its last space
// within the width (the space dropped), or at the width where it has none,
// and the rest becomes a new line below it; the cursor follows its
// character. Joined lines are wrapped the same way.
//
// Every change is whole or nothing: one that would take the text past its
// lines or bytes (the characters of all lines, and one for each line end
// between them) leaves the text and cursor as they were and answers false.
#ifndef QUENDERBY_UI_EDITOR_BUFFER_H_
#define QUENDERBY_UI_EDITOR_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quenderby::ui {

class EditorBuffer {
 public:
  // REQUIRES: width >= 2, max_lines >= 1.
  EditorBuffer(int width, int max_lines, size_t max_bytes);

  // The text to start from, each line wrapped to the width, control bytes
  // left out, as much as the limits take; the cursor at its end.
  void SetText(const std::vector<std::string>& lines);
  const std::vector<std::string>& Lines() const { return lines_; }
  // The lines without the empty ones at the end.
  std::vector<std::string> Text() const;
  int Row() const { return row_; }  // from 0
  int Col() const { return col_; }  // from 0, at most the line's length
  size_t Bytes() const;
  int MaxLines() const { return max_lines_; }
  size_t MaxBytes() const { return max_bytes_; }

  bool Inserting() const { return insert_; }
  void ToggleInsert() { insert_ = !insert_; }

  // A character typed at the cursor: inserted, or over the one there.
  bool Type(uint8_t c);
  // The line split at the cursor, the cursor at the start of the new one.
  bool Enter();
  // The character before the cursor deleted; at a line's start, the line
  // joined to the one above.
  bool Backspace();
  // The character at the cursor deleted; at a line's end, the line below
  // joined to it.
  bool Delete();
  // The cursor's line deleted (the only line emptied); the cursor at the
  // start of the line that takes its place.
  void DeleteLine();

  // Left and Right pass line ends; Up, Down and the pages keep the column
  // the cursor had before the first of them, where the line allows.
  void Left();
  void Right();
  void Up();
  void Down();
  void Home();
  void End();
  void PageUp(int rows);
  void PageDown(int rows);

 private:
  struct State {
    std::vector<std::string> lines;
    int row, col;
  };
  State Save() const { return {lines_, row_, col_}; }
  void Restore(State s);
  // Wraps line r and the lines its rest makes.
  void Wrap(int r);
  bool WithinLimits() const;
  bool Commit(State before);
  void MoveRow(int to);
  int LineLength(int r) const { return static_cast<int>(lines_[static_cast<size_t>(r)].size()); }

  int width_;
  int max_lines_;
  size_t max_bytes_;
  std::vector<std::string> lines_{std::string()};
  int row_ = 0, col_ = 0;
  int goal_col_ = -1;  // the column Up and Down aim at, -1 for the cursor's
  bool insert_ = true;
};

}  // namespace quenderby::ui

#endif  // QUENDERBY_UI_EDITOR_BUFFER_H_
