/*
 * Keeps one list of plain function pointers per hook point, each built on first use and living for
 * the rest of the program. Every Add call goes through AddTo, which filters what enters a list,
 * and the Run and query calls walk that list from front to back. There is no locking, and the
 * walks hold iterators, so a hook must not add to the list being walked.
 */
#include "door/call_hooks.h"

#include <algorithm>
#include <vector>

namespace quenderby::detail {

namespace {

// Function-local lists: a feature may register from a static initialiser of
// its own without depending on the order of initialisation.
std::vector<void (*)()>& StartHooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}
std::vector<void (*)()>& KeyWaitHooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}
std::vector<bool (*)(uint8_t)>& LocalKeyHooks() {
  static std::vector<bool (*)(uint8_t)> hooks;
  return hooks;
}
std::vector<bool (*)()>& WatchedHooks() {
  static std::vector<bool (*)()> hooks;
  return hooks;
}

struct PiecesHook {
  bool (*pending)();
  void (*run)();
  // AddTo's duplicate search and null test both use this; pairs that share pending but differ in
  // run count as two hooks.
  bool operator==(const PiecesHook& other) const { return pending == other.pending && run == other.run; }
};
std::vector<PiecesHook>& BetweenPiecesHooks() {
  static std::vector<PiecesHook> hooks;
  return hooks;
}
std::vector<void (*)()>& SendWaitHooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}

template <typename Hook>
void AddTo(std::vector<Hook>& hooks, Hook hook) {
  // Hook{} is the null pointer, or a pair of nulls. Adding A, B, A leaves A, B: the first place is
  // kept.
  if (hook != Hook{} && std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}

}  // namespace

void AddStartHook(void (*hook)()) { AddTo(StartHooks(), hook); }
void RunStartHooks() {
  for (auto hook : StartHooks()) hook();
}

void AddKeyWaitHook(void (*hook)()) { AddTo(KeyWaitHooks(), hook); }
void RunKeyWaitHooks() {
  for (auto hook : KeyWaitHooks()) hook();
}

void AddLocalKeyHook(bool (*hook)(uint8_t key)) { AddTo(LocalKeyHooks(), hook); }
bool RunLocalKeyHooks(uint8_t key) {
  for (auto hook : LocalKeyHooks()) {
    if (hook(key)) return true;
  }
  return false;
}

void AddBetweenPiecesHook(bool (*pending)(), void (*run)()) {
  // AddTo refuses only a pair with both null, so a half-null pair is stopped here before it could
  // be called.
  if (pending != nullptr && run != nullptr) AddTo(BetweenPiecesHooks(), PiecesHook{pending, run});
}
bool BetweenPiecesPending() {
  for (const PiecesHook& hook : BetweenPiecesHooks()) {
    if (hook.pending()) return true;
  }
  return false;
}
void RunBetweenPiecesHooks() {
  for (const PiecesHook& hook : BetweenPiecesHooks()) {
    // Asked afresh for each hook, since BetweenPiecesPending stops at the first true and an
    // earlier run may change a later answer.
    if (hook.pending()) hook.run();
  }
}

void AddSendWaitHook(void (*hook)()) { AddTo(SendWaitHooks(), hook); }
void RunSendWaitHooks() {
  for (auto hook : SendWaitHooks()) hook();
}

void AddWatchedHook(bool (*hook)()) { AddTo(WatchedHooks(), hook); }
bool CallWatchedElsewhere() {
  for (auto hook : WatchedHooks()) {
    if (hook()) return true;
  }
  return false;
}

void ClearCallHooksForTesting() {
  StartHooks().clear();
  KeyWaitHooks().clear();
  LocalKeyHooks().clear();
  BetweenPiecesHooks().clear();
  SendWaitHooks().clear();
  WatchedHooks().clear();
}

}  // namespace quenderby::detail
