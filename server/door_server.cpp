// The listening side of the door server (see door_server.h).
#include "server/door_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "door/door_settings.h"
#include "platform/clock.h"
#include "platform/descriptors.h"
#include "platform/event_log.h"
#include "platform/parse_number.h"
#include "platform/user_database.h"
#include "server/doors_file.h"
#include "server/proxy_header.h"
#include "server/accounts.h"
#include "server/address_range.h"
#include "server/connection_guard.h"

extern char** environ;

namespace quenderby {

const char kNodesBusyLine[] = "all nodes are busy, try again later";
const char kOutOfOrderLine[] = "the door is out of order, try again later";
const char kTookCallerMessage[] = "took";
const char kClosingMessage[] = "closing ";
const char kNodeFaultMessage[] = "fault ";
const char kNodeUsedMessage[] = "used ";
const char kServeSpareSwitch[] = "/SERVESPARE:";

namespace {

// Calls still reading their greeting count against this many beyond the
// nodes, so a flood of connections that never speak holds a bounded number of
// processes (each is closed after a few seconds anyway).
constexpr int kStartingSlack = 32;
// A call told the door closes now that is still there this long after gets
// SIGTERM (it may be stuck in output to a slow caller); one still there
// kKillAfterMs after that is killed.
constexpr int64_t kLastLineMs = 2000;
constexpr int64_t kKillAfterMs = 5000;
// accept failing for want of descriptors or memory: try again after a pause
// rather than spin.
constexpr int kAcceptPauseMs = 100;
// Spares kept waiting for the next callers: the door already started, so a
// caller meets it without waiting for a program to load.
constexpr size_t kSpares = 2;
// The spare's end of its control socket.
constexpr int kSpareControlFd = 5;
// A caller whose spare dies before it took the caller goes to another, up to
// this many in all.
constexpr int kHandOverTries = 8;

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool StartsWithUpper(const std::string& upper, const char* prefix) {
  return upper.rfind(prefix, 0) == 0;
}

// A whole number from min to max, or false.
bool ReadCount(const std::string& text, int min, int max, int& out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const int value = ParseNumber(std::string_view(text));
  if (value < min || value > max) return false;
  out = value;
  return true;
}

// The server's lines on standard error carry the door's program name.
void ServerLog(const std::string& line) {
  LogEvent(line);
  const std::string text = ProgramName() + " server: " + line + "\n";
  ssize_t ignored = write(2, text.data(), text.size());
  (void)ignored;
}

// One line on standard error for a server that cannot start.
int StartFailure(const std::string& why) {
  const std::string text = ProgramName() + " server: " + why + "\n";
  ssize_t ignored = write(2, text.data(), text.size());
  (void)ignored;
  LogEvent("server could not start: " + why);
  return 1;
}

// The peer's address as text, and the host part alone (the key of the
// per-address count). An IPv4 caller on an IPv6 socket is shown as IPv4.
void AddressText(const sockaddr_storage& peer, std::string& host, std::string& full) {
  char h[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (peer.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(peer);
    inet_ntop(AF_INET, &a.sin_addr, h, sizeof h);
    port = ntohs(a.sin_port);
  } else if (peer.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(peer);
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
      inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], h, sizeof h);
    } else {
      inet_ntop(AF_INET6, &a.sin6_addr, h, sizeof h);
    }
    port = ntohs(a.sin6_port);
  }
  host = h;
  full = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
         std::to_string(port);
}

bool IsListeningSocket(int fd) {
  int accepting = 0;
  socklen_t len = sizeof accepting;
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) == 0 && accepting != 0;
}

// The sockets systemd passes (LISTEN_PID names this process; LISTEN_FDS
// counts them from descriptor 3). The variables are removed so the calls
// never see them.
bool TakeSystemdSockets(std::vector<int>& fds, std::string& error) {
  const char* pid_text = std::getenv("LISTEN_PID");
  const char* count_text = std::getenv("LISTEN_FDS");
  if (pid_text == nullptr || count_text == nullptr) return false;
  const int pid = ParseNumber(std::string_view(pid_text));
  const int count = ParseNumber(std::string_view(count_text));
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  if (pid != getpid() || count <= 0) return false;
  for (int fd = 3; fd < 3 + count; ++fd) {
    if (!IsListeningSocket(fd)) {
      error = "LISTEN_FDS names descriptor " + std::to_string(fd) + ", which is no listening socket";
      return true;
    }
    fds.push_back(MoveToPrivateDescriptor(fd));
  }
  return true;
}

