// One connection of the door server, in a spare door process the server
// started before the caller came: the caller's socket from the server, the
// greeting, the node, the node's drop file, then the door's own start on the
// caller's socket (see door_server.h).
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "door/call_end.h"
#include "door/call_hooks.h"
#include "door/caller_identity.h"
#include "door/door_settings.h"
#include "platform/clock.h"
#include "platform/descriptors.h"
#include "platform/event_log.h"
#include "platform/time_slice.h"
#include "platform/user_database.h"
#include "quenderby/door_info.h"
#include "quenderby/door_interrupt.h"
#include "quenderby/door_time.h"
#include "server/call_reports.h"
#include "server/door_host.h"
#include "server/door_server.h"
#include "server/rlogin.h"
#include "server/served_caller.h"
#include "server/web_call.h"

namespace quenderby {

using detail::EndCallFor;

namespace {

// A connection whose rlogin header or telnet start is not through by then is
// closed: it holds no node, but it holds a process.
constexpr int kGreetingMs = 5000;
// The descriptors the door gets: the caller's socket (named in the drop
// file) and the node's lock, held for as long as the call runs.
constexpr int kCallSocketFd = 3;
constexpr int kNodeLockFd = 4;
// The security level the drop file gives a caller of the server.
constexpr int kSecurityLevel = 10;

// The spare's end of its control socket: what it tells the server (that it
// took the caller, a node it could not use) goes there.
int control_fd = -1;

void TellServer(const std::string& message) {
  if (control_fd < 0) return;
  ssize_t ignored = send(control_fd, message.data(), message.size(), MSG_NOSIGNAL);
  (void)ignored;
}

// The server's stop as the call sees it: the moment the door closes (on the
// wait's clock), -1 while the server runs; the first line still to say, and
// the line a minute before the end.
int64_t closing_at_ms = -1;
bool closing_line_due = false;
// The server stops with no grace time: the call may finish, and is told so
// once.
bool open_end_line_due = false;
bool open_end_said = false;
bool minute_line_due = false;

// "5 seconds", "1 minute", "3 minutes": the time left, rounded up.
std::string TimeText(int64_t ms) {
  const int64_t seconds = (ms + 999) / 1000;
  if (seconds < 60) return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  const int64_t minutes = (seconds + 59) / 60;
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// The server's word on the call's control socket: "closing <seconds>" (the
// door closes then; 0: now). The socket's end (a server killed) changes
// nothing for the call.
void OnServerMessage(int fd) {
  char buffer[64];
  const ssize_t n = recv(fd, buffer, sizeof buffer - 1, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    UnwatchHandler(fd);
    close(fd);
    control_fd = -1;
    return;
  }
  const std::string message(buffer, static_cast<size_t>(n));
  const size_t prefix = std::strlen(kClosingMessage);
  if (message.rfind(kClosingMessage, 0) != 0) return;
  const int seconds = std::atoi(message.c_str() + prefix);
  if (seconds < 0) {
    if (!open_end_said) open_end_line_due = true;
    WakeWithin(0);
    return;
  }
  const int64_t at = WaitClockMs() + int64_t{seconds < 0 ? 0 : seconds} * 1000;
  if (closing_at_ms >= 0 && at >= closing_at_ms) return;
  if (closing_at_ms < 0) LogEvent("the door server is stopping: the door closes in " + TimeText(at - WaitClockMs()));
  closing_at_ms = at;
  closing_line_due = true;
  WakeWithin(0);
}

[[noreturn]] void EndWithout(const std::string& line, int status = 0) {
  LogEvent(line);
  _exit(status);
}

// Waits for the caller's next bytes until the deadline: the bytes, or empty
// with why set (the time is up, the caller closed).
std::string ReceiveSome(int fd, int64_t deadline, std::string& why) {
  char buffer[512];
  for (;;) {
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) {
      why = "timeout";
      return "";
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
      why = std::strerror(errno);
      return "";
    }
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) return std::string(buffer, static_cast<size_t>(n));
    if (n == 0) {
      why = "closed";
      return "";
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      why = std::strerror(errno);
      return "";
    }
  }
}

struct Caller {
  std::string name;      // as the caller is shown, once identified
  std::string terminal;  // the terminal type named, or empty
  long speed = 0;
  // rlogin's user fields as they came: the linking BBS's secret, and its
  // caller's name.
  std::string client_user;
  std::string server_user;
};

// The time a telnet caller has to log in (or make an account), greeting
// done.
constexpr int64_t kLoginMs = 120000;

// The host part of "<host>:<port>" or "[<host>]:<port>".
std::string HostOf(const std::string& address) {
  if (!address.empty() && address[0] == '[') return address.substr(1, address.find(']') - 1);
  return address.substr(0, address.rfind(':'));
}

Caller ReadGreeting(const ServerOptions& options, int fd, const std::string& address) {
  const int64_t deadline = MonotonicMs() + kGreetingMs;
  const std::string kind = options.rlogin ? "rlogin header" : "telnet start";
  const auto fail = [&](const std::string& why) {
    if (why == "timeout") {
      EndWithout("closed " + LogText(address) + ": no " + kind + " within " +
                 std::to_string(kGreetingMs / 1000) + " s");
    }
    if (why == "closed") EndWithout("closed " + LogText(address) + ": gone before its " + kind);
    EndWithout("closed " + LogText(address) + ": " + kind + ": " + why);
  };
  Caller caller;
  std::string why;
  if (options.rlogin) {
    std::string bytes;
    RloginHeader header;
    size_t consumed = 0;
    for (;;) {
      const GreetingState state = ParseRloginHeader(bytes, header, consumed);
      if (state == GreetingState::kDone) break;
      if (state == GreetingState::kBad) {
        SendRefusal(fd, true, "not an rlogin header");
        fail("not an rlogin header");
      }
      const std::string more = ReceiveSome(fd, deadline, why);
      if (more.empty()) fail(why);
      bytes += more;
    }
    caller.client_user = header.client_user;
    caller.server_user = header.server_user;
    caller.terminal = CleanCallerText(header.terminal_type, kGreetingFieldMax);
    caller.speed = header.speed;
    return caller;
  }
  TelnetGreeting greeting;
  if (!SendAllBefore(fd, TelnetGreeting::Offer(), deadline)) fail("timeout");
  while (greeting.State() == GreetingState::kNeedMore) {
    const std::string more = ReceiveSome(fd, deadline, why);
    if (more.empty()) fail(why);
    const std::string reply = greeting.Feed(more);
    if (!reply.empty() && !SendAllBefore(fd, reply, deadline)) fail("timeout");
  }
  if (greeting.State() == GreetingState::kBad) fail("a terminal type too long");
  caller.terminal = CleanCallerText(greeting.TerminalType(), kGreetingFieldMax);
  return caller;
}

int OpenNodeFolder(int node, std::string& why) {
  return OpenPrivateFolder("node" + std::to_string(node), why);
}

bool WriteDropFile(int folder, const std::string& text, std::string& why) {
  return WriteNodeFile(folder, "DOOR32.SYS", text, why);
}

std::string Door32Sys(const ServerOptions& options, const Caller& caller, int node) {
  const bool ansi = TerminalTypeIsAnsi(caller.terminal);
  const std::string lines[] = {
      "2",                                                      // telnet
      std::to_string(kCallSocketFd),                            // the socket
      std::to_string(caller.speed > 0 ? caller.speed : 38400),  // rate
      std::string(DoorInfo.ProgramTitle.View()),                // the "BBS"
      "0",                                                      // user record
      caller.name,                                              // real name
      caller.name,                                              // alias
      std::to_string(kSecurityLevel),
      std::to_string(options.minutes),
      ansi ? "1" : "0",  // emulation: ANSI or ASCII
      std::to_string(node),
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace

bool SendAllBefore(int fd, std::string_view bytes, int64_t deadline) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int64_t left = deadline - MonotonicMs();
      if (left <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(left));
      continue;
    }
    return false;
  }
  return true;
}

