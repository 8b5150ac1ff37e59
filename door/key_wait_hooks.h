// Hooks of the key wait: features above the core (callers meeting in the
// door) that look for something of their own between keys register here;
// the key wait runs them on every pass, after the node messages and the
// status bar, where DoorInterrupt may write.
#ifndef QUENDERBY_DOOR_KEY_WAIT_HOOKS_H_
#define QUENDERBY_DOOR_KEY_WAIT_HOOKS_H_

namespace quenderby {

// Adds hook (once: a hook added again is not run twice).
void DoorAddKeyWaitHook(void (*hook)());
// Runs every hook added, in the order added.
void RunKeyWaitHooks();

}  // namespace quenderby

#endif  // QUENDERBY_DOOR_KEY_WAIT_HOOKS_H_
