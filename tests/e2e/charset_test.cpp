// The caller's charset, end to end: build/quenderby in a temporary folder
// with the caller on a socket pair (telnet). Under /UTF8 the caller gets the
// UTF-8 of every code page 437 glyph and types UTF-8, while the sysop's
// screen (seen through the viewer in tmux) keeps code page 437; under
// /AUTOCHARSET the door asks the terminal, which answers UTF-8, code page
// 437, or nothing at all.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"

namespace quenderby {

namespace {

using Clock = std::chrono::steady_clock;

const std::string kEsc = "\x1b";

// Box corners and line, the four blocks, an accented letter, and FFh (a
// no-break space, which telnet would double as it stands).
const std::string kSplash = "\xC9\xCD\xBB\xDB\xB2\xB1\xB0 Caf\x82 a\xFF" "b\r\n";
const std::string kSplashUtf8 = "╔═╗█▓▒░ Café a\u00A0b\r\n";
const std::string kSplashCp437OnTelnet = "\xC9\xCD\xBB\xDB\xB2\xB1\xB0 Caf\x82 a\xFF\xFF" "b\r\n";

// What the door sends to ask the terminal, and to wipe the question.
const std::string kProbe = "\r\xE2\x94\x80\x1b[6n";
const std::string kWipe = "\r\x1b[K";

// One telnet call on node 4: the door on one end of a socket pair
// (/T /P<descriptor>), the test as the caller on the other.
class Call {
 public:
  Call() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    door_fd_ = fds[0];
    caller_ = fds[1];
    dir_.Write("answers.dat", "The one answer\r\nspare\r\n");
    dir_.Write("language.dat", "Ask\r\nHear\r\nBye\r\n");
    dir_.Write("splash.ans", kSplash);
  }
  ~Call() {
    if (door_fd_ >= 0) close(door_fd_);
    if (caller_ >= 0) close(caller_);
  }

  void Start(const std::vector<std::string>& more_args) {
    DoorOptions o;
    o.args = {"/T", "/P" + std::to_string(door_fd_), "/N4"};
    o.args.insert(o.args.end(), more_args.begin(), more_args.end());
    o.stdin_null = true;
    o.inherit_fds = {door_fd_};
    door_.Start(dir_, o);
    close(door_fd_);
    door_fd_ = -1;
  }
  void Type(const std::string& bytes) { SendAll(caller_, bytes); }
  bool WaitFor(const std::string& text, int timeout_ms = 5000) {
    return ReadUntil(caller_, wire_, [&] { return Contains(wire_, text); }, timeout_ms, 5);
  }
  DoorResult Finish() {
    ReadUntil(caller_, wire_, nullptr, 10000, 5);
    return door_.Wait(5000);
  }
  DoorResult HangUpAndWait() {
    close(caller_);
    caller_ = -1;
    return door_.Wait(5000);
  }
  const std::string& wire() const { return wire_; }
  const TempDir& dir() const { return dir_; }
  DoorProcess& door() { return door_; }
  int caller() const { return caller_; }

