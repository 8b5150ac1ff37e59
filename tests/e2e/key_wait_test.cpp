// The key wait and the call's clocks end to end: build/quenderby (and
// time_door, a small door on the kit's public API) in a temporary folder,
// the caller on one end of a socket pair (a telnet connection), standard
// input on /dev/null unless a test says otherwise.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"

namespace quenderby {

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

const std::string kFieldDrawn = "\x1b[u ";
const std::string kIac = "\xff";

// DOOR32.SYS of a telnet call on the handle, with minutes left.
std::string Door32Minutes(int handle, int minutes) {
  return "2\r\n" + std::to_string(handle) + "\r\n38400\r\nHarrow Fen BBS\r\n57\r\nMirela Oakhurst\r\nWren\r\n110\r\n" +
         std::to_string(minutes) + "\r\n1\r\n3\r\n";
}

// One call: a door on a socket pair, the test as its caller.
class Call {
 public:
  Call() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    door_fd_ = fds[0];
    caller = fds[1];
    WriteData(dir);
  }
  ~Call() {
    if (door_fd_ >= 0) close(door_fd_);
    HangUp();
  }

  // minutes 0: /T /P<fd> (no drop file, no time limit); else a DOOR32.SYS
  // with that many minutes left.
  void Start(int minutes, std::vector<std::string> args = {}, std::vector<std::pair<std::string, std::string>> env = {},
             const std::string& binary = "") {
    DoorOptions o;
    if (minutes == 0) {
      o.args = {"/T", "/P" + std::to_string(door_fd_)};
    } else {
      dir.Write("door32.sys", Door32Minutes(door_fd_, minutes));
      o.args = {"/D" + dir.File("door32.sys")};
    }
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = std::move(env);
    o.stdin_null = true;
    o.inherit_fds = {door_fd_};
    o.timeout_ms = 400000;
    if (!binary.empty()) o.binary = binary;
    started = Clock::now();
    door.Start(dir, o);
    close(door_fd_);
    door_fd_ = -1;
  }

  bool ReadFor(const std::string& part, int timeout_ms) {
    return ReadUntil(caller, wire, [&] { return Contains(wire, part); }, timeout_ms, 5);
  }
  void HangUp() {
    if (caller >= 0) close(caller);
    caller = -1;
  }
  // Waits for the door's end; the milliseconds from its start.
  int64_t WaitForEnd(int timeout_ms) {
    WaitUntil([&] { return door.Ended(); }, timeout_ms);
    const int64_t took = MsSince(started);
    result = door.Wait(1000);
    if (caller >= 0) ReadUntil(caller, wire, {}, 200, 5);
    return took;
  }

  TempDir dir;
  DoorProcess door;
  int caller = -1;
  std::string wire;
  Clock::time_point started;
  DoorResult result;

 private:
  int door_fd_ = -1;
};

// Runs each body in a thread of its own and waits for all: calls that each
// last a minute run side by side.
void Together(const std::vector<std::function<void()>>& bodies) {
  std::vector<std::thread> threads;
  for (const auto& body : bodies) threads.emplace_back(body);
  for (auto& t : threads) t.join();
}

// ---- telnet commands alone never mute the line ----

struct TelnetCommand {
  const char* name;
  std::string bytes;
};

const std::vector<TelnetCommand>& TelnetCommands() {
  static const std::vector<TelnetCommand> commands = {
      {"IAC NOP", kIac + "\xf1"},
      {"NAWS report", kIac + "\xfa\x1f" + std::string("\x00\x84\x00\x2c", 4) + kIac + "\xf0"},
      {"terminal type subnegotiation", kIac + "\xfa\x18" + std::string("\x00", 1) + "xterm" + kIac + "\xf0"},
      {"WILL ECHO", kIac + "\xfb\x01"},
  };
  return commands;
}

