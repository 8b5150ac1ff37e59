#include "door/door_start.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "comm/comm_front.h"
#include "comm/telnet_port.h"
#include "console/console.h"
#include "door/ascii_caller.h"
#include "door/call_end.h"
#include "door/call_hooks.h"
#include "door/caller_identity.h"
#include "door/console_write.h"
#include "door/door_settings.h"
#include "door/drop_files.h"
#include "door/idle_duties.h"
#include "platform/clock.h"
#include "platform/descriptors.h"
#include "platform/event_log.h"
#include "platform/exit_chain.h"
#include "platform/failure_note.h"
#include "platform/file_errors.h"
#include "platform/int14.h"
#include "platform/kit_guard.h"
#include "platform/parse_number.h"
#include "platform/std_output.h"
#include "platform/tcp_connect.h"
#include "quenderby/door_console.h"
#include "quenderby/door_info.h"
#include "quenderby/door_text.h"
#include "quenderby/door_time.h"
#include "quenderby/file_ops.h"
#include "quenderby/program_end.h"
#include "quenderby/text_file.h"

namespace quenderby {

using detail::DoorSendWaitDuty;
using detail::RunEndCallbackAtExit;
using detail::OpenFailure;
using detail::LastOpenFailure;
using detail::ExitProcedure;
using detail::InstallExitProc;
using detail::ExitCode;
using detail::SetExitCode;
using detail::ErrorPending;
using detail::MarkErrorHandled;

#ifndef QUENDERBY_VERSION
#define QUENDERBY_VERSION "unknown"
#endif
#ifndef QUENDERBY_BUILD
#define QUENDERBY_BUILD ""
#endif

namespace {

int g_argc = 0;
char** g_argv = nullptr;
// The exit procedure installed before DoorExitHandler, put back when it runs.
ExitProcedure g_saved_exit_proc = nullptr;

const Str255 kColourReset = "\x1b[0;37m";

// Start-up problems found while the command line is read, before the log is
// open: shown on standard error once the command line is read (unless that is
// the caller's line), logged once the log is open.
std::vector<std::string> startup_problems;
// What is only logged (a parameter the door does not know), once each.
std::vector<std::string> startup_notes;
// The files a door writes in its folder besides the kit's own, for the line
// that names a folder the door cannot write.
std::vector<std::string> folder_files;
// The drop file's path as the last /D gave it.
std::string drop_path_typed;
// Why the last /D's file gave nothing (empty when it was read): a remote
// call does not start without its caller's details.
std::string drop_unread;
// Whether a /N named the node, and whether the last drop file did.
bool node_switch = false;
bool drop_names_node = true;
// What went wrong with /CONNECT (empty when it connected or was not given).
std::string connect_error;
// The call's start, for its length in the end line; set when the log opens.
bool call_logged = false;
std::chrono::steady_clock::time_point call_start;

void StartupProblem(const std::string& text) { startup_problems.push_back(text); }

void StartupNote(const std::string& text) {
  for (const std::string& known : startup_notes) {
    if (known == text) return;
  }
  startup_notes.push_back(text);
}

// The lines each drop-file reader takes; a file with far fewer (under three
// quarters of them) leaves most of the caller's fields at their defaults.
int LinesOfKind(uint8_t kind) {
  switch (kind) {
    case kDropDoorSys:
      return 20;
    case kDropDoor32Sys:
      return 11;
    case kDropDorInfo:
      return 13;
    case kDropChainTxt:
      return 32;
    case kDropDoorFileSr:
      return 8;
    case kDropSfDoorsDat:
      return 11;
    case kDropCallInfoBbs:
      return 8;
    default:
      return 0;
  }
}

const char* KindName(uint8_t kind) {
  switch (kind) {
    case kDropDoorSys:
      return "DOOR.SYS";
    case kDropDoor32Sys:
      return "DOOR32.SYS";
    case kDropDorInfo:
      return "DORINFO";
    case kDropChainTxt:
      return "CHAIN.TXT";
    case kDropDoorFileSr:
      return "DOORFILE.SR";
    case kDropSfDoorsDat:
      return "SFDOORS.DAT";
    case kDropCallInfoBbs:
      return "CALLINFO.BBS";
    default:
      return "no kind";
  }
}

// What a sysop can fix about a /D parameter before the file is read: no path
// at all, a folder, a name that gives no kind.
void CheckDropPath(const Str255& path, uint8_t kind) {
  const std::string shown = LogText(path.View());
  if (path.Empty()) {
    StartupProblem(
        "/D names no drop file: write its path right after /D, with no space "
        "(/D/bbs/node1/door.sys)");
    return;
  }
  struct stat st {};
  if (stat(std::string(path.View()).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    StartupProblem("drop file " + shown + ": is a folder, not a file");
    return;
  }
  if (kind == kDropNone) {
    StartupProblem("drop file " + shown +
                   ": the name gives no kind, so nothing is read from it; understood are "
                   "names holding DOOR.SYS, DOOR32.SYS, DORINFO (as DORINFO1.DEF), CHAIN.TXT, "
                   "DOORFILE.SR, SFDOORS.DAT or CALLINFO.BBS, in any case");
  }
}

// After the file was read: one that is missing, empty or far too short.
void CheckDropContents(const Str255& path, uint8_t kind, bool found) {
  const std::string shown = LogText(path.View());
  struct stat st {};
  const std::string name(path.View());
  if (!found) {
    if (!path.Empty() && !(stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
      StartupProblem("drop file " + shown + ": not found or not readable");
    }
    return;
  }
  if (kind == kDropNone || stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  TextFile file;
  if (file.TryOpen(path) != 0) return;
  const int wanted = LinesOfKind(kind);
  int lines = 0;
  while (lines < wanted && !file.Eof()) {
    file.ReadLine();
    ++lines;
  }
  file.Close();
  if (lines == 0) {
    StartupProblem("drop file " + shown + ": is empty, so nothing is taken from it");
  } else if (lines * 4 < wanted * 3) {
    StartupProblem("drop file " + shown + ": has only " + std::to_string(lines) + " lines where " +
                   KindName(kind) + " has " + std::to_string(wanted) +
                   "; the fields after line " + std::to_string(lines) + " keep their defaults");
  }
}

// The one file in path's folder whose name is path's own in another case
// (the BBS writes door32.sys where the door was told DOOR32.SYS: Linux names
// are case-sensitive); empty when there is none, or more than one.
std::string OtherCaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name.size() > Str255::kMaxLength) return "";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return "";
  const Str255 wanted = UpperCase(Str255(name));
  std::string found;
  int matches = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view other = entry->d_name;
    if (other.size() != name.size() || other == name) continue;
    if (UpperCase(Str255(other)) == wanted) {
      ++matches;
      found.assign(other);
    }
  }
  closedir(dir);
  if (matches != 1) return "";
  return path.substr(0, slash == std::string::npos ? 0 : slash + 1) + found;
}

// Why a drop file that exists in no usable form could not be read: the
// system's reason from the failed open, when it was this file's.
std::string UnreadReason(const Str255& path) {
  struct stat st {};
  const std::string name(path.View());
  if (path.Empty()) return "no path after /D";
  if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "it is a folder";
  const OpenFailure& failed = LastOpenFailure();
  if (failed.name == name && !failed.reason.empty()) return failed.reason;
  return "it cannot be opened";
}

// /CONNECT: the door connects to the port its BBS listens on; the
// connection is the caller's line, as a handed-over socket would be.
constexpr int kConnectTimeoutMs = 5000;

void ConnectToBbs() {
  TcpTarget target;
  std::string error;
  if (!ParseTcpTarget(DoorSettings.ConnectTo, target, error)) {
    connect_error = "/CONNECT:" + LogText(DoorSettings.ConnectTo) + ": " + LogText(error) +
                    "; write /CONNECT:<port> or /CONNECT:<address>:<port>";
  } else {
    const int fd = ConnectTcp(target, kConnectTimeoutMs, error);
    if (fd < 0) {
      connect_error = "/CONNECT: " + LogText(error);
    } else {
      CountAsHandedOver(fd);
      DoorInfo.ConnectionType = kCommTelnet;
      DoorInfo.PortNumber = fd;
      StartupNote("connected to " + LogText(DoorSettings.ConnectTo) + " (/CONNECT): the caller's line");
    }
  }
  if (!connect_error.empty()) StartupProblem(connect_error);
}

bool StartsWith(const Str255& text, std::string_view prefix) {
  return text.View().substr(0, prefix.size()) == prefix;
}

// The longest drop-file path the door keeps (DoorInfo.DropFilePath).
constexpr size_t kMaxDropPath = Str255::kMaxLength;

// One parameter against the switch rows, top to bottom. The rows with a value
// (and /T) are recognised only at the start of a parameter, so that a path
// such as /D/home/bbs/node1/door.sys is not read for /N or /P as well.
void ApplyParameter(std::string_view raw) {
  // /IDLE:<minutes>, the sysop's inactivity limit (it wins over the door's).
  if (raw.size() >= 6 && UpperCase(Str255(raw.substr(0, 6))) == "/IDLE:") {
    const std::string_view value = raw.substr(6);
    if (UpperCase(Str255(value.substr(0, Str255::kMaxLength))) == "OFF") {
      SetInactivityLimit(kInactivityOff, true);
    } else if (const auto minutes = NumberFromText(value, 0, kMaxInactivityMinutes)) {
      SetInactivityLimit(*minutes == 0 ? kInactivityOff : *minutes, true);
    } else {
      StartupProblem("parameter " + LogText(raw) + ": the inactivity limit is 1 to " +
                     std::to_string(kMaxInactivityMinutes) + " minutes, or 0 or OFF for none; ignored");
    }
    return;
  }
  // The kit's own whole-parameter switches never begin with /D, /T, /N or
  // /P, so they never reach the rows below by mistake.
  if (ApplySettingsParameter(std::string(raw))) return;
  const Str255 param(raw.substr(0, Str255::kMaxLength));
  Str255 upper = UpperCase(param);
  Str255 value = param.Substr(2);
  bool known = false;
  if (upper == "/STATBAROFF") {
    DoorInfo.StatusBarOn = false;
    known = true;
  }
  if (upper == "/Q") {
    if (!DoorInfo.LocalMode) DoorInfo.Quiet = true;
    known = true;
  }
  if (upper == "/L") {
    DoorInfo.LocalMode = true;
    DoorInfo.Quiet = false;
    known = true;
  }
  if (StartsWith(upper, "/D")) {
    known = true;
    const std::string_view path = raw.substr(2);
    drop_path_typed.assign(path);
    if (path.size() > kMaxDropPath) {
      // Cut, it would name another file, or none: nothing is read.
      DoorInfo.DropKind = DropKindFromPath(Str255(path.substr(0, kMaxDropPath)));
      StartupProblem("drop file path is too long: " + std::to_string(path.size()) +
                     " characters, the limit is " + std::to_string(kMaxDropPath) +
                     "; nothing is read from it");
      drop_unread = "its path is too long";
    } else {
      Str255 whole(path);
      struct stat st {};
      if (!path.empty() && stat(std::string(path).c_str(), &st) != 0 && errno == ENOENT) {
        const std::string other = OtherCaseOf(std::string(path));
        if (!other.empty()) {
          StartupNote("drop file " + LogText(path) + " does not exist; read " + LogText(other) +
                      ", the one file of that name in another case in its folder (give /D the "
                      "name in the case the BBS writes it)");
          whole = Str255(other);
        }
      }
      DoorInfo.DropKind = DropKindFromPath(whole);
      CheckDropPath(whole, DoorInfo.DropKind);
      bool found = ReadDropFile(whole);
      CheckDropContents(whole, DoorInfo.DropKind, found);
      drop_unread = !found                            ? UnreadReason(whole)
                    : DoorInfo.DropKind == kDropNone ? "its name gives no kind"
                                                     : "";
      drop_names_node = found && DoorInfo.DropKind != kDropNone && DropFileGaveNode();
    }
  }
  if (StartsWith(upper, "/T")) {
    DoorInfo.ConnectionType = kCommTelnet;
    known = true;
  }
  if (StartsWith(upper, "/N")) {
    DoorInfo.NodeNumber = value;
    node_switch = true;
    known = true;
    if (raw.size() - 2 > DoorInfo.NodeNumber.Value().Length()) {
      StartupNote("node number \"" + LogText(raw.substr(2)) + "\" is cut to three characters: \"" +
                  LogText(DoorInfo.NodeNumber.Value().View()) + "\"");
    }
  }
  if (StartsWith(upper, "/P")) {
    DoorInfo.PortNumber = ParseNumber(value);
    known = true;
  }
  if (!known) StartupNote("parameter " + LogText(raw) + " is not one the door knows: ignored");
}

// A drop file that names no node (DORINFO, DOORFILE.SR, a CHAIN.TXT of 30
// lines) and no /N: every call of the door is on the same node.
void NoteMissingNode() {
  if (drop_path_typed.empty() || !drop_unread.empty() || drop_names_node || node_switch) return;
  StartupNote("drop file " + LogText(drop_path_typed) + " (" + KindName(DoorInfo.DropKind) +
              ") names no node, and no /N was given: every call runs as node \"" +
              LogText(DoorInfo.NodeNumber.Value().View()) +
              "\" (one node message file, one watch for all); give /N<node> after /D");
}

// A serial call needs a port number; a telnet call may name handle 0 (the
// caller on standard input and output). Any other type has no port kind.
bool CallIsLocal() {
  if (DoorInfo.ConnectionType == kCommSerial) return DoorInfo.PortNumber == 0;
  return DoorInfo.ConnectionType != kCommTelnet;
}

// --help, -h and /? (any case); --version.
enum class InfoRequest { kNone, kHelp, kVersion };

InfoRequest FindInfoRequest() {
  for (int i = 1; i < g_argc; ++i) {
    const Str255 upper = UpperCase(Str255(g_argv[i]));
    if (upper == "--HELP" || upper == "-H" || upper == "/?") return InfoRequest::kHelp;
    if (upper == "--VERSION") return InfoRequest::kVersion;
  }
  return InfoRequest::kNone;
}

std::string VersionLine() {
  std::string line = std::string(DoorInfo.ProgramTitle.View()) + " (quenderby " + QUENDERBY_VERSION;
  if (QUENDERBY_BUILD[0] != '\0') line += std::string(", build ") + QUENDERBY_BUILD;
  return line + ")";
}

// Plain lines for a shell (LF line ends), not the door's console: nothing is
// drawn and no file is touched.
void PrintLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void PrintHelp() {
  const std::string program = g_argc >= 1 && g_argv ? g_argv[0] : "quenderby";
  PrintLines({
      VersionLine(),
      "Usage: " + program + " /D<drop file> [/N<node>] [/P<port>] [/T] [switch...]",
      "       " + program + " /L    (local, for the sysop at the keyboard)",
      "       " + program + " /SERVE:<address>:<port> [/RLOGIN] [switch...]   (a door server)",
      "",
      "  /D<path>       read the drop file at <path>, right after /D with no space:",
      "                 DOOR.SYS, DOOR32.SYS, DORINFO*.DEF, CHAIN.TXT, DOORFILE.SR,",
      "                 SFDOORS.DAT or CALLINFO.BBS, known by its name",
      "  /L             local: no port, the sysop at the keyboard",
      "  /Q             quiet: nothing drawn on the local screen (remote calls only)",
      "  /STATBAROFF    no status bar on the local screen",
      "  /T             the connection is telnet: /P names the socket's descriptor",
      "  /N<node>       the node number (three characters at most)",
      "  /P<port>       the port: a serial port (1 is COM1) or the socket descriptor",
      "  /LOG:<path>    append the log to <path> (default: " + ProgramName() + ".log in the",
      "                 door's folder)",
      "  /LOGOFF        keep no log",
      "  /UTF8          the caller's terminal uses UTF-8",
      "  /CP437         the caller's terminal uses code page 437 (the default)",
      "  /AUTOCHARSET   ask the caller's terminal which of the two it uses",
      "  /CHARMODE      on a telnet socket, switch the client to character mode",
      "                 (IAC WILL ECHO, IAC WILL SGA) for a line no BBS negotiated",
      "  /IDLE:<min>    end the call after <min> minutes (1 to 60) without a key;",
      "                 /IDLE:0 or /IDLE:OFF never (default: five minutes)",
      "  /WATCH<node>   watch the call on that node live; /WATCH alone lists the",
      "                 nodes with a call; the door's own user and root may act",
      "                 on the call from it (see quenderby(1), SYSOP CONTROLS)",
      "  /READONLY      with /WATCH<node>: only watch, take no controls",
      "  /SERVE:<address>:<port>  be a door server: accept callers (telnet, or",
      "                 rlogin with /RLOGIN), one call per connection on its own",
      "                 node; /SERVE alone takes the listening socket from systemd",
      "                 (LISTEN_FDS) or inetd (descriptor 0, wait mode)",
      "  /SERVENODES:<first>-<last>  the server's nodes (default 1-8)",
      "  /USER:<name>   the user the server runs as (needed when started as root)",
      "  /CONNECT:<address>:<port>  connect to a port the BBS listens on and take",
      "                 that connection for the caller's line (bytes as they are);",
      "                 /CONNECT:<port> connects on 127.0.0.1",
      "  /RLOGIN        the server's callers come over rlogin, named in its header",
      "                 by a trusted source; without it, telnet callers log in;",
      "                 without /SERVE: the socket is an rlogin line (raw bytes)",
      "  /MINUTES:<n>   the minutes of each served call (default 60)",
      "  /MAXPERIP:<n>  at most n served calls from one address at once (default",
      "                 8; not for trusted rlogin sources)",
      "  /LOGINPERIP:<n>  at most n connections from one address logging in or",
      "                 greeting at once (default 4; not trusted rlogin sources)",
      "  /RLOGINFROM:<address or CIDR>,...  rlogin callers taken as named from",
      "                 these (default loopback only; none: from no address)",
      "  /BBSLINKS:<file>  linking BBSes: \"<TAG> <secret> <address>,...\" lines;",
      "                 a caller \"[TAG]Name\" with that secret in the client-user field",
      "  /BANLIST:<file>  addresses and CIDRs refused, read again when it changes",
      "  /GUESTS        telnet callers are guests (\"Guest <n>\"), no accounts",
      "  /SYSOPNAME:<name>  a name no caller's account may take",
      "  /ACCOUNTS list|lock|unlock|delete|password [<name>]  the door server's",
      "                 accounts (accounts.db in the folder)",
      "  /GRACE:<s>     after SIGTERM, end the running calls after s seconds",
      "  /HOSTDOORS:<file>  serve the doors of a doors file (a menu, or the door",
      "                 an rlogin header names with the terminal type xtrn=<CODE>)",
      "  /WEBSOCKET:<address>:<port>  also take web callers (WebSocket, and the",
      "                 page that plays the door in a browser at /)",
      "  /WEBORIGINS:<origin>,...  the pages whose calls are taken (default: the",
      "                 server's own page)",
      "  /REALIPFROM:<address or CIDR>,...  the proxies whose PROXY header or",
      "                 X-Forwarded-For names a web caller's address",
      "  /WEBPING:<s>   ping web callers every s seconds (default 30)",
      "  /ASKNAME       ask a remote caller's name on the line (never the sysop)",
      "  --help, -h, /? this text",
      "  --version      the title and the version",
      "",
      "Serial port n is the device in DOOR_COM<n>, else /dev/ttyS<n-1>.",
      "See quenderby(1) for the drop files, the log, the exit status and examples.",
  });
}

const char* ConnectionName(uint8_t type) {
  switch (type) {
    case kCommLocal:
      return "local";
    case kCommSerial:
      return "serial";
    case kCommTelnet:
      // A socket that carries the bytes as they are (an rlogin line) is named
      // for what it is.
      return DoorSettings.RloginLine ? "rlogin" : "telnet";
    default:
      return "unknown type";
  }
}

const char* GraphicsName(uint8_t graphics) {
  switch (graphics) {
    case 0:
      return "ASCII";
    case 1:
      return "ANSI";
    case 2:
      return "AVATAR";
    case 3:
      return "RIP";
    case 4:
      return "maximum";
    default:
      return "unknown";
  }
}

// What kind of descriptor a telnet-type connection runs on. Handle -1 (what
// some BBSes write on DOOR32.SYS for standard I/O) is taken as 0 by the port.
std::string DescriptorKind(int32_t fd) {
  if (fd == 0) return "standard input and output";
  if (fd == -1) return "standard input and output (handle -1)";
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return "descriptor " + std::to_string(fd) + ", not open";
  const char* kind = S_ISSOCK(st.st_mode)  ? "socket"
                     : S_ISCHR(st.st_mode) ? "character device"
                     : S_ISFIFO(st.st_mode) ? "pipe"
                     : S_ISREG(st.st_mode)  ? "file"
                                            : "descriptor";
  return std::string(kind) + " " + std::to_string(fd);
}

std::string PortText() {
  if (DoorInfo.ConnectionType == kCommSerial) {
    const int32_t port = DoorInfo.PortNumber;
    std::string text = "port " + std::to_string(port);
    if (port >= 1 && port <= 256) {
      text += " (COM" + std::to_string(port) + ", " +
              LogText(SerialDevicePath(static_cast<uint8_t>(port - 1))) + ")";
    }
    return text;
  }
  if (DoorInfo.ConnectionType == kCommTelnet) return DescriptorKind(DoorInfo.PortNumber);
  return "port " + std::to_string(DoorInfo.PortNumber);
}

// Whether standard error is the caller's own line: then the sysop's lines
// stay off it (the log and the system log have them).
void DecideStdErr() {
  bool same = false;
  if (!DoorInfo.LocalMode && DoorInfo.ConnectionType == kCommTelnet) {
    const int32_t handle = DoorInfo.PortNumber;
    if (handle == 0 || handle == -1) {
      same = SameLine(2, 0) || SameLine(2, 1);
    } else if (handle > 2 && HandedOverAtStart(handle)) {
      same = SameLine(2, handle);
    }
  } else if (!DoorInfo.LocalMode && DoorInfo.ConnectionType == kCommSerial &&
             DoorInfo.PortNumber >= 1 && DoorInfo.PortNumber <= 256) {
    struct stat line {};
    struct stat err {};
    const std::string device = SerialDevicePath(static_cast<uint8_t>(DoorInfo.PortNumber - 1));
    same = stat(device.c_str(), &line) == 0 && fstat(2, &err) == 0 && S_ISCHR(line.st_mode) &&
           S_ISCHR(err.st_mode) && line.st_rdev == err.st_rdev;
    // A door that leads a session of its own on the one terminal it has as
    // standard input, output and error was started on that terminal by a
    // program (a BBS that runs doors on a pseudo-terminal, its caller at the
    // other end), not from the sysop's shell: a serial call set up by
    // mistake there must not show its port's error to that caller.
    same = same || (isatty(2) != 0 && SameLine(2, 0) && SameLine(2, 1) && getsid(0) == getpid());
  }
  SetStdErrIsCallersLine(same);
}

// The user the door runs as: its name from /etc/passwd (read as text: the
// door is linked statically, without the name service's libraries) and uid.
std::string UserName() {
  const uid_t uid = geteuid();
  const std::string id = "uid " + std::to_string(uid);
  std::FILE* passwd = std::fopen("/etc/passwd", "re");
  if (passwd == nullptr) return id;
  std::string name;
  char line[1024];
  while (name.empty() && std::fgets(line, sizeof line, passwd) != nullptr) {
    const std::string entry(line);
    const size_t first = entry.find(':');
    const size_t second = first == std::string::npos ? first : entry.find(':', first + 1);
    const size_t third = second == std::string::npos ? second : entry.find(':', second + 1);
    if (third == std::string::npos) continue;
    if (entry.substr(second + 1, third - second - 1) == std::to_string(uid)) name = entry.substr(0, first);
  }
  std::fclose(passwd);
  return name.empty() ? id : LogText(name) + " (" + id + ")";
}

// A door folder the door cannot write costs every call something (its files
// are not made, node messages stay); said once at the start, with the user
// and what needs writing there.
void CheckFolderWritable() {
  if (faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) == 0) return;
  const int err = errno;
  char cwd[4096];
  const std::string folder = getcwd(cwd, sizeof cwd) != nullptr ? LogText(cwd) : ".";
  std::string needs;
  for (const std::string& name : folder_files) needs += LogText(name) + ", ";
  if (DoorSettings.LogOn && DoorSettings.LogPath.find('/') == std::string::npos) {
    needs += LogText(DoorSettings.LogPath) + ", ";
  }
  needs += "the node message files (to delete them once shown), the call's record "
           ".quenderby-call-*.status and the watch socket .quenderby-node" +
           LogText(DoorInfo.NodeNumber.Value().View()) + ".sock";
  LogEvent("the door folder " + folder + " is not writable for " + UserName() + ": " +
           std::strerror(err) + "; the door writes " + needs + " there");
}

// The log: opened once the command line is read, its first line the start.
void OpenLog() {
  call_start = std::chrono::steady_clock::now();
  call_logged = true;
  EventLogSetNode(DoorInfo.NodeNumber.Value().View());
  if (DoorSettings.LogOn) EventLogOpen(DoorSettings.LogPath);

  std::string line = "start " + VersionLine() + ", parameters:";
  for (int i = 1; i < g_argc; ++i) line += " " + LogText(g_argv[i]);
  if (drop_path_typed.empty() && DoorInfo.DropKind == kDropNone) {
    line += "; no drop file";
  } else {
    line += "; drop file " + LogText(drop_path_typed) + " (" + KindName(DoorInfo.DropKind) + ")";
  }
  line += "; connection " + std::string(ConnectionName(DoorInfo.ConnectionType)) + ", " +
          PortText() + (DoorInfo.LocalMode ? ", a local call" : ", a remote call");
  if (!DoorInfo.LocalMode && !drop_unread.empty()) {
    line += "; caller unknown (no drop file)";
  } else {
    line += "; caller " + LogText(DoorInfo.RealName.View()) + ", " +
            std::to_string(DoorInfo.MinutesLeft) + " minutes left, graphics " +
            GraphicsName(DoorInfo.Graphics);
  }
  LogEvent(line);
  for (const std::string& problem : startup_problems) LogEvent("start-up problem: " + problem);
  for (const std::string& note : startup_notes) LogEvent("start-up note: " + note);
  startup_problems.clear();
  startup_notes.clear();
  CheckFolderWritable();
}

// A run-time error with no note of what failed: what its number means.
std::string ErrorMeaning(int number) {
  switch (number) {
    case 2:
      return "file not found";
    case 3:
      return "path not found";
    case 4:
      return "too many open files";
    case 5:
      return "access denied";
    case 100:
      return "read error";
    case 101:
      return "write error";
    case 103:
      return "file not open";
    case 217:
      return "an exception left the door";
    case kBreakErrorNumber:
      return "break from the keyboard";
    default:
      return "run-time error";
  }
}

std::string CallLength() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - call_start)
                           .count();
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

