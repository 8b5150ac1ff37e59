#include "app/answer_door.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "door/door_start.h"
#include "platform/clock.h"
#include "platform/event_log.h"
#include "quenderby/door_console.h"
#include "quenderby/door_info.h"
#include "quenderby/file_ops.h"
#include "quenderby/text_file.h"

namespace quenderby {

int16_t AnswerCount = 0;
int16_t ChosenLine = 0;
Str255 LanguageLines[3];
Str255 Answer;

namespace {

const Str255 kAnswersFile = "answers.dat";
const Str255 kIndexFile = "index.dat";
const Str255 kLanguageFile = "language.dat";
const Str255 kSplashFile = "splash.ans";

// Counts the lines of answers.dat and stores the count in index.dat, which
// is replaced whole, so that no other node starting at the same moment, and
// no crash, ever sees a half-written index.dat.
void CountAnswersIntoIndex() {
  TextFile answers;
  if (answers.TryOpen(kAnswersFile) != 0) MissingFileStop("ANSWERS.DAT");
  int n = 1;
  do {
    answers.ReadLine();
    ++n;
  } while (!answers.Eof());
  AnswerCount = static_cast<int16_t>(n - 1);
  answers.Close();

  uint16_t count = static_cast<uint16_t>(AnswerCount);
  uint8_t record[2] = {static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8)};
  FileReplace(kIndexFile, record, sizeof record);
}

}  // namespace

void LoadAnswerIndex() {
  // One open, no look before it: an index.dat that the sysop deletes at
  // this moment is missing like one that was never there, and counted again.
  BinaryFile index;
  if (FileTryOpenRead(index, kIndexFile) == 0) {
    uint8_t record[2];
    FileReadRecord(index, record, sizeof record);
    AnswerCount = static_cast<int16_t>(record[0] | (record[1] << 8));
    FileClose(index);
  } else {
    CountAnswersIntoIndex();
  }
  TextFile language;
  if (language.TryOpen(kLanguageFile) != 0) MissingFileStop("LANGUAGE.DAT");
  for (Str255& line : LanguageLines) line = language.ReadLine();
  language.Close();
}

void AskQuestion() {
  DoorClearScreen();
  if (FileExists(kSplashFile)) {
    ShowFile(kSplashFile);
  } else {
    MissingFileStop("SPLASH.ANS");
  }
  DoorWriteCentred(LanguageLines[0]);
  DoorWriteLn("");
  DoorReadLine(ExcludeNone, 78);
  DoorWriteLn("");
  DoorWriteLn("");
}

void PickAnswer() {
  // A damaged index.dat (a count of 0 or below) is counted again.
  if (AnswerCount <= 0) CountAnswersIntoIndex();

  // Seeded from the time of day, finer than the second, and the system's
  // random source, so that two nodes started in the same second draw apart.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::random_device entropy;
  std::seed_seq seed{static_cast<uint32_t>(MsOfDay()),
                     static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                     entropy()};
  std::mt19937 rng(seed);
  // Uniform over 1 .. count - 1: the last counted line is never drawn. The
  // count is the two bytes of index.dat; a file of 32768 lines or more still
  // counts below zero, so it is taken unsigned, and the drawn line number
  // stays within 16 bits.
  int count = AnswerCount > 0 ? AnswerCount : AnswerCount + 65536;
  if (count <= 2) {
    ChosenLine = 1;
  } else {
    std::uniform_int_distribution<int> draw(1, std::min(count - 1, 32767));
    ChosenLine = static_cast<int16_t>(draw(rng));
  }

  TextFile answers;
  if (answers.TryOpen(kAnswersFile) != 0) MissingFileStop("ANSWERS.DAT");
  for (int i = 1; i <= ChosenLine; ++i) Answer = answers.ReadLine();
  answers.Close();
}

void ShowAnswer() {
  DoorWriteCentred(LanguageLines[1]);
  DoorWriteLn("");
  DoorWriteLn("");
  DoorWriteCentred(Answer);
  DoorWriteLn("");
  DoorWriteLn("");
  DoorWriteCentred(LanguageLines[2]);
}

void RunAnswerCall() {
  LoadAnswerIndex();
  AskQuestion();
  PickAnswer();
  ShowAnswer();
  DoorPause();
  // A pause that ended because the line dropped has noted that cause first.
  SetEndCause("the caller's key");
}

int RunAnswerDoor(int argc, char** argv) {
  DoorInfo.ProgramTitle = "Quenderby v6.2";
  DoorInfo.PausePrompt = "";
  // The answer door is quenderby whatever its binary is called: its log
  // stays quenderby.log and its system-log ident quenderby.
  SetProgramName("quenderby");
  DoorWritesInFolder("index.dat");
  return DoorMain(argc, argv, RunAnswerCall);
}

}  // namespace quenderby
