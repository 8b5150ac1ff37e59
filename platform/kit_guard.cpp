#include "platform/kit_guard.h"

#include <errno.h>

#include <string>

#include "platform/event_log.h"
#include "platform/exit_chain.h"
#include "quenderby/program_end.h"

namespace quenderby {

using detail::SetLastWords;

namespace {

CallPhase phase = CallPhase::kNotStarted;
bool misused = false;

}  // namespace

void SetCallPhase(CallPhase next) { phase = next; }
CallPhase CurrentCallPhase() { return phase; }

void RequireCall(const char* operation) {
  switch (phase) {
    case CallPhase::kRunning:
      return;
    case CallPhase::kNotStarted:
      KitMisuse(operation, "called before DoorMain",
                "call the kit's operations only from the door procedure that DoorMain runs");
    case CallPhase::kEnded:
      KitMisuse(operation, "called after the call ended",
                "end the door's own threads and work before its procedure returns");
  }
}

void KitMisuse(std::string_view operation, std::string_view problem, std::string_view remedy) {
  const std::string text = std::string(operation) + ": " + std::string(problem) + "; " +
                           std::string(remedy);
  if (!misused) {
    misused = true;
    // Before DoorMain has named the program (argv[0]), the name it was
    // started by; and no log is open yet: the default one of the folder,
    // where the call would have logged, gets the line.
    if (!ProgramNameSet() && program_invocation_short_name[0] != '\0') {
      SetProgramName(program_invocation_short_name);
    }
    if (!EventLogIsOpen() && phase == CallPhase::kNotStarted) EventLogOpen(ProgramName() + ".log");
    LogEvent("error: misuse of the door kit: " + text);
    SetEndCause("misuse of the door kit (" + std::string(operation) + ")");
    // Shown once the sysop's terminal is back, so the view cannot hide it.
    SetLastWords(ProgramName() + ": " + text);
  }
  Halt(kMisuseExitCode);
}

bool KitMisused() { return misused; }

void ResetKitGuardForTesting() {
  phase = CallPhase::kNotStarted;
  misused = false;
}

}  // namespace quenderby
