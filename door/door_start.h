// Start-up, command line and shutdown of a door call.
//
// InitDoorDriver installs the kit's exit handler, gives DoorInfo its defaults,
// reads the command line (and the drop file for /D), decides whether the call
// is local, opens the port through the comm front, asks a local user without
// a drop file for a name, starts the call clocks and draws the status bar.
// Every end of the program after that passes through DoorExitHandler, which
// reports a non-zero exit code as "An error number N occured!", sets the exit
// code to 0 and shuts the door down.
#ifndef QUENDERBY_DOOR_DOOR_START_H_
#define QUENDERBY_DOOR_DOOR_START_H_

#include "quenderby/str255.h"
#include "quenderby/door_main.h"  // IWYU pragma: export

namespace quenderby {

// The command line: argv[0] is the path by which the program was started.
// Must be called before InitDoorDriver.
void SetCommandLine(int argc, char** argv);

bool InitDoorDriver();

// Character mode whatever the command line says (for a program that always
// answers the line itself, such as a door server): as /CHARMODE, on a telnet
// socket the door offers IAC WILL ECHO and IAC WILL SGA right after the port
// opens. Kept across InitDoorDriver; off until set.
void SetCharacterModeAlways(bool on);
void PromptLocalName();
// A file the door writes in its folder (index.dat for the answer door), named
// with the kit's own when the folder is not writable. Call before DoorMain.
void DoorWritesInFolder(std::string_view name);
void DoorExitHandler();
void DoorShutdown();

// The /D row: the drop-file kind found in a path, upper-cased first.
// DOOR.SYS wins over DOOR32.SYS, that over DORINFO.
uint8_t DropKindFromPath(const Str255& path);

}  // namespace quenderby

#endif  // QUENDERBY_DOOR_DOOR_START_H_
