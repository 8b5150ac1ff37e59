#include "door/idle_duties.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "comm/comm_front.h"
#include "console/console.h"
#include "door/call_time.h"
#include "door/door_start.h"
#include "door/local_ansi.h"
#include "platform/clock.h"
#include "platform/exit_chain.h"
#include "platform/kit_guard.h"
#include "platform/time_slice.h"
#include "quenderby/door_console.h"
#include "quenderby/door_info.h"
#include "quenderby/door_time.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_console.h"
#include "tests/fakes/fake_program_end.h"
#include "tests/fakes/recording_port.h"

namespace quenderby {

using detail::ResetDoorTimeForTesting;
using detail::ResetProgramEndForTesting;

namespace {

constexpr int32_t kMsPerSecond = 1000;
const std::string kCrLf = "\r\n";

int32_t SecondsOfDay(int h, int m, int s) { return h * 3600 + m * 60 + s; }

// What the status bar's clock shows: columns 72 to 80 of row 25.
std::string Clock() {
  std::string row = FakeConsole::Row(25);
  return row.size() > 71 ? row.substr(71) : "";
}

// The text of a screen row from a column on, trailing blanks removed.
std::string RowFrom(int row, int col) {
  std::string text = FakeConsole::Row(row);
  return text.size() >= static_cast<size_t>(col) ? text.substr(col - 1) : "";
}

uint8_t AttrAt(int col, int row) { return console::TheScreen().At(col, row).attr; }

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class IdleDutiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramEndForTesting();
    InstallThrowingProcessExit();
    ResetKitGuardForTesting();
    SetCallPhase(CallPhase::kRunning);  // the call DoorMain would start
    FakeConsole::Install();
    FakeClock::Install(10, 0, 0);
    CommClose();
    AnsiReset();
    DoorInfo = DoorInfoRecord{};
    DoorInfo.LocalMode = true;
    DoorInfo.StatusBarOn = true;
    DoorInfo.RealName = "Sysop";
    DoorInfo.ProgramTitle = "Quenderby v6.2";
    DoorInfo.MinutesLeft = 10;
    DoorInfo.NodeNumber = Str255("0");
    StatusBarRedraw = true;
    LastShownSeconds = 0;
    StopWatchingNodeMessages();
    StartCall();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }

  void TearDown() override {
    ResetDoorTimeForTesting();
    StopWatchingNodeMessages();
    SetTimeSliceHook(nullptr);
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    CommClose();
    FakeClock::Uninstall();
    FakeConsole::Uninstall();
  }

  // As start-up does: both clocks from now.
  static void StartCall() {
    LastKeyTime = MsOfDay();
    StartSeconds = MsOfDay() / kMsPerSecond;
  }

  // A remote call on a port that records what the caller is sent.
  static RecordingPort* GoRemote() {
    DoorInfo.LocalMode = false;
    return RecordingPort::Install();
  }

  // Puts the clock at the start of the second that lies elapsed seconds
  // after the call's start. (Each pass's time-slice wait moves the fake
  // clock on by a quarter of a second, which stays within that second.)
  static void AtElapsed(int32_t elapsed) {
    FakeClock::SetMs((StartSeconds + elapsed) * kMsPerSecond);
  }

  // Runs the bar once; true when it ended the program (exit code 0).
  static bool BarStops() {
    int code = RunToEnd([] { UpdateStatusBar(); });
    EXPECT_TRUE(code == -1 || code == 0) << code;
    return code == 0;
  }

  TempDir dir_;
  std::string old_cwd_;
};

// ---- the clock and the time limit ----

