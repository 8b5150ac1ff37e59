/*
 * Keeps one process-wide list of function pointers that registration fills and the run walks.
 */
#include "door/key_wait_hooks.h"

#include <algorithm>
#include <vector>

namespace quenderby {

namespace {

std::vector<void (*)()>& Hooks() {
  // Built on first use, so static initializers elsewhere can already add hooks.
  static std::vector<void (*)()> hooks;
  return hooks;
}

}  // namespace

void DoorAddKeyWaitHook(void (*hook)()) {
  // Null is dropped here because the run calls entries unchecked.
  if (hook != nullptr && std::find(Hooks().begin(), Hooks().end(), hook) == Hooks().end()) Hooks().push_back(hook);
}

void RunKeyWaitHooks() {
  for (void (*hook)() : Hooks()) hook();
}

}  // namespace quenderby
