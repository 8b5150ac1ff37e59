/*
 * Turns the process exit into an exception that RunToEnd catches to return its code.
 */
#include "tests/fakes/fake_program_end.h"

#include "platform/program_end.h"

namespace quenderby {

namespace {

void ThrowingProcessExit(int code) { throw ProcessExited{code}; }

}  // namespace

void InstallThrowingProcessExit() { SetProcessExit(ThrowingProcessExit); }

int RunToEnd(const std::function<void()>& body) {
  ResetProgramEndForTesting();
  InstallThrowingProcessExit();
  try {
    // Exceptions of other types leave RunToEnd and reach the caller.
    body();
  } catch (const ProcessExited& ended) {
    return ended.code;
  }
  return -1;
}

}  // namespace quenderby
