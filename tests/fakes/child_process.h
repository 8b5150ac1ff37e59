// Runs a piece of a test in a forked child process, for what has to end a
// real process: the program end with its real process exit, signals, and
// resource limits. The child's standard output and standard error are
// collected; a child that does not end within the time limit is killed.
#ifndef QUENDERBY_TESTS_FAKES_CHILD_PROCESS_H_
#define QUENDERBY_TESTS_FAKES_CHILD_PROCESS_H_

#include <functional>
#include <string>

namespace quenderby {

struct ChildResult {
  bool exited = false;  // ended by _exit/exit (not by a signal)
  int exit_code = -1;   // when exited
  int signal = 0;       // the signal that ended it, when !exited
  std::string out;
  std::string err;
};

// Forks; the child resets the program end, restores the real process exit,
// runs body and, should body return, exits with code 77.
ChildResult RunInChild(const std::function<void()>& body, int timeout_seconds = 10);

}  // namespace quenderby

#endif  // QUENDERBY_TESTS_FAKES_CHILD_PROCESS_H_