// How long the terminal has to answer the start-up probe.
constexpr int kCharsetProbeMs = 500;

// The caller's screen size as a terminal or client reported it; a report of
// 0 (or none) leaves that dimension as it was. Kept within what any screen
// could hold.
constexpr int kMostScreenCells = 9999;

void SetScreenSize(int rows, int columns) {
  if (rows > 0) DoorInfo.ScreenRows = std::min(rows, kMostScreenCells);
  if (columns > 0) DoorInfo.ScreenColumns = std::min(columns, kMostScreenCells);
}

// Whether a telnet client reported its window size during this call.
bool window_reported = false;

// A telnet client's window size report (NAWS), at the start or after a
// resize.
void WindowSizeReported(int columns, int rows) {
  window_reported = true;
  SetScreenSize(rows, columns);
}

std::string ScreenSizeText() {
  return std::to_string(DoorInfo.ScreenColumns) + "x" + std::to_string(DoorInfo.ScreenRows);
}

bool character_mode_always = false;

// On a line the door answers itself, nobody negotiated telnet options: the
// client would stay in line mode with local echo. Offered before anything
// else is sent.
void StartCharacterMode() {
  if (!DoorSettings.CharacterMode && !character_mode_always) return;
  if (CommStartCharacterMode()) {
    LogEvent("telnet: offered WILL ECHO and WILL SGA (character mode)");
  } else {
    LogEvent("telnet: character mode not negotiated: the line is not a telnet socket");
  }
}