int OpenPrivateFolder(const std::string& name, std::string& why) {
  if (mkdir(name.c_str(), 0700) != 0 && errno != EEXIST) {
    why = "cannot make " + name + ": " + std::strerror(errno);
    return -1;
  }
  const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    why = name + " is no folder of ours: " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    why = name + " belongs to another user";
    close(fd);
    return -1;
  }
  if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
    why = "cannot make " + name + " private: " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

int LockNode(int folder, std::string& why) {
  const int fd = openat(folder, "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        0600);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = std::string("its lock file cannot be used: ") + std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteNodeFile(int folder, const std::string& name, const std::string& text, std::string& why) {
  const std::string temporary = name + ".new";
  unlinkat(folder, temporary.c_str(), 0);
  const int fd = openat(folder, temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = "cannot write its " + name + ": " + std::strerror(errno);
    return false;
  }
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written || renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    why = "cannot write its " + name + ": " + std::strerror(errno);
    unlinkat(folder, temporary.c_str(), 0);
    return false;
  }
  return true;
}

void ServedCallClosingDuty() {
  if (open_end_line_due && closing_at_ms < 0) {
    open_end_line_due = false;
    open_end_said = true;
    LogEvent("the door server is stopping: this call may finish");
    DoorInterrupt("`0EThe door is closing after this call.");
  }
  if (closing_at_ms < 0) return;
  const int64_t left = closing_at_ms - WaitClockMs();
  if (left <= 0) EndCallFor(DoorEndCause::Shutdown, "`0EThe door is closing now.");
  if (closing_line_due) {
    closing_line_due = false;
    minute_line_due = left > 60000;
    DoorInterrupt("`0EThe door is closing in " + TimeText(left) + ".");
  } else if (minute_line_due && left <= 60000) {
    minute_line_due = false;
    DoorInterrupt("`0EThe door is closing in 1 minute.");
  }
  // The next line's moment, so the wait does not sleep past it.
  const int64_t next = minute_line_due ? left - 60000 : left;
  WakeWithin(static_cast<int>(std::min<int64_t>(std::max<int64_t>(next, 0), 60000)));
}

