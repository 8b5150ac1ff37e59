// Runs start-up (InitDoorDriver) on arbitrary command lines and checks the
// caller record against a model of the switch table:
//   - /STATBAROFF, /Q and /L as whole parameters in any case (/Q only while
//     not local at that moment, /L clearing Quiet); /D, /T, /N and /P at the
//     start of a parameter, the value being the parameter without its first
//     two characters; /N keeps three characters, /P is read as a number;
//   - the local decision: telnet (/T) is remote, anything else local;
//   - /CHARMODE sends IAC WILL ECHO, IAC WILL SGA to a remote caller before
//     anything else, then /AUTOCHARSET (unless a later /UTF8 or /CP437) the
//     charset probe;
//   - every text within 255 characters, the node within three; one
//     "DropFile not found!" line per /D met while not quiet; the usage lines
//     and false for an empty command line.
// The input is the parameters, split at NUL bytes. Start-up runs in an empty
// scratch folder, so no drop file is ever found; a /D path that could leave
// the folder (absolute, or holding "..") is not run, nor is /ASKNAME, whose
// question on the line waits for a caller this target does not play. A remote call may only
// name the socket this target set up (descriptor kSocketFd), whose peer must
// then see the colour reset twice (the port's start, then DoorWrite), or a
// descriptor that is not open, which must end the program at start-up with
// exit code 0 (run in a child); other open descriptors belong to the fuzzer.
// A clock of the target's own keeps the time-slice waits from sleeping.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "comm/comm_front.h"
#include "console/console.h"
#include "door/door_start.h"
#include "platform/clock.h"
#include "platform/exit_chain.h"
#include "platform/parse_number.h"
#include "quenderby/door_info.h"
#include "quenderby/str255.h"

using quenderby::detail::SetProcessExit;
using quenderby::detail::ResetProgramEndForTesting;

using namespace quenderby;

namespace {

constexpr int kSocketFd = 77;
int peer_fd = -1;
std::string local_out;

// A failed check names its line, for the crash report.
#define Check(ok) CheckAt((ok), __LINE__)
void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "command_line_fuzz: check at line %d failed\n", line);
  std::abort();
}

[[noreturn]] void UnexpectedEnd(int) { std::abort(); }
[[noreturn]] void EndedAsExpected(int code) { _exit(code); }

bool NoKey() { return false; }
uint8_t NoReadKey() { return 0; }
bool InputEnded() { return true; }
void KeepOut(std::string_view bytes) { local_out.append(bytes); }

// A clock of our own, so that the status bar's time-slice wait does not sleep.
int32_t clock_ms = 12 * 3600000;
int32_t ClockMs() { return clock_ms; }
void ClockSleep(int ms) { clock_ms = (clock_ms + ms) % kMsPerDay; }

char scratch_dir[] = "/tmp/command_line_fuzz.XXXXXX";
// Start-up writes in its folder (the log, a log named by /LOG:): each input
// starts in an empty one, so no file of an earlier input is taken for a drop
// file.
void EmptyScratchDir() {
  DIR* dir = opendir(scratch_dir);
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") unlinkat(dirfd(dir), name.c_str(), 0);
  }
  closedir(dir);
}
void RemoveScratchDir() {
  EmptyScratchDir();
  rmdir(scratch_dir);
}

