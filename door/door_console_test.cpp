#include "door/console_write.h"
#include "quenderby/door_console.h"

#include <gtest/gtest.h>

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

using detail::DoorWriteNotice;
using detail::ResetProgramEndForTesting;

namespace {

const std::string kEsc = "\x1b";

class DoorConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeConsole::Install();
    FakeClock::Install(12, 0, 0);
    ResetProgramEndForTesting();
    InstallThrowingProcessExit();
    ResetKitGuardForTesting();
    SetCallPhase(CallPhase::kRunning);  // the call DoorMain would start
    DoorInfo = DoorInfoRecord{};
    DoorInfo.StatusBarOn = false;
    DoorInfo.NodeNumber = Str255("0");
    // As start-up does: the call's clocks start now.
    LastKeyTime = MsOfDay();
    StartSeconds = MsOfDay() / 1000;
    AnsiReset();
    port = RecordingPort::Install();
  }
  void TearDown() override {
    CommClose();
    FakeClock::Uninstall();
    FakeConsole::Uninstall();
  }
  Screen& screen() { return console::TheScreen(); }
  RecordingPort* port = nullptr;
};

TEST_F(DoorConsoleTest, GotoXYSendsRowFirstAndMovesTheLocalCursor) {
  DoorGotoXY(10, 5);
  EXPECT_EQ(port->sent, kEsc + "[5;10H");
  EXPECT_EQ(screen().WhereX(), 10);
  EXPECT_EQ(screen().WhereY(), 5);
}

TEST_F(DoorConsoleTest, WriteLnAddsAWholeLfCrAtEveryLength) {
  for (const size_t length : {0, 10, 254, 255}) {
    port->sent.clear();
    std::string text(length, 'x');
    DoorWriteLn(Str255(text));
    EXPECT_EQ(port->sent, text + "\n\r") << "length " << length;
  }
}

TEST_F(DoorConsoleTest, WriteOfManyCodesArrivesWhole) {
  // 60 codes of 3 bytes grow into 600 bytes: every character arrives, on
  // the wire and on the local screen.
  std::string text;
  std::string expected;
  for (int i = 0; i < 60; ++i) {
    text += "`0" + std::string(1, "9ABCDE"[i % 6]) + static_cast<char>('a' + i % 26);
    expected += kEsc + "[1;3" + std::string(1, "426153"[i % 6]) + ";40m" + static_cast<char>('a' + i % 26);
  }
  ASSERT_EQ(text.size(), 240u);
  DoorWrite(Str255(text));
  EXPECT_EQ(port->sent, expected);
  EXPECT_EQ(screen().WhereX(), 61);
  EXPECT_EQ(screen().At(60, 1).ch, static_cast<uint8_t>('a' + 59 % 26));
}

TEST_F(DoorConsoleTest, WriteTranslatesColourCodesForBothSides) {
  DoorWrite("`0CHi");
  EXPECT_EQ(port->sent, kEsc + "[1;31;40mHi");
  EXPECT_EQ(screen().At(1, 1).ch, 'H');
  EXPECT_EQ(screen().At(1, 1).attr, 0x0C);
}

TEST_F(DoorConsoleTest, WriteCentredTakesTheColumnFromTheRawLength) {
  struct Case {
    size_t length;
    int column;
  } cases[] = {{0, 40}, {20, 30}, {21, 30}, {80, 0}, {100, -10}};
  for (const Case& c : cases) {
    port->sent.clear();
    console::GotoXY(1, 3);
    std::string text(c.length, 'a');
    DoorWriteCentred(Str255(text));
    EXPECT_EQ(port->sent, kEsc + "[3;" + std::to_string(c.column) + "H" + text)
        << "length " << c.length;
  }
}

TEST_F(DoorConsoleTest, WriteCentredReadsTheLocalRowEvenWhenQuiet) {
  console::GotoXY(1, 7);
  DoorInfo.Quiet = true;
  DoorWriteCentred("ab");
  EXPECT_EQ(port->sent, kEsc + "[7;39Hab");
}

TEST_F(DoorConsoleTest, ShowFileTranslatesTheFileAsOneTextLosingNothing) {
  TempDir dir;
  // Codes across the boundaries where the file is read (255 bytes, the
  // first chunk of 16320, the next ones) are whole; a splash of 40 lines
  // with a code on each arrives with every character; a code cut by the
  // file's end gives what a cut code gives.
  std::string splash;
  std::string expected_splash;
  for (int i = 0; i < 40; ++i) {
    const std::string text = "line " + std::to_string(i) + std::string(60, '.');
    splash += "`0E" + text + "\r\n";
    expected_splash += kEsc + "[1;33;40m" + text + "\r\n";
  }
  std::string bytes = std::string(254, 'a') + "`0Cb" + std::string(16320 - 258 - 1, 'c') + "`1Ad" + splash +
                      std::string(40000, 'e') + "`1";
  dir.Write("cut.ans", bytes);
  ShowFile(Str255(dir.File("cut.ans")));
  std::string expected = std::string(254, 'a') + kEsc + "[1;31;40mb" + std::string(16320 - 258 - 1, 'c') + kEsc +
                         "[1;32;44md" + expected_splash + std::string(40000, 'e') + kEsc + "[1;33;40m44m";
  EXPECT_TRUE(port->sent == expected) << "sent " << port->sent.size() << " bytes, wanted " << expected.size();
  EXPECT_EQ(screen().TextAttr(), 0x0E);  // the local side drew the same text
}

