// The answer door end to end: build/quenderby in a temporary folder, driven
// through its standard input as the local keyboard, or with the caller on its
// standard input and output (/T, handle 0) where the caller's bytes matter.
#include <gtest/gtest.h>

#include <string>

#include "tests/fakes/door_process.h"

namespace quenderby {

namespace {

TEST(AnswerDoorEndToEnd, WithoutParametersShowsTheUsageAndEnds) {
  TempDir dir;
  DoorOptions o;
  o.stdin_null = true;
  DoorResult r = RunDoor(dir, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "InitDoorDriver :: ERROR :: You didn't tell me what to do!\r\n"
            "Exiting.\r\n"
            " If you're trying to load this program locally, you should do a\r\n"
            "\r\n"
            " " + DoorBinary() + " /l\r\n");
  EXPECT_FALSE(dir.Exists("index.dat"));
}

TEST(AnswerDoorEndToEnd, ALocalSessionRunsToItsEndAndWritesTheIndex) {
  TempDir dir;
  dir.CopySample();
  DoorOptions o;
  o.args = {"/L"};
  o.stdin_bytes = "Tester\rWill it rain?\r ";
  DoorResult r = RunDoor(dir, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(r.timed_out);
  EXPECT_NE(r.out.find("Enter your name or leave blank for SYSOP\r\n:: "), std::string::npos);
  EXPECT_EQ(dir.Read("index.dat"), IndexBytes(24));
  EXPECT_EQ(r.err, "");
}

TEST(AnswerDoorEndToEnd, AnExistingIndexIsLeftAlone) {
  TempDir dir;
  dir.CopySample();
  dir.Write("index.dat", IndexBytes(3));
  DoorOptions o;
  o.args = {"/L"};
  o.stdin_bytes = "\rq\r ";
  DoorResult r = RunDoor(dir, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.Read("index.dat"), IndexBytes(3));
}

TEST(AnswerDoorEndToEnd, EachMissingDataFileStopsWithTheKitsLines) {
  struct Case {
    const char* missing;
    const char* name;
    bool splash_first;
  } cases[] = {{"answers.dat", "ANSWERS.DAT", false},
               {"language.dat", "LANGUAGE.DAT", false},
               {"splash.ans", "SPLASH.ANS", true}};
  for (const Case& c : cases) {
    TempDir dir;
    dir.CopySample();
    std::remove(dir.File(c.missing).c_str());
    DoorOptions o;
    o.args = {"/T"};  // the caller on standard input and output
    o.stdin_bytes = "x";
    DoorResult r = RunDoor(dir, o);
    EXPECT_EQ(r.exit_code, 0) << c.missing;
    std::string lines = std::string("ERROR: ") + c.name +
                        " doesn't exist.\n\r\n\rPlease notify your sysop immediately!\n\r";
    size_t at = r.out.find(lines);
    ASSERT_NE(at, std::string::npos) << c.missing << ": " << r.out;
    // The screen is cleared before the splash is looked for, not before the
    // language file.
    EXPECT_EQ(r.out.find("\x1b[2J") < at, c.splash_first) << c.missing;
    EXPECT_EQ(dir.Exists("index.dat"), std::string(c.missing) != "answers.dat");
  }
}

TEST(AnswerDoorEndToEnd, AFatalIoErrorIsReportedByNumberAndEndsWithZero) {
  TempDir dir;
  dir.CopySample();
  dir.Write("index.dat", "\x07");  // one byte: a short record read
  DoorOptions o;
  o.args = {"/L"};
  o.stdin_bytes = "\r";
  DoorResult r = RunDoor(dir, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("An error number 100 occured!\r\n"), std::string::npos) << r.out;
  // What failed, named on standard error.
  EXPECT_EQ(r.err, "index.dat: read failed: the file is too short (1 of 2 bytes) (error 100)\n");
}

TEST(AnswerDoorEndToEnd, TheCallerSeesTheQuestionFieldAndTheAnswer) {
  TempDir dir;
  dir.Write("answers.dat", "The one answer\r\nspare\r\n");
  dir.Write("language.dat", "Ask\r\nHear\r\nBye\r\n");
  dir.Write("splash.ans", "S\r\n");
  DoorOptions o;
  o.args = {"/T", "/STATBAROFF"};
  o.stdin_bytes = "hi\r ";
  DoorResult r = RunDoor(dir, o);
  EXPECT_EQ(r.exit_code, 0);
  const std::string esc = "\x1b";
  std::string field = esc + "[1;37;44m" + esc + "[s" + std::string(80, ' ') + esc + "[u" + " ";
  EXPECT_EQ(r.out, esc + "[0;37m" + esc + "[0;37m" + esc + "[2J" + esc + "[H" + "S\r\n" +
                       esc + "[2;39HAsk\n\r" + field + "hi" + esc + "[0;37;40m\n\r" +
                       "\n\r\n\r" + esc + "[6;38HHear\n\r\n\r" + esc + "[8;33HThe one answer\n\r\n\r" +
                       esc + "[10;39HBye\n\r");
}

}  // namespace

}  // namespace quenderby
