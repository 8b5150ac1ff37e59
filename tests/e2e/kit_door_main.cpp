// A door on the kit for the end-to-end tests of its everyday API: the first
// parameter says what it does (the kit ignores a parameter it does not
// know), and it does that for the caller of the drop file.
//   printf     a table of DoorPrintf formats, one to a line
//   keys       hot keys, yes/no and menus, each answer shown in brackets
//   readline   the input field with an initial value, masked, and too wide
//   paged      ShowFilePaged of long.txt
//   ascii      a bit of everything that sends escape sequences to others
//   update     twenty FileUpdate appends of "<node>-<i>" to shared.txt
//   ask        a question with a prompt on the field's row, a sysop key x
//              that says hello, the time warning at 5 minutes; the answer
//              shown in brackets (a backtick as "(bt)")
#include <cstring>
#include <string>

#include "quenderby/door_kit.h"

using namespace quenderby;

namespace {

std::string mode;

void Printf() {
  const std::string codes = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "`1Ex";
    return s;
  }();
  DoorWrite("<<");
  DoorPrintf("%d|%5d|%-5d|%05d\n\r", 42, -7, 3, 12);
  DoorPrintf("%s and %.3s\n\r", "plain", "abcdef");
  DoorPrintf("%x %X %o %#x\n\r", 255, 255, 8, 255);
  DoorPrintf("%.2f %e\n\r", 3.14159, 1234.5);
  DoorPrintf("%c%c%%\n\r", 'o', 'k');
  DoorPrintf("`0E%s`07\n\r", "yellow");
  DoorPrintf("%s\n\r", "`1Fwhite on blue");
  DoorPrintf("%s\n\r", codes.c_str());
  DoorPrintf("%s`0Cred\n\r", std::string(254, 'a').c_str());
  DoorPrintf("%s|%d\n\r", std::string(600, 'b').c_str(), 600);
  DoorPrintf("%s", "");
  DoorWrite(">>");
}

void Keys() {
  DoorWrite("<<");
  for (;;) {
    const uint8_t k = DoorHotKey("yNqh\r");
    DoorPrintf("<%c>", k == '\r' ? 'E' : k);
    if (k == 'q' || k == kNoKey) break;
  }
  DoorWriteLn("");
  const bool a = DoorYesNo("A", true);
  const bool b = DoorYesNo("B", false);
  const bool c = DoorYesNo("C", false);
  const bool d = DoorYesNo("D", true);
  DoorPrintf("[%d%d%d%d]\n\r", a, b, c, d);
  const int numbered = DoorMenu("Pick: ", {"Alpha", "Beta", "Gamma"});
  const int lettered = DoorMenu("Letter: ", {"Alpha", "Beta", "Gamma"}, MenuKeys::kLetters);
  DoorPrintf("[%d%d]", numbered, lettered);
  DoorWrite(">>");
}

void ReadLines() {
  DoorWrite("<<");
  const Str255 initial = DoorReadLine(ExcludeNone, 10, "abc");
  const Str255 secret = DoorReadPassword(ExcludeNone, 8);
  const Str255 wide = DoorReadLine(ExcludeNone, 80);
  DoorPrintf("[%s][%s][%zu]", initial.ToString().c_str(), secret == "pw1" ? "ok" : "bad", wide.Length());
  DoorWrite(">>");
}

void Paged() {
  DoorWrite("<<");
  const bool whole = ShowFilePaged("long.txt");
  DoorPrintf("[%d]", whole);
  DoorWrite(">>");
}

void Ascii() {
  DoorClearScreen();
  DoorWriteLn("`0Ehello `1Fthere\x1b[2J");
  DoorGotoXY(10, 5);
  DoorSaveCursor();
  DoorRestoreCursor();
  DoorWriteCentred("centred");
  DoorWriteLn("");
  ShowFile("art.ans");
  ShowFile("only.ans");
  DoorBox(3, 2, 6, 3);
  DoorClearEol();
  std::string escapes;
  for (int i = 0; i < 60; ++i) escapes += "\x1b[1;32mG";
  DoorPrintf("%s\n\r", escapes.c_str());
  const Str255 line = DoorReadLine(ExcludeNone, 20);
  const bool yes = DoorYesNo("Sure", false);
  ShowFilePaged("art.ans");
  DoorPrintf("[%s][%d]>>", line.ToString().c_str(), yes);
}

void Update() {
  const std::string node(DoorInfo.NodeNumber.Value().View());
  for (int i = 0; i < 20; ++i) {
    FileUpdate("shared.txt", [&](std::string& bytes) { bytes += node + "-" + std::to_string(i) + "\n"; });
  }
}

void SysopHello() { DoorWriteLn("`0DThe sysop says hello"); }

void Ask() {
  DoorSetTimeWarning(5);
  DoorClearScreen();
  DoorWriteLn("`0FThe kit door asks");
  DoorWriteLn("");
  DoorWrite("`0BYour question: ");
  const Str255 question = DoorReadLine(ExcludeNone, 30);
  std::string shown;
  for (const char c : question.View()) shown += c == '`' ? std::string("(bt)") : std::string(1, c);
  DoorPrintf("[%s]\n\rdone>>", shown.c_str());
  DoorGetKey();
}

void Door() {
  if (mode == "ask") Ask();
  if (mode == "printf") Printf();
  if (mode == "keys") Keys();
  if (mode == "readline") ReadLines();
  if (mode == "paged") Paged();
  if (mode == "ascii") Ascii();
  if (mode == "update") Update();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) mode = argv[1];
  if (mode == "ask") DoorAddSysopKey('x', "say hello", &SysopHello);
  DoorInfo.ProgramTitle = "Kit door";
  return DoorMain(argc, argv, Door);
}