bool CheckServerFolders(const ServerOptions& options, std::string& why) {
  char here[PATH_MAX] = "the door folder";
  if (getcwd(here, sizeof here) == nullptr) std::strcpy(here, ".");
  const auto owner = [](uid_t uid) {
    const std::optional<UserEntry> user = FindUserByUid(uid);
    return (user ? user->name : std::string("uid")) + " (uid " + std::to_string(uid) + ")";
  };
  // The working folder itself, which its path need not reach for this user.
  struct stat st {};
  if (fstatat(AT_FDCWD, "", &st, AT_EMPTY_PATH) != 0) {
    why = std::string("the door folder ") + LogText(here) + ": " + std::strerror(errno) +
          " (as " + owner(geteuid()) + ")";
    return false;
  }
  // Another user who can rename or make names here could put a node folder
  // of their own, with a drop file of their own, in place of the server's
  // between its write and the door's read.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    why = std::string("the door folder ") + LogText(here) + " is writable by " +
          ((st.st_mode & S_IWOTH) != 0 ? "every user" : "its group") + " (mode " + mode +
          ") without the sticky bit, so another user could swap a caller's node folder and drop "
          "file: chmod go-w it (or +t)";
    return false;
  }
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    why = std::string("the door folder ") + LogText(here) + " belongs to " + owner(st.st_uid) +
          ", not to the server's user " + owner(geteuid()) +
          ", so its owner could swap a caller's node folder and drop file";
    return false;
  }
  // Every node's folder made and its drop file written, as a call will.
  for (int n = options.first_node; n <= options.last_node; ++n) {
    std::string node_why;
    const int folder = OpenNodeFolder(n, node_why);
    if (folder < 0) {
      why = "node " + std::to_string(n) + " cannot be used: " + LogText(node_why) + " (in " +
            LogText(here) + ", as " + owner(geteuid()) + ")";
      return false;
    }
    // A file made and removed beside where the drop file goes; a running
    // call's own drop file is left alone.
    unlinkat(folder, "DOOR32.SYS.check", 0);
    const int check = openat(folder, "DOOR32.SYS.check",
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int err = errno;
    if (check >= 0) {
      close(check);
      unlinkat(folder, "DOOR32.SYS.check", 0);
    }
    close(folder);
    if (check < 0) {
      why = "node " + std::to_string(n) + " cannot be used: cannot write its DOOR32.SYS: " +
            std::strerror(err) + " (in " +
            LogText(here) + "/node" + std::to_string(n) + ", as " + owner(geteuid()) + ")";
      return false;
    }
  }
  return true;
}

bool IsServeSpareParameter(const char* param) {
  return std::strncmp(param, kServeSpareSwitch, std::strlen(kServeSpareSwitch)) == 0;
}

