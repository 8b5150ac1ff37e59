/*
 * Drives the steps of the answer call one by one and checks what they leave in index.dat, in the
 * globals and on the modelled screen. The fixture moves into a temporary folder, because the door
 * opens its files by bare name, and each test writes its own answers.dat there. PickAnswer draws
 * by the AnswerCount that LoadAnswerIndex left, so a test that plants an index.dat loads it first.
 * As the draw is random, tests either gather many draws or check what holds for whichever line
 * comes up.
 */
#include "app/answer_door.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "comm/comm_front.h"
#include "console/console.h"
#include "door/idle_duties.h"
#include "door/local_ansi.h"
#include "platform/clock.h"
#include "platform/exit_chain.h"
#include "platform/kit_guard.h"
#include "quenderby/door_info.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_console.h"
#include "tests/fakes/fake_program_end.h"
#include "tests/fakes/recording_port.h"

namespace quenderby {

using detail::ResetProgramEndForTesting;

namespace {

// Numbers the lines from 1, so that an answer names the line it was drawn from: "A" and 3 give A1,
// A2 and A3, each ended by CR LF.
std::string Lines(const std::string& prefix, int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += prefix + std::to_string(i) + "\r\n";
  return s;
}

// Runs the flow in a temporary folder against the screen model, in local
// mode with no status bar.
class AnswerDoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    FakeConsole::Install();
    FakeClock::Install(9, 30, 0);
    ResetProgramEndForTesting();
    ResetKitGuardForTesting();
    SetCallPhase(CallPhase::kRunning);  // the call DoorMain would start
    InstallThrowingProcessExit();
    // Emptied before the fields below are set; the other way round their values would be lost.
    DoorInfo = DoorInfoRecord{};
    DoorInfo.LocalMode = true;
    DoorInfo.PausePrompt = "";
    DoorInfo.NodeNumber = Str255("0");
    // As start-up does: the call's clocks start now.
    LastKeyTime = MsOfDay();
    StartSeconds = MsOfDay() / 1000;
    AnsiReset();
    // The globals outlive a test, so an answer left by the one before could otherwise pass for a
    // fresh draw.
    AnswerCount = 0;
    Answer = "";
    dir_.Write("language.dat", "L1\r\nL2\r\nL3\r\n");
    dir_.Write("splash.ans", "SPLASH\r\n");
  }
  void TearDown() override {
    FakeClock::Uninstall();
    FakeConsole::Uninstall();
    ASSERT_EQ(chdir(old_cwd_), 0);
  }
  // Trailing blanks are cut, so a blank row equals the empty string; leading blanks stay and show
  // the indent.
  std::string Row(int row) {
    std::string s;
    for (int col = 1; col <= kScreenCols; ++col) s += static_cast<char>(console::TheScreen().At(col, row).ch);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // The set of answers drawn over many runs of PickAnswer.
  std::set<std::string> Draws(int runs) {
    // With 9 equally likely lines, the chance that 400 runs miss one is about 9 x (8/9)^400, below
    // 1e-19, so a test can demand the full set.
    std::set<std::string> seen;
    for (int i = 0; i < runs; ++i) {
      PickAnswer();
      seen.insert(Answer.ToString());
    }
    return seen;
  }

  TempDir dir_;
  char old_cwd_[4096];
};

TEST_F(AnswerDoorTest, TheScreenReadsInTheOrderOfTheFlow) {
  dir_.Write("answers.dat", Lines("A", 10));
  FakeConsole::TypeKeys("why?\r");
  LoadAnswerIndex();
  AskQuestion();
  PickAnswer();
  ShowAnswer();
  EXPECT_EQ(Row(1), "SPLASH");
  EXPECT_EQ(Row(2), std::string(38, ' ') + "L1");
  EXPECT_EQ(Row(3), " why?");
  EXPECT_EQ(console::TheScreen().At(1, 3).attr, 0x1F);  // the field, white on blue
  EXPECT_EQ(Row(4), "");
  EXPECT_EQ(Row(5), "");
  EXPECT_EQ(Row(6), std::string(38, ' ') + "L2");
  EXPECT_EQ(Row(7), "");
  // The answer is one of A1 to A9, two characters like L1, hence the same indent of 38.
  EXPECT_EQ(Row(8).substr(38), Answer.ToString());
  EXPECT_EQ(Row(9), "");
  EXPECT_EQ(Row(10), std::string(38, ' ') + "L3");
}

TEST_F(AnswerDoorTest, CountsAnswersIntoATwoByteIndexAndNeverDrawsTheLastLine) {
  dir_.Write("answers.dat", Lines("A", 10));
  LoadAnswerIndex();
  EXPECT_EQ(dir_.Read("index.dat"), IndexBytes(10));
  std::set<std::string> seen = Draws(400);
  EXPECT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen.count("A10"), 0u);
  EXPECT_EQ(LanguageLines[0], "L1");
  EXPECT_EQ(LanguageLines[2], "L3");
}