TEST_F(DoorConsoleTest, ShowFileResetsTheInterpreterAfterEachFile) {
  TempDir dir;
  dir.Write("empty.ans", "");
  // A sequence left open by a file must not swallow what follows it.
  dir.Write("open.ans", kEsc + "[1;3");
  ShowFile(Str255(dir.File("open.ans")));
  EXPECT_FALSE(AnsiState.EscSeen);
  EXPECT_EQ(port->sent, kEsc + "[1;3");
  port->sent.clear();
  ShowFile(Str255(dir.File("empty.ans")));
  EXPECT_EQ(port->sent, "");
  DoorWrite("x");
  EXPECT_EQ(port->sent, "x");
}

TEST_F(DoorConsoleTest, ShowFileOfAMissingFileSaysSoAndReturns) {
  ShowFile("nowhere.ans");
  EXPECT_EQ(port->sent, kEsc + "[1;32;40m*** FILE nowhere.ans NOT FOUND ***\n\r");
}

TEST_F(DoorConsoleTest, GetKeyPrefersTheLocalKeyAndKeepsTheRemoteOne) {
  FakeConsole::TypeKeys("a");
  port->Receive("b");
  EXPECT_EQ(DoorGetKey(), 'a');
  EXPECT_EQ(DoorGetKey(), 'b');
}

TEST_F(DoorConsoleTest, GetKeyNeverReturnsFFWhileTheCarrierIsUp) {
  FakeConsole::TypeKeys("\xff");
  port->Receive("\xffq");
  EXPECT_EQ(DoorGetKey(), 'q');
}

TEST_F(DoorConsoleTest, GetKeyReturnsNoKeyAtOnceWhenTheCarrierIsGone) {
  port->carrier = false;
  EXPECT_EQ(DoorGetKey(), kNoKey);
  EXPECT_FALSE(CarrierPresent());
  DoorInfo.LocalMode = true;
  EXPECT_TRUE(CarrierPresent());
}

TEST_F(DoorConsoleTest, GetKeyInLocalModeIgnoresThePort) {
  DoorInfo.LocalMode = true;
  port->Receive("r");
  FakeConsole::TypeKeys("l");
  EXPECT_EQ(DoorGetKey(), 'l');
  EXPECT_EQ(port->input.size(), 1u);
}

TEST_F(DoorConsoleTest, ReadLineDrawsTheFieldEchoesAndEnds) {
  port->Receive("hi\x08o\r");
  Str255 line = DoorReadLine(ExcludeNone, 3);
  EXPECT_EQ(line, "ho");
  EXPECT_EQ(port->sent, kEsc + "[1;37;44m" + kEsc + "[s" + "     " + kEsc + "[u" + " " +
                            "hi\x08 \x08o" + kEsc + "[0;37;40m\n\r");
}

TEST_F(DoorConsoleTest, ReadLineExclusionSets) {
  struct Case {
    const Str255* set;
    std::string typed;
    std::string kept;
  } cases[] = {
      {&ExcludeNone, "a\x01\tb\xe9\x80\xfe !", "ab\xe9\x80\xfe !"},
      {&ExcludeLettersPunct, "aA1 .z9", "1 9"},
      {&ExcludeDigitsPunct, "a1b!c ", "abc "},
      {&ExcludePunct, "a,1 ?B", "a1 B"},
      {&ExcludeSpace, "a b", "ab"},
      {&ExcludeDigitsLetters, "a1.-x ", ".- "},
  };
  for (const Case& c : cases) {
    port->Receive(c.typed + "\r");
    EXPECT_EQ(DoorReadLine(*c.set, 78).ToString(), c.kept) << c.typed;
  }
}

TEST_F(DoorConsoleTest, ReadLineLimits) {
  // MaxLen 0: a field of two columns that takes nothing.
  port->Receive("abc\r");
  EXPECT_EQ(DoorReadLine(ExcludeNone, 0), "");
  // Backspace on an empty line sends nothing.
  port->sent.clear();
  port->Receive("\x08\r");
  DoorReadLine(ExcludeNone, 5);
  EXPECT_EQ(port->sent.find('\x08'), std::string::npos);
  // 80 is the widest field; one wider is the door author's mistake, which
  // ends the door with the misuse exit code instead of a clipped field. A
  // field stays on the screen: from the first column it holds 78
  // characters (80 columns), from the 41st 38.
  port->Receive(std::string(90, 'k') + "\r");
  EXPECT_EQ(DoorReadLine(ExcludeNone, 80).Length(), 78u);
  DoorWrite(std::string(40, '-'));
  port->Receive(std::string(90, 'k') + "\r");
  EXPECT_EQ(DoorReadLine(ExcludeNone, 80).Length(), 38u);
  EXPECT_EQ(RunToEnd([] { DoorReadLine(ExcludeNone, 81); }), kMisuseExitCode);
}

