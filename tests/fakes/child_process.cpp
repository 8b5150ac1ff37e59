/*
 * Forks to run a function in a copy of the process, then reports how it ended and what it printed.
 * The two sides share a pair of temporary files, which the child writes as its standard streams
 * and the parent reads once the child is gone.
 */
#include "tests/fakes/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/exit_chain.h"

namespace quenderby {

using detail::SetProcessExit;
using detail::ResetProgramEndForTesting;

namespace {

std::string ReadAllAndClose(int fd) {
  std::string bytes;
  // The child's writes moved the offset, which both processes share.
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  close(fd);
  return bytes;
}

int TempFile() {
  char name[] = "/tmp/qb_child_XXXXXX";
  int fd = mkstemp(name);
  // Without its name the file lasts only as long as a descriptor is open on it.
  if (fd >= 0) unlink(name);
  return fd;
}

}  // namespace

ChildResult RunInChild(const std::function<void()>& body, int timeout_seconds) {
  ChildResult result;
  // Files, not pipes: the child may write any amount without the parent
  // reading while it waits.
  int out_fd = TempFile();
  int err_fd = TempFile();
  // Text still buffered here would be copied by the fork and turn up in the child's output too.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    signal(SIGALRM, SIG_DFL);
    // A child that overruns is ended by SIGALRM, so the result has exited false and that signal.
    alarm(static_cast<unsigned>(timeout_seconds));
    ResetProgramEndForTesting();
    SetProcessExit(nullptr);
    body();
    std::fflush(nullptr);
    _exit(77);
  }
  int status = 0;
  if (pid > 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exited = WIFEXITED(status);
    if (result.exited) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  result.out = ReadAllAndClose(out_fd);
  result.err = ReadAllAndClose(err_fd);
  return result;
}

}  // namespace quenderby
