// DoorHotKey, DoorYesNo, DoorMenu and the forms of DoorReadLine: input
// built on DoorGetKey, so every wait runs the kit's duties and ends when
// the carrier does.
#include "quenderby/door_input.h"

#include "door/line_field.h"
#include "platform/kit_guard.h"
#include "quenderby/door_console.h"
#include "quenderby/door_keys.h"

namespace quenderby {

using detail::ReadLineField;
using detail::CheckFieldWidth;

namespace {

constexpr uint8_t kEnter = 0x0D;

uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

}  // namespace

uint8_t DoorHotKey(Str255 allowed) {
  RequireCall("DoorHotKey");
  for (;;) {
    const uint8_t key = DoorGetKey();
    // A kNoKey while the carrier is up only starts the wait again, so an empty allowed is left
    // here only once the carrier is lost.
    if (key == kNoKey && !CarrierPresent()) return kNoKey;
    // Left unread, the scan code would come back as a key of its own: the up arrow's 48h is 'H'
    // and would pick an 'H' in allowed.
    if (key == kExtendedKey) {
      DoorGetKey();  // its scan code, refused with it
      continue;
    }
    for (size_t i = 0; i < allowed.Length(); ++i) {
      // The character goes back as allowed spells it, not as typed: 'y' returns 'Y', which
      // DoorYesNo and DoorMenu rely on.
      if (allowed[i] != kExtendedKey && Upper(allowed[i]) == Upper(key)) return allowed[i];
    }
  }
}

bool DoorYesNo(Str255 prompt, bool default_yes) {
  RequireCall("DoorYesNo");
  DoorWrite(prompt + (default_yes ? " (Y/n)? " : " (y/N)? "));
  const uint8_t key = DoorHotKey("YN\r");
  if (key == kNoKey) return default_yes;
  const bool yes = key == 'Y' || (key == kEnter && default_yes);
  DoorWriteLn(yes ? "Yes" : "No");
  return yes;
}

int DoorMenu(Str255 prompt, std::initializer_list<Str255> items, MenuKeys keys) {
  return DoorMenu(prompt, items.begin(), items.size(), keys);
}

int DoorMenu(Str255 prompt, const Str255* items, size_t count, MenuKeys keys) {
  RequireCall("DoorMenu");
  const size_t most = keys == MenuKeys::kNumbers ? 9 : 26;
  // Items without a single-character key are dropped silently: of 12 under kNumbers, 9 are shown.
  if (count > most) count = most;
  if (count == 0) return -1;
  const char first = keys == MenuKeys::kNumbers ? '1' : 'A';
  Str255 allowed;
  for (size_t i = 0; i < count; ++i) {
    const char key = static_cast<char>(first + i);
    allowed += key;
    DoorWriteLn("`0E" + Str255::OfChar(static_cast<uint8_t>(key)) + "`07) " + items[i]);
  }
  DoorWrite(prompt);
  const uint8_t key = DoorHotKey(allowed);
  if (key == kNoKey) return -1;
  DoorWriteLn(Str255::OfChar(key));
  // The keys run on from first, so the difference is the item's index from 0: 'C' - 'A' is 2.
  return key - first;
}

Str255 DoorReadLine(Str255 excluded, uint8_t max_len, Str255 initial) {
  RequireCall("DoorReadLine");
  CheckFieldWidth("DoorReadLine", max_len);
  return ReadLineField(excluded, max_len, initial, 0);
}

Str255 DoorReadPassword(Str255 excluded, uint8_t max_len, uint8_t mask) {
  RequireCall("DoorReadPassword");
  CheckFieldWidth("DoorReadPassword", max_len);
  // DoorReadLine passes 0 for its plain field, so a mask of 0 becomes '*' here.
  return ReadLineField(excluded, max_len, Str255(), mask == 0 ? '*' : mask);
}

}  // namespace quenderby
