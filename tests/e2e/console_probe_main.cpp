// A tiny console program for the pseudo-terminal tests of the local console.
// It draws a known screen, then shows every key it reads as hex on row 10
// until 'q' ends it normally. With "hostile" it first draws every byte 00h to
// FFh and a set of terminal control sequences (title, reset, DCS, colours),
// which must only ever show as glyphs. With "plain" it writes two lines to
// standard output and ends before drawing anything; with "name" it reads a
// line (the name prompt) and writes it back; with "release" it draws, then
// gives standard input and output to a caller. Ends like the door: an exit procedure
// writes the error-number line for a non-zero exit code.
#include <cstdio>
#include <cstring>
#include <string>

#include "console/console.h"
#include "platform/exit_chain.h"
#include "platform/time_slice.h"
#include "quenderby/program_end.h"

using quenderby::detail::ExitProcedure;
using quenderby::detail::InstallExitProc;
using quenderby::detail::ExitCode;
using quenderby::detail::SetExitCode;
using quenderby::detail::MarkErrorHandled;
using quenderby::detail::InstallSignalHandlers;

using namespace quenderby;

namespace {

ExitProcedure previous = nullptr;

void OnEnd() {
  InstallExitProc(previous);
  if (ExitCode() != 0) {
    char line[64];
    std::snprintf(line, sizeof line, "An error number %d occured!", ExitCode());
    console::WriteOutLn(line);
    MarkErrorHandled();
    SetExitCode(0);
  }
}

void DrawHostile() {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  console::TheScreen().SetTextAttr(0x1F);
  for (char c : all) console::WriteChar(static_cast<uint8_t>(c));
  const char* sequences[] = {
      "\x1b]0;PWNED-TITLE\x07", "\x1b]2;PWNED-TITLE\x1b\\", "\x1b" "c", "\x1bP+q544e\x1b\\",
      "\x1b[?1049l", "\x1b[2J\x1b[H", "\x1b[31;5m", "\x1b[6n", "\x9b" "31m", "\x9d" "0;X\x9c",
      "\x1b[?25l", "\x1b(0qqq",
  };
  console::GotoXY(1, 6);
  for (const char* s : sequences) {
    for (const char* p = s; *p != '\0'; ++p) console::WriteChar(static_cast<uint8_t>(*p));
  }
}

}  // namespace

int main(int argc, char** argv) {
  InstallSignalHandlers();
  console::InitConsole();
  previous = InstallExitProc(&OnEnd);
  const char* mode = argc > 1 ? argv[1] : "";
  const bool hostile = std::strcmp(mode, "hostile") == 0;
  if (std::strcmp(mode, "plain") == 0) {
    console::WriteOutLn("Usage: console_probe");
    console::WriteOutLn("\x1b]0;PWNED\x07\x1b" "c\xcd");
    Halt(0);
  }
  if (std::strcmp(mode, "name") == 0) {
    console::WriteOut("Name? ");
    Str255 name = console::ReadLineIn();
    console::WriteOutLn(("name=[" + name + "]").View());
    Halt(0);
  }
  if (std::strcmp(mode, "release") == 0) {
    console::ClrScr();
    console::WriteOut("PROBE READY");
    console::Present();
    console::ReleaseStdioForCaller();
    console::WriteOutLn(console::KeyWaiting() ? "keys still come" : "released");
    Halt(0);
  }
  console::WriteOutLn("plain line before the screen");
  console::ClrScr();
  console::TextColour(14);
  console::TextBackground(1);
  console::WriteOut("PROBE READY");
  console::TextColour(7);
  console::TextBackground(0);
  if (hostile) DrawHostile();
  console::GotoXY(1, 12);
  console::SetTextAttr(0xCC);  // blinking light red on red
  for (char c : std::string("BLINK")) console::WriteChar(static_cast<uint8_t>(c));
  console::TextColour(7);
  console::TextBackground(0);
  console::GotoXY(1, 10);
  console::WriteOut("keys:");
  console::Present();
  for (;;) {
    ReleaseTimeSlice();
    while (console::KeyWaiting()) {
      const uint8_t key = console::ReadKey();
      if (key == 'q') Halt(0);
      if (key == 'e') RunError(5);
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", key);
      console::WriteOut(hex);
    }
  }
}