// Listens on "<address>:<port>": a numeric IPv6 address in brackets or
// bare (the port after its last colon), a numeric IPv4 address, or nothing
// before the colon for every address of both families.
bool ListenOn(const std::string& address_port, std::vector<int>& fds, std::string& error,
              const std::string& switch_name = "/SERVE") {
  const size_t colon = address_port.rfind(':');
  if (colon == std::string::npos) {
    error = switch_name + ":" + address_port + " names no port: write " + switch_name +
            ":<address>:<port>";
    return false;
  }
  std::string host = address_port.substr(0, colon);
  const std::string port = address_port.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  int port_number = 0;
  if (!ReadCount(port, 1, 65535, port_number)) {
    error = switch_name + ": the port \"" + port + "\" is no number from 1 to 65535";
    return false;
  }
  std::vector<sockaddr_storage> addresses;
  sockaddr_storage any6{};
  auto& a6 = reinterpret_cast<sockaddr_in6&>(any6);
  a6.sin6_family = AF_INET6;
  a6.sin6_port = htons(static_cast<uint16_t>(port_number));
  sockaddr_storage any4{};
  auto& a4 = reinterpret_cast<sockaddr_in&>(any4);
  a4.sin_family = AF_INET;
  a4.sin_port = htons(static_cast<uint16_t>(port_number));
  if (host.empty()) {
    a6.sin6_addr = in6addr_any;
    a4.sin_addr.s_addr = htonl(INADDR_ANY);
    addresses = {any6, any4};
  } else if (inet_pton(AF_INET, host.c_str(), &a4.sin_addr) == 1) {
    addresses = {any4};
  } else if (inet_pton(AF_INET6, host.c_str(), &a6.sin6_addr) == 1) {
    addresses = {any6};
  } else {
    error = switch_name + ": \"" + host + "\" is no IPv4 or IPv6 address (write it in digits, such as "
            "0.0.0.0, 127.0.0.1, [::] or [::1], or nothing for every address)";
    return false;
  }
  for (const sockaddr_storage& address : addresses) {
    const socklen_t length =
        address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      if (errno == EAFNOSUPPORT && addresses.size() > 1) continue;  // no IPv6 here
      error = switch_name + ": socket: " + std::strerror(errno);
      return false;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Each family on its own socket, so "::" and "0.0.0.0" both bind.
    if (address.ss_family == AF_INET6) {
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        listen(fd, 128) != 0) {
      std::string h, full;
      AddressText(address, h, full);
      error = switch_name + ": cannot listen on " + full + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    fds.push_back(MoveToPrivateDescriptor(fd));
  }
  return true;
}

// The listening sockets: systemd's when it passed some, else a listen of our
// own, else (plain /SERVE) inetd's on descriptor 0.
bool OpenListeners(const ServerOptions& options, std::vector<int>& fds, std::string& how,
                   bool& own, std::string& error) {
  own = false;
  if (TakeSystemdSockets(fds, error)) {
    how = std::to_string(fds.size()) + " socket(s) from systemd (LISTEN_FDS)";
    return error.empty();
  }
  if (!options.listen.empty()) {
    how = options.listen;
    own = true;
    return ListenOn(options.listen, fds, error);
  }
  if (!IsListeningSocket(0)) {
    error = "/SERVE without an address needs a listening socket from systemd (LISTEN_FDS) or "
            "inetd (descriptor 0, wait mode): write /SERVE:<address>:<port> to listen itself";
    return false;
  }
  fds.push_back(fcntl(0, F_DUPFD_CLOEXEC, kFirstPrivateFd));
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    close(null_fd);
  }
  how = "the socket on descriptor 0 (inetd)";
  return true;
}

// Root becomes /USER (its groups too) or does not serve at all.
bool DropPrivileges(const ServerOptions& options, std::string& error) {
  if (options.user.empty()) {
    if (geteuid() == 0) {
      error = "refusing to serve callers as root: name the user to run as with /USER:<name>";
      return false;
    }
    return true;
  }
  const std::optional<UserEntry> user = FindUserByName(options.user);
  if (!user) {
    error = "/USER:" + options.user + ": no such user in /etc/passwd";
    return false;
  }
  if (user->uid == 0) {
    error = "/USER:" + options.user + " is root: name an unprivileged user";
    return false;
  }
  if (geteuid() != 0) {
    if (geteuid() == user->uid) return true;
    error = "/USER:" + options.user + ": only root can become another user";
    return false;
  }
  const uid_t uid = user->uid;
  const gid_t gid = user->gid;
  const std::vector<gid_t> groups = GroupsOfUser(*user);
  if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
    error = "/USER:" + options.user + ": cannot become that user: " + std::strerror(errno);
    return false;
  }
  if (setuid(0) == 0 || geteuid() != uid || getegid() != gid) {
    error = "/USER:" + options.user + ": root could be regained; not serving";
    return false;
  }
  return true;
}

