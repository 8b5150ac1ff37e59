// A door whose own global names are the ones the kit uses inside its
// namespace, built against the installed kit the way a door author builds:
// it must compile without ambiguity and link without a "multiple
// definition". It also asks for the newer X/Open interfaces itself, as a
// door that uses POSIX may, which the kit's flags must not contradict.
//
//   shadow_door /L                 a call: the door's own names and the kit's
//                                  side by side, written to shadow.txt
//   shadow_door versions           the kit's version three ways, no call
//   shadow_door <misuse case> /L   one mistake a door author can make
#define _XOPEN_SOURCE 700

#include <quenderby/door_kit.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

// The door's own names, global, each also a name of the kit's (a public one
// or an internal one) inside namespace quenderby.
int halts = 0;
void Halt(int code) { halts += code; }
class Screen {
 public:
  int Rows() const { return 24; }
};
void SleepMs(int ms) { halts += ms * 0; }
std::string last_event;
void LogEvent(std::string_view event) { last_event = std::string(event); }
int64_t MonotonicMs() { return 42; }
int32_t StartSeconds = 7;
bool FileExists(const quenderby::Str255& name) { return name.Length() == 3; }
struct Str255 {
  char text[8] = "own";
};
// Helpers a door's main file often holds, named as the kit's internals are.
bool InitDoorDriver() { return true; }
void DoorShutdown() {}
bool ReadDropFile(const char* path) { return path != nullptr; }
int32_t ParseNumber(const char* text) { return static_cast<int32_t>(std::strlen(text)); }
void CommOpen(int port) { halts += port * 0; }
bool KeyWaiting() { return false; }
void Usage() { std::puts("shadow_door /L | versions | <misuse case> /L"); }

namespace {

std::string misuse_case;

struct OwnTrouble {};

void Door() {
  if (misuse_case == "wide-field") quenderby::DoorReadLine(quenderby::ExcludeNone, 81);
  if (misuse_case == "main-twice") {
    char name[] = "shadow_door";
    char* argv[] = {name, nullptr};
    quenderby::DoorMain(1, argv, Door);
  }
  if (misuse_case == "throw-int") throw 42;
  if (misuse_case == "throw-own") throw OwnTrouble{};
  if (misuse_case == "throw-std") throw std::runtime_error("the dragon woke");
  if (misuse_case == "halt-3") quenderby::Halt(3);

  Halt(2);
  SleepMs(1);
  LogEvent("own");
  Str255 own;
  Screen screen;
  const bool own_ok = halts == 2 && last_event == "own" && MonotonicMs() == 42 &&
                      StartSeconds == 7 && FileExists("abc") && InitDoorDriver() &&
                      ReadDropFile("x") && ParseNumber("1234") == 4 && !KeyWaiting() &&
                      screen.Rows() == 24 && std::string(own.text) == "own";
  DoorShutdown();
  CommOpen(1);
  const quenderby::Str255 line = quenderby::Str255("own names ") + (own_ok ? "ok" : "wrong") +
                                 ", kit " + quenderby::DoorKitVersion() + ", caller " +
                                 quenderby::DoorInfo.Alias;
  quenderby::DoorWriteLn(line);
  quenderby::FileAppendLine("shadow.txt", line);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && argv[1][0] != '/') misuse_case = argv[1];
  if (misuse_case == "versions") {
    std::printf("%d.%d.%d %s %s\n", QUENDERBY_VERSION_MAJOR, QUENDERBY_VERSION_MINOR,
                QUENDERBY_VERSION_PATCH, quenderby::DoorKitVersion(), KIT_PACKAGE_VERSION);
    return 0;
  }
  if (misuse_case == "help") {
    Usage();
    return 0;
  }
  if (misuse_case == "write-before-main") quenderby::DoorWrite("too early");
  if (misuse_case == "key-before-main") quenderby::DoorGetKey();
  quenderby::DoorInfo.ProgramTitle = "Shadow Door";
  return quenderby::DoorMain(argc, argv, misuse_case == "null-door" ? nullptr : Door);
}
