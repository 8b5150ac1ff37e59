// The live view's place in a call: registers the screen share and the
// sysop's controls with the core's hooks (door/call_hooks.h). DoorMain calls
// it once, before a call starts.
#ifndef QUENDERBY_WATCH_LIVE_VIEW_H_
#define QUENDERBY_WATCH_LIVE_VIEW_H_

namespace quenderby {

// Start-up offers the screen; the key wait runs the sysop's queued controls
// (also between two pieces of a long file, and a hang-up while a send waits)
// and hands them the local keys that are theirs; the status bar's clock runs
// while a viewer watches.
void RegisterLiveView();

}  // namespace quenderby

#endif  // QUENDERBY_WATCH_LIVE_VIEW_H_