TEST(TelnetCommandAlone, AKeyRightAfterItEchoesAtOnce) {
  for (const TelnetCommand& c : TelnetCommands()) {
    SCOPED_TRACE(c.name);
    Call call;
    call.Start(0);
    ASSERT_TRUE(call.ReadFor(kFieldDrawn, 5000)) << call.wire;
    SleepMs(1500);  // the door deep in its wait, nothing due for minutes
    // Twice: the second command is the one the wait used to sleep through.
    for (int round = 0; round < 2; ++round) {
      SendAll(call.caller, c.bytes);
      SleepMs(300);
      const size_t before = call.wire.size();
      const auto sent = Clock::now();
      SendAll(call.caller, round == 0 ? "k" : "j");
      ASSERT_TRUE(ReadUntil(call.caller, call.wire, [&] { return call.wire.size() > before; }, 5000, 1));
      // At once, not at the wait's end (up to a minute away): a second is
      // a margin that holds on a loaded machine.
      EXPECT_LT(MsSince(sent), 1000) << "round " << round;
    }
    SendAll(call.caller, "\r ");
    call.WaitForEnd(5000);
    EXPECT_EQ(call.result.exit_code, 0);
  }
}

TEST(TelnetCommandAlone, AHangUpRightAfterItEndsTheCallWithinASecond) {
  for (const TelnetCommand& c : TelnetCommands()) {
    SCOPED_TRACE(c.name);
    Call call;
    call.Start(0);
    ASSERT_TRUE(call.ReadFor(kFieldDrawn, 5000)) << call.wire;
    SleepMs(1500);
    SendAll(call.caller, c.bytes);
    SleepMs(300);
    SendAll(call.caller, c.bytes);
    SleepMs(300);
    call.HangUp();
    const auto hung_up = Clock::now();
    call.WaitForEnd(5000);
    EXPECT_LT(MsSince(hung_up), 1000);
    EXPECT_EQ(call.result.exit_code, 0);
    EXPECT_TRUE(Contains(call.dir.Read("quenderby.log"), "the carrier lost")) << call.dir.Read("quenderby.log");
  }
}

// ---- floods of bytes that make no key ----

struct Flood {
  const char* name;
  std::string unit;  // sent again and again
  std::vector<std::string> args;
};

const std::vector<Flood>& Floods() {
  static const std::vector<Flood> floods = {
      {"NULs", std::string(4096, '\0'), {}},
      {"one endless CSI", "\x1b[" + [] {
         std::string s;
         while (s.size() < 4096) s += "1;";
         return s;
       }(), {}},
      {"broken UTF-8", [] {
         std::string s;
         while (s.size() < 4096) s += "\xe2\x82";
         return s;
       }(), {"/UTF8"}},
  };
  return floods;
}

// Sends the unit on the caller's socket until stopped, never blocking long.
class Flooder {
 public:
  Flooder(int fd, std::string unit) : fd_(fd), unit_(std::move(unit)), thread_([this] { Run(); }) {}
  ~Flooder() {
    stop_ = true;
    thread_.join();
  }
  void Stop() { stop_ = true; }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      if ((p.revents & (POLLERR | POLLHUP)) != 0) return;
      if (send(fd_, unit_.data(), unit_.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) return;
    }
  }
  int fd_;
  std::string unit_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Flood, SigtermEndsTheDoorWithinASecond) {
  for (const Flood& f : Floods()) {
    SCOPED_TRACE(f.name);
    Call call;
    call.Start(0, f.args);
    ASSERT_TRUE(call.ReadFor(kFieldDrawn, 5000)) << call.wire;
    Flooder flooder(call.caller, f.unit);
    SleepMs(700);
    const auto signalled = Clock::now();
    call.door.Signal(SIGTERM);
    WaitUntil([&] { return call.door.Ended(); }, 5000);
    EXPECT_LT(MsSince(signalled), 1000);
    flooder.Stop();
    call.WaitForEnd(2000);
    EXPECT_EQ(call.result.exit_code, 0);
    EXPECT_TRUE(Contains(call.dir.Read("quenderby.log"), "signal SIGTERM")) << call.dir.Read("quenderby.log");
  }
}

TEST(Flood, TheTimeLimitStillEndsTheCallOnTime) {
  std::vector<std::function<void()>> bodies;
  for (const Flood& f : Floods()) {
    bodies.push_back([&f] {
      SCOPED_TRACE(f.name);
      Call call;
      call.Start(1, f.args);
      ASSERT_TRUE(call.ReadFor(kFieldDrawn, 5000)) << call.wire;
      Flooder flooder(call.caller, f.unit);
      WaitUntil([&] { return call.door.Ended(); }, 75000);
      const int64_t took = MsSince(call.started);
      flooder.Stop();
      call.WaitForEnd(2000);
      EXPECT_GE(took, 57000);
      EXPECT_LE(took, 62000);
      EXPECT_EQ(call.result.exit_code, 0);
      EXPECT_TRUE(Contains(call.dir.Read("quenderby.log"), "the time limit")) << call.dir.Read("quenderby.log");
    });
  }
  Together(bodies);
}