TEST_F(DoorConsoleTest, OperationsOutsideTheCallEndWithTheMisuseCode) {
  for (CallPhase phase : {CallPhase::kNotStarted, CallPhase::kEnded}) {
    ResetKitGuardForTesting();
    SetCallPhase(phase);
    port->sent.clear();
    EXPECT_EQ(RunToEnd([] { DoorWriteLn("x"); }), kMisuseExitCode);
    EXPECT_EQ(RunToEnd([] { DoorGetKey(); }), kMisuseExitCode);
    EXPECT_EQ(port->sent, "");
  }
}

TEST_F(DoorConsoleTest, ReadLineEndsOnCrAndLeavesTheLfForTheNextKey) {
  port->Receive("ok\r\n");
  EXPECT_EQ(DoorReadLine(ExcludeNone, 10), "ok");
  EXPECT_EQ(DoorGetKey(), '\n');
}

TEST_F(DoorConsoleTest, ReadLineReturnsWhatWasTypedWhenTheCarrierIsLost) {
  // The caller types two letters and hangs up before Enter.
  port->Receive("ab");
  port->hang_up_when_empty = true;
  EXPECT_EQ(DoorReadLine(ExcludeNone, 10), "ab");
}

TEST_F(DoorConsoleTest, WriteNoticeIsUntranslatedAndLocalLineEndIsCrLf) {
  DoorWriteNotice("x");
  EXPECT_EQ(port->sent, "\n\rx\n\r");
  EXPECT_EQ(FakeConsole::Stdout(), "x\r\n");
  port->sent.clear();
  DoorWriteNotice("`0C");
  EXPECT_EQ(port->sent, "\n\r`0C\n\r");
}

// The caller's cursor goes home with the erase, as the local one does.
TEST_F(DoorConsoleTest, ClearScreenBySide) {
  console::GotoXY(5, 5);
  console::WriteChar('x');
  DoorClearScreen();
  EXPECT_EQ(port->sent, kEsc + "[2J" + kEsc + "[H");
  EXPECT_EQ(screen().At(5, 5).ch, ' ');
  EXPECT_EQ(screen().WhereX(), 1);
  EXPECT_EQ(screen().WhereY(), 1);

  port->sent.clear();
  console::WriteChar('x');
  DoorInfo.LocalMode = true;
  DoorClearScreen();
  EXPECT_EQ(port->sent, "");
  EXPECT_EQ(screen().At(1, 1).ch, ' ');
}

// Quiet: the caller gets exactly what a door that is not quiet sends, and
// the local screen still follows it, so a centred line lands on the row the
// caller's cursor is on.
TEST_F(DoorConsoleTest, QuietKeepsTheLocalScreenInStepWithTheCaller) {
  std::string sent[2];
  for (bool quiet : {false, true}) {
    DoorInfo.Quiet = quiet;
    console::ClrScr();
    port->sent.clear();
    DoorClearScreen();
    DoorWriteLn("line one");
    DoorWriteLn("line two");
    DoorWriteCentred("middle");
    sent[quiet] = port->sent;
    EXPECT_EQ(screen().WhereY(), 3) << "quiet " << quiet;
  }
  EXPECT_EQ(sent[1], sent[0]);
  EXPECT_NE(sent[0].find(kEsc + "[3;37Hmiddle"), std::string::npos) << sent[0];
}

// DEL erases like BS; extended keys (cursor keys from the terminal's
// sequences) and control bytes are refused, both bytes of an extended key
// and without a sound.
TEST_F(DoorConsoleTest, ReadLineEditsWithDelAndRefusesKeysThatAreNotCharacters) {
  port->Receive("ab\x7f" "c\x1b[D\x1b[1;5C\x1bOP\x03\x1b\x7f\x7f\x7f" "d\r");
  EXPECT_EQ(DoorReadLine(ExcludeNone, 10), "d");
  const std::string erase = "\x08 \x08";
  EXPECT_EQ(port->sent, kEsc + "[1;37;44m" + kEsc + "[s" + std::string(12, ' ') + kEsc + "[u" +
                            " " + "ab" + erase + "c" + erase + erase + "d" + kEsc +
                            "[0;37;40m\n\r");
}

TEST_F(DoorConsoleTest, PauseWithAnEmptyPromptWaitsForOneKey) {
  DoorInfo.PausePrompt = "";
  port->Receive("xy");
  DoorPause();
  EXPECT_EQ(port->sent, "\n\r");
  EXPECT_EQ(port->input.size(), 1u);
}

}  // namespace

}  // namespace quenderby
