/*
 * Exercises how a program ends, first inside the test process and then in real child processes. In
 * the first part RunToEnd gives the exit code, or -1 for a body that returns, and each exit
 * procedure appends its mark to the shared trace, so the expected string shows what ran and in
 * which order. InstallBoth has to run before Halt or RunError, because it saves the links that the
 * procedures put back. The child tests look at true exit codes, output and signals, and the last
 * ones use a pseudo-terminal to see that a fatal signal leaves it as it was.
 */
#include "platform/exit_chain.h"
#include "quenderby/program_end.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/terminal_modes.h"
#include "platform/time_slice.h"
#include "tests/fakes/child_process.h"
#include "tests/fakes/fake_program_end.h"

namespace quenderby {

using detail::ExitProcedure;
using detail::InstallExitProc;
using detail::ExitCode;
using detail::SetExitCode;
using detail::ErrorPending;
using detail::MarkErrorHandled;
using detail::SetFinalCleanup;
using detail::InstallSignalHandlers;
using detail::CheckSignals;
using detail::SignalPending;
using detail::SignalWakeFd;
using detail::ResetProgramEndForTesting;

namespace {

std::string trace;
// What InstallExitProc returned when First went in. In a fresh chain it is null, so putting it
// back ends the loop in EndProgram after First.
ExitProcedure before_first = nullptr;
ExitProcedure before_second = nullptr;

void First() {
  InstallExitProc(before_first);
  trace += "1";
}
void Second() {
  InstallExitProc(before_second);
  trace += "2";
}
// Does not put the earlier procedure back: the chain stops here.
void Selfish() { trace += "S"; }
// Notes the code and the pending mark before clearing both: after RunError(2) it adds "R2p".
// Clearing the mark is what keeps the "Runtime error" line from being printed.
void ReportAndClear() {
  InstallExitProc(before_second);
  trace += "R" + std::to_string(ExitCode()) + (ErrorPending() ? "p" : "");
  SetExitCode(0);
  MarkErrorHandled();
}
void FailsWhileEnding() {
  // The link goes back before RunError, which does not return. EndProgram has already emptied the
  // chain, so without this the nested end would find nothing and First would be skipped.
  InstallExitProc(before_second);
  trace += "F";
  RunError(101);
}
void HaltsWhileEnding() {
  InstallExitProc(before_second);
  trace += "H";
  Halt(7);
}
void Cleanup() { trace += "C"; }

class ProgramEndTest : public testing::Test {
 protected:
  void SetUp() override {
    trace.clear();
    SetFinalCleanup(nullptr);
  }
  void TearDown() override {
    // ResetProgramEndForTesting leaves the final cleanup registered, so it is taken off
    // separately.
    SetFinalCleanup(nullptr);
    ResetProgramEndForTesting();
  }
  // First installed before Second; Second runs first at the end.
  void InstallBoth(ExitProcedure second) {
    before_first = InstallExitProc(First);
    before_second = InstallExitProc(second);
  }
};

TEST_F(ProgramEndTest, LatestRunsFirstAndHandsOnToTheOneBefore) {
  int code = RunToEnd([this] {
    InstallBoth(Second);
    Halt(3);
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(trace, "21");
}

TEST_F(ProgramEndTest, AProcedureThatPutsNothingBackEndsTheChain) {
  // EndProgram empties the chain before it calls Selfish, so First, which Selfish does not put
  // back, is lost.
  int code = RunToEnd([this] {
    InstallBoth(Selfish);
    Halt(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(trace, "S");
}

TEST_F(ProgramEndTest, BodyThatReturnsRunsNothing) {
  EXPECT_EQ(RunToEnd([this] { InstallBoth(Second); }), -1);
  EXPECT_EQ(trace, "");
}

TEST_F(ProgramEndTest, UnhandledRunErrorIsReportedOnStandardError) {
  testing::internal::CaptureStderr();
  int code = RunToEnd([] { RunError(100); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 100);
  EXPECT_EQ(err, "Runtime error 100\n");
}

// The exit code is read after the chain has run, so the 0 set by ReportAndClear replaces the 2 of
// RunError.
TEST_F(ProgramEndTest, HandledRunErrorEndsQuietlyWithTheCodeTheChainLeaves) {
  testing::internal::CaptureStderr();
  int code = RunToEnd([this] {
    InstallBoth(ReportAndClear);
    RunError(2);
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(trace, "R2p1");
  EXPECT_EQ(err, "");
}

// Halt(0) starts the first end; RunError(101) inside it starts a nested one, which runs First and
// the cleanup, prints the line and finishes the program. The outer end is not resumed.
TEST_F(ProgramEndTest, RunErrorInsideAnExitProcedureGoesOnWithTheRestOfTheChain) {
  SetFinalCleanup(Cleanup);
  testing::internal::CaptureStderr();
  int code = RunToEnd([this] {
    InstallBoth(FailsWhileEnding);
    Halt(0);
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_EQ(trace, "F1C");  // each once, the cleanup once, at the end
  EXPECT_EQ(err, "Runtime error 101\n");
}

TEST_F(ProgramEndTest, HaltInsideAnExitProcedureCancelsThePendingError) {
  testing::internal::CaptureStderr();
  int code = RunToEnd([this] {
    InstallBoth(HaltsWhileEnding);
    RunError(5);
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(trace, "H1");
  EXPECT_EQ(err, "");
}

// Each end finds the procedure installed again and nests one deeper. Ends 1 to 16 each add an "x";
// the 17th is past kMaxEndDepth, skips the chain and finishes with code 9.
void HaltsForEver() {
  InstallExitProc(HaltsForEver);
  trace += "x";
  Halt(9);
}

TEST_F(ProgramEndTest, AnExitProcedureThatReinstallsItselfAndHaltsStillEnds) {
  int code = RunToEnd([] {
    InstallExitProc(HaltsForEver);
    Halt(1);
  });
  EXPECT_EQ(code, 9);
  EXPECT_LT(trace.size(), 100u);
}

TEST_F(ProgramEndTest, CheckSignalsWithoutAFlagReturns) {
  EXPECT_EQ(RunToEnd([] { CheckSignals(); }), -1);
  EXPECT_FALSE(SignalPending());
}

// --- real process ends, in a child ---

int report_fd = -1;
void WriteCodeToReport() {
  std::string line = std::to_string(ExitCode()) + (ErrorPending() ? " pending" : "");
  ssize_t ignored = write(report_fd, line.data(), line.size());
  (void)ignored;
}

TEST(ProgramEndProcess, ExitFlushesStdioFirst) {
  // Neither text ends in a newline, and _exit does not flush stdio, so buffered text arrives
  // because EndProgram flushes first.
  ChildResult r = RunInChild([] {
    std::printf("no newline");
    std::fprintf(stdout, " and more");
    Halt(4);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "no newline and more");
}

TEST(ProgramEndProcess, RunErrorReportsAndExitsWithItsNumber) {
  ChildResult r = RunInChild([] { RunError(103); });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 103);
  EXPECT_EQ(r.err, "Runtime error 103\n");
}

// The child installs the handlers and an exit procedure that writes what it
// saw to standard output, raises the signal and waits in the time-slice loop.
ChildResult RaiseAndWait(int signo) {
  return RunInChild([signo] {
    InstallSignalHandlers();
    report_fd = STDOUT_FILENO;
    InstallExitProc(WriteCodeToReport);
    // A signal that a single-threaded process sends itself is delivered before kill returns, so
    // the flag can be tested on the next line.
    kill(getpid(), signo);
    // The handler only sets a flag: nothing has ended yet.
    if (!SignalPending()) _exit(70);
    // The zero timeout asks whether the handler's byte is already in the wake pipe, without
    // waiting for it.
    struct pollfd wake = {SignalWakeFd(), POLLIN, 0};
    if (poll(&wake, 1, 0) != 1) _exit(71);
    // The loop has no exit of its own: the child ends normally only if the wait acts on the flag.
    for (;;) ReleaseTimeSlice();
  });
}

TEST(ProgramEndProcess, SigtermAndSighupEndNormallyThroughTheChain) {
  for (int signo : {SIGTERM, SIGHUP}) {
    ChildResult r = RaiseAndWait(signo);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "0");
    EXPECT_EQ(r.err, "");
  }
}

// The exit procedure does not mark the error handled, so it sees "255 pending" and the message is
// still printed afterwards.
TEST(ProgramEndProcess, SigintIsRunTimeError255) {
  ChildResult r = RaiseAndWait(SIGINT);
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "255 pending");
  EXPECT_EQ(r.err, "Runtime error 255\n");
}

TEST(ProgramEndProcess, SigpipeDoesNotKill) {
  ChildResult r = RunInChild([] {
    InstallSignalHandlers();
    int fds[2];
    if (pipe(fds) != 0) _exit(70);
    // With no reader left, the write raises SIGPIPE; because it is ignored, write fails with EPIPE
    // instead.
    close(fds[0]);
    char byte = 'x';
    ssize_t n = write(fds[1], &byte, 1);
    Halt(n < 0 && errno == EPIPE ? 0 : 71);
  });
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace

namespace {

// Deep enough to overflow any stack; the pad keeps each frame large and the
// recursion from turning into a loop.
int Overflow(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  // The depth counts up from 0, so the stack runs out long before this could matter.
  if (depth == -1) return 0;
  return Overflow(depth + 1) + pad[0];
}

// A terminal of its own (a pseudo-terminal) made raw by a child, which then
// dies of a fatal signal: the terminal is back in its modes, the screen
// reset bytes reached it, and the child died of the signal itself.
void ExpectFatalEndPutsTheTerminalBack(int signo, void (*die)()) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ChildResult r = RunInChild([slave, before, die] {
    InstallSignalHandlers();
    // The old modes are registered before the terminal turns raw, so there is no moment when a
    // signal would find nothing to restore.
    RegisterTerminalModes(slave, before);
    termios raw = before;
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    RegisterScreenReset(slave, "<RESET>", 7);
    die();
    // Reached only if die returns; the child then counts as exited and the first check below
    // fails.
    _exit(70);
  });
  EXPECT_FALSE(r.exited) << "exit code " << r.exit_code << r.err;
  EXPECT_EQ(r.signal, signo);
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  // cfmakeraw clears flags in all three of these fields, so a terminal left raw would show here.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  std::string got;
  char buf[256];
  pollfd p{master, POLLIN, 0};
  // Reading stops after 50 ms without output, since the open slave gives no end of file.
  while (poll(&p, 1, 50) > 0) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(got.find("<RESET>"), std::string::npos) << got;
  close(slave);
  close(master);
}

TEST(FatalSignal, AStackOverflowStillPutsTheTerminalBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer takes stack overflows for itself";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer takes stack overflows for itself";
#endif
#endif
  ExpectFatalEndPutsTheTerminalBack(SIGSEGV, [] { Overflow(0); });
}

TEST(FatalSignal, SignalsThatEndTheProcessPutTheTerminalBackFirst) {
  for (int signo : {SIGQUIT, SIGUSR2, SIGALRM, SIGXCPU, SIGFPE, SIGABRT, SIGRTMIN + 3}) {
    SCOPED_TRACE(signo);
    // Static, because a lambda passed as a plain function pointer cannot capture the loop
    // variable.
    static int chosen;
    chosen = signo;
    ExpectFatalEndPutsTheTerminalBack(signo, [] {
      kill(getpid(), chosen);
      pause();
    });
  }
}

}  // namespace

}  // namespace quenderby
