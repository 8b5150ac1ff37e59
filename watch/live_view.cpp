/*
 * Ties the screen share and the sysop controls to a call by passing their functions to its hooks.
 */
#include "watch/live_view.h"

#include "door/call_hooks.h"
#include "watch/screen_share.h"
#include "watch/sysop_controls.h"

namespace quenderby {

namespace {

// Turns false again once the last viewer is dropped or the share stops.
bool ViewersWatch() { return ScreenShareViewers() > 0; }

}  // namespace

void RegisterLiveView() {
  detail::AddStartHook(&StartScreenShare);
  detail::AddLocalKeyHook(&SysopTakesLocalKey);
  detail::AddKeyWaitHook(&RunPendingSysopControls);
  detail::AddBetweenPiecesHook(&SysopControlsPending, &RunPendingSysopControls);
  detail::AddSendWaitHook(&RunUrgentSysopControls);
  detail::AddWatchedHook(&ViewersWatch);
}

}  // namespace quenderby
