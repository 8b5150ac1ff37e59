// What the screen layer (menus, windows, the editor) shares: the screen it
// may draw on, and drawing in exact bytes.
//
// The layer draws with cursor moves and colour sequences of its own rather
// than colour codes, so that a cell's every attribute (blink included) and
// every character (a backtick a caller typed included) comes out as it
// stands. Its bytes go out through DoorWriteBytes, as all the kit's output
// does: to the caller (unless local) and through the local ANSI interpreter
// onto the kit's screen model, so both screens show the same. An ASCII caller is
// never sent these sequences: the layer's ASCII forms write plain text
// through DoorWrite.
#ifndef QUENDERBY_UI_UI_SCREEN_H_
#define QUENDERBY_UI_UI_SCREEN_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "quenderby/str255.h"

namespace quenderby::ui {

// The screen the layer draws on, in 1-based columns and rows: the part of
// the kit's screen model that the door's output reaches (the local window,
// which leaves out a status bar) and that the caller's screen has.
int ScreenWidth();
int ScreenHeight();

// The cursor to column col, row row (1-based): ESC "[row;colH".
std::string MoveTo(int col, int row);

// Gathers one screen update and sends it whole: Put appends, Flush sends.
class Drawing {
 public:
  ~Drawing() { Flush(); }
  void Put(std::string_view bytes) { bytes_.append(bytes); }
  void Char(uint8_t c) { bytes_.push_back(static_cast<char>(c)); }
  void MoveTo(int col, int row) { Put(ui::MoveTo(col, row)); }
  // The colour for what follows (SgrOfAttr, a PC text attribute), sent
  // only when it changes.
  void Colour(uint8_t attr);
  // text (as it stands: every byte is a character) cut or padded with spaces
  // to width columns, from the cursor on.
  void Field(std::string_view text, int width);
  void Flush();

 private:
  std::string bytes_;
  int attr_ = -1;
};

// The text as plain characters for a menu or a title: colour codes and
// control bytes taken out.
std::string PlainText(const Str255& text);

// A key from the caller or the sysop, extended keys read whole: for an
// extended key, kExtendedKey with scan set to its scan code; otherwise the
// key with scan 0. kNoKey when the carrier is lost.
uint8_t ReadKey(uint8_t& scan);

// Keys the layer names.
constexpr uint8_t kKeyBackspace = 0x08;
constexpr uint8_t kKeyEnter = 0x0D;
constexpr uint8_t kKeyEsc = 0x1B;
constexpr uint8_t kKeyDel = 0x7F;

}  // namespace quenderby::ui

#endif  // QUENDERBY_UI_UI_SCREEN_H_