TEST_F(IdleDutiesTest, TenMinutesCountDownInFivesAndStopAtTheLastSecond) {
  std::vector<std::string> expected = {"9:60"};
  for (int m = 9; m >= 0; --m) {
    for (int s = 55; s >= 5; s -= 5) expected.push_back(std::to_string(m) + (s < 10 ? ":0" : ":") + std::to_string(s));
  }

  // A key loop whose every pass takes a key: four passes a second.
  std::vector<std::string> shown;
  int code = RunToEnd([&] {
    for (;;) {
      UpdateStatusBar();
      FakeClock::Advance(250);
      LastKeyTime = MsOfDay();
      if (shown.empty() || shown.back() != Clock()) shown.push_back(Clock());
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ElapsedSeconds(), 599);
  EXPECT_EQ(shown, expected);
  // The stop leaves the bar as it was and writes the notice in the main
  // window, light red on black, after a 1 ms delay has been asked for.
  EXPECT_EQ(Clock(), "0:05");
  EXPECT_EQ(FakeConsole::Stdout().substr(FakeConsole::Stdout().size() - 21), "Time limit exceeded" + kCrLf);
  EXPECT_EQ(AttrAt(1, 1), 0x0C);
  EXPECT_EQ(console::TheScreen().WindowBottom(), 24);
}

TEST_F(IdleDutiesTest, TimeLimitOnlyWhereElapsedSecondsCanReachIt) {
  struct Case {
    int32_t minutes_left;
    const char* first_clock;
    int32_t stop_at;  // elapsed second of the stop, -1 for none
  };
  const Case cases[] = {
      {0, "65535:60", -1}, {-5, "65530:60", -1}, {1, "0:60", 59}, {10, "9:60", 599},
      {1092, "1091:60", 65519}, {1093, "1092:60", -1}, {3000, "2999:60", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes_left);
    FakeConsole::Install();
    FakeClock::Set(6, 0, 0);
    StartCall();
    StatusBarRedraw = true;
    DoorInfo.MinutesLeft = c.minutes_left;
    int32_t stopped_at = -1;
    // Every 7th second, over the whole range of ElapsedSeconds.
    int code = RunToEnd([&] {
      for (int32_t e = 0; e <= 65535; e += 7) {
        AtElapsed(e);
        LastKeyTime = MsOfDay();
        stopped_at = e;
        UpdateStatusBar();
        if (e == 0) { EXPECT_EQ(Clock(), c.first_clock); }
      }
      stopped_at = -1;
    });
    EXPECT_EQ(code, c.stop_at < 0 ? -1 : 0);
    // The stop comes in the first pass at or after its second.
    if (c.stop_at >= 0) {
      EXPECT_GE(stopped_at, c.stop_at);
      EXPECT_LT(stopped_at, c.stop_at + 7);
    } else {
      EXPECT_EQ(stopped_at, -1);
    }
  }
}

TEST_F(IdleDutiesTest, TimeLimitStopsAfterItsSecondWasSkipped) {
  // A long file display: the last pass before it was at 500 s, the next one
  // comes long after the limit, when the minutes would read 65535.
  for (int32_t after : {600, 601, 659, 660, 3000}) {
    SCOPED_TRACE(after);
    StatusBarRedraw = true;
    AtElapsed(500);
    LastKeyTime = MsOfDay();
    ASSERT_FALSE(BarStops());
    AtElapsed(after);
    LastKeyTime = MsOfDay();
    EXPECT_TRUE(BarStops());
  }
}

TEST_F(IdleDutiesTest, TimeLimitNoticeReachesTheCallerTranslated) {
  RecordingPort* port = GoRemote();
  console::GotoXY(5, 3);
  AtElapsed(599);
  LastKeyTime = MsOfDay();
  EXPECT_TRUE(BarStops());
  EXPECT_EQ(port->sent, "\n\r\x1b[1;31;40mTime limit exceeded\n\r");
  // Locally: where the cursor was, light red on black, no ESC glyph or
  // backtick, then the line end.
  EXPECT_EQ(RowFrom(3, 5), "Time limit exceeded");
  EXPECT_EQ(AttrAt(5, 3), 0x0C);
  EXPECT_EQ(AttrAt(23, 3), 0x0C);
  EXPECT_EQ(console::WhereY(), 4);
  EXPECT_EQ(FakeConsole::Stdout().find('`'), std::string::npos);
  EXPECT_GE(FakeClock::SleptMs(), 1);
}

TEST_F(IdleDutiesTest, CallClockCarriesAcrossMidnight) {
  FakeClock::Set(23, 55, 0);
  StartCall();
  FakeClock::Set(0, 1, 0);
  LastKeyTime = MsOfDay();
  EXPECT_EQ(ElapsedSeconds(), 360);
  EXPECT_FALSE(BarStops());
  EXPECT_EQ(Clock(), "3:60");
  FakeClock::Set(0, 4, 59);
  LastKeyTime = MsOfDay();
  EXPECT_TRUE(BarStops());
}

TEST_F(IdleDutiesTest, ClockSetBackALittleCountsAsNoTimePassed) {
  // Daylight saving time ends, or a time sync steps the clock back: neither
  // a stop nor a clock of nearly a day gone by.
  FakeClock::Set(2, 30, 0);
  StartCall();
  FakeClock::Set(1, 45, 0);
  EXPECT_EQ(ElapsedSeconds(), 0);
  EXPECT_FALSE(BarStops());
  EXPECT_EQ(Clock(), "9:60");
}

// ---- inactivity ----

TEST_F(IdleDutiesTest, InactivityCountsWholeMinutesOfTheDay) {
  struct Case {
    int32_t last_key;
    int32_t now;
    bool stops;
  };
  const Case cases[] = {
      {SecondsOfDay(10, 0, 59), SecondsOfDay(10, 5, 0), true},
      {SecondsOfDay(10, 0, 0), SecondsOfDay(10, 4, 59), false},
      {SecondsOfDay(23, 58, 30), SecondsOfDay(0, 3, 0), true},
      {SecondsOfDay(23, 59, 0), SecondsOfDay(0, 3, 59), false},
      {SecondsOfDay(10, 0, 30), SecondsOfDay(9, 59, 50), false},  // clock set back
  };
  DoorInfo.MinutesLeft = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.last_key << " -> " << c.now);
    FakeClock::SetMs(c.now * kMsPerSecond);
    StartSeconds = c.now;
    LastKeyTime = c.last_key * kMsPerSecond;
    StatusBarRedraw = true;
    EXPECT_EQ(BarStops(), c.stops);
  }
}

