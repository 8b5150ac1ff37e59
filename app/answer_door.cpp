#include "app/answer_door.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "console/console.h"
#include "door/door_console.h"
#include "door/door_info.h"
#include "door/door_start.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/program_end.h"
#include "platform/text_file.h"

int16_t AnswerCount = 0;
int16_t ChosenLine = 0;
Str255 LanguageLines[3];
Str255 Answer;

namespace {

const Str255 kAnswersFile = "answers.dat";
const Str255 kIndexFile = "index.dat";
const Str255 kLanguageFile = "language.dat";
const Str255 kSplashFile = "splash.ans";

// The temporary file index.dat is written to before it is renamed into
// place; removed by the exit procedure below if the program ends between.
Str255 g_index_temp;
ExitProcedure g_saved_exit_proc = nullptr;

void RemoveIndexTemp() {
  InstallExitProc(g_saved_exit_proc);
  if (!g_index_temp.Empty()) std::remove(g_index_temp.ToString().c_str());
}

// Counts the lines of answers.dat and stores the count in index.dat. The
// count goes to a temporary file first and is renamed into place, so that no
// other node, and no crash, ever sees a half-written index.dat.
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

  g_index_temp = kIndexFile + "." + IntToStr(getpid()) + ".tmp";
  BinaryFile index;
  FileCreate(index, g_index_temp);
  uint16_t count = static_cast<uint16_t>(AnswerCount);
  uint8_t record[2] = {static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8)};
  FileWrite(index, record, sizeof record);
  FileSync(index);
  FileClose(index);
  FileRename(g_index_temp, kIndexFile);
  g_index_temp = "";
}

}  // namespace

void LoadAnswerIndex() {
  if (FileExists(kIndexFile)) {
    BinaryFile index;
    FileOpenRead(index, kIndexFile);
    uint8_t record[2];
    FileReadRecord(index, record, sizeof record);
    AnswerCount = static_cast<int16_t>(record[0] | (record[1] << 8));
    FileClose(index);
  } else {
    CountAnswersIntoIndex();
  }
  if (!FileExists(kLanguageFile)) MissingFileStop("LANGUAGE.DAT");
  TextFile language;
  language.Open(kLanguageFile);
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

  // Seeded from the time of day, finer than the second so that two nodes
  // started in the same second still draw apart.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::seed_seq seed{static_cast<uint32_t>(MsOfDay()),
                     static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                     static_cast<uint32_t>(getpid())};
  std::mt19937 rng(seed);
  if (AnswerCount == 1) {
    ChosenLine = 1;
  } else {
    // Uniform over 1 .. AnswerCount - 1: the last counted line is never drawn.
    std::uniform_int_distribution<int> draw(1, AnswerCount - 1);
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

int RunAnswerDoor(int argc, char** argv) {
  InstallSignalHandlers();
  console::InitConsole();
  SetCommandLine(argc, argv);
  g_saved_exit_proc = InstallExitProc(RemoveIndexTemp);

  DoorInfo.ProgramTitle = "Quenderby v6.2";
  DoorInfo.PausePrompt = "";
  if (!InitDoorDriver()) Halt(0);

  LoadAnswerIndex();
  AskQuestion();
  PickAnswer();
  ShowAnswer();
  DoorPause();
  DoorShutdown();
  Halt(0);
}
