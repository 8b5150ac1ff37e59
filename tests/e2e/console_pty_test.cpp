// The local console on a real terminal: a console program (console_probe, or
// the door itself) runs on a pseudo-terminal as the sysop's screen. After
// every end the terminal must be as before (modes, normal screen, cursor),
// the last screen must be readable as plain text, and nothing the screen
// model holds may reach the terminal as a control sequence. The tmux cases
// look at the screen a real terminal emulator shows.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"

namespace quenderby {

namespace {

using Clock = std::chrono::steady_clock;

const char* ProbePath() { return CONSOLE_PROBE; }

// A program on a pseudo-terminal. The test keeps the terminal's own end open
// too, so it can read the terminal's modes after the program has ended.
class PtyProgram {
 public:
  PtyProgram(const std::vector<std::string>& args, const std::string& dir = "", int rows = 25,
             int cols = 80) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
      ADD_FAILURE() << "openpty failed";
      return;
    }
    tcgetattr(slave_, &before_);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      if (slave_ > 2) close(slave_);
      close(master_);
      if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
      setenv("TERM", "xterm-256color", 1);
      setenv("LANG", "C.UTF-8", 1);
      unsetenv("LC_ALL");
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~PtyProgram() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  // Reads the program's output until text appears (true) or 5 s pass.
  bool WaitFor(const std::string& text) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (out_.find(text, mark_) == std::string::npos) {
      if (Clock::now() > deadline || !ReadSome(100)) {
        if (out_.find(text, mark_) != std::string::npos) break;
        if (Clock::now() > deadline) return false;
      }
    }
    mark_ = out_.find(text, mark_) + text.size();
    return true;
  }

  void Type(const std::string& bytes) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    EXPECT_EQ(n, static_cast<ssize_t>(bytes.size()));
  }
  void Signal(int signo) { kill(pid_, signo); }

  // Waits for the end and reads what is left; the exit code, or -1.
  int Wait() {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      ReadSome(20);
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "the program did not end";
        return -1;
      }
    }
    reaped_ = true;
    while (ReadSome(50)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& Output() const { return out_; }
  const termios& ModesBefore() const { return before_; }
  termios ModesNow() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

 private:
  bool ReadSome(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0 || (p.revents & POLLIN) == 0) return false;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  termios before_{};
  std::string out_;
  size_t mark_ = 0;
};

void ExpectSameModes(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(0, std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc));
}

const std::string kEnterScreen = "\x1b[?1049h";
const std::string kLeaveScreen = "\x1b[?1049l";

// After the view has given the terminal back: the normal screen, then the
// last screen as plain text. Returns that text.
std::string AfterRestore(const std::string& out, const std::string& first_text = "PROBE READY") {
  const size_t enter = out.find(kEnterScreen);
  const size_t leave = out.rfind(kLeaveScreen);
  EXPECT_NE(enter, std::string::npos);
  EXPECT_NE(leave, std::string::npos);
  if (enter == std::string::npos || leave == std::string::npos) return "";
  EXPECT_LT(enter, leave);
  const std::string rest = out.substr(leave + kLeaveScreen.size());
  const size_t text = rest.find(first_text);
  EXPECT_NE(text, std::string::npos) << rest;
  return text == std::string::npos ? "" : rest.substr(text);
}

TEST(ConsolePty, NormalEndRestoresTheTerminalAndLeavesTheScreenReadable) {
  PtyProgram p({ProbePath()});
  ASSERT_TRUE(p.WaitFor("keys:"));
  p.Type("q");
  EXPECT_EQ(p.Wait(), 0);
  ExpectSameModes(p.ModesBefore(), p.ModesNow());
  const std::string text = AfterRestore(p.Output());
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;  // plain text only
  EXPECT_NE(text.find("keys:"), std::string::npos);
  // The line written before the door drew stayed a plain line in the shell.
  EXPECT_LT(p.Output().find("plain line before the screen\r"), p.Output().find(kEnterScreen));
}

TEST(ConsolePty, SigtermRestoresTheTerminal) {
  PtyProgram p({ProbePath()});
  ASSERT_TRUE(p.WaitFor("keys:"));
  p.Signal(SIGTERM);
  p.Wait();
  ExpectSameModes(p.ModesBefore(), p.ModesNow());
  AfterRestore(p.Output());
}