// The caller's charset, set before anything is shown, and the caller's
// screen size when the door asks for it. Asked for, the terminal is probed
// with one send: for the charset, at the start of its line it is sent one
// box-drawing character as UTF-8 (three bytes) and asked where its cursor
// is. A UTF-8 terminal draws one glyph and answers column 2; a code page 437
// terminal draws three and answers column 4; a terminal that cannot answer
// is taken for code page 437. For the size, the cursor is asked for where it
// stands (unless the charset's answer tells), moved as far as it goes
// (row 999, column 999) and asked again, then put back. The probe's glyphs
// are wiped again. What the caller types meanwhile stays as keys.
void ProbeCallerTerminal() {
  const bool ask_charset = DoorSettings.Charset == CallerCharset::kAsk;
  const bool ask_size = DoorInfo.AskScreenSize;
  if (DoorSettings.Charset == CallerCharset::kUtf8) {
    CommSetUtf8Caller(true);
    LogEvent("caller's charset: UTF-8 (/UTF8)");
  }
  if (ask_size && CommAskWindowSize()) LogEvent("telnet: asked for the window size (DO NAWS)");
  if (!ask_charset && !ask_size) return;
  // A terminal that acts on no escape sequence is not asked: it would show
  // the question as text and never answer.
  if (AsciiCaller()) {
    LogEvent("caller's terminal: ASCII (the drop file): no cursor position asked");
    return;
  }

  std::string probe;
  if (ask_charset) probe += "\r\xE2\x94\x80\x1b[6n";
  if (ask_size) probe += std::string(ask_charset ? "" : "\x1b[6n") + "\x1b[999;999H\x1b[6n";
  CommSendString(Str255(probe));
  CursorPosition reports[2];
  const int wanted = ask_size ? 2 : 1;
  const int got = CommAwaitCursorReports(kCharsetProbeMs, wanted, reports);
  const CursorPosition& where = reports[0];
  // A telnet client's own report, when one came, wins over the terminal's
  // cursor: it is what a later resize updates.
  if (ask_size && got == 2 && !window_reported) SetScreenSize(reports[1].row, reports[1].col);

  if (ask_charset) {
    const int col = got >= 1 ? where.col : 0;
    CommSetUtf8Caller(col == 2);
    CommSendString(ask_size && got >= 1 ? "\x1b[" + IntToStr(where.row) + ";1H\x1b[K" : "\r\x1b[K");
    std::string why;
    if (col == 0 && !CommCarrier()) {
      why = "the line dropped before the terminal answered";
    } else if (col == 0) {
      why = "no cursor position report within " + std::to_string(kCharsetProbeMs) + " ms";
    } else {
      why = "the terminal reported column " + std::to_string(col);
    }
    LogEvent(std::string("caller's charset: ") + (col == 2 ? "UTF-8" : "code page 437") +
             " (/AUTOCHARSET: " + why + ")");
  } else if (got >= 1) {
    CommSendString("\x1b[" + IntToStr(where.row) + ";" + IntToStr(where.col) + "H");
  }
  if (ask_size) {
    const std::string from = window_reported ? "telnet window size report"
                             : got == 2       ? "cursor position report"
                                              : "no answer within " + std::to_string(kCharsetProbeMs) + " ms";
    LogEvent("caller's screen: " + ScreenSizeText() + " (" + from + ")");
  }
}