// The soft limit on descriptors raised to the hard one, so that many calls
// and their spares never run short; the figure for the log.
std::string RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return std::string("descriptor limit unknown: ") + std::strerror(errno);
  }
  const auto text = [](rlim_t value) {
    return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
  };
  if (limit.rlim_cur == limit.rlim_max) return "up to " + text(limit.rlim_cur) + " descriptors";
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return "up to " + text(before) + " descriptors (not raised to " + text(limit.rlim_max) +
           ": " + std::strerror(errno) + ")";
  }
  return "up to " + text(limit.rlim_cur) + " descriptors (raised from " + text(before) + ")";
}

// The log can be appended to (made when missing), as the calls will.
bool CanWriteLog(const std::string& path, std::string& error) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    close(fd);
    return true;
  }
  const std::string why = fd >= 0 ? "not a regular file" : std::strerror(errno);
  if (fd >= 0) close(fd);
  const std::optional<UserEntry> user = FindUserByUid(geteuid());
  error = "cannot write its log " + LogText(path) + ": " + why + " (as " +
          (user ? user->name + " " : std::string()) + "uid " + std::to_string(geteuid()) +
          "; /LOG:<path> names another, /LOGOFF keeps none)";
  return false;
}

struct Call {
  std::string host;
  std::string address;
  int64_t started_ms = 0;
};

std::string HowItEnded(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    return std::string("killed by signal ") + (name ? std::string("SIG") + name : "?");
  }
  return "ended";
}

// A web connection refused before its request is read: an HTTP answer
// (a browser shows the status; there is no WebSocket yet to close).
void SendWebBusy(int socket) {
  const std::string text = std::string("HTTP/1.1 503 Service Unavailable\r\nContent-Type: "
                                       "text/plain\r\nConnection: close\r\nContent-Length: ") +
                           std::to_string(std::strlen(kNodesBusyLine) + 2) + "\r\n\r\n" +
                           kNodesBusyLine + "\r\n";
  ssize_t ignored = send(socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)ignored;
}

struct Spare {
  pid_t pid;
  int control;
};

// A spare that has been given a caller, by its control socket: the server
// keeps the caller's socket until the spare says it took it, and reads the
// spare's reports until it closes the socket as its door starts.
struct Link {
  pid_t pid;
  int caller;  // -1 once the spare took it
  std::string host;
  std::string address;
  int tries;
  bool web;
};

class Server {
 public:
  Server(const ServerOptions& options, server::ConnectionGuard& guard, std::vector<int> listeners,
         bool listeners_own, std::vector<int> web_listeners, int signals, int door_binary,
         std::vector<std::string> spare_args)
      : options_(options),
        guard_(guard),
        listeners_(std::move(listeners)),
        signals_(signals),
        door_binary_(door_binary),
        spare_args_(std::move(spare_args)) {
    if (listeners_own) own_listeners_.insert(listeners_.begin(), listeners_.end());
    for (int fd : web_listeners) {
      listeners_.push_back(fd);
      web_listeners_.insert(fd);
      own_listeners_.insert(fd);
    }
    // The loop accepts until the queue is empty, so an accept must never wait.
    for (int fd : listeners_) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  int Run() {
    while (spares_.size() < kSpares && StartSpare()) {
    }
    while (!(stopping_ && calls_.empty() && links_.empty())) {
      std::vector<pollfd> fds;
      fds.push_back({signals_, POLLIN, 0});
      for (const auto& [control, link] : links_) fds.push_back({control, POLLIN, 0});
      const size_t first_listener = fds.size();
      if (!stopping_ && !accept_paused_) {
        for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
      }
      const int rc = poll(fds.data(), fds.size(), Timeout());
      if (rc < 0 && errno != EINTR) {
        ServerLog(std::string("poll failed: ") + std::strerror(errno));
        return 1;
      }
      accept_paused_ = false;
      // The spares' reports before the ends: a call's "took" is read before
      // its end is reaped.
      for (size_t i = 1; i < first_listener; ++i) {
        if (fds[i].revents != 0) ReadLink(fds[i].fd);
      }
      if (fds[0].revents & POLLIN) ReadSignals();
      for (size_t i = first_listener; i < fds.size(); ++i) {
        if (fds[i].revents & POLLIN) AcceptAll(fds[i].fd);
      }
      Deadlines();
    }
    for (const Spare& spare : spares_) close(spare.control);
    spares_.clear();
    ServerLog("stopped");
    return 0;
  }

 private:
  int Timeout() const {
    if (accept_paused_) return kAcceptPauseMs;
    int64_t next = -1;
    for (int64_t at : {end_calls_at_, term_calls_at_, kill_calls_at_, guard_.NextDueMs()}) {
      if (at >= 0 && (next < 0 || at < next)) next = at;
    }
    if (next < 0) return -1;
    const int64_t wait = next - MonotonicMs();
    return wait < 0 ? 0 : static_cast<int>(wait > 60000 ? 60000 : wait);
  }

  void ReadSignals() {
    signalfd_siginfo info{};
    while (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGCHLD) {
        Reap();
      } else {
        Stop(static_cast<int>(info.ssi_signo));
      }
    }
    Reap();
  }