void SetUp() {
  Check(mkdtemp(scratch_dir) != nullptr);
  Check(chdir(scratch_dir) == 0);
  std::atexit(RemoveScratchDir);
  int pair[2];
  Check(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
  Check(dup2(pair[0], kSocketFd) == kSocketFd);
  close(pair[0]);
  peer_fd = pair[1];
  fcntl(peer_fd, F_SETFL, O_NONBLOCK);
  console::Backend backend;
  backend.key_waiting = NoKey;
  backend.read_key = NoReadKey;
  backend.write_out = KeepOut;
  backend.input_ended = InputEnded;
  console::SetBackend(backend);
  SetProcessExit(UnexpectedEnd);
  ClockSource clock;
  clock.ms_of_day = ClockMs;
  clock.sleep_ms = ClockSleep;
  SetClockSource(clock);
}

std::string Drain() {
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = read(peer_fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  return got;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string Upper(std::string_view text) {
  std::string up(text);
  for (char& c : up) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return up;
}

struct Expected {
  bool local = false;
  bool quiet = false;
  bool status_bar = true;
  uint8_t drop_kind = 0;
  uint8_t type = 0;
  int32_t port = 0;
  std::string node = "0";
  int not_found_lines = 0;
  bool ask_charset = false;  // the last charset switch was /AUTOCHARSET
  bool char_mode = false;    // /CHARMODE
};

Expected Model(const std::vector<std::string>& params) {
  Expected e;
  for (const std::string& whole : params) {
    std::string_view param = std::string_view(whole).substr(0, 255);
    std::string upper = Upper(param);
    std::string_view value = param.size() > 2 ? param.substr(2) : std::string_view();
    if (upper == "/AUTOCHARSET") e.ask_charset = true;
    if (upper == "/CHARMODE") e.char_mode = true;
    if (upper == "/UTF8" || upper == "/CP437") e.ask_charset = false;
    if (upper == "/STATBAROFF") e.status_bar = false;
    if (upper == "/Q" && !e.local) e.quiet = true;
    if (upper == "/L") {
      e.local = true;
      e.quiet = false;
    }
    if (StartsWith(upper, "/D")) {
      std::string kind = Upper(value);
      e.drop_kind = kind.find("DOOR.SYS") != std::string::npos     ? 1
                    : kind.find("DOOR32.SYS") != std::string::npos ? 2
                    : kind.find("DORINFO") != std::string::npos    ? 3
                                                                   : 0;
      if (!e.quiet) ++e.not_found_lines;
    }
    if (StartsWith(upper, "/T")) e.type = 2;
    if (StartsWith(upper, "/N")) e.node = std::string(value.substr(0, 3));
    if (StartsWith(upper, "/P")) e.port = ParseNumber(value);
  }
  if (e.type != 2) e.local = true;
  return e;
}

size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string_view::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool set_up = (SetUp(), true);
  (void)set_up;

  std::vector<std::string> params;
  if (size > 0) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (;;) {
      size_t nul = rest.find('\0');
      params.emplace_back(rest.substr(0, nul));
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
  }
  for (const std::string& p : params) {
    std::string_view param = std::string_view(p).substr(0, 255);
    const std::string upper = Upper(param);
    // Paths that could leave the scratch folder are not run: a drop file
    // read, or a log written, anywhere else.
    std::string_view path;
    if (StartsWith(upper, "/D")) path = param.substr(2);
    if (StartsWith(upper, "/LOG:")) path = param.substr(5);
    if (StartsWith(path, "/") || path.find("..") != std::string_view::npos) return 0;
    if (upper == "/ASKNAME") return 0;
    // A connection out to a port is not made from the fuzzer.
    if (StartsWith(upper, "/CONNECT")) return 0;
  }
  EmptyScratchDir();
  const Expected e = Model(params);
  bool info_request = false;  // help or version: printed, no call
  for (const std::string& p : params) {
    const std::string upper = Upper(std::string_view(p).substr(0, 255));
    if (upper == "--HELP" || upper == "-H" || upper == "/?" || upper == "--VERSION") info_request = true;
  }
  const bool handle_not_open = !info_request && !e.local && e.port != kSocketFd;
  if (handle_not_open && (e.port == 0 || e.port == -1 || fcntl(e.port, F_GETFD) >= 0)) return 0;

  std::vector<char*> argv;
  std::string program = "quenderby";
  argv.push_back(program.data());
  for (std::string& p : params) argv.push_back(p.data());
  argv.push_back(nullptr);

  DoorInfo = DoorInfoRecord{};
  ResetProgramEndForTesting();
  local_out.clear();
  SetCommandLine(static_cast<int>(argv.size() - 1), argv.data());
  if (handle_not_open || info_request) {
    // A handle that names no open descriptor ends the call at start-up with
    // exit code 0 after one line on standard error, and help or version end
    // it after their lines: run those in a child.
    const pid_t child = fork();
    Check(child >= 0);
    if (child == 0) {
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      close(null_fd);  // it may hold the very number the call names
      SetProcessExit(EndedAsExpected);
      // Help and version return false, for the program to end; a call with no
      // caller must never get as far as returning.
      const bool started = InitDoorDriver();
      _exit(started || !info_request ? 99 : 0);
    }
    int status = 0;
    Check(waitpid(child, &status, 0) == child);
    Check(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Check(Drain().empty());
    return 0;
  }
  bool drop_given = false;
  for (const std::string& p : params) drop_given = drop_given || StartsWith(Upper(std::string_view(p).substr(0, 255)), "/D");
  if (!e.local && drop_given) {
    // The scratch folder holds no drop file, and a remote call whose drop
    // file cannot be read ends at start-up with one line to the caller and
    // exit code 0: run in a child.
    const pid_t child = fork();
    Check(child >= 0);
    if (child == 0) {
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      close(null_fd);
      SetProcessExit(EndedAsExpected);
      InitDoorDriver();
      _exit(98);  // a call that started without its caller's details
    }
    int status = 0;
    Check(waitpid(child, &status, 0) == child);
    Check(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Check(Drain().find("This door is not set up right; the sysop has been told.") != std::string::npos);
    return 0;
  }
  const bool started = InitDoorDriver();
  DoorShutdown();
  const std::string remote = Drain();

  for (const Str255* text : {&DoorInfo.RealName, &DoorInfo.Alias, &DoorInfo.Location,
                             &DoorInfo.BbsName, &DoorInfo.DropFilePath}) {
    Check(text->Length() <= Str255::kMaxLength);
  }
  Check(DoorInfo.NodeNumber.Value().Length() <= 3);
  Check(CommCurrentPort() == nullptr);

  if (params.empty()) {
    Check(!started);
    Check(DoorInfo.LocalMode);
    Check(Count(local_out, "You didn't tell me what to do!") == 1);
    Check(local_out.find(" quenderby /l\r\n") != std::string::npos);
    Check(remote.empty());
    return 0;
  }
  Check(started);
  Check(DoorInfo.LocalMode == e.local);
  Check(DoorInfo.Quiet == e.quiet);
  Check(DoorInfo.StatusBarOn == e.status_bar);
  Check(DoorInfo.DropKind == e.drop_kind);
  Check(DoorInfo.ConnectionType == e.type);
  Check(DoorInfo.PortNumber == e.port);
  Check(DoorInfo.NodeNumber.Value().View() == e.node);
  Check(DoorInfo.RealName == "Sysop" && DoorInfo.Alias == "Sysop");
  Check(Count(local_out, "ReadDropFile :: ERROR :: DropFile not found!") ==
        static_cast<size_t>(e.not_found_lines));
  if (!e.local && e.port == kSocketFd) {
    // Asked for, the charset probe comes first (nobody answers it here).
    const std::string offer = e.char_mode ? "\xFF\xFB\x01\xFF\xFB\x03" : "";
    const std::string probe = e.ask_charset ? "\r\xE2\x94\x80\x1b[6n\r\x1b[K" : "";
    Check(remote == offer + probe + "\x1b[0;37m\x1b[0;37m");
  } else {
    Check(remote.empty());
  }
  return 0;
}