// The caller's name asked on the line, for a remote call whose drop file
// names nobody (/ASKNAME): the caller says who they are before the door
// begins. No remote caller is the sysop: a blank name, or the sysop's own
// word, asks again.
void PromptCallerName() {
  DoorClearScreen();
  for (;;) {
    DoorWriteLn("`07Enter your name");
    DoorWrite(":: ");
    const std::string typed(DoorReadLine(ExcludeNone, 30).View());
    // A caller who hangs up at the prompt gives no name: the call ends here
    // rather than asking a line nobody holds.
    if (!CarrierPresent()) Halt(0);
    const size_t first = typed.find_first_not_of(' ');
    const Str255 line = first == std::string::npos
                            ? Str255()
                            : Str255(typed.substr(first, typed.find_last_not_of(' ') - first + 1));
    if (!line.Empty() && UpperCase(line) != "SYSOP") {
      DoorInfo.RealName = line;
      break;
    }
    DoorWriteLn("`07A name of your own, please.");
  }
  DoorInfo.Alias = DoorInfo.RealName;
  StatusBarRedraw = true;
}

// The caller's port, opened for the call.
bool OpenCallersPort() {
  CommSelect(DoorInfo.ConnectionType);
  CommKeepDriver(true);
  SetTelnetPortRawSockets(DoorSettings.RloginLine || DoorSettings.Connect);
  CommOpen(DoorInfo.PortNumber);
  console::ReleaseBackendOutput();
  return CommCallUp();
}

