/*
 * Turns a program end into an exception that can be caught, so a test can run code that halts and
 * still read its exit code.
 */
#include "tests/fakes/fake_program_end.h"

#include "platform/exit_chain.h"

namespace quenderby {

using detail::SetProcessExit;
using detail::ResetProgramEndForTesting;

namespace {

void ThrowingProcessExit(int code) { throw ProcessExited{code}; }

}  // namespace

void InstallThrowingProcessExit() { SetProcessExit(ThrowingProcessExit); }

int RunToEnd(const std::function<void()>& body) {
  ResetProgramEndForTesting();
  InstallThrowingProcessExit();
  try {
    // Exceptions of other types pass through to the test.
    body();
  } catch (const ProcessExited& ended) {
    return ended.code;
  }
  return -1;
}

}  // namespace quenderby