// ---- the wall clock changes during a call ----

// A POSIX TZ rule that puts the local clock one hour forward (or back)
// change_in seconds from now, without touching the system clock.
std::string ZoneChangingIn(int change_in, bool forward) {
  const time_t now = time(nullptr);
  tm utc{};
  gmtime_r(&now, &utc);
  const int day = utc.tm_yday;
  const int at = utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec + change_in;
  auto hms = [](int s) {
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    return std::string(text);
  };
  // Standard time is UTC, summer time one hour ahead. The day numbers count
  // from 0 with February 29; a rule's time is local time as it is then.
  if (forward) {
    return "QST0QDT-1," + std::to_string(day) + "/" + hms(at) + "," + std::to_string((day + 100) % 365) + "/0";
  }
  return "QST0QDT-1," + std::to_string((day + 265) % 365) + "/0," + std::to_string(day) + "/" + hms(at + 3600);
}

TEST(ClockChange, ACallThroughAClockChangeForwardOrBackGetsExactlyItsMinute) {
  std::vector<std::function<void()>> bodies;
  for (bool forward : {true, false}) {
    bodies.push_back([forward] {
      SCOPED_TRACE(forward ? "forward" : "back");
      Call call;
      call.Start(1, {}, {{"TZ", ZoneChangingIn(15, forward)}});
      ASSERT_TRUE(call.ReadFor(kFieldDrawn, 5000)) << call.wire;
      const int64_t took = call.WaitForEnd(80000);
      EXPECT_GE(took, 57000);
      EXPECT_LE(took, 62000);
      EXPECT_TRUE(Contains(call.wire, "Time limit exceeded")) << call.wire.substr(0, 2000);
      // The log's times show the change: the start in standard time, the
      // end an hour off.
      const std::string log = call.dir.Read("quenderby.log");
      EXPECT_TRUE(Contains(log, forward ? "+01:00" : "+00:00")) << log;
      EXPECT_TRUE(Contains(log, forward ? "+00:00" : "+01:00")) << log;
      EXPECT_TRUE(Contains(log, "the time limit")) << log;
    });
  }
  Together(bodies);
}

// ---- no bar drawn: the stops all the same ----

struct BarKind {
  const char* name;
  std::vector<std::string> args;
};

const std::vector<BarKind>& BarKinds() {
  static const std::vector<BarKind> kinds = {{"/Q", {"/Q"}}, {"/STATBAROFF", {"/STATBAROFF"}}, {"headless", {}}};
  return kinds;
}

TEST(NoBar, QuietBarOffAndHeadlessCallsEndAtTheirTimeLimit) {
  std::vector<std::function<void()>> bodies;
  for (const BarKind& k : BarKinds()) {
    bodies.push_back([&k] {
      SCOPED_TRACE(k.name);
      Call call;
      call.Start(1, k.args);
      ASSERT_TRUE(call.ReadFor(kFieldDrawn, 5000)) << call.wire;
      const int64_t took = call.WaitForEnd(80000);
      EXPECT_GE(took, 57000);
      EXPECT_LE(took, 62000);
      EXPECT_TRUE(Contains(call.wire, "Time limit exceeded")) << call.wire.substr(0, 2000);
    });
  }
  Together(bodies);
}

