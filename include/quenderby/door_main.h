// DoorMain: the whole start and end of a door call, so that a door's main is
// one line.
//
//   void Door() {
//     DoorWriteLn("`0BHello, " + DoorInfo.Alias + "!");
//     DoorPause();
//   }
//   int main(int argc, char** argv) {
//     DoorInfo.ProgramTitle = "My Door v1.0";
//     DoorInfo.PausePrompt = "`0A<press a key>";
//     return DoorMain(argc, argv, Door);
//   }
//
// DoorMain, in this order: installs the signal handling (SIGTERM and SIGHUP end the
// call normally, SIGINT is a break); starts the sysop's console (a terminal
// view when standard input and output are a terminal, headless otherwise);
// takes the command line; runs start-up (the drop file named by /D, the
// switches /L, /Q, /T, /P, /N, /STATBAROFF and the kit's whole-parameter
// switches, the port opened, a local user without a drop file asked for a
// name, the call clocks started, the status bar drawn); calls door; and
// ends the call: the port closed and the program ended through the kit's
// exit chain with exit code 0. Without any parameter it shows the usage
// lines and ends without calling door. With a /WATCH<node> parameter (any
// case) no call starts at all: the program is the sysop's viewer of the
// call on that node, and /WATCH alone lists the calls (the exit code is the
// viewer's).
//
// Every end of the program after that passes through the kit's exit handler:
// the door's return, Halt, MissingFileStop, the time-limit and inactivity
// stops, a run-time error, a signal. An exception that leaves door is
// run-time error 217, its what() (or, for one that is no std::exception,
// its type) shown first, so the terminal and the port are put back.
//
// REQUIRES: called once, from main, before any other kit operation;
// door is not null. A door that breaks this ends at once with exit code 70
// and a line on standard error that says what to do. Does not return.
#ifndef QUENDERBY_INCLUDE_QUENDERBY_DOOR_MAIN_H_
#define QUENDERBY_INCLUDE_QUENDERBY_DOOR_MAIN_H_

#include "quenderby/str255.h"

namespace quenderby {

// Runs the whole call around door, as described above; argc and argv are
// main's. Does not return.
int DoorMain(int argc, char** argv, void (*door)());

// Tells caller and sysop that a data file is missing ("ERROR: <name>
// doesn't exist." and "Please notify your sysop immediately!"), waits for a
// key and ends the call with exit code 0.
[[noreturn]] void MissingFileStop(const Str255& name);

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_MAIN_H_