// A remote call whose drop file gave nothing would run with the defaults:
// the caller named "Sysop", with the sysop's level and 3000 minutes. It ends
// at once instead: one line to the caller, the reason to the sysop (the log,
// and standard error unless that is the caller's line).
void EndWithoutDropFile() {
  const std::string path = drop_path_typed.empty() ? std::string("(none)") : LogText(drop_path_typed);
  const std::string reason = "drop file " + path + " cannot be read: " + LogText(drop_unread) +
                             "; a remote call does not start without its caller's details";
  SetEndCause("no drop file for a remote call");
  LogEvent("error: " + reason);
  console::WriteErrLn(ProgramName() + ": " + reason);
  if (OpenCallersPort()) {
    CommSendString(Str255("\n\rThis door is not set up right; the sysop has been told.\n\r"));
  }
  Halt(0);
}

}  // namespace

void SetCharacterModeAlways(bool on) { character_mode_always = on; }

void SetCommandLine(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
}

uint8_t DropKindFromPath(const Str255& path) {
  Str255 upper = UpperCase(path);
  if (upper.Contains("DOOR.SYS")) return kDropDoorSys;
  if (upper.Contains("DOOR32.SYS")) return kDropDoor32Sys;
  if (upper.Contains("DORINFO")) return kDropDorInfo;
  if (upper.Contains("CHAIN.TXT")) return kDropChainTxt;
  if (upper.Contains("DOORFILE.SR")) return kDropDoorFileSr;
  if (upper.Contains("SFDOORS.DAT")) return kDropSfDoorsDat;
  if (upper.Contains("CALLINFO.BBS")) return kDropCallInfoBbs;
  return kDropNone;
}

