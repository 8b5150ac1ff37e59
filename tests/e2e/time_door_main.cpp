// A small door on the kit's public API for the end-to-end tests of the
// deadline waits and the caller's time. It echoes every key as [k] (two hex
// digits for a control byte or one above 7Eh), taking keys in turn through
// DoorGetKeyWithin with deadlines of 0, 30 and 200 ms, DoorKeyPending and
// DoorGetKey, so keys typed ahead must survive every switch between them.
// With TIME_DOOR_WAITS=within it uses only DoorGetKeyWithin and
// DoorKeyPending. Keys: 's' shows "left=<DoorSecondsLeft>", '+' and '-' give
// and take a minute ("adjusted=<seconds left>"), 'q' ends the door. The
// DoorOnEnd callback appends "end <cause>" to ended.txt in the working
// folder; TIME_DOOR_WARN=<minutes> turns the time warning on.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quenderby/door_kit.h"

using namespace quenderby;

namespace {

const char* CauseName(DoorEndCause cause) {
  switch (cause) {
    case DoorEndCause::TimeLimit: return "TimeLimit";
    case DoorEndCause::Inactivity: return "Inactivity";
    case DoorEndCause::CarrierLost: return "CarrierLost";
    case DoorEndCause::Signal: return "Signal";
    case DoorEndCause::SysopBreak: return "SysopBreak";
    case DoorEndCause::SysopHangUp: return "SysopHangUp";
    case DoorEndCause::Shutdown: return "Shutdown";
  }
  return "?";
}

void OnEnd(DoorEndCause cause) {
  const std::string line = std::string("end ") + CauseName(cause) + "\n";
  const int fd = open("ended.txt", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, line.data(), line.size()) < 0) {
  }
  close(fd);
}

void Echo(uint8_t key) {
  char text[8];
  if (key >= 0x20 && key < 0x7F) {
    std::snprintf(text, sizeof text, "[%c]", key);
  } else {
    std::snprintf(text, sizeof text, "[%02X]", key);
  }
  DoorWrite(text);
}

void TimeDoor() {
  DoorOnEnd(&OnEnd);
  if (const char* warn = std::getenv("TIME_DOOR_WARN")) DoorSetTimeWarning(std::atoi(warn));
  const char* waits = std::getenv("TIME_DOOR_WAITS");
  const bool only_within = waits != nullptr && std::strcmp(waits, "within") == 0;
  DoorWriteLn("ready");
  const int32_t deadlines[] = {0, 30, 200};
  for (unsigned turn = 0;; ++turn) {
    uint8_t key = kNoKey;
    if (turn % 4 == 3) {
      if (!DoorKeyPending()) {
        if (!CarrierPresent()) return;
        continue;
      }
      key = only_within ? DoorGetKeyWithin(0) : DoorGetKey();
    } else {
      key = DoorGetKeyWithin(deadlines[turn % 4]);
    }
    if (key == kNoKey) {
      if (!CarrierPresent()) return;
      continue;
    }
    Echo(key);
    if (key == 'q') return;
    if (key == 's') DoorWriteLn("left=" + IntToStr(DoorSecondsLeft()));
    if (key == '+') DoorWriteLn("adjusted=" + IntToStr(DoorAdjustTime(1)));
    if (key == '-') DoorWriteLn("adjusted=" + IntToStr(DoorAdjustTime(-1)));
  }
}

}  // namespace

int main(int argc, char** argv) { return DoorMain(argc, argv, &TimeDoor); }