  void Stop(int sig) {
    const char* name = sigabbrev_np(sig);
    const std::string signal = std::string("SIG") + (name ? name : "?");
    if (stopping_) {
      const std::string line = signal + " again: ending the " + std::to_string(calls_.size()) + " running call(s)";
      EndCalls();
      ServerLog(line);
      return;
    }
    stopping_ = true;
    // Accepting ends before the line says so. A socket of the server's own
    // stops listening at once, whoever else still holds it (a door process
    // between its fork and its exec): the connections queued on it are
    // reset and the next connect is refused. One handed over by systemd or
    // inetd stays theirs to listen on for the next start.
    for (int fd : listeners_) {
      if (own_listeners_.count(fd) != 0) shutdown(fd, SHUT_RDWR);
      close(fd);
    }
    listeners_.clear();
    own_listeners_.clear();
    // A spare whose control socket closes ends without a call.
    for (const Spare& spare : spares_) close(spare.control);
    spares_.clear();
    std::string line = signal + ": no more calls accepted; " + std::to_string(calls_.size()) +
                       " running call(s) ";
    if (options_.grace_seconds >= 0) {
      line += "ended in " + std::to_string(options_.grace_seconds) + " s unless they end first";
      end_calls_at_ = MonotonicMs() + int64_t{options_.grace_seconds} * 1000;
    } else {
      line += "may finish";
    }
    ServerLog(line);
    // -1: no grace time, the calls may finish.
    TellCalls(options_.grace_seconds);
  }

  // Every running call is told when the door closes (its caller gets a line).
  void TellCalls(int seconds) {
    const std::string message = kClosingMessage + std::to_string(seconds);
    for (const auto& [control, link] : links_) {
      if (link.caller >= 0) continue;
      ssize_t ignored = send(control, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      (void)ignored;
    }
  }

  // The calls end now: each says its last line and ends; SIGTERM for those
  // that do not.
  void EndCalls() {
    end_calls_at_ = -1;
    TellCalls(0);
    // A web call's relay is told at once, so it closes the WebSocket as a
    // shutdown once the door's last line is out.
    for (const auto& [control, link] : links_) {
      if (link.web && link.caller < 0) kill(link.pid, SIGTERM);
    }
    if (term_calls_at_ < 0 && kill_calls_at_ < 0 && !calls_.empty()) {
      term_calls_at_ = MonotonicMs() + kLastLineMs;
    }
  }

  void Deadlines() {
    const int64_t now = MonotonicMs();
    for (const std::string& line : guard_.Due(now)) ServerLog(LogText(line));
    if (end_calls_at_ >= 0 && now >= end_calls_at_) {
      const std::string line = "grace time over: ending the " + std::to_string(calls_.size()) +
                               " running call(s)";
      EndCalls();
      ServerLog(line);
    }
    if (term_calls_at_ >= 0 && now >= term_calls_at_) {
      term_calls_at_ = -1;
      for (const auto& [pid, call] : calls_) kill(pid, SIGTERM);
      if (!calls_.empty()) kill_calls_at_ = now + kKillAfterMs;
    }
    if (kill_calls_at_ >= 0 && now >= kill_calls_at_) {
      kill_calls_at_ = -1;
      for (const auto& [pid, call] : calls_) {
        kill(pid, SIGKILL);
        ServerLog("call from " + LogText(call.address) + " (pid " + std::to_string(pid) +
                  ") did not end on SIGTERM: killed");
      }
    }
  }

  void Reap() {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
      ForgetSpare(pid, status);
      // Whatever a spare said before it ended is taken first.
      for (auto it = links_.begin(); it != links_.end(); ++it) {
        if (it->second.pid == pid) {
          ReadLink(it->first);
          break;
        }
      }
      auto it = calls_.find(pid);
      if (it == calls_.end()) continue;
      // The call is forgotten (its address counts one call less) before the
      // line says it ended.
      const Call call = it->second;
      Uncount(call.host);
      calls_.erase(it);
      const int64_t seconds = (MonotonicMs() - call.started_ms) / 1000;
      ServerLog("end of the connection from " + LogText(call.address) + " (pid " +
                std::to_string(pid) + ") after " + std::to_string(seconds) + " s: " +
                HowItEnded(status));
    }
  }

