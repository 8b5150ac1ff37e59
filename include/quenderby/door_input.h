// Everyday input on top of DoorGetKey: one key from a set, yes or no, a
// menu, and the input field with a value to start from or hidden typing.
// Every wait here is DoorGetKey's: the kit's duties run, the time limit and
// inactivity end the call, a lost carrier ends the wait.
//
//   uint8_t move = DoorHotKey("HLQ");          // h, H, l, L, q or Q: 'H', 'L', 'Q'
//   if (DoorYesNo("`0BPlay again", true)) ...
//   int pick = DoorMenu("`0AYour choice: ", {"Play", "High scores", "Quit"});
//   Str255 name = DoorReadLine(ExcludePunct, 20, DoorInfo.Alias);
//   Str255 secret = DoorReadPassword(ExcludeNone, 16);
//
// REQUIRES (every operation here): DoorMain has started the call, and the
// door runs on the thread that called DoorMain.
#ifndef QUENDERBY_INCLUDE_QUENDERBY_DOOR_INPUT_H_
#define QUENDERBY_INCLUDE_QUENDERBY_DOOR_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "quenderby/str255.h"

namespace quenderby {

// Waits for one key that allowed holds, letters in either case, with no
// Enter after it, and returns it as allowed spells it (DoorHotKey("yn")
// gives 'y' for Y). Every other key is refused without a sound, extended
// keys (both their bytes) included; nothing is echoed. kNoKey when the
// carrier is lost. Enter (0Dh), Esc (1Bh) or a space count only when allowed
// holds them.
uint8_t DoorHotKey(Str255 allowed);

// Shows the prompt and " (Y/n)? " (default_yes) or " (y/N)? ", waits for
// Y, N (either case) or Enter (the default), and answers "Yes" or "No" and
// LF CR. Returns true for yes. When the carrier is lost, returns the default
// without an answer shown: test CarrierPresent() before acting on it.
bool DoorYesNo(Str255 prompt, bool default_yes);

// The keys of DoorMenu's items: 1 to 9, or A to Z.
enum class MenuKeys : uint8_t { kNumbers, kLetters };

// Shows the items one to a line, each after its key in yellow ("1) " to
// "9) ", or "A) " to "Z) "), then the prompt, and waits for one of those
// keys (letters in either case). Echoes the key and LF CR and returns the
// chosen item's index (0 for the first); -1 when the carrier is lost or
// there is no item. Items past the ninth (numbers) or the 26th (letters)
// are not shown. Items and prompt may hold colour codes.
int DoorMenu(Str255 prompt, std::initializer_list<Str255> items, MenuKeys keys = MenuKeys::kNumbers);
// The same, on the count items at items.
int DoorMenu(Str255 prompt, const Str255* items, size_t count, MenuKeys keys = MenuKeys::kNumbers);

// DoorReadLine (door_console.h) with initial already in the field, as if
// typed: shown, and Backspace takes it away character by character. Its
// control bytes are left out and it is cut to the field's length; the
// exclusion set does not apply to it.
Str255 DoorReadLine(Str255 excluded, uint8_t max_len, Str255 initial);

// DoorReadLine with every character echoed as mask (for a password): the
// line returned holds what was typed.
Str255 DoorReadPassword(Str255 excluded, uint8_t max_len, uint8_t mask = '*');

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_INPUT_H_