 private:
  TempDir dir_;
  DoorProcess door_;
  int door_fd_ = -1;
  int caller_ = -1;
  std::string wire_;
};

// /UTF8: the splash's box, block and accented bytes, and FFh, arrive as their
// UTF-8 glyphs (no FFh is left for telnet to double); a typed "é" is one
// character, echoed as "é" and held as 82h (the sysop's screen shows it as
// code page 437 draws it); a character without a code page 437 form ("€",
// "中") is refused, neither echoed nor held. The sysop's viewer shows the
// same glyphs as the caller.
TEST(Utf8Caller, GlyphsGoOutAsUtf8TypedUtf8ArrivesAsCp437AndTheSysopSeesTheSame) {
  if (!ProgramInstalled("tmux")) FAIL() << "tmux is not installed";
  Call call;
  call.Start({"/UTF8"});
  ASSERT_TRUE(call.WaitFor("\x1b[u ")) << call.wire();

  TmuxSession viewer;
  ASSERT_TRUE(viewer.Start(call.dir().path(),
                           ShellQuoted(DoorBinary()) + " /WATCH4; echo VIEWER-EXIT=$?; sleep 60", 80,
                           25));
  ASSERT_TRUE(viewer.WaitForText("Café", 5000)) << viewer.Capture();
  EXPECT_EQ(viewer.Row(1).rfind("╔═╗█▓▒░ Café a\u00A0b", 0), 0u) << viewer.Capture();

  call.Type("\xC3\xA9t\xE2\x82\xAC\xE4\xB8\xAD!");
  ASSERT_TRUE(call.WaitFor("!")) << call.wire();
  EXPECT_TRUE(WaitUntil([&] { return Contains(viewer.Row(3), " ét!"); }, 3000)) << viewer.Capture();
  call.Type("\r ");
  DoorResult r = call.Finish();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(call.wire(), SessionBytes(kSplashUtf8, "ét!"));
  EXPECT_TRUE(Contains(call.dir().Read("quenderby.log"), "caller's charset: UTF-8 (/UTF8)"));
}

// Without a switch (or with /CP437) the same splash goes out as it stands,
// FFh doubled by telnet, and the door asks the terminal nothing.
TEST(Utf8Caller, Cp437IsTheDefault) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"/cp437"}}) {
    Call call;
    call.Start(args);
    call.Type("hi\r ");
    DoorResult r = call.Finish();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(call.wire(), SessionBytes(kSplashCp437OnTelnet, "hi"));
  }
}

// A code page 437 caller behind a BBS that converts the door's output for
// UTF-8 terminals but passes their keys on unchanged: valid UTF-8 is read as
// its character ("é" as 82h, "€" as nothing), while every byte of no valid
// sequence (box lines, a lone lead byte, a stray continuation byte) is the
// code page 437 character it is, also when it ends a read.
TEST(Utf8Caller, Cp437CallerTypingUtf8GetsItsCharacters) {
  Call call;
  call.Start({});
  call.Type("Caf\xC3\xA9 \xC9\xCD \x82 \xE2\x82\xAC\xF0\x9F\x98\x80" "x\xC3");
  ASSERT_TRUE(call.WaitFor("x\xC3")) << call.wire();  // the lone lead byte, after its wait
  call.Type("\r ");
  DoorResult r = call.Finish();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(call.wire(), SessionBytes(kSplashCp437OnTelnet, "Caf\x82 \xC9\xCD \x82 x\xC3"));
}

struct ProbeCase {
  const char* name;
  std::string answer;  // what the terminal sends once asked; empty: nothing
  bool utf8;
  const char* logged;
};

class AutoCharset : public ::testing::TestWithParam<ProbeCase> {};