  void AcceptAll(int listener) {
    for (;;) {
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        if (errno == ECONNABORTED || errno == EPROTO) continue;
        ServerLog(std::string("accept failed: ") + std::strerror(errno) + "; pausing");
        accept_paused_ = true;
        return;
      }
      Take(fd, peer, web_listeners_.count(listener) != 0);
    }
  }

  // A web call's spare names the caller's real address (behind a proxy, what
  // the proxy said; else the peer's own): the call counts against that
  // address from now on, or is refused when it already has its calls.
  void AnswerAddress(int control, Link& link, const std::string& host) {
    std::string answer = kAddressTaken;
    // The call already counts against the peer's address; the real address
    // meets the guard as a direct caller's does (the ban list, the bans,
    // its connections logging in and its calls), logged once the spare has
    // its answer.
    const int others = per_host_[host] - (host == link.host ? 1 : 0);
    if (per_host_[host] == 0) per_host_.erase(host);
    int starting = 0;
    for (const auto& [other_control, other] : links_) {
      if (other_control != control && other.host == host) ++starting;
    }
    std::vector<std::string> log;
    const std::optional<server::IpAddress> ip = server::ParseIpAddress(host);
    const std::string refusal = ip ? guard_.Admit(*ip, host, starting, others, MonotonicMs(), log)
                                   : std::string("your address is unknown");
    if (!refusal.empty()) {
      answer = refusal;
    } else if (host != link.host) {
      ServerLog("the call from " + LogText(link.address) + " (pid " + std::to_string(link.pid) +
                ") is " + LogText(host) + "'s, as the proxy says");
      auto call = calls_.find(link.pid);
      if (call != calls_.end()) call->second.host = host;
      Uncount(link.host);
      ++per_host_[host];
      link.host = host;
    }
    ssize_t ignored = send(control, answer.data(), answer.size(), MSG_NOSIGNAL);
    (void)ignored;
    for (const std::string& line : log) {
      ServerLog(LogText(line) + (host != link.host ? " (through " + LogText(link.address) + ")" : ""));
    }
  }

  void Take(int fd, const sockaddr_storage& peer, bool web) {
    std::string host, address;
    AddressText(peer, host, address);
    const int nodes = options_.last_node - options_.first_node + 1;
    // The address's connections still logging in, and its calls in all. A
    // web caller's address is known once its request is read (a proxy names
    // it), and its refusal is a close frame: its spare asks.
    int starting = 0;
    for (const auto& [control, link] : links_) {
      if (link.host == host) ++starting;
    }
    const auto counted = per_host_.find(host);
    const int calls = counted == per_host_.end() ? 0 : counted->second;
    std::vector<std::string> log;
    const std::optional<server::IpAddress> ip = server::ParseIpAddress(host);
    const std::string refusal =
        web ? std::string()
        : ip ? guard_.Admit(*ip, host, starting, calls, MonotonicMs(), log)
             : std::string("your address is unknown");
    if (!refusal.empty()) {
      SendRefusal(fd, options_.rlogin, refusal.c_str());
      close(fd);
      for (const std::string& line : log) ServerLog(LogText(line));
      return;
    }
    for (const std::string& line : log) ServerLog(LogText(line));
    if (static_cast<int>(calls_.size()) + Waiting() >= nodes + kStartingSlack) {
      if (web) {
        SendWebBusy(fd);
      } else {
        SendRefusal(fd, options_.rlogin, kNodesBusyLine);
      }
      close(fd);
      ServerLog("refused " + LogText(address) + ": all nodes are busy (" +
                std::to_string(calls_.size()) + " connections)");
      return;
    }
    // The caller counts against its address from its hand-over on, so
    // callers close behind one another are counted before their spares
    // answer.
    ++per_host_[host];
    HandOut(fd, host, address, 0, web);
  }

  void Uncount(const std::string& host) {
    if (--per_host_[host] <= 0) per_host_.erase(host);
  }

  // The caller to the next spare; one that has died meanwhile is passed over.
  void HandOut(int fd, const std::string& host, const std::string& address, int tries, bool web) {
    while (tries < kHandOverTries) {
      ++tries;
      if (spares_.empty() && !StartSpare()) break;
      const Spare spare = spares_.front();
      spares_.pop_front();
      const std::string kind(1, web ? kWebConnection : kTelnetConnection);
      if (HandOver(spare.control, fd, kind + address)) {
        links_[spare.control] = Link{spare.pid, fd, host, address, tries, web};
        while (!stopping_ && spares_.size() < kSpares && StartSpare()) {
        }
        return;
      }
      close(spare.control);
    }
    const std::string why = std::strerror(errno);
    Uncount(host);
    if (web) {
      SendWebBusy(fd);
    } else {
      SendRefusal(fd, options_.rlogin, kNodesBusyLine);
    }
    close(fd);
    ServerLog("refused " + LogText(address) + ": no process for the call: " + why);
  }

  // Everything a spare given a caller has said: that it took the caller, a
  // node it could not use (logged once for each reason), a node it took; at
  // its end, a caller it never took goes to another spare.
  void ReadLink(int control) {
    auto it = links_.find(control);
    if (it == links_.end()) return;
    Link& link = it->second;
    char buffer[1024];
    for (;;) {
      const ssize_t n = recv(control, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) break;
      const std::string message(buffer, static_cast<size_t>(n));
      if (message == kTookCallerMessage && link.caller >= 0) {
        close(link.caller);
        link.caller = -1;
        calls_[link.pid] = Call{link.host, link.address, MonotonicMs()};
        ServerLog("accepted " + LogText(link.address) + " (pid " + std::to_string(link.pid) + ")");
      } else if (message.rfind(kNodeFaultMessage, 0) == 0) {
        const std::string fault = message.substr(std::strlen(kNodeFaultMessage));
        const size_t space = fault.find(' ');
        if (space != std::string::npos && faults_logged_.insert(fault).second) {
          ServerLog("error: node " + LogText(fault.substr(0, space)) +
                    " not used: " + LogText(fault.substr(space + 1)));
        }
      } else if (message.rfind(kRealAddressMessage, 0) == 0) {
        AnswerAddress(control, link, message.substr(std::strlen(kRealAddressMessage)));
      } else if (message.rfind(kNodeUsedMessage, 0) == 0) {
        // The node works again: a later fault of it is logged again.
        const std::string node = message.substr(std::strlen(kNodeUsedMessage)) + " ";
        for (auto f = faults_logged_.begin(); f != faults_logged_.end();) {
          f = f->rfind(node, 0) == 0 ? faults_logged_.erase(f) : std::next(f);
        }
      } else {
        // The call's login: the pace of its tries, their outcomes.
        std::string answer;
        std::vector<std::string> log;
        if (guard_.Report(link.host, message, MonotonicMs(), answer, log) && !answer.empty()) {
          ssize_t ignored = send(control, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          (void)ignored;
        }
        for (const std::string& line : log) ServerLog(LogText(line));
      }
    }
    // The spare closed its end: its door has started, or it ended.
    const Link ended = link;
    close(control);
    links_.erase(it);
    if (ended.caller >= 0) {
      ServerLog("the door process (pid " + std::to_string(ended.pid) + ") given " +
                LogText(ended.address) + " ended before it took the caller; handing it to "
                "another");
      HandOut(ended.caller, ended.host, ended.address, ended.tries, ended.web);
    }
  }

  int Waiting() const {
    int waiting = 0;
    for (const auto& [control, link] : links_) waiting += link.caller >= 0 ? 1 : 0;
    return waiting;
  }

  // A spare: the door's own binary with the spare switch, in a session of its
  // own (a Ctrl-C at the server's terminal is the server's to handle), the
  // signals the server blocks unblocked, standard input and output on
  // /dev/null (the door's screen lives in memory for /WATCH), standard error
  // the server's.
  bool StartSpare() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    std::vector<std::string> args = spare_args_;
    args.insert(args.begin() + 1, std::string(kServeSpareSwitch) + std::to_string(kSpareControlFd));
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
      close(pair[0]);
      close(pair[1]);
      return false;
    }
    if (pid == 0) {
      // The listening sockets go at once, not only at the exec: a spare
      // still loading must not hold them open after the server stops
      // accepting.
      for (int fd : listeners_) close(fd);
      setsid();
      signal(SIGPIPE, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (pair[1] == kSpareControlFd) {
        fcntl(pair[1], F_SETFD, 0);
      } else if (dup2(pair[1], kSpareControlFd) < 0) {
        _exit(127);
      }
      const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null_fd >= 0) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
      }
      fexecve(door_binary_, argv.data(), environ);
      _exit(127);
    }
    close(pair[1]);
    spares_.push_back({pid, pair[0]});
    return true;
  }

  // The caller's socket and address to a spare.
  static bool HandOver(int control, int fd, const std::string& address) {
    iovec io{const_cast<char*>(address.data()), address.size()};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return sendmsg(control, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(address.size());
  }

  // A spare that ended before it had a caller (it could not start, or was
  // killed) is dropped; the next caller starts another.
  void ForgetSpare(pid_t pid, int status) {
    for (auto it = spares_.begin(); it != spares_.end(); ++it) {
      if (it->pid != pid) continue;
      close(it->control);
      spares_.erase(it);
      ServerLog("a waiting door process (pid " + std::to_string(pid) + ") ended: " +
                HowItEnded(status));
      return;
    }
  }

  const ServerOptions& options_;
  server::ConnectionGuard& guard_;
  std::vector<int> listeners_;
  int signals_;
  int door_binary_;
  std::vector<std::string> spare_args_;
  std::set<int> web_listeners_;
  // The listening sockets the server made itself (not systemd's or inetd's).
  std::set<int> own_listeners_;
  std::deque<Spare> spares_;
  std::map<int, Link> links_;
  std::set<std::string> faults_logged_;
  std::map<pid_t, Call> calls_;
  std::map<std::string, int> per_host_;
  bool stopping_ = false;
  bool accept_paused_ = false;
  int64_t end_calls_at_ = -1;
  int64_t term_calls_at_ = -1;
  int64_t kill_calls_at_ = -1;
};

}  // namespace

