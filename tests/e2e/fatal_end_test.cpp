// Ends the door does not choose, end to end with build/quenderby:
//   - under tmux, a fatal signal (SIGQUIT, a crash by SIGSEGV, SIGUSR1,
//     SIGABRT) while the door's view owns the sysop's terminal: the terminal's
//     modes are as they were before the door started (stty -a), the
//     alternate screen is left and the cursor shown, and the exit status
//     still tells the signal;
//   - headless, standard output a pipe that nobody reads: the door neither
//     hangs on its own output nor ignores SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"

namespace quenderby {

namespace {

using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point t) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

void WriteData(const TempDir& dir, const std::string& splash = "Splash\r\n") {
  dir.Write("answers.dat", "The one answer\r\nspare\r\n");
  dir.Write("language.dat", "Ask away\r\nHear\r\nBye\r\n");
  dir.Write("splash.ans", splash);
}

class FatalSignal : public testing::TestWithParam<int> {};

TEST_P(FatalSignal, LeavesTheSysopsTerminalAsItWasFound) {
  const int signo = GetParam();
  TempDir dir;
  WriteData(dir);
  TmuxSession tmux;
  // The inner shell writes its process id and becomes the door (exec).
  ASSERT_TRUE(tmux.Start(dir.path(),
                         "stty -a > before.txt; ulimit -c 0; sh -c 'echo $$ > door.pid; exec " +
                             ShellQuoted(DoorBinary()) +
                             " /L'; echo \"STATUS $?\" > status.txt; stty -a > after.txt; "
                             "echo DOOR-ENDED; sleep 30",
                         80, 25));
  ASSERT_TRUE(tmux.WaitForText("Enter your name", 10000)) << tmux.Capture();
  tmux.Type("Tester");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("Ask away", 10000)) << tmux.Capture();
  ASSERT_EQ(tmux.Display("#{alternate_on}"), "1\n");
  const pid_t pid = static_cast<pid_t>(std::atoi(dir.Read("door.pid").c_str()));
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, signo), 0);

  ASSERT_TRUE(tmux.WaitForText("DOOR-ENDED", 10000)) << tmux.Capture();
  EXPECT_EQ(dir.Read("status.txt"), "STATUS " + std::to_string(128 + signo) + "\n");
  EXPECT_EQ(dir.Read("after.txt"), dir.Read("before.txt"));
  EXPECT_EQ(tmux.Display("#{alternate_on}"), "0\n");
  EXPECT_EQ(tmux.Display("#{cursor_flag}"), "1\n");
}

std::string SignalName(const testing::TestParamInfo<int>& info) {
  switch (info.param) {
    case SIGQUIT: return "Sigquit";
    case SIGSEGV: return "Sigsegv";
    case SIGUSR1: return "Sigusr1";
    case SIGABRT: return "Sigabrt";
    default: return "Signal" + std::to_string(info.param);
  }
}

INSTANTIATE_TEST_SUITE_P(EachKind, FatalSignal, testing::Values(SIGQUIT, SIGSEGV, SIGUSR1, SIGABRT),
                         SignalName);

// Fills a pipe to the brim through a non-blocking description of its own,
// so that the door's description of it stays blocking, as a BBS's would.
void FillPipe(int write_fd) {
  const int fd = open(("/proc/self/fd/" + std::to_string(write_fd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'F');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  EXPECT_EQ(write(fd, "F", 1), -1);
  close(fd);
}

// Standard output (or, with the caller on standard input and output,
// standard error) is a full pipe whose reader never reads. The door still
// runs its whole session at its usual pace, and SIGTERM ends a door waiting
// for keys within a second.
TEST(UnreadOutput, AFullPipeNeitherHoldsTheDoorNorHidesASignal) {
  for (bool signal_it : {false, true}) {
    SCOPED_TRACE(signal_it ? "SIGTERM at the name prompt" : "keys to the end");
    TempDir dir;
    WriteData(dir);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    FillPipe(out[1]);
    int keys[2];
    ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
    DoorOptions o;
    o.args = {"/L"};
    o.stdout_fd = out[1];
    o.stdin_fd = keys[0];
    o.timeout_ms = 20000;
    DoorProcess door;
    door.Start(dir, o);
    close(out[1]);
    close(keys[0]);
    const auto t0 = Clock::now();
    if (signal_it) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ASSERT_FALSE(door.Ended());
      const auto t1 = Clock::now();
      door.Signal(SIGTERM);
      while (!door.Ended() && MsSince(t1) < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_LT(MsSince(t1), 1000);
    } else {
      const std::string typed = "Tester\rWill it rain?\r ";
      ASSERT_EQ(write(keys[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
      while (!door.Ended() && MsSince(t0) < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_LT(MsSince(t0), 3000);
    }
    DoorResult r = door.Wait(1000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    close(out[0]);
    close(keys[1]);
  }
}

}  // namespace

}  // namespace quenderby
