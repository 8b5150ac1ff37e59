#include "door/door_start.h"

#include "comm/comm_front.h"
#include "console/console.h"
#include "door/door_console.h"
#include "door/door_info.h"
#include "door/door_settings.h"
#include "door/drop_files.h"
#include "door/idle_duties.h"
#include "door/screen_share.h"
#include "platform/clock.h"
#include "platform/parse_number.h"
#include "platform/program_end.h"

namespace {

int g_argc = 0;
char** g_argv = nullptr;
// The exit procedure installed before DoorExitHandler, put back when it runs.
ExitProcedure g_saved_exit_proc = nullptr;

const Str255 kColourReset = "\x1b[0;37m";

bool StartsWith(const Str255& text, std::string_view prefix) {
  return text.View().substr(0, prefix.size()) == prefix;
}

// One parameter against the switch rows, top to bottom. The rows with a value
// (and /T) are recognised only at the start of a parameter, so that a path
// such as /D/home/bbs/node1/door.sys is not read for /N or /P as well.
void ApplyParameter(const Str255& param) {
  // The kit's own whole-parameter switches never begin with /D, /T, /N or
  // /P, so they never reach the rows below by mistake.
  if (ApplySettingsParameter(std::string(param.View()))) return;
  Str255 upper = UpperCase(param);
  Str255 value = param.Substr(2);
  if (upper == "/STATBAROFF") DoorInfo.StatusBarOn = false;
  if (upper == "/Q" && !DoorInfo.LocalMode) DoorInfo.Quiet = true;
  if (upper == "/L") {
    DoorInfo.LocalMode = true;
    DoorInfo.Quiet = false;
  }
  if (StartsWith(upper, "/D")) {
    DoorInfo.DropKind = DropKindFromPath(value);
    ReadDropFile(value);
  }
  if (StartsWith(upper, "/T")) DoorInfo.ConnectionType = kCommTelnet;
  if (StartsWith(upper, "/N")) DoorInfo.NodeNumber = value;
  if (StartsWith(upper, "/P")) DoorInfo.PortNumber = ParseNumber(value);
}

// A serial call needs a port number; a telnet call may name handle 0 (the
// caller on standard input and output). Any other type has no port kind.
bool CallIsLocal() {
  if (DoorInfo.ConnectionType == kCommSerial) return DoorInfo.PortNumber == 0;
  return DoorInfo.ConnectionType != kCommTelnet;
}

}  // namespace

void SetCommandLine(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
}

uint8_t DropKindFromPath(const Str255& path) {
  Str255 upper = UpperCase(path);
  if (upper.Contains("DOOR.SYS")) return kDropDoorSys;
  if (upper.Contains("DOOR32.SYS")) return kDropDoor32Sys;
  if (upper.Contains("DORINFO")) return kDropDorInfo;
  return kDropNone;
}

bool InitDoorDriver() {
  g_saved_exit_proc = InstallExitProc(DoorExitHandler);

  DoorInfo.RealName = "Sysop";
  DoorInfo.Alias = "Sysop";
  DoorInfo.Location = "Somewheresville";
  DoorInfo.SecurityLevel = 255;
  DoorInfo.MinutesLeft = 3000;
  DoorInfo.MinutesAtStart = 3000;
  DoorInfo.PortNumber = 0;
  DoorInfo.ConnectionType = kCommLocal;
  DoorInfo.BaudRate = 0;
  DoorInfo.NodeNumber = Str255("0");
  DoorInfo.Graphics = 1;
  DoorInfo.DropFilePath = "";
  DoorInfo.DropKind = kDropNone;
  DoorInfo.BbsName = "Unknown";
  DoorInfo.StatusBarOn = true;
  DoorInfo.Quiet = false;
  DoorSettings = DoorSettingsRecord{};

  if (g_argc <= 1) {
    Str255 program = g_argc >= 1 && g_argv ? Str255(g_argv[0]) : Str255();
    console::WriteOutLn("InitDoorDriver :: ERROR :: You didn't tell me what to do!");
    console::WriteOutLn("Exiting.");
    console::WriteOutLn(" If you're trying to load this program locally, you should do a");
    console::WriteOutLn("");
    console::WriteOutLn((" " + program + " /l").View());
    DoorInfo.LocalMode = true;
    return false;
  }

  for (int i = 1; i < g_argc; ++i) ApplyParameter(Str255(g_argv[i]));

  if (CallIsLocal()) DoorInfo.LocalMode = true;
  console::SetQuiet(DoorInfo.Quiet);
  StartScreenShare();

  if (!DoorInfo.LocalMode) {
    CommSelect(DoorInfo.ConnectionType);
    CommKeepDriver(true);
    CommOpen(DoorInfo.PortNumber);
    CommSendString(kColourReset);
  }

  if (DoorInfo.LocalMode && DoorInfo.DropKind == kDropNone) PromptLocalName();

  LastKeyTime = MsOfDay();
  StartSeconds = MsOfDay() / 1000;
  WatchNodeMessages();
  UpdateStatusBar();
  DoorWrite(kColourReset);
  return true;
}

void PromptLocalName() {
  console::ClrScr();
  console::TextColour(7);
  console::TextBackground(0);
  console::WriteOutLn("Enter your name or leave blank for SYSOP");
  console::WriteOut(":: ");
  console::TextColour(15);
  Str255 line = console::ReadLineIn();
  if (!line.Empty()) DoorInfo.RealName = line;
  DoorInfo.Alias = DoorInfo.RealName;
  console::TextColour(7);
}

void DoorExitHandler() {
  InstallExitProc(g_saved_exit_proc);
  if (ExitCode() != 0) {
    console::WriteOutLn(("An error number " + IntToStr(ExitCode()) + " occured!").View());
    SetExitCode(0);
    MarkErrorHandled();
  }
  DoorShutdown();
}

void DoorShutdown() {
  if (!DoorInfo.LocalMode) CommClose();
}

void MissingFileStop(const Str255& name) {
  DoorWriteLn("ERROR: " + name + " doesn't exist.");
  DoorWriteLn("");
  DoorWriteLn("Please notify your sysop immediately!");
  DoorPause();
  DoorShutdown();
  Halt(0);
}