TEST_F(IdleDutiesTest, InactivityLimitOfTheDoorOrTheSysopCountsToTheSecond) {
  struct Case {
    int32_t door_minutes;   // DoorSetInactivity, -1 for no call
    int32_t sysop_minutes;  // /IDLE, -1 for none (0 off)
    int32_t idle_seconds;
    bool stops;
  };
  const Case cases[] = {
      {1, -1, 59, false}, {1, -1, 60, true},   {60, -1, 3599, false}, {60, -1, 3600, true},
      {0, -1, 86000, false},                     // off
      {10, 1, 60, true},  {10, 0, 7000, false},  // the sysop's setting wins
      {-1, 2, 119, false}, {-1, 2, 120, true},
  };
  DoorInfo.MinutesLeft = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.door_minutes << " " << c.sysop_minutes << " " << c.idle_seconds);
    ResetInactivityLimit();
    if (c.sysop_minutes >= 0) SetInactivityLimit(c.sysop_minutes == 0 ? kInactivityOff : c.sysop_minutes, true);
    if (c.door_minutes >= 0) DoorSetInactivity(c.door_minutes);
    // The key at 10:00:30, so whole minutes of the day would stop early.
    LastKeyTime = SecondsOfDay(10, 0, 30) * kMsPerSecond;
    FakeClock::SetMs(LastKeyTime + c.idle_seconds * kMsPerSecond);
    StartSeconds = FakeClock::NowMs() / kMsPerSecond;
    StatusBarRedraw = true;
    EXPECT_EQ(BarStops(), c.stops);
  }
  ResetInactivityLimit();
}

TEST_F(IdleDutiesTest, InactivityNoticeOnBothSides) {
  RecordingPort* port = GoRemote();
  console::GotoXY(7, 2);
  FakeClock::Set(10, 5, 0);
  EXPECT_TRUE(BarStops());
  EXPECT_EQ(port->sent, "\n\r\nUser Inactive.\n\r");
  // The LF moves down a row without going back to the left.
  EXPECT_EQ(RowFrom(3, 7), "User Inactive.");
  EXPECT_EQ(AttrAt(7, 3), 0x07);
  EXPECT_GE(FakeClock::SleptMs(), 10);
}

TEST_F(IdleDutiesTest, TimeLimitComesBeforeInactivity) {
  RecordingPort* port = GoRemote();
  AtElapsed(599);  // and no key for ten minutes
  EXPECT_TRUE(BarStops());
  EXPECT_NE(port->sent.find("Time limit exceeded"), std::string::npos);
}

// ---- the bar ----

TEST_F(IdleDutiesTest, BarShowsNameTitleAndClockInStatusColours) {
  console::SetTextAttr(0x9E);  // blink, yellow on blue
  console::GotoXY(10, 5);
  ASSERT_FALSE(BarStops());
  EXPECT_EQ(FakeConsole::Row(25), "Sysop" + std::string(27, ' ') + "Quenderby v6.2" + std::string(25, ' ') + "9:60");
  for (int col : {1, 33, 50, 72, 80}) EXPECT_EQ(AttrAt(col, 25), 0x4F) << col;
  // Attribute, cursor and the main window of 24 rows afterwards.
  EXPECT_EQ(console::TextAttr(), 0x9E);
  EXPECT_EQ(console::WhereX(), 10);
  EXPECT_EQ(console::WhereY(), 5);
  EXPECT_EQ(console::TheScreen().WindowTop(), 1);
  EXPECT_EQ(console::TheScreen().WindowBottom(), 24);
  EXPECT_EQ(LastShownSeconds, 60);
  EXPECT_FALSE(StatusBarRedraw);
}