void TakeServedCaller(int& argc, char**& argv) {
  // The spare's own command line: the switch with the control descriptor,
  // then the server's parameters.
  const int control = std::atoi(argv[1] + std::strlen(kServeSpareSwitch));
  std::vector<char*> server_argv = {argv[0]};
  for (int i = 2; i < argc; ++i) server_argv.push_back(argv[i]);
  static ServerOptions options;
  std::string error;
  if (!ParseServerOptions(static_cast<int>(server_argv.size()), server_argv.data(), options,
                          error)) {
    _exit(1);
  }
  DoorSettings.LogPath = ProgramName() + ".log";
  for (const std::string& arg : options.door_args) ApplySettingsParameter(arg);

  // The caller's socket and address from the server; nothing (the server
  // stopped or is gone) ends the spare.
  char text[256] = {};
  iovec io{text, sizeof text - 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = space;
  message.msg_controllen = sizeof space;
  ssize_t n;
  do {
    n = recvmsg(control, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  int socket = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      std::memcpy(&socket, CMSG_DATA(c), sizeof socket);
    }
  }
  if (n <= 0 || socket < 0) _exit(0);
  const bool web = text[0] == kWebConnection;
  std::string address(text + 1, static_cast<size_t>(n - 1));
  // The server holds the caller until this says the caller is ours: a spare
  // that dies before it does costs the caller nothing, the server hands the
  // caller to another.
  control_fd = MoveToPrivateDescriptor(control);
  TellServer(kTookCallerMessage);

  if (DoorSettings.LogOn) EventLogOpen(DoorSettings.LogPath);
  EventLogSetNode("server");
  // A web caller's handshake: this process goes on as the call, on the
  // door's side of a socket pair, its parent relaying the WebSocket. No
  // greeting is read from it: web terminals are ANSI, and they log in as
  // telnet callers do.
  server::WebCaller web_caller;
  if (web) {
    socket = server::RunWebCall(options, socket, control_fd, address, web_caller);
    address = web_caller.address;
  }
  // An rlogin line is the listener's kind; a web call never is one.
  const bool rlogin = options.rlogin && !web;
  Caller caller = web ? Caller{} : ReadGreeting(options, socket, address);

  // Who the caller is, before a node is taken: a linking BBS's caller, an
  // account's owner (a web caller logs in as a telnet caller does), or
  // (after the node) a guest.
  server::CallReports reports(control_fd);
  server::ServedIdentity identity;
  std::string login_log;
  if (rlogin) {
    if (!server::IdentifyLinkedCaller(options.guard, HostOf(address), socket, caller.client_user,
                                      caller.server_user, reports, identity, login_log)) {
      EndWithout(LogText(login_log));
    }
    caller.name = identity.name;
  } else if (!options.guests) {
    if (!server::LogInTelnetCaller(socket, std::string(DoorInfo.ProgramTitle.View()),
                                   options.sysop_name, MonotonicMs() + kLoginMs, reports, identity,
                                   login_log)) {
      EndWithout("closed " + LogText(address) + " at the login: " + LogText(login_log));
    }
    LogEvent("login from " + LogText(address) + ": " + LogText(login_log));
    caller.name = identity.name;
  }
  if (!options.doors_file.empty()) {
    server::HostedCaller hosted;
    hosted.name = caller.name;
    hosted.tag = identity.tag;
    hosted.terminal = caller.terminal;
    hosted.speed = caller.speed;
    hosted.address = address;
    hosted.rlogin = rlogin;
    hosted.door = web ? web_caller.door : server::DoorOfTerminalType(caller.terminal);
    // The door's own terminal type is not known; "xtrn=" is none.
    if (!server::DoorOfTerminalType(caller.terminal).empty()) hosted.terminal.clear();
    close(control_fd);
    control_fd = -1;
    server::RunHostedCall(options, socket, hosted);
  }

  int node = 0;
  int lock = -1;
  int folder = -1;
  int out_of_order = 0;
  for (int n = options.first_node; n <= options.last_node && lock < 0; ++n) {
    std::string why;
    folder = OpenNodeFolder(n, why);
    if (folder >= 0) lock = LockNode(folder, why);
    // The server logs a node's fault once, however many callers meet it.
    if (!why.empty()) {
      ++out_of_order;
      TellServer(std::string(kNodeFaultMessage) + std::to_string(n) + " " + why);
    }
    if (lock >= 0) {
      node = n;
      TellServer(std::string(kNodeUsedMessage) + std::to_string(n));
    } else if (folder >= 0) {
      close(folder);
      folder = -1;
    }
  }
  if (lock < 0 && out_of_order == 0) {
    SendRefusal(socket, rlogin, kNodesBusyLine);
    EndWithout("refused " + LogText(address) + ": all nodes are busy",
               web ? server::kCallNodesBusyStatus : 0);
  }
  if (lock < 0) {
    SendRefusal(socket, rlogin, kOutOfOrderLine);
    EndWithout("error: refused " + LogText(address) + ": the door is out of order: " +
               std::to_string(out_of_order) + " of its " +
               std::to_string(options.last_node - options.first_node + 1) +
               " node(s) cannot be used, the others are busy (the server's log says why)");
  }
  EventLogSetNode(std::to_string(node));
  if (!rlogin && options.guests) {
    identity = server::GuestOnNode(node);
    caller.name = identity.name;
  }
  // rlogin's NUL says the header was taken; it goes once the node is ours,
  // so a refusal is the error byte and its line alone.
  if (rlogin && send(socket, "", 1, MSG_NOSIGNAL) != 1) {
    EndWithout("closed " + LogText(address) + ": gone before the door");
  }
  std::string why;
  if (!WriteDropFile(folder, Door32Sys(options, caller, node), why)) {
    SendRefusal(socket, rlogin, "the door cannot start, try again later");
    EndWithout("refused " + LogText(address) + ": node " + std::to_string(node) + " " +
               LogText(why));
  }
  close(folder);
  LogEvent("call from " + LogText(address) + " on node " + std::to_string(node) + ": " +
           LogText(caller.name) +
           ", terminal " + (caller.terminal.empty() ? "not named" : LogText(caller.terminal)) +
           (TerminalTypeIsAnsi(caller.terminal) ? " (ANSI)" : " (ASCII)"));
  EventLogClose();
  SetServedCaller(identity.id, identity.source, identity.tag);

  // The door's command line, as a BBS would give it.
  static std::vector<std::string> args;
  args = {argv[0]};
  // A terminal whose type says UTF-8 gets it without a question; another
  // ANSI terminal is asked whether it speaks UTF-8. The sysop's own charset
  // switch, later on the line, wins.
  if (TerminalTypeIsUtf8(caller.terminal)) {
    args.push_back("/UTF8");
  } else if (TerminalTypeIsAnsi(caller.terminal)) {
    args.push_back("/AUTOCHARSET");
  }
  for (const std::string& arg : options.door_args) args.push_back(arg);
  // A telnet client that nobody asked yet leaves line mode when the door
  // offers to echo and to suppress go-ahead.
  if (!rlogin) args.push_back("/CHARMODE");
  // An rlogin line carries the bytes as they are: no telnet on it.
  if (rlogin) args.push_back("/RLOGIN");
  args.push_back("/Dnode" + std::to_string(node) + "/DOOR32.SYS");
  static std::vector<char*> door_argv;
  door_argv.clear();
  for (std::string& arg : args) door_argv.push_back(arg.data());
  door_argv.push_back(nullptr);

  // The socket and the lock on their numbers, blocking as a BBS hands them,
  // whatever numbers they came on and however few descriptors the process
  // may have: neither is put where the other still is.
  if (lock == kCallSocketFd) {
    const int moved = fcntl(lock, F_DUPFD_CLOEXEC, 0);
    if (moved < 0) _exit(1);
    close(lock);
    lock = moved;
  }
  if (socket != kCallSocketFd) {
    if (dup2(socket, kCallSocketFd) < 0) _exit(1);
    close(socket);
  }
  if (lock != kNodeLockFd) {
    if (dup2(lock, kNodeLockFd) < 0) _exit(1);
    close(lock);
  }
  fcntl(kCallSocketFd, F_SETFD, 0);
  fcntl(kNodeLockFd, F_SETFD, 0);
  // The control socket stays for the call: the server says on it when the
  // door closes.
  WatchWithHandler(control_fd, OnServerMessage);
  detail::AddKeyWaitHook(&ServedCallClosingDuty);
  fcntl(kCallSocketFd, F_SETFL, fcntl(kCallSocketFd, F_GETFL) & ~O_NONBLOCK);
  // The door writes a screen in many small sends; held back for the
  // caller's delayed acknowledgement, each would wait some 40 ms.
  const int one = 1;
  setsockopt(kCallSocketFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  argc = static_cast<int>(door_argv.size()) - 1;
  argv = door_argv.data();
}

}  // namespace quenderby