bool InitDoorDriver() {
  g_saved_exit_proc = InstallExitProc(DoorExitHandler);
  SetCallPhase(CallPhase::kRunning);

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
  DoorInfo.ScreenRows = 25;
  DoorInfo.ScreenColumns = 80;
  DoorSettings = DoorSettingsRecord{};
  DoorSettings.LogPath = ProgramName() + ".log";
  startup_problems.clear();
  startup_notes.clear();
  drop_path_typed.clear();
  drop_unread.clear();
  node_switch = false;
  drop_names_node = true;
  connect_error.clear();
  call_logged = false;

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

  const InfoRequest info = FindInfoRequest();
  if (info != InfoRequest::kNone) {
    if (info == InfoRequest::kHelp) {
      PrintHelp();
    } else {
      PrintLines({VersionLine()});
    }
    DoorInfo.LocalMode = true;
    return false;
  }

  // Standard output may turn out to be the caller's line: what start-up
  // writes for the sysop waits until the port is open.
  console::HoldBackendOutput();
  for (int i = 1; i < g_argc; ++i) ApplyParameter(g_argv[i]);
  if (DoorSettings.Connect) ConnectToBbs();
  NoteMissingNode();

  if (CallIsLocal() && connect_error.empty()) DoorInfo.LocalMode = true;
  DecideStdErr();
  for (const std::string& problem : startup_problems) console::WriteErrLn(ProgramName() + ": " + problem);
  console::SetQuiet(DoorInfo.Quiet);
  OpenLog();
  if (!connect_error.empty()) {
    // No line to the caller: nothing more can be done.
    SetEndCause("no connection to the BBS (/CONNECT)");
    LogEvent("error: " + connect_error + "; the call ends");
    console::ReleaseBackendOutput();
    Halt(0);
  }
  if (!DoorInfo.LocalMode && !drop_unread.empty()) EndWithoutDropFile();
  detail::RunStartHooks();  // the screen offered to viewers
  // Set up before the port opens, so that the caller's first bytes are not
  // held up by it; the first pass of the key wait looks at the folder anyway.
  WatchNodeMessages();

  if (!DoorInfo.LocalMode) {
    // A port that cannot carry the call has said why; the call ends here.
    if (!OpenCallersPort()) Halt(0);
    LogEvent("port opened: " + std::string(ConnectionName(DoorInfo.ConnectionType)) + ", " +
             PortText() + (CommCarrier() ? "" : ", no carrier"));
    window_reported = false;
    CommSetWindowSizeHook(&WindowSizeReported);
    StartCharacterMode();
    ProbeCallerTerminal();
    if (!AsciiCaller()) CommSendString(kColourReset);
  }

  console::ReleaseBackendOutput();
  if (DoorInfo.LocalMode && DoorInfo.DropKind == kDropNone) {
    PromptLocalName();
    LogEvent("caller named at the prompt: " + LogText(DoorInfo.RealName.View()));
  }

  // The call's time starts now, on the monotonic clock.
  StartCallClock();
  LastKeyTime = CallMsOfDay();
  StartSeconds = CallMsOfDay() / 1000;
  CommSetSendWaitHook(&DoorSendWaitDuty);
  if (DoorSettings.AskName && !DoorInfo.LocalMode) {
    PromptCallerName();
    LogEvent("caller named on the line: " + LogText(DoorInfo.RealName.View()));
  }
  FillCallerIdentity();
  LogEvent("caller's identity: " + LogText(DoorInfo.CallerId.View()));
  UpdateStatusBar();
  DoorWrite(kColourReset);
  return true;
}