bool IsServeParameter(const char* param) {
  const std::string upper = Upper(param);
  return upper == "/SERVE" || StartsWithUpper(upper, "/SERVE:");
}

bool ParseServerOptions(int argc, char** argv, ServerOptions& options, std::string& error) {
  options = ServerOptions{};
  for (int i = 1; i < argc; ++i) {
    const std::string param = argv[i];
    const std::string upper = Upper(param);
    const auto value = [&](size_t prefix) { return param.substr(prefix); };
    if (IsServeSpareParameter(param.c_str())) {
      continue;
    } else if (upper == "/SERVE") {
      options.listen.clear();
    } else if (StartsWithUpper(upper, "/SERVE:")) {
      options.listen = value(7);
    } else if (StartsWithUpper(upper, "/SERVENODES:")) {
      const std::string range = value(12);
      const size_t dash = range.find('-');
      if (dash == std::string::npos ||
          !ReadCount(range.substr(0, dash), 1, 999, options.first_node) ||
          !ReadCount(range.substr(dash + 1), 1, 999, options.last_node) ||
          options.first_node > options.last_node) {
        error = param + ": write /SERVENODES:<first>-<last>, nodes from 1 to 999, first <= last";
        return false;
      }
    } else if (StartsWithUpper(upper, "/USER:")) {
      options.user = value(6);
      if (options.user.empty()) {
        error = "/USER: names no user";
        return false;
      }
    } else if (upper == "/RLOGIN") {
      options.rlogin = true;
    } else if (StartsWithUpper(upper, "/MINUTES:")) {
      if (!ReadCount(value(9), 1, 1092, options.minutes)) {
        error = param + ": the minutes of a call are a number from 1 to 1092";
        return false;
      }
    } else if (StartsWithUpper(upper, "/MAXPERIP:")) {
      if (!ReadCount(value(10), 1, 100000, options.guard.max_per_address)) {
        error = param + ": the calls from one address are a number from 1 on";
        return false;
      }
    } else if (StartsWithUpper(upper, "/LOGINPERIP:")) {
      if (!ReadCount(value(12), 1, 100000, options.guard.login_per_address)) {
        error = param + ": the connections logging in from one address are a number from 1 on";
        return false;
      }
    } else if (StartsWithUpper(upper, "/RLOGINFROM:")) {
      options.guard.rlogin_from = value(12);
      server::AddressList check;
      std::string why;
      if (options.guard.rlogin_from != "none" && !check.AddList(options.guard.rlogin_from, why)) {
        error = param + ": " + why;
        return false;
      }
    } else if (StartsWithUpper(upper, "/BBSLINKS:") || StartsWithUpper(upper, "/BANLIST:")) {
      const bool links = StartsWithUpper(upper, "/BBSLINKS:");
      (links ? options.guard.bbs_file : options.guard.ban_file) = value(links ? 10 : 9);
      if ((links ? options.guard.bbs_file : options.guard.ban_file).empty()) {
        error = param + " names no file";
        return false;
      }
    } else if (upper == "/GUESTS") {
      options.guests = true;
    } else if (StartsWithUpper(upper, "/SYSOPNAME:")) {
      options.sysop_name = value(11);
    } else if (StartsWithUpper(upper, "/GRACE:")) {
      if (!ReadCount(value(7), 0, 86400, options.grace_seconds)) {
        error = param + ": the grace time is a number of seconds from 0 to 86400";
        return false;
      }
    } else if (StartsWithUpper(upper, "/HOSTDOORS:")) {
      options.doors_file = value(11);
      if (options.doors_file.empty()) {
        error = "/HOSTDOORS: names no doors file";
        return false;
      }
    } else if (StartsWithUpper(upper, "/WEBSOCKET:")) {
      options.web_listen = value(11);
    } else if (StartsWithUpper(upper, "/WEBORIGINS:")) {
      std::string list = value(12);
      size_t start = 0;
      while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string origin = list.substr(start, comma - start);
        start = comma + 1;
        if (origin.empty()) continue;
        if (origin.rfind("http://", 0) != 0 && origin.rfind("https://", 0) != 0) {
          error = param + ": \"" + origin + "\" is no origin: write it as a browser sends it, "
                  "such as https://bbs.example.org";
          return false;
        }
        options.web_origins.push_back(origin);
      }
    } else if (StartsWithUpper(upper, "/REALIPFROM:")) {
      options.real_ip_from = value(12);
      server::AddressList list;
      std::string why;
      if (!list.AddList(options.real_ip_from, why)) {
        error = param + ": " + why;
        return false;
      }
    } else if (StartsWithUpper(upper, "/WEBPING:")) {
      if (!ReadCount(value(9), 1, 3600, options.web_ping_seconds)) {
        error = param + ": the ping interval is a number of seconds from 1 to 3600";
        return false;
      }
    } else if (StartsWithUpper(upper, "/D") || StartsWithUpper(upper, "/N") ||
               StartsWithUpper(upper, "/P") || StartsWithUpper(upper, "/T") || upper == "/L" ||
               upper == "/ASKNAME" || StartsWithUpper(upper, "/WATCH")) {
      error = param + " has no place beside /SERVE: the server writes each call's drop file, "
                      "with its node and socket";
      return false;
    } else {
      options.door_args.push_back(param);
    }
  }
  options.guard.rlogin = options.rlogin;
  return true;
}