TEST_F(IdleDutiesTest, PassesWithNothingDueLeaveTheScreenAlone) {
  ASSERT_FALSE(BarStops());
  const uint64_t version = console::TheScreen().Version();
  for (int e = 1; e <= 4; ++e) {
    AtElapsed(e);
    ASSERT_FALSE(BarStops());
  }
  EXPECT_EQ(console::TheScreen().Version(), version);
  AtElapsed(5);
  ASSERT_FALSE(BarStops());
  EXPECT_EQ(Clock(), "9:55");
}

TEST_F(IdleDutiesTest, TitleColumnIsComputedInEightBits) {
  struct Case {
    size_t length;
    int column;  // where the title starts; 0: right after the name
  };
  for (const Case& c : {Case{20, 30}, Case{21, 30}, Case{79, 1}, Case{80, 0}}) {
    SCOPED_TRACE(c.length);
    FakeConsole::Install();
    StatusBarRedraw = true;
    std::string title;
    for (size_t i = 0; i < c.length; ++i) title += static_cast<char>('A' + i % 26);
    DoorInfo.ProgramTitle = title;
    ASSERT_FALSE(BarStops());
    if (c.column > 0) {
      EXPECT_EQ(RowFrom(25, c.column).substr(0, 5), title.substr(0, 5));
      if (c.column > 1) { EXPECT_EQ(RowFrom(25, c.column - 1)[0], ' '); }
    } else {
      // From column 6 the title runs past the end of the one-row window,
      // which scrolls: its last five characters end up at the left.
      EXPECT_EQ(FakeConsole::Row(25).substr(0, 5), title.substr(75, 5));
    }
  }
}

TEST_F(IdleDutiesTest, BarOffOrQuietDrawsNoBarButStillStops) {
  struct Case {
    bool bar_on, quiet;
    int32_t elapsed;        // the clock at this second of the call
    int32_t last_key_ago;   // seconds since the last key
    const char* notice;     // nullptr: the call goes on
  };
  const Case cases[] = {
      {false, false, 599, 0, "Time limit exceeded"},
      {true, true, 599, 0, "Time limit exceeded"},
      {false, false, 400, 300, "User Inactive."},
      {true, true, 400, 300, "User Inactive."},
      {false, false, 598, 239, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bar_on << c.quiet << " " << c.elapsed << " " << c.last_key_ago);
    FakeConsole::Install();
    RecordingPort* port = GoRemote();
    StatusBarRedraw = true;
    DoorInfo.StatusBarOn = c.bar_on;
    DoorInfo.Quiet = c.quiet;
    AtElapsed(c.elapsed);
    LastKeyTime = MsOfDay() - c.last_key_ago * kMsPerSecond;
    EXPECT_EQ(BarStops(), c.notice != nullptr);
    if (c.notice != nullptr) {
      EXPECT_NE(port->sent.find(c.notice), std::string::npos) << port->sent;
    }
    EXPECT_EQ(FakeConsole::Row(25), "");
    EXPECT_EQ(console::TheScreen().WindowBottom(), 25);
    EXPECT_TRUE(StatusBarRedraw);
  }
}

// ---- the key wait: asleep until a duty is due ----

// What the clock showed, and at which elapsed second, recorded at the start
// of every wait of the key loop.
std::vector<std::pair<int, std::string>> clock_moments;
void RecordClock() {
  if (clock_moments.empty() || clock_moments.back().second != Clock())
    clock_moments.emplace_back(ElapsedSeconds(), Clock());
}

TEST_F(IdleDutiesTest, KeyWaitSleepsToEachRedrawAndStopsAtTheSameSecond) {
  DoorInfo.MinutesLeft = 4;  // the limit at 239 s, before inactivity at 300 s
  UpdateStatusBar();         // as start-up draws it
  clock_moments.clear();
  std::vector<std::pair<int, std::string>> expected;
  for (int e = 0; e < 240; e += 5) {
    const int m = 3 - e / 60, sec = 60 - e % 60;
    if (sec == 60 && e > 0) continue;  // 55 follows 05: the clock shows 60 only at the start
    expected.emplace_back(e, std::to_string(m) + (sec < 10 ? ":0" : ":") + std::to_string(sec));
  }
  SetTimeSliceHook(&RecordClock);
  const int sleeps = FakeClock::SleepCalls();
  EXPECT_EQ(RunToEnd([] { DoorGetKey(); }), 0);
  EXPECT_EQ(ElapsedSeconds(), 239);
  EXPECT_EQ(clock_moments, expected);
  EXPECT_NE(FakeConsole::Stdout().find("Time limit exceeded"), std::string::npos);
  // One sleep for each redraw and the stop (a quarter-second loop took 956).
  EXPECT_LE(FakeClock::SleepCalls() - sleeps, static_cast<int>(expected.size()) + 1);
}

