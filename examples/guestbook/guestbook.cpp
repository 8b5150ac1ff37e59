// Guestbook: a small door written with the Quenderby door kit. It greets the
// caller, asks for a line for the book, appends it with the caller's name to
// guestbook.txt in the door's folder, and shows the last lines of the book.
#include <quenderby/door_kit.h>

using namespace quenderby;

namespace {

const Str255 kBook = "guestbook.txt";
constexpr int kLinesShown = 10;

void ShowLastLines() {
  if (!FileExists(kBook)) {
    DoorWriteLn("`0BThe book is empty.");
    return;
  }
  Str255 last[kLinesShown];
  int count = 0;
  TextFile book;
  book.Open(kBook);
  while (!book.Eof()) last[count++ % kLinesShown] = book.ReadLine();
  book.Close();

  DoorWriteLn("`0BThe last lines in the book:");
  int first = count > kLinesShown ? count - kLinesShown : 0;
  for (int i = first; i < count; ++i) {
    // The book is outside text: every line is shown through SafeText, which
    // leaves out control bytes (they would move the cursor or clear the
    // screen of every later caller) and makes backticks apostrophes.
    Str255 line = SafeText(last[i % kLinesShown]);
    size_t colon = line.Find(':');
    if (colon == Str255::npos) {
      DoorWriteLn("`07" + line);
    } else {  // the name in yellow, the words in white
      DoorWriteLn("`0E" + line.Substr(0, colon) + "`0F" + line.Substr(colon));
    }
  }
}

void Guestbook() {
  const Str255 name = SafeText(DoorInfo.Alias);
  DoorClearScreen();
  DoorWriteLn("`0AWelcome to the guestbook, `0E" + name + "`0A!");
  DoorWriteLn("");
  DoorWriteLn("`07Write a line for the book (Enter alone to skip):");
  Str255 line = SafeText(DoorReadLine(ExcludeNone, 60));
  // A caller who hangs up in the middle leaves no half line behind.
  if (CarrierPresent() && !line.Empty()) {
    FileAppendLine(kBook, name + ": " + line);
    // In the door's own log (guestbook.log), escaped like the kit's lines.
    DoorLog("a line in the book by " + std::string(name.View()));
    DoorWriteLn("`0AThank you, your line is in the book.");
  }
  DoorWriteLn("");
  ShowLastLines();
  DoorWriteLn("");
  DoorPause();
}

}  // namespace

int main(int argc, char** argv) {
  DoorInfo.ProgramTitle = "Guestbook v1.0";
  DoorInfo.PausePrompt = "`0A<press any key>`07";
  // A key of the door's own in the sysop's controls (b in quenderby /WATCH).
  DoorAddSysopKey('b', "show the caller the book", &ShowLastLines);
  return DoorMain(argc, argv, Guestbook);
}
