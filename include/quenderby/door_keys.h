// Extended keys. DoorGetKey gives a key without an ASCII code (a cursor key,
// Home, End, PgUp, PgDn, Ins, Del, F1 to F10) as two keys: kExtendedKey (0),
// then its PC scan code below. They come from the sysop's keyboard and from
// a caller's terminal alike.
//
//   uint8_t key = DoorGetKey();
//   if (key == kExtendedKey) {
//     switch (DoorGetKey()) {
//       case kScanUp: MoveUp(); break;
//       case kScanF1: ShowHelp(); break;
//     }
//   }
#ifndef QUENDERBY_INCLUDE_QUENDERBY_DOOR_KEYS_H_
#define QUENDERBY_INCLUDE_QUENDERBY_DOOR_KEYS_H_

#include <cstdint>

namespace quenderby {

// The first of an extended key's two keys; its scan code follows.
constexpr uint8_t kExtendedKey = 0;

// The scan codes of the cursor keys.
constexpr uint8_t kScanUp = 0x48, kScanDown = 0x50, kScanLeft = 0x4B, kScanRight = 0x4D;

// The scan codes of Home, End, PgUp and PgDn.
constexpr uint8_t kScanHome = 0x47, kScanEnd = 0x4F, kScanPgUp = 0x49, kScanPgDn = 0x51;

// The scan codes of Ins and Del.
constexpr uint8_t kScanIns = 0x52, kScanDel = 0x53;

// F1 to F10: 3Bh to 44h, in order (F5 is kScanF1 + 4).
constexpr uint8_t kScanF1 = 0x3B, kScanF2 = 0x3C, kScanF3 = 0x3D, kScanF4 = 0x3E,
                  kScanF5 = 0x3F, kScanF6 = 0x40, kScanF7 = 0x41, kScanF8 = 0x42,
                  kScanF9 = 0x43, kScanF10 = 0x44;

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_KEYS_H_