// The sysop's one minute without a key (/IDLE:1): the call ends a minute
// after the field was drawn, to the second, with or without a bar; a bad
// value is named in the log and leaves the default.
TEST(NoBar, QuietBarOffHeadlessAndDeadlineWaitCallsEndAtInactivity) {
  std::vector<std::function<void()>> bodies;
  for (const BarKind& k : BarKinds()) {
    bodies.push_back([&k] {
      SCOPED_TRACE(k.name);
      Call call;
      std::vector<std::string> args = k.args;
      args.push_back("/IDLE:1");
      call.Start(0, args);
      ASSERT_TRUE(call.ReadFor(kFieldDrawn, 5000)) << call.wire;
      const int64_t took = call.WaitForEnd(90000);
      EXPECT_GE(took, 59000);
      EXPECT_LE(took, 65000);
      EXPECT_TRUE(Contains(call.wire, "User Inactive.")) << call.wire.substr(0, 2000);
    });
  }
  // A door that waits only with deadlines: no key, no activity.
  bodies.push_back([] {
    Call call;
    call.Start(0, {"/idle:1"}, {{"TIME_DOOR_WAITS", "within"}}, TIME_DOOR);
    ASSERT_TRUE(call.ReadFor("ready", 5000)) << call.wire;
    const int64_t took = call.WaitForEnd(90000);
    EXPECT_GE(took, 59000);
    EXPECT_LE(took, 65000);
    EXPECT_TRUE(Contains(call.wire, "User Inactive.")) << call.wire.substr(0, 2000);
    EXPECT_EQ(call.dir.Read("ended.txt"), "end Inactivity\n");
  });
  // Off: the call outlives the minute, and ends when the caller goes.
  bodies.push_back([] {
    Call call;
    call.Start(0, {"/IDLE:OFF", "/IDLE:61"});
    ASSERT_TRUE(call.ReadFor(kFieldDrawn, 5000)) << call.wire;
    EXPECT_FALSE(call.ReadFor("User Inactive.", 70000)) << call.wire.substr(0, 2000);
    EXPECT_TRUE(Contains(call.dir.Read("quenderby.log"), "parameter /IDLE:61: the inactivity limit is 1 to 60"))
        << call.dir.Read("quenderby.log");
    call.HangUp();
    call.WaitForEnd(5000);
  });
  Together(bodies);
}

// ---- the first draw ----

TEST(FirstDraw, TheClockShowsSixtySecondsWhateverTheStartPhase) {
  REQUIRE_PROGRAM("tmux", "tmux");
  for (int phase_ms : {0, 300, 600, 950}) {
    SCOPED_TRACE(phase_ms);
    TempDir dir;
    dir.CopySample();
    dir.Write("door32.sys", "0\r\n0\r\n38400\r\nHarrow Fen BBS\r\n57\r\nMirela Oakhurst\r\nWren\r\n110\r\n10\r\n1\r\n3\r\n");
    // Start at that point of a wall-clock second.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int in_second = static_cast<int>(now.tv_nsec / 1000000);
    SleepMs((phase_ms - in_second + 1000) % 1000);
    TmuxSession door;
    door.Start(dir.path(), "exec " + ShellQuoted(DoorBinary()) + " /D" + ShellQuoted(dir.File("door32.sys")), 80, 25);
    std::string row;
    ASSERT_TRUE(WaitUntil([&] {
      row = door.Row(25);
      return Contains(row, "9:");
    }, 5000)) << door.Capture();
    EXPECT_TRUE(Contains(row, "9:60")) << row;
  }
}

// ---- the kit's deadline waits and the caller's time ----

TEST(KitWaits, KeysTypedAheadAreNeverLostAroundTheDeadlineWaits) {
  for (const char* waits : {"mixed", "within"}) {
    SCOPED_TRACE(waits);
    Call call;
    call.Start(0, {}, {{"TIME_DOOR_WAITS", waits}}, TIME_DOOR);
    ASSERT_TRUE(call.ReadFor("ready", 5000)) << call.wire;
    std::string expected;
    auto typed = [&](const std::string& keys) {
      SendAll(call.caller, keys);
      for (char k : keys) expected += std::string("[") + k + "]";
    };
    typed("abc");                 // at once
    typed("defghijklmnop");
    SleepMs(50);
    for (char k : std::string("rtuvw")) {  // one by one, across deadlines
      typed(std::string(1, k));
      SleepMs(17);
    }
    SendAll(call.caller, "\x1b[A");  // an extended key: two keys
    expected += "[00][H]";
    typed("xyz");
    ASSERT_TRUE(call.ReadFor("[z]", 5000)) << call.wire;
    const size_t at = call.wire.find("[a]");
    ASSERT_NE(at, std::string::npos) << call.wire;
    EXPECT_EQ(call.wire.substr(at), expected);
    SendAll(call.caller, "q");
    call.WaitForEnd(5000);
    EXPECT_EQ(call.result.exit_code, 0);
    EXPECT_FALSE(call.dir.Exists("ended.txt"));  // a door's own end is not called back
  }
}