TEST(ConsolePty, CtrlCIsABreakAndTheErrorLineStaysReadable) {
  PtyProgram p({ProbePath()});
  ASSERT_TRUE(p.WaitFor("keys:"));
  p.Type("\x03");
  EXPECT_EQ(p.Wait(), 0);  // the probe's exit procedure handles the error, as the kit does
  ExpectSameModes(p.ModesBefore(), p.ModesNow());
  const std::string text = AfterRestore(p.Output());
  EXPECT_NE(text.find("An error number 255 occured!"), std::string::npos) << text;
}

TEST(ConsolePty, TerminalKeysArriveAsPcKeyBytes) {
  PtyProgram p({ProbePath()});
  ASSERT_TRUE(p.WaitFor("keys:"));
  // Up, F1 (SS3), End (tilde form), PgDn, an e acute in UTF-8, Backspace
  // (DEL), Enter, then a lone Esc key, a euro sign (no PC byte: dropped).
  p.Type("\x1b[A\x1bOP\x1b[4~\x1b[6~\xc3\xa9\x7f\r");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  p.Type("\x1b");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  p.Type("\xe2\x82\xacq");
  EXPECT_EQ(p.Wait(), 0);
  const std::string text = AfterRestore(p.Output());
  EXPECT_NE(text.find("keys: 00 48 00 3B 00 4F 00 51 82 08 0D 1B\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\r\r"), std::string::npos) << text;
}

TEST(ConsolePty, LinesBeforeAnyDrawingAreSafePlainLines) {
  PtyProgram p({ProbePath(), "plain"});
  EXPECT_EQ(p.Wait(), 0);
  ExpectSameModes(p.ModesBefore(), p.ModesNow());
  // No screen taken over, no control sequence: ESC shows as its glyph, BEL
  // (a beep on the screen) as nothing. The terminal turns LF into CR LF.
  EXPECT_EQ(p.Output(), "Usage: console_probe\r\r\n\u2190]0;PWNED\u2190c\u2550\r\r\n");
}

// A caller on standard input and output takes the terminal over from the
// view: the terminal is restored, the last screen is not printed to the
// caller, and text goes to standard error.
TEST(ConsolePty, ReleasingStdioGivesTheTerminalBackWithoutTheLastScreen) {
  PtyProgram p({ProbePath(), "release"});
  EXPECT_EQ(p.Wait(), 0);
  ExpectSameModes(p.ModesBefore(), p.ModesNow());
  const std::string& out = p.Output();
  const size_t leave = out.rfind(kLeaveScreen);
  ASSERT_NE(leave, std::string::npos) << out;
  EXPECT_EQ(out.substr(leave + kLeaveScreen.size()).find("PROBE READY"), std::string::npos);
  EXPECT_NE(out.find("released\r"), std::string::npos) << out;
}

