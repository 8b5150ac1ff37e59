#include "quenderby/program_end.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/descriptors.h"
#include "platform/event_log.h"
#include "platform/exit_chain.h"
#include "platform/large_buffer.h"
#include "platform/std_output.h"
#include "platform/terminal_modes.h"

namespace quenderby {

using detail::ExitProcedure;
using detail::InstallExitProc;
using detail::ExitCode;
using detail::SetExitCode;
using detail::ErrorPending;
using detail::MarkErrorHandled;
using detail::SetFinalCleanup;
using detail::SetLastWords;
using detail::RemoveAtFatalSignal;
using detail::InstallSignalHandlers;
using detail::CheckSignals;
using detail::SignalPending;
using detail::SignalWakeFd;
using detail::SetProcessExit;
using detail::ResetProgramEndForTesting;

namespace {

ExitProcedure exit_proc = nullptr;
int exit_code = 0;
bool error_pending = false;
int error_number = 0;
void (*final_cleanup)() = nullptr;
bool cleanup_done = false;
void (*process_exit)(int) = nullptr;
std::string last_words;
// How many ends are under way, nested: 1 inside the chain of the first end,
// 2 when an exit procedure called Halt or RunError, and so on.
int end_depth = 0;
// An exit procedure that keeps installing itself and halting would nest for
// ever; past this depth the chain is skipped and the process ends.
constexpr int kMaxEndDepth = 16;

volatile sig_atomic_t break_flag = 0;  // SIGINT
volatile sig_atomic_t end_flag = 0;    // SIGTERM, SIGHUP
volatile sig_atomic_t end_signal = 0;  // which of the two came first
int wake_read_fd = -1;
int wake_write_fd = -1;

// RemoveAtFatalSignal's file: written only while fatal_remove_set is 0.
char fatal_remove_path[256];
volatile sig_atomic_t fatal_remove_set = 0;

void OnSignal(int signo) {
  int saved_errno = errno;
  if (signo == SIGINT) {
    break_flag = 1;
  } else {
    if (!end_flag) end_signal = signo;
    end_flag = 1;
  }
  if (wake_write_fd >= 0) {
    char byte = 1;
    // Non-blocking: a full pipe already wakes the poll.
    ssize_t ignored = write(wake_write_fd, &byte, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

// A signal whose default action ends the process, and that the door does
// not turn into a normal end: the terminals the door changed are put back
// (modes, screen, cursor), then the signal ends the process with its
// default action, so that a crash still dumps core and whoever started the
// door sees the true cause in the exit status.
void OnFatalSignal(int signo) {
  RestoreTerminalModesNow();
  if (fatal_remove_set) unlink(fatal_remove_path);
  // SA_RESETHAND has put the default action back; the signal is blocked
  // while this runs, so it takes effect as soon as it is unblocked.
  signal(signo, SIG_DFL);
  raise(signo);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + signo);  // not reached
}

// Every signal whose default action ends the process, but for SIGINT,
// SIGTERM and SIGHUP (a normal end), SIGPIPE and SIGXFSZ (ignored) and
// SIGKILL (cannot be caught). The real-time signals follow.
constexpr int kFatalSignals[] = {SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
                                 SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGSTKFLT, SIGXCPU,
                                 SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// The handler runs on a stack of its own, so that a stack overflow
// (SIGSEGV at the guard page) still gets the terminal back.
QB_LARGE_BUFFER alignas(16) char fatal_stack[64 * 1024];

void InstallFatalHandlers() {
  stack_t alt{};
  alt.ss_sp = fatal_stack;
  alt.ss_size = sizeof fatal_stack;
  alt.ss_flags = 0;
  sigaltstack(&alt, nullptr);
  struct sigaction fatal {};
  fatal.sa_handler = OnFatalSignal;
  sigemptyset(&fatal.sa_mask);
  fatal.sa_flags = SA_RESETHAND | SA_ONSTACK;
  auto install = [&](int signo) {
    struct sigaction before {};
    // A signal ignored when the door was started stays ignored.
    if (sigaction(signo, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
    sigaction(signo, &fatal, nullptr);
  };
  for (int signo : kFatalSignals) install(signo);
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) install(signo);
}

}  // namespace

void detail::RemoveAtFatalSignal(const char* path) {
  fatal_remove_set = 0;
  if (path == nullptr) return;
  size_t n = 0;
  while (path[n] != '\0' && n + 1 < sizeof fatal_remove_path) {
    fatal_remove_path[n] = path[n];
    ++n;
  }
  if (n == 0 || path[n] != '\0') return;  // none, or too long to name
  fatal_remove_path[n] = '\0';
  fatal_remove_set = 1;
}

namespace {

void DrainWakePipe() {
  if (wake_read_fd < 0) return;
  char bytes[64];
  while (read(wake_read_fd, bytes, sizeof bytes) > 0) {
  }
}

// std::cout and std::cerr write through to stdio while they stay synced
// with it (the default, which the kit keeps), so this covers them too.
void FlushStdio() { std::fflush(nullptr); }

[[noreturn]] void EndProgram() {
  ++end_depth;
  if (end_depth <= kMaxEndDepth) {
    // Each procedure is taken off before it runs, so it runs once; what it
    // puts back (the one before it) runs next.
    while (ExitProcedure p = exit_proc) {
      exit_proc = nullptr;
      p();
    }
  }
  if (final_cleanup != nullptr && !cleanup_done) {
    cleanup_done = true;
    final_cleanup();
  }
  // Every terminal whose modes the door changed and has not put back itself.
  RestoreTerminalModes();
  // After the cleanup, so that the line stays readable once the terminal is
  // given back.
  if (error_pending) {
    error_pending = false;
    std::fflush(stdout);
    char line[32];
    const int length = std::snprintf(line, sizeof line, "Runtime error %d\n", error_number);
    WriteStdOutput(2, line, static_cast<size_t>(length));
  }
  if (!last_words.empty()) {
    std::fflush(stdout);
    last_words += '\n';
    WriteStdOutput(2, last_words.data(), last_words.size());
    last_words.clear();
  }
  FlushStdio();
  int code = exit_code;
  if (process_exit != nullptr) process_exit(code);
  _exit(code);
}

}  // namespace

ExitProcedure detail::InstallExitProc(ExitProcedure p) {
  ExitProcedure before = exit_proc;
  exit_proc = p;
  return before;
}

int detail::ExitCode() { return exit_code; }
void detail::SetExitCode(int code) { exit_code = code; }
bool detail::ErrorPending() { return error_pending; }
void detail::MarkErrorHandled() { error_pending = false; }

void Halt(int code) {
  exit_code = code;
  error_pending = false;
  EndProgram();
}

void RunError(int number) {
  exit_code = number;
  error_number = number;
  error_pending = true;
  EndProgram();
}

void detail::SetFinalCleanup(void (*cleanup)()) { final_cleanup = cleanup; }

void detail::SetLastWords(std::string_view line) { last_words.assign(line); }

void detail::InstallSignalHandlers() {
  if (wake_read_fd < 0) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      // Above the numbers a BBS hands out, so that a drop file naming a
      // descriptor that is not open never finds the pipe there.
      wake_read_fd = MoveToPrivateDescriptor(fds[0]);
      wake_write_fd = MoveToPrivateDescriptor(fds[1]);
    }
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking call in progress returns EINTR, so that the
  // waiting loop gets to act on the flag.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);

  InstallFatalHandlers();
}

void detail::CheckSignals() {
  if (!break_flag && !end_flag) return;
  bool is_break = break_flag != 0;
  int signo = end_signal;
  break_flag = 0;
  end_flag = 0;
  end_signal = 0;
  DrainWakePipe();
  SetEndCause(is_break ? "signal SIGINT" : signo == SIGHUP ? "signal SIGHUP" : "signal SIGTERM");
  if (is_break) RunError(kBreakErrorNumber);
  Halt(0);
}

bool detail::SignalPending() { return break_flag || end_flag; }

int detail::SignalWakeFd() { return wake_read_fd; }

void detail::SetProcessExit(void (*exit_function)(int code)) { process_exit = exit_function; }

void detail::ResetProgramEndForTesting() {
  exit_proc = nullptr;
  exit_code = 0;
  error_pending = false;
  error_number = 0;
  cleanup_done = false;
  last_words.clear();
  end_depth = 0;
  break_flag = 0;
  end_flag = 0;
  DrainWakePipe();
}

}  // namespace quenderby