TEST(KitWaits, ACallThatOnlyWaitsWithDeadlinesEndsAtItsTimeLimit) {
  Call call;
  call.Start(1, {}, {{"TIME_DOOR_WAITS", "within"}}, TIME_DOOR);
  ASSERT_TRUE(call.ReadFor("ready", 5000)) << call.wire;
  // Keys keep the call active; they do not give it time.
  std::atomic<bool> stop{false};
  std::thread typist([&] {
    while (!stop) {
      send(call.caller, "k", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      SleepMs(2000);
    }
  });
  WaitUntil([&] { return call.door.Ended(); }, 75000);
  const int64_t took = MsSince(call.started);
  stop = true;
  typist.join();
  call.WaitForEnd(2000);
  EXPECT_GE(took, 57000);
  EXPECT_LE(took, 62000);
  EXPECT_TRUE(Contains(call.wire, "Time limit exceeded")) << call.wire.substr(0, 2000);
  EXPECT_EQ(call.dir.Read("ended.txt"), "end TimeLimit\n");
}

TEST(KitTime, OnEndIsCalledOnceWithTheCause) {
  struct Case {
    const char* name;
    std::function<void(Call&)> end;
    const char* expected;
  };
  const Case cases[] = {
      {"hang-up", [](Call& c) { c.HangUp(); }, "end CarrierLost\n"},
      {"SIGTERM", [](Call& c) { c.door.Signal(SIGTERM); }, "end Signal\n"},
      {"SIGHUP", [](Call& c) { c.door.Signal(SIGHUP); }, "end Signal\n"},
      {"SIGINT", [](Call& c) { c.door.Signal(SIGINT); }, "end Signal\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call;
    call.Start(0, {}, {}, TIME_DOOR);
    ASSERT_TRUE(call.ReadFor("ready", 5000)) << call.wire;
    SendAll(call.caller, "a");
    ASSERT_TRUE(call.ReadFor("[a]", 5000)) << call.wire;
    c.end(call);
    call.WaitForEnd(5000);
    EXPECT_EQ(call.result.exit_code, 0) << call.result.err;
    EXPECT_EQ(call.dir.Read("ended.txt"), c.expected);
  }
}

TEST(KitTime, SecondsLeftIsWhatTheStatusBarShows) {
  REQUIRE_PROGRAM("tmux", "tmux");
  TempDir dir;
  dir.Write("door32.sys", "0\r\n0\r\n38400\r\nHarrow Fen BBS\r\n57\r\nMirela Oakhurst\r\nWren\r\n110\r\n10\r\n1\r\n3\r\n");
  TmuxSession door;
  door.Start(dir.path(), "exec " + ShellQuoted(TIME_DOOR) + " /D" + ShellQuoted(dir.File("door32.sys")), 80, 25);
  ASSERT_TRUE(door.WaitForText("ready", 5000)) << door.Capture();
  // The bar's clock as seconds: minutes * 60 + seconds.
  auto bar_seconds = [&] {
    const std::string row = door.Row(25);
    const size_t colon = row.rfind(':');
    if (colon == std::string::npos || colon < 1) return -1;
    size_t start = colon;
    while (start > 0 && row[start - 1] >= '0' && row[start - 1] <= '9') --start;
    return std::stoi(row.substr(start, colon - start)) * 60 + std::stoi(row.substr(colon + 1, 2));
  };
  // Each change of the time draws the clock at once; what the door is told
  // is what the bar shows (the second may turn in between).
  int expected_minutes = 10;
  for (const char* key : {"+", "+", "-"}) {
    SCOPED_TRACE(key);
    door.Type(key);
    expected_minutes += key[0] == '+' ? 1 : -1;
    int told = -1, shown = -1;
    ASSERT_TRUE(WaitUntil([&] {
      const std::string screen = door.Capture();
      const size_t at = screen.rfind("adjusted=");
      if (at == std::string::npos) return false;
      told = std::stoi(screen.substr(at + 9));
      shown = bar_seconds();
      return told > (expected_minutes - 1) * 60 && told <= expected_minutes * 60;
    }, 5000)) << door.Capture();
    // Drawn before the door was told; a redraw at the next five seconds
    // may have come since.
    EXPECT_GE(shown, told - 1);
    EXPECT_LE(shown, told + 1);
  }
  door.Type("q");
}

}  // namespace

}  // namespace quenderby
