// The core's hooks: the one place where a feature above the core (the live
// view, the sysop's controls, callers meeting, ...) joins a call. The core
// never names a feature; a feature registers its procedures here at start-up
// (from DoorMain, before the call starts), and the core runs every procedure
// of a hook in the order registered. A feature that needs a new point in the
// call adds its hook here, beside these, rather than an include of itself in
// the core.
//
// Registering the same procedure twice is the same as once. Hooks are
// registered before the call starts and are never removed in a call.
#ifndef QUENDERBY_DOOR_CALL_HOOKS_H_
#define QUENDERBY_DOOR_CALL_HOOKS_H_

#include <cstdint>

namespace quenderby::detail {

// Start-up, once the node, the call's settings and the log are known and
// before the port opens (the screen is offered to viewers here).
void AddStartHook(void (*hook)());
void RunStartHooks();

// Every pass of the key wait, after the idle duties and the status bar,
// between keys (the sysop's queued controls run here).
void AddKeyWaitHook(void (*hook)());
void RunKeyWaitHooks();

// A key the key wait took from the local keyboard: a hook that returns true
// has taken it, and the door never sees it (the later hooks neither).
void AddLocalKeyHook(bool (*hook)(uint8_t key));
bool RunLocalKeyHooks(uint8_t key);

// Between two pieces of long output (a file shown), while the caller's
// terminal is in plain text: each hook whose pending procedure says it has
// work runs it; the core brings the local screen up to date first, and only
// when one has (the sysop's queued controls).
void AddBetweenPiecesHook(bool (*pending)(), void (*run)());
bool BetweenPiecesPending();
void RunBetweenPiecesHooks();

// While a send waits for a caller who stopped reading (what cannot wait for a
// safe point: the sysop's hang-up).
void AddSendWaitHook(void (*hook)());
void RunSendWaitHooks();

// Whether anyone but the local screen sees the call (a viewer): the status
// bar's clock is kept for them. False with no hook registered.
void AddWatchedHook(bool (*hook)());
bool CallWatchedElsewhere();

// Tests: forget every registered hook.
void ClearCallHooksForTesting();

}  // namespace quenderby::detail

#endif  // QUENDERBY_DOOR_CALL_HOOKS_H_