int RunDoorServer(int argc, char** argv) {
  ServerOptions options;
  std::string error;
  if (!ParseServerOptions(argc, argv, options, error)) return StartFailure(error);
  // The door's own log (<program>.log), as its calls have it.
  DoorSettings.LogPath = ProgramName() + ".log";
  for (const std::string& arg : options.door_args) ApplySettingsParameter(arg);
  const std::string descriptors = RaiseDescriptorLimit();
  if (geteuid() == 0 && options.user.empty()) {
    return StartFailure(
        "refusing to serve callers as root: name the user to run as with /USER:<name>");
  }

  // The signals arrive on a descriptor the loop polls; blocked from here on,
  // so none is lost between two polls. Calls unblock them before the door
  // starts.
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  int signals = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) return StartFailure(std::string("signalfd: ") + std::strerror(errno));
  signals = MoveToPrivateDescriptor(signals);

  // The door's own binary, opened while /proc/self is still readable (it is
  // not once root has become another user).
  int door_binary = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (door_binary < 0) return StartFailure(std::string("/proc/self/exe: ") + std::strerror(errno));
  door_binary = MoveToPrivateDescriptor(door_binary);

  std::vector<int> listeners;
  std::string how;
  bool listeners_own = false;
  if (!OpenListeners(options, listeners, how, listeners_own, error)) return StartFailure(error);
  std::vector<int> web_listeners;
  if (!options.web_listen.empty()) {
    if (!ListenOn(options.web_listen, web_listeners, error, "/WEBSOCKET")) return StartFailure(error);
    how += ", web on " + options.web_listen;
  }
  if (!DropPrivileges(options, error)) return StartFailure(error);
  // What every call needs, checked before the first caller meets a fault:
  // the log, the door folder, each node's folder and drop file.
  if (!CheckServerFolders(options, error)) return StartFailure(error);
  if (DoorSettings.LogOn && !CanWriteLog(DoorSettings.LogPath, error)) return StartFailure(error);
  // The doors file is checked as the user that will run the doors.
  if (!options.doors_file.empty()) {
    server::DoorsFile doors;
    std::vector<std::string> errors;
    if (!server::LoadDoorsFile(options.doors_file, doors, errors)) {
      for (size_t i = 0; i + 1 < errors.size(); ++i) StartFailure(errors[i]);
      return StartFailure(errors.back());
    }
    how += ", " + std::to_string(doors.doors.size()) + " door(s) from " + options.doors_file;
  }

  if (DoorSettings.LogOn) EventLogOpen(DoorSettings.LogPath);
  EventLogSetNode("server");
  ServerLog("serving on " + how + " as uid " + std::to_string(geteuid()) + ", nodes " +
            std::to_string(options.first_node) + "-" + std::to_string(options.last_node) +
            (options.rlogin ? ", rlogin" : ", telnet") + ", " + std::to_string(options.minutes) +
            " minutes a call; " + descriptors);
  // Who is heard, and how the direct callers log in.
  server::ConnectionGuard guard;
  std::vector<std::string> guard_log;
  if (!guard.Start(options.guard, guard_log, error)) return StartFailure(error);
  for (const std::string& line : guard_log) ServerLog(LogText(line));
  if (!options.rlogin && options.guests) {
    ServerLog("telnet callers are guests (/GUESTS): no login");
  } else if (!options.rlogin) {
    server::AccountStore accounts;
    std::vector<server::Account> all;
    if (!accounts.Open(server::kAccountsFile, true, error) || !accounts.List(all, error)) {
      return StartFailure(error);
    }
    ServerLog("telnet callers log in: " + std::to_string(all.size()) + " account(s) in " +
              server::kAccountsFile);
  }
  std::vector<std::string> spare_args = {argc > 0 ? argv[0] : "quenderby"};
  for (int i = 1; i < argc; ++i) spare_args.emplace_back(argv[i]);
  Server server(options, guard, std::move(listeners), listeners_own, std::move(web_listeners), signals,
                door_binary, std::move(spare_args));
  return server.Run();
}

void SendRefusal(int socket, bool rlogin, const char* line) {
  std::string text = rlogin ? "\x01" : "";
  text += line;
  text += "\r\n";
  ssize_t ignored = send(socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)ignored;
}

}  // namespace quenderby
