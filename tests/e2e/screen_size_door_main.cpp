// A small door on the kit for the end-to-end tests of the caller's screen
// size: it asks for the size at start (DoorInfo.AskScreenSize), then writes
// "size <columns>x<rows>" once and again after every key, until 'q'.
#include "quenderby/door_kit.h"

using namespace quenderby;

namespace {

void ShowSize() {
  DoorWriteLn("size " + IntToStr(DoorInfo.ScreenColumns) + "x" + IntToStr(DoorInfo.ScreenRows));
}

void Door() {
  ShowSize();
  for (;;) {
    const uint8_t key = DoorGetKey();
    if (key == 'q' || key == kNoKey) return;
    ShowSize();
  }
}

}  // namespace

int main(int argc, char** argv) {
  DoorInfo.ProgramTitle = "Screen size probe";
  DoorInfo.AskScreenSize = true;
  return DoorMain(argc, argv, Door);
}