TEST_F(IdleDutiesTest, KeyWaitEndsForInactivityAtTheMinuteItIsDue) {
  DoorInfo.MinutesLeft = 3000;
  for (int start_second : {0, 30, 59}) {
    SCOPED_TRACE(start_second);
    FakeConsole::Install();
    FakeClock::Set(10, 0, start_second);
    StartCall();
    StatusBarRedraw = true;
    UpdateStatusBar();
    EXPECT_EQ(RunToEnd([] { DoorGetKey(); }), 0);
    EXPECT_EQ(MsOfDay(), SecondsOfDay(10, 5, 0) * kMsPerSecond);
    EXPECT_NE(FakeConsole::Stdout().find("User Inactive." + kCrLf), std::string::npos);
  }
}

TEST_F(IdleDutiesTest, QuietKeyWaitDoesNotWakeForAClockNobodySees) {
  // No bar: only the stops are due, so the wait sleeps its longest until
  // the key comes three to four minutes later.
  DoorInfo.Quiet = true;
  DoorInfo.MinutesLeft = 3000;
  SetTimeSliceHook([] {
    if (MsOfDay() >= SecondsOfDay(10, 3, 0) * kMsPerSecond && FakeConsole::PendingKeys().empty())
      FakeConsole::TypeKeys("k");
  });
  const int sleeps = FakeClock::SleepCalls();
  EXPECT_EQ(DoorGetKey(), 'k');
  EXPECT_LE(FakeClock::SleepCalls() - sleeps, 4 * 60000 / kLongestWaitMs + 1);
  EXPECT_LT(MsOfDay(), SecondsOfDay(10, 5, 0) * kMsPerSecond);
  EXPECT_EQ(FakeConsole::Row(25), "");
}


// ---- the caller's time for doors ----

std::vector<DoorEndCause> end_causes;
void NoteEnd(DoorEndCause cause) { end_causes.push_back(cause); }

TEST_F(IdleDutiesTest, SecondsLeftIsTheBarsClockAndAnAdjustmentRedrawsItAtOnce) {
  ASSERT_FALSE(BarStops());
  AtElapsed(7);
  ASSERT_FALSE(BarStops());
  EXPECT_EQ(Clock(), "9:53");
  EXPECT_EQ(DoorSecondsLeft(), 593);
  // The bar follows at once, and the end moves with the time.
  EXPECT_EQ(DoorAdjustTime(5), 893);
  EXPECT_EQ(Clock(), "14:53");
  EXPECT_EQ(DoorInfo.MinutesLeft, 15);
  EXPECT_EQ(DoorAdjustTime(-20), 53);  // kept at one minute from the start
  EXPECT_EQ(DoorInfo.MinutesLeft, 1);
  EXPECT_EQ(Clock(), "0:53");
  EXPECT_EQ(DoorAdjustTime(5000), 65513);  // at most 1092 minutes
  DoorInfo.MinutesLeft = 3000;
  EXPECT_EQ(DoorSecondsLeft(), kNoTimeLimit);
  EXPECT_EQ(DoorAdjustTime(5), kNoTimeLimit);
  EXPECT_EQ(DoorInfo.MinutesLeft, 3000);
}

TEST_F(IdleDutiesTest, TimeTakenAwayEndsTheCallAtTheNextPass) {
  AtElapsed(90);
  LastKeyTime = MsOfDay();
  DoorOnEnd(&NoteEnd);
  end_causes.clear();
  EXPECT_EQ(DoorAdjustTime(-9), 0);
  EXPECT_TRUE(BarStops());
  EXPECT_EQ(end_causes, std::vector<DoorEndCause>{DoorEndCause::TimeLimit});
}