// The door asks before anything else is shown, and wipes the question. The
// keys typed before the report, and those after it, are the caller's; the
// call goes on within a second when the terminal never answers.
TEST_P(AutoCharset, TheTerminalsAnswerChoosesTheCharset) {
  const ProbeCase& c = GetParam();
  Call call;
  call.Start({"/AUTOCHARSET"});
  ASSERT_TRUE(call.WaitFor(kProbe)) << call.wire();
  const auto asked = Clock::now();
  if (c.answer.empty()) {
    call.Type("h");
    ASSERT_TRUE(call.WaitFor(kProbe + kWipe, 2000)) << call.wire();
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
    call.Type("i");
  } else {
    call.Type("h" + c.answer + "i");
  }
  call.Type("\r ");
  DoorResult r = call.Finish();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(call.wire(), kProbe + kWipe + SessionBytes(c.utf8 ? kSplashUtf8 : kSplashCp437OnTelnet, "hi"));
  EXPECT_TRUE(Contains(call.dir().Read("quenderby.log"), c.logged)) << call.dir().Read("quenderby.log");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AutoCharset,
    ::testing::Values(
        ProbeCase{"Column2", "\x1b[7;2R", true,
                  "caller's charset: UTF-8 (/AUTOCHARSET: the terminal reported column 2)"},
        ProbeCase{"Column4", "\x1b[7;4R", false,
                  "caller's charset: code page 437 (/AUTOCHARSET: the terminal reported column 4)"},
        ProbeCase{"NoAnswer", "", false,
                  "caller's charset: code page 437 (/AUTOCHARSET: no cursor position report "
                  "within 500 ms)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A caller who hangs up while the terminal is asked ends the call at once,
// and the log says why nothing was chosen.
TEST(AutoCharsetHangUp, HangingUpDuringTheProbeEndsTheCall) {
  Call call;
  call.Start({"/AUTOCHARSET"});
  ASSERT_TRUE(call.WaitFor(kProbe)) << call.wire();
  const auto hung_up = Clock::now();
  DoorResult r = call.HangUpAndWait();
  EXPECT_LT(Clock::now() - hung_up, std::chrono::seconds(1));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(call.dir().Read("quenderby.log"),
                       "caller's charset: code page 437 (/AUTOCHARSET: the line dropped before the "
                       "terminal answered)"))
      << call.dir().Read("quenderby.log");
}

// The peak memory of a process in KiB (VmHWM), 0 when unknown.
long PeakMemoryKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// A caller who answers the probe with an endless flood of what looks like
// cursor reports but is none (five-digit rows): sent from a thread until
// stopped or the door goes.
class Flood {
 public:
  explicit Flood(int fd) : thread_([this, fd] {
    std::string burst;
    for (int i = 0; i < 4096; ++i) burst += "\x1b[12345;1R";
    while (!stop_) {
      if (send(fd, burst.data(), burst.size(), MSG_NOSIGNAL) < 0) break;
    }
  }) {}
  ~Flood() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The probe ends at its deadline however much arrives, keeps a bounded
// part of it, and a SIGTERM during the flood ends the door within a second.
TEST(AutoCharsetFlood, AFloodOfFalseReportsEndsOnTimeInBoundedMemory) {
  {
    Call call;
    call.Start({"/AUTOCHARSET"});
    ASSERT_TRUE(call.WaitFor(kProbe)) << call.wire();
    const auto asked = Clock::now();
    const long before = PeakMemoryKiB(call.door().pid());
    Flood flood(call.caller());
    ASSERT_TRUE(call.WaitFor(kProbe + kWipe, 3000)) << call.wire().size();
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(1200));
    const long peak = PeakMemoryKiB(call.door().pid());
    EXPECT_GT(before, 0);
    // Growth, not the figure itself, so a sanitizer's shadow memory does not
    // count; an unbounded probe grows by tens of MB in half a second.
    EXPECT_LT(peak - before, 4 * 1024) << "VmHWM " << before << " kB, then " << peak << " kB";
    flood.Stop();
    call.Type("\r ");
    DoorResult r = call.Finish();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(Contains(call.dir().Read("quenderby.log"),
                         "caller's charset: code page 437 (/AUTOCHARSET: no cursor position report "
                         "within 500 ms)"))
        << call.dir().Read("quenderby.log");
  }
  {
    Call call;
    call.Start({"/AUTOCHARSET"});
    ASSERT_TRUE(call.WaitFor(kProbe)) << call.wire();
    Flood flood(call.caller());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto signalled = Clock::now();
    call.door().Signal(SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return call.door().Ended(); }, 3000));
    EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(1));
    flood.Stop();
    DoorResult r = call.Finish();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Ended inside the probe: the wipe at its end never went out.
    EXPECT_FALSE(Contains(call.wire(), kWipe)) << call.wire();
  }
}

// A local call has no terminal to ask: nothing of the probe is shown, and the
// call runs as ever.
TEST(AutoCharsetLocal, ALocalCallAsksNothing) {
  TempDir dir;
  dir.Write("answers.dat", "The one answer\r\nspare\r\n");
  dir.Write("language.dat", "Ask\r\nHear\r\nBye\r\n");
  dir.Write("splash.ans", kSplash);
  DoorOptions o;
  o.args = {"/L", "/AUTOCHARSET"};
  o.stdin_bytes = "Sysop\rhi\r ";
  DoorResult r = RunDoor(dir, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(Contains(r.out, "[6n")) << r.out;
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(dir.Exists("index.dat"));
  EXPECT_FALSE(Contains(dir.Read("quenderby.log"), "charset"));
}

}  // namespace

}  // namespace quenderby
