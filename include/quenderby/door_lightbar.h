// Lightbar menus: a list of items drawn on the screen with one of them
// highlighted, the highlight moved with the cursor keys, Home and End, and
// an item chosen with Enter or its hot key.
//
//   LightbarMenu menu;
//   menu.x = 30;
//   menu.y = 8;
//   menu.items = {{"Read the wall", 'R'}, {"Write on it", 'W'}, {"Quit", 'Q'}};
//   menu.colours.selected = 0x1F;            // bright white on blue
//   switch (DoorLightbar(menu)) {
//     case 0: ...
//     case -1: ...                           // Esc, or the caller hung up
//   }
//
// Colours are PC text attributes, written as the colour codes write them:
// 0x1F is "`1F", background 1 (blue), foreground F (bright white).
//
// For a caller whose drop file says ASCII the same menu comes as a numbered
// list ("1) [R]ead the wall", one to a line, the hot key in brackets) and a
// prompt; the caller types an item's number (Enter ends a number that a
// further digit could still make longer) or its hot key.
//
// While the menu waits for a key, an interruption of the kit (a node
// message, the sysop's line) draws the menu again as it was.
//
// REQUIRES (every operation here): DoorMain has started the call, and the
// door runs on the thread that called DoorMain.
#ifndef QUENDERBY_INCLUDE_QUENDERBY_DOOR_LIGHTBAR_H_
#define QUENDERBY_INCLUDE_QUENDERBY_DOOR_LIGHTBAR_H_

#include <cstdint>
#include <vector>

#include "quenderby/str255.h"

namespace quenderby {

// One item of a lightbar menu.
struct LightbarItem {
  // What the item shows: plain text (colour codes and control bytes are left
  // out, the item takes its colours from the menu).
  Str255 text;
  // The key that chooses the item at once, letters in either case; 0 for
  // none. In an item not highlighted, its first appearance in the text is
  // shown in LightbarColours::hot.
  uint8_t hot_key = 0;
};

// The colours of a lightbar menu, as PC text attributes.
struct LightbarColours {
  uint8_t normal = 0x07;    // an item not highlighted: grey on black
  uint8_t selected = 0x1F;  // the highlighted item: bright white on blue
  uint8_t hot = 0x0E;       // the hot key in an item not highlighted: yellow
};

// A lightbar menu: where it stands, its items and how it behaves.
struct LightbarMenu {
  // The top left corner's column, from 1. The menu is kept on the screen:
  // a bar that would pass its right edge is cut there. A menu of rows
  // longer than the room below y shows as many items as fit and scrolls
  // them with the highlight (PgUp and PgDn move by that many); items side
  // by side past the right edge are left out (neither shown nor chosen).
  int16_t x = 1;
  // The top left corner's row, from 1.
  int16_t y = 1;
  // The columns of every item's bar in a menu of rows; 0 for the longest
  // item's text and a space on each side. Items side by side (horizontal)
  // each take their own text and a space on each side.
  int16_t width = 0;
  // Items side by side on one row rather than one to a row.
  bool horizontal = false;
  // The items, in order. Up and Left move the highlight to the item before,
  // Down and Right to the next (round from the last to the first), Home to
  // the first, End to the last.
  std::vector<LightbarItem> items;
  // The colours.
  LightbarColours colours;
  // The index of the item highlighted at first (cut to the items).
  int start = 0;
  // Esc leaves the menu without a choice (DoorLightbar gives -1); false
  // refuses Esc like any other key.
  bool escape_leaves = true;
  // The ASCII form's prompt, after the numbered list.
  Str255 ascii_prompt = "Your choice: ";
};

// Draws the menu, waits until an item is chosen and returns its index (0 for
// the first). -1 when the caller left with Esc (escape_leaves), when the
// carrier is lost (tell them apart with CarrierPresent) or when the menu has
// no item. The menu stays drawn, the chosen item highlighted; the cursor
// ends at column 1 of the row below the menu, in the colour of the normal
// items. The ASCII form echoes the choice's number and LF CR.
int DoorLightbar(const LightbarMenu& menu);

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_LIGHTBAR_H_
