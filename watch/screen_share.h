// The door's screen, offered live to viewers (quenderby /WATCH<node>, see
// screen_viewer.h) on a Unix-domain socket in the door's working folder,
// .quenderby-node<N>.sock, in the stream of screen_wire.h.
//
// Every door, quiet or not, offers it, from start-up (StartScreenShare,
// once the node is known) to its end (an exit procedure runs
// StopScreenShare, so a normal end, a run-time error, a signal and a
// hang-up all remove the socket; a signal that ends the process at once, a
// crash among them, removes the file in its handler). Only a node text of letters and digits
// names a socket; any other, a socket another live door of the node holds,
// or a name that something other than a socket holds, means no socket and a
// log line. A socket that nobody accepts on (left by a door that was killed)
// is replaced.
//
// The socket file is created with mode 0600 (a private umask around bind),
// and only viewers of the door's own user or root are accepted (SO_PEERCRED);
// anyone else's connection is closed at once. Up to kMaxViewers watch at
// once, each with a stream of its own.
//
// The door never waits for a viewer. The listening socket and the viewers'
// connections sit in one epoll set that the key wait polls as one more
// descriptor, so a door without viewers wakes no more often than before.
// When the screen changed, the changed rows, the cursor and the call info go
// to every viewer with non-blocking sends: at every wait of the key loop and
// at most every 30 ms while output flows (the console's Present). A viewer
// whose socket is full misses the changes and gets the whole screen once it
// takes bytes again; one that takes nothing for kStuckViewerMs is dropped.
// What a viewer sends is its controls (sysop_controls.h), decoded and
// queued as they come, a bounded amount per wake; a viewer whose stream
// cannot be read is dropped.
#ifndef QUENDERBY_WATCH_SCREEN_SHARE_H_
#define QUENDERBY_WATCH_SCREEN_SHARE_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "watch/watch_peer.h"

namespace quenderby {

constexpr int kMaxViewers = 32;
constexpr int kStuckViewerMs = 10000;

// Starts offering the screen when the node text names a socket, and
// publishes the call's record for the listing (call_status.h) either way,
// saying why there is no socket when there is none. Nothing happens while
// started already.
void StartScreenShare();
// Tells every viewer the call has ended, closes the connections and removes
// the socket file (when it is still the one this door made) and the call's
// record. Safe to call more than once.
void StopScreenShare();

// The socket's file name for a node text (1 to 8 letters and digits), or
// empty when the text cannot name one.
std::string ScreenShareSocketName(std::string_view node);

// Sends frames to one viewer (by its SysopViewer id) without waiting: a
// reply to its controls. Nothing when it has gone.
void ScreenShareTell(uint64_t viewer_id, const std::string& frames);
bool ScreenShareHasViewer(uint64_t viewer_id);

// Tests: the socket's name while the screen is offered (else empty), and the
// number of viewers attached.
const std::string& ScreenShareSocket();
int ScreenShareViewers();

}  // namespace quenderby

#endif  // QUENDERBY_WATCH_SCREEN_SHARE_H_