// The door itself on the sysop's terminal: a whole local session, and one
// ended by SIGTERM while it waits for a key.
TEST(ConsolePty, TheDoorGivesTheTerminalBackAtItsEnd) {
  for (bool terminate : {false, true}) {
    TempDir dir;
    dir.CopySample();
    PtyProgram p({DoorBinary(), "/L"}, dir.path());
    ASSERT_TRUE(p.WaitFor(":: ")) << p.Output();
    p.Type("Tester\r");
    ASSERT_TRUE(p.WaitFor("Quenderby v6.2"));
    if (terminate) {
      p.Signal(SIGTERM);
    } else {
      p.Type("Will it rain?\r");
      ASSERT_TRUE(p.WaitFor("press any key"));
      p.Type(" ");
    }
    EXPECT_EQ(p.Wait(), 0) << terminate;
    ExpectSameModes(p.ModesBefore(), p.ModesNow());
    const std::string text = AfterRestore(p.Output(), "\u2554\u2550");  // the splash's frame
    EXPECT_NE(text.find("Tester"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    if (!terminate) {
      EXPECT_NE(text.find("press any key"), std::string::npos) << text;
    }
  }
}

// Splits the terminal output into its control sequences and checks each is
// one the view itself sends (cursor moves, colours, modes, the screen
// switch), never a title, a device query, a reset or a DCS; and that the text
// is valid UTF-8 without C0 or C1 controls.
void ExpectOnlyOwnSequences(const std::string& out) {
  size_t i = 0;
  while (i < out.size()) {
    const uint8_t b = static_cast<uint8_t>(out[i]);
    if (b == 0x1B) {
      ASSERT_LT(i + 1, out.size());
      const char kind = out[i + 1];
      if (kind == '[') {
        size_t j = i + 2;
        while (j < out.size() && static_cast<uint8_t>(out[j]) >= 0x20 &&
               static_cast<uint8_t>(out[j]) <= 0x3F) {
          ++j;
        }
        ASSERT_LT(j, out.size());
        const std::string seq = out.substr(i, j + 1 - i);
        EXPECT_NE(std::string("HJKmhlrABCDGdPX@Lt").find(out[j]), std::string::npos)
            << "unexpected sequence " << seq.substr(1);
        EXPECT_NE(out[j], 'n') << "a device status query";
        i = j + 1;
      } else if (kind == '(' || kind == ')') {
        i += 3;
      } else {
        EXPECT_NE(std::string("=>78M").find(kind), std::string::npos)
            << "unexpected ESC " << kind << " at " << i;
        i += 2;
      }
      continue;
    }
    if (b < 0x20) {
      EXPECT_NE(std::string("\r\n\b\t").find(static_cast<char>(b)), std::string::npos)
          << "control byte " << int(b) << " at " << i;
      ++i;
      continue;
    }
    if (b < 0x80) {
      EXPECT_NE(b, 0x7F);
      ++i;
      continue;
    }
    // UTF-8: a glyph, never a C1 control (U+0080 to U+009F).
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    ASSERT_NE(len, 0u) << "a raw byte " << int(b) << " at " << i;
    ASSERT_LE(i + len, out.size());
    for (size_t k = 1; k < len; ++k) ASSERT_EQ(static_cast<uint8_t>(out[i + k]) & 0xC0, 0x80);
    if (len == 2) {
      EXPECT_FALSE(b == 0xC2 && static_cast<uint8_t>(out[i + 1]) < 0xA0) << "a C1 control";
    }
    i += len;
  }
}

TEST(ConsolePty, HostileBytesReachTheTerminalOnlyAsGlyphs) {
  PtyProgram p({ProbePath(), "hostile"});
  ASSERT_TRUE(p.WaitFor("keys:"));
  p.Type("q");
  EXPECT_EQ(p.Wait(), 0);
  const std::string& out = p.Output();
  EXPECT_EQ(out.find("\x1b]"), std::string::npos);  // no title
  EXPECT_EQ(out.find("\x1bP"), std::string::npos);  // no DCS
  EXPECT_EQ(out.find("\x1b" "c"), std::string::npos);  // no reset
  ExpectOnlyOwnSequences(out);
  const std::string text = AfterRestore(out);
  EXPECT_NE(text.find("\u2190]0;PWNED-TITLE\u2190]2;PWNED-TITLE"), std::string::npos) << text;
  EXPECT_NE(text.find("\u2554\u2569\u2566\u2560\u2550\u256c"), std::string::npos);  // C9h-CEh
}

// --- headless: standard input and output are pipes ---

// Runs the probe with stdin_bytes on a pipe (or /dev/null) and its output on
// a pipe; ends it with SIGTERM when it is still running after wait_ms.
struct PipeRun {
  std::string out;
  int exit_code = -1;
  bool was_running = false;   // still running after wait_ms
  long cpu_ticks = -1;        // user + system ticks used by then
};

PipeRun RunOnPipes(const std::vector<std::string>& args, const std::string* stdin_bytes,
                   int wait_ms) {
  PipeRun r;
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    if (stdin_bytes != nullptr) {
      dup2(in[0], 0);
    } else {
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
    }
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (stdin_bytes != nullptr) {
    ssize_t n = write(in[1], stdin_bytes->data(), stdin_bytes->size());
    (void)n;
  }
  close(in[1]);
  const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  int status = 0;
  bool reaped = false;
  while (Clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!reaped) {
    r.was_running = true;
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f != nullptr) {
      char buf[1024] = {};
      size_t n = std::fread(buf, 1, sizeof buf - 1, f);
      std::fclose(f);
      const char* p = std::strrchr(buf, ')');
      long utime = 0, stime = 0;
      // After the name: state and fields 4 to 13, then utime and stime.
      if (n > 0 && p != nullptr &&
          std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime,
                      &stime) == 2) {
        r.cpu_ticks = utime + stime;
      }
    }
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Standard output gets whole lines only: a line still open at the end is
// finished with a line end.
TEST(ConsoleHeadless, KeysAreStandardInputsBytesAndOutputLeavesInWholeLines) {
  const std::string keys = "ab\x1b[A\r\nq";
  PipeRun r = RunOnPipes({ProbePath()}, &keys, 5000);
  EXPECT_FALSE(r.was_running);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "plain line before the screen\r\nPROBE READYkeys: 61 62 1B 5B 41 0D 0A\r\n");
}

TEST(ConsoleHeadless, WriteOutBytesReachAPipeUnchanged) {
  PipeRun r = RunOnPipes({ProbePath(), "plain"}, nullptr, 5000);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Usage: console_probe\r\n\x1b]0;PWNED\x07\x1b" "c\xcd\r\n");
}