TEST_F(IdleDutiesTest, TheTimeWarningComesOnceAtItsMarkAndAgainAfterTimeGivenBack) {
  RecordingPort* port = GoRemote();
  DoorInfo.StatusBarOn = false;  // shown with or without the bar
  auto at = [](int32_t elapsed) {
    AtElapsed(elapsed);
    LastKeyTime = MsOfDay();
  };
  DoorSetTimeWarning(2);
  const std::string warning = "You have 2 minutes left.\n\r";
  at(479);
  ASSERT_FALSE(BarStops());
  EXPECT_FALSE(Contains(port->sent, "left."));
  // The key wait wakes for it.
  EXPECT_EQ(DoorGetKeyWithin(2500), kNoKey);
  EXPECT_TRUE(Contains(port->sent, warning)) << port->sent;
  port->sent.clear();
  at(500);
  ASSERT_FALSE(BarStops());
  EXPECT_EQ(port->sent, "");
  DoorAdjustTime(1);  // 160 s left: past the mark, armed again
  at(541);
  ASSERT_FALSE(BarStops());
  EXPECT_TRUE(Contains(port->sent, warning)) << port->sent;
  port->sent.clear();
  DoorSetTimeWarning(0);
  DoorAdjustTime(3);
  at(700);
  ASSERT_FALSE(BarStops());
  EXPECT_EQ(port->sent, "");
}

TEST_F(IdleDutiesTest, OnEndRunsOnceWithTheCauseBeforeTheNotice) {
  struct Case {
    int32_t elapsed, idle;
    DoorEndCause cause;
  };
  for (const Case& c : {Case{599, 0, DoorEndCause::TimeLimit}, Case{301, 300, DoorEndCause::Inactivity}}) {
    ResetDoorTimeForTesting();
    FakeConsole::Install();
    end_causes.clear();
    DoorOnEnd([](DoorEndCause cause) {
      NoteEnd(cause);
      // The notice comes after the door's last word.
      EXPECT_FALSE(Contains(FakeConsole::Stdout(), "exceeded"));
      EXPECT_FALSE(Contains(FakeConsole::Stdout(), "Inactive"));
    });
    AtElapsed(c.elapsed);
    LastKeyTime = MsOfDay() - c.idle * kMsPerSecond;
    EXPECT_TRUE(BarStops());
    EXPECT_EQ(end_causes, std::vector<DoorEndCause>{c.cause});
  }
}

TEST_F(IdleDutiesTest, AKeyWaitWithADeadlineKeepsTypedAheadKeysAndIsNotActivity) {
  FakeConsole::TypeKeys("ab");
  EXPECT_TRUE(DoorKeyPending());
  EXPECT_EQ(DoorGetKeyWithin(0), 'a');
  EXPECT_EQ(DoorGetKeyWithin(50), 'b');
  EXPECT_FALSE(DoorKeyPending());
  const int32_t last_key = LastKeyTime;
  const int32_t before = MsOfDay();
  EXPECT_EQ(DoorGetKeyWithin(3000), kNoKey);
  EXPECT_GE(MsOfDay() - before, 3000);
  EXPECT_LE(MsOfDay() - before, 4000);
  EXPECT_EQ(LastKeyTime, last_key);
  // Waits that only time out still end the call at inactivity.
  DoorInfo.MinutesLeft = 3000;
  EXPECT_EQ(RunToEnd([] {
    for (;;) DoorGetKeyWithin(1000);
  }), 0);
  EXPECT_TRUE(Contains(FakeConsole::Stdout(), "User Inactive.")) << FakeConsole::Stdout();
}

// ---- node messages ----

class NodeMessageTest : public IdleDutiesTest {
 protected:
  void SetUp() override {
    IdleDutiesTest::SetUp();
    port_ = GoRemote();
  }
  RecordingPort* port_ = nullptr;
};

TEST_F(NodeMessageTest, OneOrTwoLinesShownInGreensThenDeleted) {
  struct Case {
    const char* file;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"Hello from node 2\r\n", "Hello from node 2", ""},
      {"Hello\r\nCome to chat\r\nnot shown\r\n", "Hello", "Come to chat"},
      {"no line end", "no line end", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    FakeConsole::Install();
    port_->sent.clear();
    dir_.Write("MSG0.TMP", c.file);
    CheckNodeMessages();
    EXPECT_EQ(port_->sent, std::string("\x1b[0m\x1b[1;32;40m") + c.first + "\n\r" + "\x1b[0;32;40m" + c.second + "\n\r\n\r\x1b[0;37;40m");
    EXPECT_EQ(FakeConsole::Row(1), c.first);
    EXPECT_EQ(FakeConsole::Row(2), c.second);
    EXPECT_EQ(AttrAt(1, 1), 0x0A);
    if (*c.second) { EXPECT_EQ(AttrAt(1, 2), 0x02); }
    EXPECT_EQ(console::WhereY(), 4);
    EXPECT_FALSE(dir_.Exists("MSG0.TMP"));
  }
}

// The folder of the message test running now, for the send-wait hook.
const TempDir* renaming_dir = nullptr;

