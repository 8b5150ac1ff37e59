// Keys of the door's own in the sysop's list of controls.
//
// The sysop can act on every call of a kit door: hang up, give or take time,
// chat, send one line (from quenderby /WATCH<node>, or at the door's own
// terminal in a remote call). A door adds its own actions to that list:
//
//   void ResetGame() { game.Reset(); DoorWriteLn("`0EThe sysop reset your game."); }
//   ...
//   DoorAddSysopKey('r', "reset this caller's game", &ResetGame);
//
// The viewer then lists "r reset this caller's game"; r in the viewer, or
// Alt-R at the door's terminal, runs the action. It runs inside the key
// wait, between two keys of the caller, never in the middle of the door's
// output, so it may write to the caller as the door does anywhere else
// (DoorWrite, DoorWriteLn); it should not wait for keys itself.
#ifndef QUENDERBY_INCLUDE_QUENDERBY_DOOR_SYSOP_H_
#define QUENDERBY_INCLUDE_QUENDERBY_DOOR_SYSOP_H_

#include "quenderby/str255.h"

namespace quenderby {

// What a door's own sysop key does: a procedure of the door's.
using DoorSysopAction = void (*)();

// Adds a key to the sysop's list. REQUIRES: key a letter (either case means
// the same key) other than the kit's own C, H, M, Q and T, not added before;
// label at most 60 characters (the rest is cut); action not null; at most 16
// keys. Returns false, and adds nothing, when one of these does not hold.
// May be called before or after DoorMain starts the call.
bool DoorAddSysopKey(char key, const Str255& label, DoorSysopAction action);

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_SYSOP_H_
