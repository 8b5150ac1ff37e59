// The program end below Halt and RunError (quenderby/program_end.h): the
// exit-procedure chain, the exit code, the pending run-time error and the
// signals.
//
// The chain works like this: InstallExitProc remembers and returns the
// procedure installed before. At the end of the program the latest procedure
// runs first; it may put the earlier one back with InstallExitProc, and then
// that one runs, and so on until none is installed. Each runs once.
//
// Halt(code) sets ExitCode and ends the program through the chain.
// RunError(number) does the same with the run-time error number as exit code
// and marks the error as pending; an exit procedure that reports it clears it
// with MarkErrorHandled. An error still pending after the chain is reported
// on standard error. The process then exits with ExitCode().
//
// Halt or RunError called again while the chain runs (a file error inside an
// exit procedure, say) does not start over: it sets the exit code (RunError
// marks its error pending, Halt clears a pending one) and goes on with the
// rest of the chain, the procedures still installed. The final cleanup runs
// once; stdio is flushed before the process exits.
//
// Signals: SIGINT is a break from the keyboard (run-time error 255); SIGTERM
// and SIGHUP end the program normally through the chain; SIGPIPE and SIGXFSZ
// are ignored (a write then fails with EPIPE or EFBIG instead of killing the
// process). The handlers only set a flag and write a byte to a self-pipe
// (SignalWakeFd) that the time-slice wait polls, so a sleeping wait wakes at
// once; CheckSignals() (called from the waiting loops) acts on the flags.
// Every other signal whose default action ends the process (SIGQUIT,
// SIGUSR1, SIGALRM, SIGXCPU, a crash by SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, the real-time signals...) first puts the terminals back
// (RestoreTerminalModes, terminal_modes.h), on a signal stack of its own so
// that a stack overflow gets there too, then ends the process with the
// signal's default action: a crash still dumps core, and the exit status
// tells the signal. A signal ignored at start stays ignored. Such a signal
// also removes the one file named by RemoveAtFatalSignal (the screen's
// socket), which would otherwise outlive the process.
#ifndef QUENDERBY_PLATFORM_EXIT_CHAIN_H_
#define QUENDERBY_PLATFORM_EXIT_CHAIN_H_

#include <string_view>

namespace quenderby::detail {

using ExitProcedure = void (*)();

// Installs p as the procedure that runs first at the end; returns the one
// installed before (nullptr if none).
ExitProcedure InstallExitProc(ExitProcedure p);

int ExitCode();
void SetExitCode(int code);
bool ErrorPending();
void MarkErrorHandled();

// Run once at the very end, after the exit chain, before the process exits
// (the terminal view restores the sysop's terminal here).
void SetFinalCleanup(void (*cleanup)());

// One line (no line end) written to standard error at the very end, after
// the final cleanup has given the terminal back; the latest call wins.
void SetLastWords(std::string_view line);

// The file (a path of at most 255 bytes, taken as it is now) that a fatal
// signal removes before the process ends; nullptr or "" names none.
void RemoveAtFatalSignal(const char* path);

// Installs the signal handlers. Called once at program start.
void InstallSignalHandlers();
// Acts on a signal flag that a handler has set: Halt or RunError. Returns
// when no flag is set.
void CheckSignals();
// True while a signal flag waits to be acted on.
bool SignalPending();
// The read end of the signal self-pipe (non-blocking), or -1 before
// InstallSignalHandlers. Readable while a signal flag is set.
int SignalWakeFd();

// The one seam of the program end: the final process exit. Tests install a
// function that throws, so that a test can observe the end; it must not
// return. nullptr restores _exit-style process exit.
void SetProcessExit(void (*process_exit)(int code));

// Tests: no exit procedure, exit code 0, no error pending, no signal flag,
// not ending. The final cleanup and the process exit stay as installed.
void ResetProgramEndForTesting();

}  // namespace quenderby::detail

#endif  // QUENDERBY_PLATFORM_EXIT_CHAIN_H_
