// The program end's seam for tests: a process exit that throws instead of
// ending the test binary, and RunToEnd, which runs a piece of code and tells
// the exit code that a Halt or RunError inside it ended with.
//
// The exit chain, the final cleanup and the error report all run as they do
// for real; only the last step, the process exit, is replaced.
#ifndef QUENDERBY_TESTS_FAKES_FAKE_PROGRAM_END_H_
#define QUENDERBY_TESTS_FAKES_FAKE_PROGRAM_END_H_

#include <functional>

namespace quenderby {

// Thrown by the installed process exit.
struct ProcessExited {
  int code;
};

// Installs a process exit that throws ProcessExited{code}.
void InstallThrowingProcessExit();

// Resets the program end (ResetProgramEndForTesting), installs the throwing
// process exit and runs body. Returns the exit code of a Halt or RunError
// inside body, or -1 when body returns.
int RunToEnd(const std::function<void()>& body);

}  // namespace quenderby

#endif  // QUENDERBY_TESTS_FAKES_FAKE_PROGRAM_END_H_