// Another node renames a newer message in while the first is still going
// out to a caller who reads slowly: the newer one is not deleted unseen
// but shown at the next check, then deleted.
TEST_F(NodeMessageTest, ANewerMessageRenamedInDuringASlowSendIsShownNext) {
  dir_.Write("MSG0.TMP", "first message\r\n");
  dir_.Write("next.tmp", "second message\r\n");
  port_->accept_limit = 4;  // the caller takes four bytes at a time
  renaming_dir = &dir_;
  CommSetSendWaitHook([] {
    if (renaming_dir != nullptr && renaming_dir->Exists("next.tmp")) {
      EXPECT_EQ(rename(renaming_dir->File("next.tmp").c_str(), renaming_dir->File("MSG0.TMP").c_str()), 0);
    }
  });
  CheckNodeMessages();
  CommSetSendWaitHook(nullptr);
  renaming_dir = nullptr;
  EXPECT_TRUE(Contains(port_->sent, "first message"));
  EXPECT_FALSE(dir_.Exists("next.tmp"));
  ASSERT_TRUE(dir_.Exists("MSG0.TMP")) << "the newer message was deleted unseen";
  port_->sent.clear();
  CheckNodeMessages();
  EXPECT_TRUE(Contains(port_->sent, "second message"));
  EXPECT_FALSE(dir_.Exists("MSG0.TMP"));
}

TEST_F(NodeMessageTest, FileNameCarriesTheNodeNumber) {
  DoorInfo.NodeNumber = Str255("12");
  dir_.Write("MSG0.TMP", "for node 0\r\n");
  dir_.Write("MSG1.TMP", "for node 1\r\n");
  CheckNodeMessages();
  EXPECT_EQ(port_->sent, "");
  dir_.Write("MSG12.TMP", "for node 12\r\n");
  CheckNodeMessages();
  EXPECT_EQ(FakeConsole::Row(1), "for node 12");
  EXPECT_FALSE(dir_.Exists("MSG12.TMP"));
  EXPECT_TRUE(dir_.Exists("MSG0.TMP"));
  EXPECT_TRUE(dir_.Exists("MSG1.TMP"));
}

TEST_F(NodeMessageTest, NoFileOrADirectoryShowsNothing) {
  CheckNodeMessages();
  ASSERT_EQ(mkdir(dir_.File("MSG0.TMP").c_str(), 0755), 0);
  CheckNodeMessages();
  EXPECT_EQ(port_->sent, "");
  EXPECT_EQ(FakeConsole::Row(1), "");
  EXPECT_EQ(rmdir(dir_.File("MSG0.TMP").c_str()), 0);
}

TEST_F(NodeMessageTest, FileStillEmptyIsGivenAMomentForItsText) {
  // The other node has created the file and not yet written to it.
  dir_.Write("MSG0.TMP", "");
  CheckNodeMessages();
  FakeClock::Advance(1000);
  CheckNodeMessages();
  EXPECT_EQ(port_->sent, "");
  EXPECT_TRUE(dir_.Exists("MSG0.TMP"));
  dir_.Write("MSG0.TMP", "Hi\r\n");
  CheckNodeMessages();
  EXPECT_EQ(FakeConsole::Row(1), "Hi");
  EXPECT_FALSE(dir_.Exists("MSG0.TMP"));

  // One that stays empty is shown as it is, and goes.
  port_->sent.clear();
  dir_.Write("MSG0.TMP", "");
  CheckNodeMessages();
  FakeClock::Advance(2000);
  CheckNodeMessages();
  EXPECT_EQ(port_->sent, "\x1b[0m\x1b[1;32;40m\n\r\x1b[0;32;40m\n\r\n\r\x1b[0;37;40m");
  EXPECT_FALSE(dir_.Exists("MSG0.TMP"));
}

TEST_F(NodeMessageTest, ShownWithTheBarOffAndQuiet) {
  DoorInfo.StatusBarOn = false;
  DoorInfo.Quiet = true;
  dir_.Write("MSG0.TMP", "quiet\r\n");
  CheckNodeMessages();
  EXPECT_EQ(port_->sent, "\x1b[0m\x1b[1;32;40mquiet\n\r\x1b[0;32;40m\n\r\n\r\x1b[0;37;40m");
  // The local screen follows the output quiet or not (a quiet console never
  // shows it), so the cursor stays where the caller's is.
  EXPECT_EQ(FakeConsole::Row(1), "quiet");
  EXPECT_FALSE(dir_.Exists("MSG0.TMP"));
}