// The echo's edits are carried out on the line before it leaves.
TEST(ConsoleHeadless, NamePromptEchoesAndEditsOnStandardOutput) {
  const std::string keys = "Sy\bXysop\r\nq";
  PipeRun r = RunOnPipes({ProbePath(), "name"}, &keys, 5000);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Name? SXysop\r\nname=[SXysop]\r\n");
}

// At the end of standard input (/dev/null, a pipe whose writer is done) there
// are simply no more keys: the program keeps waiting for its end, and the
// wait must not turn into a busy loop on the ended descriptor.
TEST(ConsoleHeadless, EndOfInputNeitherEndsTheProgramNorSpins) {
  for (bool use_pipe : {false, true}) {
    const std::string keys = "x";
    PipeRun r = RunOnPipes({ProbePath()}, use_pipe ? &keys : nullptr, 700);
    EXPECT_TRUE(r.was_running) << use_pipe;
    ASSERT_GE(r.cpu_ticks, 0);
    EXPECT_LT(r.cpu_ticks, 20) << "busy waiting at the end of input";  // a spin takes ~70
    EXPECT_EQ(r.out, use_pipe ? "plain line before the screen\r\nPROBE READYkeys: 78\r\n"
                              : "plain line before the screen\r\nPROBE READYkeys:\r\n");
  }
}

// --- under tmux: what the sysop actually sees ---

TEST(ConsoleTmux, HostileScreenShowsGlyphsTitleUnchangedAndResizeRedraws) {
  REQUIRE_PROGRAM("tmux", "tmux");
  TmuxSession t;
  t.Start("", "LANG=C.UTF-8 " + ShellQuoted(ProbePath()) + " hostile; echo PROBE-ENDED; sleep 30", 100, 30);
  ASSERT_TRUE(t.WaitForText("keys:", 5000)) << t.Capture();
  const std::string title_before = t.Display("#{pane_title}");
  EXPECT_EQ(title_before.find("PWNED"), std::string::npos);
  std::string pane = t.Capture();
  EXPECT_NE(pane.find("PROBE READY \u263a\u263b\u2665\u2666\u2663\u25cb"), std::string::npos) << pane;
  EXPECT_NE(pane.find("\u2190]0;PWNED-TITLE"), std::string::npos) << pane;
  EXPECT_EQ(t.Display("#{alternate_on}"), "1\n");
  // Colours as the sysop sees them: light yellow on blue, blinking light red
  // on red.
  const std::string styled = t.CaptureWithEscapes();
  auto style_before = [&](const std::string& text) {
    const size_t at = styled.find(text);
    if (at == std::string::npos) return std::string();
    const size_t from = styled.rfind('\n', at);
    return styled.substr(from == std::string::npos ? 0 : from, at - (from == std::string::npos ? 0 : from));
  };
  const std::string ready_style = style_before("PROBE READY");
  EXPECT_NE(ready_style.find("93"), std::string::npos) << ready_style;
  EXPECT_NE(ready_style.find("44"), std::string::npos) << ready_style;
  const std::string blink_style = style_before("BLINK");
  EXPECT_NE(blink_style.find("5"), std::string::npos) << blink_style;
  EXPECT_NE(blink_style.find("91"), std::string::npos) << blink_style;
  EXPECT_NE(blink_style.find("41"), std::string::npos) << blink_style;

  // A terminal smaller than the screen shows what fits; larger again, all.
  t.Resize(30, 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  t.Type("a");  // a key makes the door present at once
  ASSERT_TRUE(t.WaitForText("PROBE READY", 5000));
  pane = t.Capture();
  EXPECT_EQ(pane.substr(0, pane.find('\n')), "PROBE READY \u263a\u263b\u2665\u2666\u2663\u25cb");
  t.Resize(100, 30);
  t.Type("b");
  ASSERT_TRUE(t.WaitForText("keys: 61 62", 5000)) << t.Capture();

  t.Type("q");
  ASSERT_TRUE(t.WaitForText("PROBE-ENDED", 5000));
  EXPECT_EQ(t.Display("#{alternate_on}"), "0\n");
  EXPECT_EQ(t.Display("#{cursor_flag}"), "1\n");
  EXPECT_EQ(t.Display("#{pane_title}"), title_before);
  pane = t.Capture();
  EXPECT_NE(pane.find("keys: 61 62"), std::string::npos) << pane;  // the last screen, as text
}

}  // namespace

}  // namespace quenderby