TEST_F(AnswerDoorTest, AnExistingIndexIsTrustedAndLeftAlone) {
  struct Case {
    std::string index;
    int answers;
    std::set<std::string> expected;
  } cases[] = {
      {IndexBytes(5), 10, {"A1", "A2", "A3", "A4"}},
      {IndexBytes(5) + "x", 10, {"A1", "A2", "A3", "A4"}},  // only two bytes count
      {IndexBytes(12), 3, {"A1", "A2", "A3", ""}},           // beyond the end: empty
  };
  for (const Case& c : cases) {
    dir_.Write("answers.dat", Lines("A", c.answers));
    dir_.Write("index.dat", c.index);
    LoadAnswerIndex();
    EXPECT_EQ(Draws(400), c.expected);
    EXPECT_EQ(dir_.Read("index.dat"), c.index);
  }
}

TEST_F(AnswerDoorTest, CountingRules) {
  // The count reads a line before it tests for the end, so an empty file counts 1. A 1Ah byte ends
  // the text; its literal is split because the c after it would be read as another hex digit.
  struct Case {
    std::string answers;
    int count;
  } cases[] = {
      {"a\r\nb\r\n", 2}, {"a\r\n\r\n", 2}, {"", 1}, {"a\r\nb", 2},
      {"a\r\nb\r\n\x1a" "c\r\nd\r\n", 2}, {"a\nb\nc\n", 3},
  };
  for (const Case& c : cases) {
    // An index.dat left by the previous case would be loaded instead of counting again.
    std::remove(dir_.File("index.dat").c_str());
    dir_.Write("answers.dat", c.answers);
    LoadAnswerIndex();
    EXPECT_EQ(AnswerCount, c.count) << c.answers;
  }
}

TEST_F(AnswerDoorTest, SmallAndDamagedCountsStillDraw) {
  // One counted line: it is shown, instead of drawing forever.
  dir_.Write("answers.dat", "only\r\n");
  dir_.Write("index.dat", IndexBytes(1));
  LoadAnswerIndex();
  PickAnswer();
  EXPECT_EQ(Answer, "only");
  // A count of 0 or below is counted again and index.dat rewritten.
  for (int bad : {0, -3}) {
    dir_.Write("answers.dat", Lines("A", 4));
    dir_.Write("index.dat", IndexBytes(bad));
    // Loading takes the bad count as it stands; PickAnswer does the recount, so the checks come
    // after it.
    LoadAnswerIndex();
    PickAnswer();
    EXPECT_EQ(AnswerCount, 4);
    EXPECT_EQ(dir_.Read("index.dat"), IndexBytes(4));
    EXPECT_NE(Answer, "");
  }
}

TEST_F(AnswerDoorTest, AFileOfMoreThan32767LinesStillDraws) {
  // The count wraps below zero in its 16 bits; the draw still ends, and on a
  // line of the file.
  dir_.Write("answers.dat", Lines("A", 40000));
  LoadAnswerIndex();
  EXPECT_EQ(dir_.Read("index.dat"), IndexBytes(40000));
  for (int i = 0; i < 20; ++i) {
    PickAnswer();
    EXPECT_EQ(Answer.View().substr(0, 1), "A");
    EXPECT_GE(ChosenLine, 1);
  }
}

TEST_F(AnswerDoorTest, AnswersGoneWhileTheIndexExistsStopsWithTheMissingFileLines) {
  dir_.Write("answers.dat", Lines("A", 4));
  dir_.Write("index.dat", IndexBytes(4));
  LoadAnswerIndex();
  // Removed only after loading: the count of 4 needs no recount, so it is PickAnswer's own open
  // that fails.
  std::remove(dir_.File("answers.dat").c_str());
  FakeConsole::TypeKeys("x");
  EXPECT_EQ(RunToEnd([] { PickAnswer(); }), 0);
  // The message has 33 characters; comparing 34 also shows that nothing directly follows it.
  EXPECT_EQ(Row(1).substr(0, 34), "ERROR: ANSWERS.DAT doesn't exist.");
}

TEST_F(AnswerDoorTest, AnAnswerLongerThan255IsCut) {
  dir_.Write("answers.dat", std::string(300, 'w') + "\r\nend\r\n");
  dir_.Write("index.dat", IndexBytes(2));
  LoadAnswerIndex();
  PickAnswer();
  EXPECT_EQ(Answer.Length(), 255u);
}

}  // namespace

}  // namespace quenderby