void DoorWritesInFolder(std::string_view name) { folder_files.emplace_back(name); }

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
  RunEndCallbackAtExit();
  // A door author's mistake keeps its own exit code; its line is written.
  if (ExitCode() != 0 && !KitMisused()) {
    const int number = ExitCode();
    // What failed, in front of the number: on standard error and in the log.
    // A Halt with a code of the door's own has no meaning the kit knows:
    // the numbers of the run-time errors are not read into it.
    std::string what = FailureText();
    if (!ErrorPending()) {
      what = "the door ended with Halt(" + std::to_string(number) + ")";
    } else if (what.empty()) {
      what = ErrorMeaning(number);
    }
    const std::string line = what + " (error " + std::to_string(number) + ")";
    console::WriteErrLn(line);
    if (number == kBreakErrorNumber && ErrorPending() && FailureText().empty()) {
      // Ctrl-C on the sysop's keyboard: the sysop ended the call, no fault.
      SetEndCause("the sysop's break (Ctrl-C on the local keyboard)");
    } else {
      LogEvent("error: " + line);
      SetEndCause((ErrorPending() ? "run-time error " : "Halt ") + std::to_string(number));
    }
    ClearFailure();
    console::WriteOutLn(("An error number " + IntToStr(number) + " occured!").View());
    SetExitCode(0);
    MarkErrorHandled();
  }
  DoorShutdown();
  if (call_logged) {
    call_logged = false;
    SetEndCause("normal end");
    LogEvent("end: " + EndCause() + "; call length " + CallLength());
  }
}

