// The end of the program. A door ends by returning from its door procedure
// (DoorMain then ends the call), or at any point with Halt; a fatal error of
// its own is a RunError. Either way the program ends through the kit's exit
// chain, which closes the port, puts the sysop's terminal back and exits
// with code 0. Never end a door with exit() or by returning from main
// before DoorMain: the port and the sysop's terminal would be left as they
// are.
#ifndef QUENDERBY_INCLUDE_QUENDERBY_PROGRAM_END_H_
#define QUENDERBY_INCLUDE_QUENDERBY_PROGRAM_END_H_

namespace quenderby {

// Ends the program now, through the exit chain. Halt(0) is the normal end;
// any other code is reported as "An error number <code> occured!" and
// logged as the door's own Halt, without the meaning a file error of that
// number would have.
[[noreturn]] void Halt(int code);
// Ends the program now with a run-time error: the kit shows
// "An error number <number> occured!" on the sysop's screen and ends the
// call with exit code 0. The numbers of the file errors are in file_ops.h.
// REQUIRES: number != 0.
[[noreturn]] void RunError(int number);

// The run-time error number of a break from the keyboard (Ctrl-C).
constexpr int kBreakErrorNumber = 255;

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_PROGRAM_END_H_
