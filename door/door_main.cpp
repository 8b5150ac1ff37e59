// DoorMain: the start and end of a door call around the door's procedure.
#include "quenderby/door_main.h"

#include <exception>

#include "console/console.h"
#include "door/door_start.h"
#include "door/screen_viewer.h"
#include "platform/descriptors.h"
#include "platform/program_end.h"

namespace quenderby {

namespace {

// A standard exception that leaves the door procedure: its text on the sysop's
// screen, then the end as for any fatal error, so the port is closed and the
// terminal put back instead of a terminate() that leaves both as they are.
constexpr int kUnhandledExceptionError = 217;

}  // namespace

int DoorMain(int argc, char** argv, void (*door)()) {
  // Descriptors 0 to 2 that the BBS left closed are taken by /dev/null first,
  // so nothing the door opens lands on them.
  GuardStandardDescriptors();
  InstallSignalHandlers();
  console::InitConsole();
  // A sysop watching a call: no call starts, no drop file is read.
  for (int i = 1; i < argc; ++i) {
    if (IsWatchParameter(argv[i])) Halt(RunWatch(argv[i]));
  }
  SetCommandLine(argc, argv);
  if (!InitDoorDriver()) Halt(0);
  if (door != nullptr) {
    try {
      door();
    } catch (const std::exception& e) {
      console::WriteOutLn((Str255("DoorMain :: ERROR :: ") + e.what()).View());
      RunError(kUnhandledExceptionError);
    }
  }
  DoorShutdown();
  Halt(0);
}

}  // namespace quenderby
