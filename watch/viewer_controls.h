// The viewer's side of the sysop's controls (quenderby /WATCH<node>): the
// keys on the viewer's own line below the door's screen, the prompts typed
// there, and the control frames sent to the door (screen_wire.h).
//
// The viewer acts only once the door has said in its controls frame that
// this viewer may (the door's own user or root) and the sysop did not ask
// for /READONLY; until then, and for any other viewer, the viewer only
// looks, as it always did. Keys:
//   h  hang up: a last line for the caller (Enter alone: the door's own)
//   c  chat with the caller: what is typed goes to the chat, Esc ends it
//   m  one line to the caller, shown as a node message is
//   +  five minutes more (also Up), -  five minutes less (also Down)
//   t  a number of minutes to give (a - in front takes them)
//   ?  the list of keys over the screen, on a terminal without a row for it
//   a door's own key letter, from the list
//   q  or Esc: stop watching; the call goes on
// Owns the line being typed and the bytes not yet sent; the screen viewer
// calls it from its loop.
#ifndef QUENDERBY_WATCH_VIEWER_CONTROLS_H_
#define QUENDERBY_WATCH_VIEWER_CONTROLS_H_

#include <cstdint>
#include <string_view>

#include "watch/screen_wire.h"

namespace quenderby {

// True for /READONLY, any case: the viewer only looks.
bool IsReadOnlyParameter(std::string_view param);
void SetWatchReadOnly(bool read_only);

// The viewer connected to the door on sock.
void ViewerControlsBegin(int sock);
// True when the keys are the sysop's controls (the door allows them and the
// viewer is not read-only); otherwise the viewer keeps its plain keys.
bool ViewerControlsActive(const WatchedScreen& watched);
// One key of the sysop's; true when the viewer should stop.
bool ViewerControlsKey(uint8_t key, WatchedScreen& watched);
// Once a pass of the viewer's loop: sends what is waiting, shows the line.
void ViewerControlsPass(WatchedScreen& watched);

}  // namespace quenderby

#endif  // QUENDERBY_WATCH_VIEWER_CONTROLS_H_