// A port that takes the message file away while the message is being sent,
// as another process could.
class FileTakingPort : public RecordingPort {
 public:
  explicit FileTakingPort(std::string path) : path_(std::move(path)) {}
  void WriteBlock(const uint8_t* bytes, int32_t count, int32_t& written) override {
    std::remove(path_.c_str());
    RecordingPort::WriteBlock(bytes, count, written);
  }

 private:
  std::string path_;
};

TEST_F(NodeMessageTest, AMessageFileTakenAwayMeanwhileIsShownOnceAndTheCallGoesOn) {
  auto* port = new FileTakingPort(dir_.File("MSG0.TMP"));
  CommSetPortForTesting(port);
  dir_.Write("MSG0.TMP", "Hello\r\n");
  EXPECT_EQ(RunToEnd([] { CheckNodeMessages(); }), -1);
  CheckNodeMessages();
  EXPECT_EQ(port->sent, "\x1b[0m\x1b[1;32;40mHello\n\r\x1b[0;32;40m\n\r\n\r\x1b[0;37;40m");
}

TEST_F(NodeMessageTest, MessageFileThatCannotBeDeletedIsShownOnceAndTheCallGoesOn) {
  // A read-only file system of this test process's own: the file reads, the
  // delete fails.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace here";
  auto* port = new RecordingPort;
  CommSetPortForTesting(port);
  const std::string ro = dir_.File("ro");
  ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
  ASSERT_EQ(mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=64k"), 0);
  FILE* f = std::fopen((ro + "/MSG0.TMP").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("Hello\r\n", f);
  std::fclose(f);
  ASSERT_EQ(mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  ASSERT_EQ(chdir(ro.c_str()), 0);
  int code = RunToEnd([] {
    CheckNodeMessages();
    CheckNodeMessages();
    CheckNodeMessages();
  });
  EXPECT_EQ(chdir(dir_.path().c_str()), 0);
  umount2(ro.c_str(), MNT_DETACH);
  EXPECT_EQ(code, -1) << "the call ended";
  EXPECT_EQ(port->sent, "\x1b[0m\x1b[1;32;40mHello\n\r\x1b[0;32;40m\n\r\n\r\x1b[0;37;40m") << "shown once";
}

TEST_F(NodeMessageTest, WatchedFolderLooksOnlyOnceTheFileIsWrittenOrMovedIn) {
  WatchNodeMessages();
  ASSERT_TRUE(NodeMessagesWatchedByInotify());
  CheckNodeMessages();  // the look at the start finds nothing
  // Still being written (open, not closed): no event, so no look.
  int fd = open("MSG0.TMP", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "Hi\r\n", 4), 4);
  ReleaseTimeSlice();
  CheckNodeMessages();
  EXPECT_EQ(port_->sent, "");
  EXPECT_TRUE(dir_.Exists("MSG0.TMP"));
  close(fd);
  ReleaseTimeSlice();  // the wait takes the event
  CheckNodeMessages();
  EXPECT_EQ(FakeConsole::Row(1), "Hi");
  EXPECT_FALSE(dir_.Exists("MSG0.TMP"));

  // Written under another name and moved in; other files' events change
  // nothing.
  port_->sent.clear();
  dir_.Write("MSG1.TMP", "for node 1\r\n");
  dir_.Write("msg.part", "Moved\r\n");
  ReleaseTimeSlice();
  CheckNodeMessages();
  EXPECT_EQ(port_->sent, "");
  ASSERT_EQ(rename("msg.part", "MSG0.TMP"), 0);
  ReleaseTimeSlice();
  CheckNodeMessages();
  EXPECT_NE(port_->sent.find("Moved"), std::string::npos);
  EXPECT_TRUE(dir_.Exists("MSG1.TMP"));
}

TEST_F(NodeMessageTest, WatchedEmptyFileIsLookedAtAgainWhenItsMomentEnds) {
  DoorInfo.StatusBarOn = false;  // nothing else due
  WatchNodeMessages();
  dir_.Write("MSG0.TMP", "");
  ReleaseTimeSlice();
  CheckNodeMessages();
  EXPECT_TRUE(dir_.Exists("MSG0.TMP"));
  // The key wait's moment is the end of the two seconds.
  const int32_t due = IdleDutiesDue();
  EXPECT_EQ(due, MsOfDay() + 2000);
  FakeClock::SetMs(due);
  CheckNodeMessages();
  EXPECT_EQ(port_->sent, "\x1b[0m\x1b[1;32;40m\n\r\x1b[0;32;40m\n\r\n\r\x1b[0;37;40m");
  EXPECT_FALSE(dir_.Exists("MSG0.TMP"));
}

}  // namespace

}  // namespace quenderby
