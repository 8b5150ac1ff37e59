// Guess: a number-guessing game written with the Quenderby door kit. The
// caller has seven tries at a number from 1 to 99, fifteen seconds each,
// counted down on the screen. Everything it keeps is in the kit's store,
// guess.store, per caller (found by the caller's identity, so nobody can
// take another's game by calling under their name): the best score, and a
// game that a call ended in the middle of (time up, a hang-up, the BBS
// ending the door), which the caller's next call offers to go on with. The
// best guessers of all nodes are read from every caller's record.
#include <quenderby/door_kit.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace quenderby;

namespace {

const Str255 kStore = "guess.store";
constexpr int kTries = 7;
constexpr int kSecondsPerGuess = 15;
constexpr size_t kScoresShown = 10;

struct Game {
  bool running = false;
  int secret = 0;
  int tries_left = kTries;
} game;

// Takes the caller's saved game out of the store in one transaction, so a
// game is resumed once however many nodes the caller is on.
bool TakeSavedGame() {
  bool found = false;
  StoreUpdate([&](StoreTransaction& t) {
    StoreRecord& me = t.Caller();
    game.secret = static_cast<int>(me.Integer("secret"));
    game.tries_left = static_cast<int>(me.Integer("tries left"));
    found = game.secret >= 1 && game.secret <= 99 && game.tries_left >= 1 && game.tries_left <= kTries;
    me.Erase("secret");
    me.Erase("tries left");
  });
  return found;
}

// The kit calls this once when the call ends under the game (time up,
// hang-up, a signal): the game is saved for the next call. No key can be
// waited for here; a store update is quick.
void SaveOnEnd(DoorEndCause) {
  if (!game.running) return;
  StoreUpdate([](StoreTransaction& t) {
    t.Caller().Set("secret", game.secret);
    t.Caller().Set("tries left", game.tries_left);
  });
}

void RecordScore(int score) {
  StoreUpdate([&](StoreTransaction& t) {
    StoreRecord& me = t.Caller();
    me.Set("alias", DoorInfo.Alias.View());
    if (score > me.Integer("best")) me.Set("best", score);
  });
}

void ShowScores() {
  std::vector<std::pair<int64_t, std::string>> best;
  StoreRead([&](StoreTransaction& t) {
    for (const std::string& id : t.CallerIds()) {
      const StoreRecord& r = t.Caller(id);
      if (r.Integer("best") > 0) best.emplace_back(r.Integer("best"), r.Text("alias"));
    }
  });
  std::stable_sort(best.begin(), best.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (best.size() > kScoresShown) best.resize(kScoresShown);
  DoorWriteLn("");
  DoorWriteLn("`0E  Best guessers of all nodes");
  int rank = 0;
  for (const auto& [points, name] : best) {
    // Every caller's alias is outside text: shown only as safe text.
    DoorPrintf("`07%4d. `0F%s `0B%5lld\n\r", ++rank, PadText(SafeText(name), 24).ToString().c_str(),
               static_cast<long long>(points));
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
  StoreOpen(kStore);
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