void DoorShutdown() {
  if (!DoorInfo.LocalMode) CommClose();
  if (CurrentCallPhase() == CallPhase::kRunning) SetCallPhase(CallPhase::kEnded);
}

void MissingFileStop(const Str255& name) {
  RequireCall("MissingFileStop");
  // The file as the door opened it (its case may differ from the name the
  // caller is shown), the folder it was looked for in, and why it failed.
  const OpenFailure& failed = LastOpenFailure();
  std::string opened = failed.name;
  const size_t slash = opened.rfind('/');
  const std::string base = slash == std::string::npos ? opened : opened.substr(slash + 1);
  const bool this_file = !opened.empty() && UpperCase(Str255(base)) == UpperCase(name);
  // A file that is there but cannot be read (no permission, a FIFO, a
  // folder) is not missing: the end says why.
  if (this_file && !failed.reason.empty() && failed.reason != std::strerror(ENOENT)) {
    SetEndCause("data file " + LogText(name.View()) + " cannot be read: " + LogText(failed.reason));
  } else {
    SetEndCause("missing data file " + LogText(name.View()));
  }
  if (this_file) {
    std::string folder;
    if (slash == std::string::npos || opened[0] != '/') {
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd) != nullptr) folder = cwd;
    }
    if (slash != std::string::npos) {
      folder = folder.empty() ? opened.substr(0, slash) : folder + "/" + opened.substr(0, slash);
    }
    LogEvent("error: data file " + LogText(base) + " in " + LogText(folder.empty() ? "." : folder) +
             ": " + LogText(failed.reason));
  } else {
    LogEvent("error: data file " + LogText(name.View()) + " is missing");
  }
  DoorWriteLn("ERROR: " + name + " doesn't exist.");
  DoorWriteLn("");
  DoorWriteLn("Please notify your sysop immediately!");
  DoorPause();
  DoorShutdown();
  Halt(0);
}

}  // namespace quenderby
