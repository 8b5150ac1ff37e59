// The guard of the kit's public operations against a door author's mistakes.
//
// The kit's operations work only inside a call: after DoorMain has started
// it and before the call has ended. One that is called outside (a DoorWrite
// in main before DoorMain, a key wait from a thread the door started after
// the call ended) would do nothing, or worse, and the door would then end
// for a reason that hides the mistake. So each public operation that needs
// the call opens with
//
//   void DoorWrite(Str255 text) {
//     RequireCall("DoorWrite");
//     ...
//
// and a wrong use found by an operation itself (a field wider than the
// screen) calls KitMisuse. Either way the door ends loudly: one line that
// names the operation and what to do, on standard error (after the sysop's
// terminal is put back) and in the log, and exit code kMisuseExitCode
// through the exit chain, so the port is closed as at any end. A caller's
// doing is never misuse: only a door author's.
//
// State: the call's phase, set by DoorMain and the kit's end of the call;
// one thread, like the rest of the kit.
#ifndef QUENDERBY_PLATFORM_KIT_GUARD_H_
#define QUENDERBY_PLATFORM_KIT_GUARD_H_

#include <string_view>

namespace quenderby {

// The exit code of a door that misused the kit (sysexits' EX_SOFTWARE), so
// that a BBS or a test run tells it from every end of a call (exit code 0).
constexpr int kMisuseExitCode = 70;

enum class CallPhase {
  kNotStarted,  // before DoorMain
  kRunning,     // from DoorMain's start to the end of the call
  kEnded,       // the port closed: the call is over
};

void SetCallPhase(CallPhase phase);
CallPhase CurrentCallPhase();

// Ends the door as misuse unless the call is running. operation is the
// public name ("DoorWrite").
void RequireCall(const char* operation);

// Ends the door for a door author's mistake: "<program>: <operation>: <what
// is wrong>; <what to do>" on standard error and in the log (the default
// log of the working folder when no log is open yet), then Halt with
// kMisuseExitCode. Called again while the door is ending (misuse inside
// the exit chain), it only sets the exit code again.
[[noreturn]] void KitMisuse(std::string_view operation, std::string_view problem,
                            std::string_view remedy);

// True once KitMisuse has run: the exit handler then keeps the exit code
// instead of reporting it as a run-time error.
bool KitMisused();

// Tests: not started, no misuse noted.
void ResetKitGuardForTesting();

}  // namespace quenderby

#endif  // QUENDERBY_PLATFORM_KIT_GUARD_H_
