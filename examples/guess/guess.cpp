// Guess: a number-guessing game written with the Quenderby door kit. The
// caller has seven tries at a number from 1 to 99, fifteen seconds each,
// counted down on the screen; the best scores of all nodes are kept in
// guess-scores.txt. A call that ends in the middle of a game (time up, a
// hang-up, the BBS ending the door) saves it in guess-saves.txt, and the
// caller's next call offers to go on with it.
#include <quenderby/door_kit.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace quenderby;

namespace {

const Str255 kScores = "guess-scores.txt";  // "score<TAB>name" lines, best first
const Str255 kSaves = "guess-saves.txt";    // "name<TAB>secret<TAB>tries left" lines
constexpr int kTries = 7;
constexpr int kSecondsPerGuess = 15;
constexpr size_t kScoresKept = 10;

struct Game {
  bool running = false;
  int secret = 0;
  int tries_left = kTries;
} game;

// The caller's name as it is stored and shown: SafeText leaves no control
// byte in it, so a TAB can separate the fields of a line.
std::string Player() { return std::string(SafeText(DoorInfo.Alias).View()); }

std::vector<std::string> SplitLines(const std::string& bytes, char by = '\n') {
  std::vector<std::string> lines;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line, by);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Takes the caller's saved game out of the file, under its lock, so that a
// game is resumed once however many nodes the caller is on.
bool TakeSavedGame() {
  bool found = false;
  FileUpdate(kSaves, [&](std::string& bytes) {
    std::string kept;
    for (const std::string& line : SplitLines(bytes)) {
      const std::vector<std::string> f = SplitLines(line, '\t');
      if (!found && f.size() == 3 && f[0] == Player()) {
        game.secret = std::atoi(f[1].c_str());
        game.tries_left = std::atoi(f[2].c_str());
        found = game.secret >= 1 && game.secret <= 99 && game.tries_left >= 1 && game.tries_left <= kTries;
      } else if (!line.empty()) {
        kept += line + "\r\n";
      }
    }
    bytes = kept;
  });
  return found;
}

// The kit calls this once when the call ends under the game (time up,
// hang-up, a signal): the game is saved for the next call. No key can be
// waited for here; a locked update is quick.
void SaveOnEnd(DoorEndCause) {
  if (!game.running) return;
  FileUpdate(kSaves, [](std::string& bytes) {
    bytes += Player() + "\t" + std::to_string(game.secret) + "\t" + std::to_string(game.tries_left) + "\r\n";
  });
}

void RecordScore(int score) {
  FileUpdate(kScores, [&](std::string& bytes) {
    std::vector<std::pair<int, std::string>> scores;
    for (const std::string& line : SplitLines(bytes)) {
      const std::vector<std::string> f = SplitLines(line, '\t');
      if (f.size() == 2) scores.emplace_back(std::atoi(f[0].c_str()), f[1]);
    }
    scores.emplace_back(score, Player());
    std::stable_sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (scores.size() > kScoresKept) scores.resize(kScoresKept);
    bytes.clear();
    for (const auto& [points, name] : scores) bytes += std::to_string(points) + "\t" + name + "\r\n";
  });
}

void ShowScores() {
  DoorWriteLn("");
  DoorWriteLn("`0E  Best guessers of all nodes");
  TextFile in;
  if (in.TryOpen(kScores) == 0) {
    int rank = 0;
    while (!in.Eof()) {
      const std::vector<std::string> f = SplitLines(in.ReadLine().ToString(), '\t');
      if (f.size() != 2) continue;
      // The file is shared: a name in it is shown only as safe text.
      DoorPrintf("`07%4d. `0F%s `0B%5s\n\r", ++rank, PadText(SafeText(f[1]), 24).ToString().c_str(),
                 SafeText(f[0]).ToString().c_str());
    }
    in.Close();
  }
  DoorWriteLn("");
}

// One guess: digits, Backspace and Enter, with the seconds left counted
// down on the same line. Returns the number, or -1 when the time ran out or
// the caller left.
int ReadGuess() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSecondsPerGuess);
  std::string digits;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !CarrierPresent()) break;
    DoorPrintf("\r`0BGuess %d of %d `08(%2llds)`0F: %s", kTries - game.tries_left + 1, kTries,
               static_cast<long long>((left.count() + 999) / 1000), digits.c_str());
    DoorClearEol();
    // Wake at the next whole second to redraw the countdown.
    const uint8_t key = DoorGetKeyWithin(static_cast<int32_t>((left.count() - 1) % 1000 + 1));
    if (key == kExtendedKey) {
      DoorGetKey();  // a cursor or function key: its scan code, ignored
    } else if (key >= '0' && key <= '9' && digits.size() < 2) {
      digits += static_cast<char>(key);
    } else if ((key == 8 || key == 127) && !digits.empty()) {
      digits.pop_back();
    } else if (key == '\r' && !digits.empty()) {
      DoorWriteLn("");
      return std::atoi(digits.c_str());
    }
  }
  DoorWriteLn("");
  return -1;
}

void Play() {
  game.running = true;
  while (game.tries_left > 0) {
    const int guess = ReadGuess();
    if (!CarrierPresent()) return;  // SaveOnEnd has kept the game
    --game.tries_left;
    if (guess == game.secret) {
      const int score = (game.tries_left + 1) * 100;
      game.running = false;
      DoorPrintf("`0AGot it! `0F%d`0A points.\n\r", score);
      RecordScore(score);
      return;
    }
    DoorWriteLn(guess < 0 ? "`0CToo slow!" : guess < game.secret ? "`0EHigher." : "`0ELower.");
  }
  game.running = false;
  DoorPrintf("`0CNo tries left: the number was %d.\n\r", game.secret);
}

void NewGame() {
  static std::mt19937 random{std::random_device{}()};
  game.secret = std::uniform_int_distribution<int>(1, 99)(random);
  game.tries_left = kTries;
}

void Guess() {
  DoorOnEnd(&SaveOnEnd);
  DoorSetTimeWarning(2);  // "You have 2 minutes left." when it comes to that
  DoorClearScreen();
  DoorWriteLn("`0EGuess `07- a number from 1 to 99, seven tries, fifteen seconds each");
  DoorWrite("`08");
  DoorRepeat('-', 70);
  DoorWriteLn("");
  if (TakeSavedGame() && DoorYesNo("`0AYou have a game in progress. Go on with it", true)) Play();
  while (CarrierPresent()) {
    DoorWrite("`0B[P]`07lay, `0B[S]`07cores or `0B[Q]`07uit? ");
    const uint8_t key = DoorHotKey("PSQ");
    DoorWriteLn(key == kNoKey ? "" : Str255::OfChar(key));
    if (key == 'P') {
      NewGame();
      Play();
    } else if (key == 'S') {
      ShowScores();
    } else {
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  DoorInfo.ProgramTitle = "Guess v1.0";
  DoorInfo.PausePrompt = "`0A<press any key>`07";
  return DoorMain(argc, argv, Guess);
}
