// DoorMain: the start and end of a door call around the door's procedure.
#include "quenderby/door_main.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <typeinfo>

#include "console/console.h"
#include "door/door_start.h"
#include "platform/descriptors.h"
#include "platform/event_log.h"
#include "platform/exit_chain.h"
#include "platform/kit_guard.h"
#include "quenderby/program_end.h"
#include "server/accounts_command.h"
#include "server/door_server.h"
#include "watch/live_view.h"
#include "watch/screen_viewer.h"
#include "watch/viewer_controls.h"

namespace quenderby {

using detail::InstallSignalHandlers;

namespace {

// A standard exception that leaves the door procedure: its text on the sysop's
// screen, then the end as for any fatal error, so the port is closed and the
// terminal put back instead of a terminate() that leaves both as they are.
constexpr int kUnhandledExceptionError = 217;

// The type of the exception being handled, as the source names it ("int",
// "std::string"), for one that is no std::exception and so has no what().
std::string CurrentExceptionTypeName() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "an unknown type";
  int status = 0;
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type->name();
  std::free(demangled);
  return name;
}

[[noreturn]] void EndForException(const std::string& text) {
  console::WriteOutLn((Str255("DoorMain :: ERROR :: ") + text).View());
  // The log keeps what the screen showed; the exit handler adds the error.
  LogEvent("the door's exception: " + LogText(text));
  RunError(kUnhandledExceptionError);
}

}  // namespace

int DoorMain(int argc, char** argv, void (*door)()) {
  if (CurrentCallPhase() != CallPhase::kNotStarted) {
    KitMisuse("DoorMain", "called again while the door runs",
              "call DoorMain once, from main, and return from the door procedure to end");
  }
  if (door == nullptr) {
    KitMisuse("DoorMain", "no door procedure (null)",
              "pass the door's procedure: return DoorMain(argc, argv, Door)");
  }
  // The features above the core join the call through its hooks.
  RegisterLiveView();
  // The log, the lines on standard error and the system log's ident carry
  // the door's own name, unless the door chose one (a served call's too).
  if (!ProgramNameSet() && argc >= 1 && argv != nullptr && argv[0] != nullptr) {
    std::string_view program(argv[0]);
    const size_t slash = program.rfind('/');
    if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
    if (!program.empty()) SetProgramName(program);
  }
  // A spare of the door server waits here for its caller; then the door
  // starts as a BBS would start it, on the drop file written for the caller.
  if (argc >= 2 && argv != nullptr && IsServeSpareParameter(argv[1])) TakeServedCaller(argc, argv);
  // Descriptors 0 to 2 that the BBS left closed are taken by /dev/null first,
  // so nothing the door opens lands on them.
  GuardStandardDescriptors();
  InstallSignalHandlers();
  console::InitConsole();
  // A sysop watching a call: no call starts, no drop file is read.
  for (int i = 1; i < argc; ++i) {
    if (IsReadOnlyParameter(argv[i])) SetWatchReadOnly(true);
  }
  for (int i = 1; i < argc; ++i) {
    if (IsWatchParameter(argv[i])) Halt(RunWatch(argv[i]));
  }
  // The door as its own server: every call is this program started again.
  for (int i = 1; i < argc; ++i) {
    if (IsServeParameter(argv[i])) Halt(RunDoorServer(argc, argv));
    if (server::IsAccountsParameter(argv[i])) Halt(server::RunAccountsCommand(argc, argv));
  }
  SetCommandLine(argc, argv);
  if (!InitDoorDriver()) Halt(0);
  try {
    door();
  } catch (const std::exception& e) {
    EndForException(e.what());
  } catch (...) {
    // Anything else thrown (an int, a door's own class) ends the same way,
    // not by terminate(), which would leave the port and the terminal.
    EndForException("an exception of type " + CurrentExceptionTypeName() + " left the door");
  }
  DoorShutdown();
  Halt(0);
}

}  // namespace quenderby
