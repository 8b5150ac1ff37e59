// The sysop at the controls of a call: hang up, give or take time, chat with
// the caller, send the caller one line, and the door's own keys
// (quenderby/door_sysop.h). The controls come from a viewer of the call
// (quenderby /WATCH<node>, through the screen share) or from the door's own
// terminal view in a remote call; never from the caller's side.
//
// Who may act: only a viewer that AdmitSysopViewer let in (the door's own
// user or root, by SO_PEERCRED); the screen share keeps the SysopViewer it
// returns with the connection, and a control can only be queued through it,
// so no control can come from a connection before its check. Controls are
// rate-limited per viewer (kControlBurst at once, kControlsPerSecond after
// that; the rest are dropped and logged once) and queued (at most
// kMaxQueuedControls); the key wait runs them at a safe point, between
// keys (RunPendingSysopControls), never inside output.
//
// The local keys (SysopTakesLocalKey, in a remote call while the terminal
// view owns the sysop's terminal): Alt-H hang up, Alt-C chat, Alt-M a line to
// the caller, Alt-T a number of minutes, Up and Down five minutes more or
// less, F1 the list of keys, Alt and a door's own key letter. A prompt is
// typed on the view's line below the screen (or over the status bar on a
// terminal of 25 rows) while the call goes on; Enter sends, Esc cancels.
//
// A chat clears both screens to a chat area, shows each side's typing in its
// own colour, ends when the sysop ends it (Esc or Alt-C at the door, Esc in
// the viewer), the viewer leaves or the caller hangs up, and redraws the
// door's screen as the model held it before, to the caller and the local
// screen, cursor and colour included. Logged with its length, never its
// words.
#ifndef QUENDERBY_WATCH_SYSOP_CONTROLS_H_
#define QUENDERBY_WATCH_SYSOP_CONTROLS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/peer_credentials.h"
#include "watch/screen_wire.h"

namespace quenderby {

constexpr int kControlBurst = 40;
constexpr int kControlsPerSecond = 20;
constexpr int kMaxQueuedControls = 64;
constexpr int kTimeStepMinutes = 5;

// A viewer that passed the credential check: the only way a control reaches
// the door. Made only by AdmitSysopViewer.
class SysopViewer {
 public:
  SysopViewer() = default;
  uint64_t Id() const { return id_; }
  uid_t Uid() const { return uid_; }
  const std::string& User() const { return user_; }
  bool Admitted() const { return id_ != 0; }

 private:
  friend bool AdmitSysopViewer(int fd, uid_t own_uid, PeerCredentials& cred, SysopViewer& out);
  friend void QueueSysopControls(SysopViewer& from, std::vector<SysopControl>& controls);
  uint64_t id_ = 0;
  uid_t uid_ = 0;
  std::string user_;
  double tokens_ = kControlBurst;
  int64_t refilled_ms_ = 0;
  bool flood_logged_ = false;
};

// The credential check of a viewer's connection: true (and out admitted)
// for the door's own user or root. cred holds what was read, for the log;
// known tells whether anything could be.
bool AdmitSysopViewer(int fd, uid_t own_uid, PeerCredentials& cred, SysopViewer& out);

// The controls a viewer sent, queued (or dropped over its rate); controls is
// emptied. Called by the screen share as it reads them.
void QueueSysopControls(SysopViewer& from, std::vector<SysopControl>& controls);
// The screen share lost the viewer: its chat ends, its queued controls go.
void SysopViewerLeft(uint64_t id);
// Frame 7 for a newly admitted viewer: the controls allowed and the door's
// own keys.
std::string SysopControlsFrame();

// The key wait's hook, between keys: runs what was queued (a chat runs here
// until it ends). Does nothing while nothing is queued.
void RunPendingSysopControls();
// Whether a control waits to be run (long output takes the controls between
// its pieces, outside any escape sequence, only then).
bool SysopControlsPending();
// While a send waits for a caller who stopped reading: a queued hang-up ends
// the call now (its last line goes out as far as the line takes it); the
// other controls wait for a safe point.
void RunUrgentSysopControls();
// A key the door's key wait took from the local keyboard: true when it was
// the sysop's (a control key, or typing into a prompt) and is not the
// door's. An extended key's scan code is read here when it is one.
bool SysopTakesLocalKey(uint8_t key);

// The help text of the keys, for the viewer's line and the man page's list.
std::string ViewerKeysText(const std::vector<DoorKeyLabel>& door_keys);

// The door's own keys (quenderby/door_sysop.h) as the viewer shows them.
std::vector<DoorKeyLabel> DoorSysopKeyLabels();

// Tests: forget every queued control, the door's own keys and the viewers.
void ResetSysopControlsForTesting();

}  // namespace quenderby

#endif  // QUENDERBY_WATCH_SYSOP_CONTROLS_H_
