#include "server/web_call.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/event_log.h"
#include "server/proxy_header.h"
#include "server/web_page.h"
#include "server/websocket.h"

namespace quenderby::server {

namespace {

// The request (and a PROXY header before it) must be in by then.
constexpr int kRequestMs = 10000;
// After our close frame, the caller's answer is waited for this long.
constexpr int kCloseWaitMs = 2000;
// What the relay reads at once from either side.
constexpr size_t kChunk = 16384;
// The relay stops reading the door while this much is still owed to a slow
// caller, so a door's flood waits in the door's own socket.
constexpr size_t kOwedMax = 256 * 1024;

[[noreturn]] void EndWith(const std::string& line) {
  if (!line.empty()) LogEvent(line);
  _exit(0);
}

std::string HostOf(const std::string& address) {
  if (!address.empty() && address.front() == '[') return address.substr(1, address.find(']') - 1);
  return address.substr(0, address.rfind(':'));
}

std::string PortOf(const std::string& address) {
  const size_t colon = address.rfind(':');
  return colon == std::string::npos ? "0" : address.substr(colon + 1);
}

std::string AddressWithPort(const std::string& host, const std::string& port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

// Reads more of the caller's bytes into buffer before the deadline; false
// with why set when none come.
bool ReceiveMore(int fd, std::string& buffer, int64_t deadline, std::string& why) {
  char chunk[4096];
  for (;;) {
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) {
      why = "no request within " + std::to_string(kRequestMs / 1000) + " s";
      return false;
    }
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
    const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      buffer.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n == 0) {
      why = "gone before its request";
      return false;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      why = std::strerror(errno);
      return false;
    }
  }
}

// A close frame, then the caller's answer awaited a moment, then the end.
[[noreturn]] void CloseAndEnd(int fd, uint16_t code, const std::string& reason,
                              const std::string& line) {
  const int64_t deadline = MonotonicMs() + kCloseWaitMs;
  SendAllBefore(fd, EncodeClose(code, reason), deadline);
  shutdown(fd, SHUT_WR);
  std::string ignored;
  std::string why;
  while (ReceiveMore(fd, ignored, deadline, why)) ignored.clear();
  close(fd);
  EndWith(line);
}

// The door named in the page's address: ?door=CODE (letters and digits).
std::string DoorInTarget(const std::string& target) {
  const size_t query = target.find('?');
  if (query == std::string::npos) return "";
  std::string rest = target.substr(query + 1);
  size_t start = 0;
  while (start < rest.size()) {
    size_t amp = rest.find('&', start);
    if (amp == std::string::npos) amp = rest.size();
    const std::string item = rest.substr(start, amp - start);
    start = amp + 1;
    if (item.rfind("door=", 0) != 0) continue;
    const std::string code = item.substr(5);
    if (code.empty() || code.size() > 8) return "";
    for (char c : code) {
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return "";
    }
    return code;
  }
  return "";
}

bool OriginAllowed(const ServerOptions& options, const HttpRequest& request) {
  const std::string origin = request.Header("origin");
  // No Origin: no browser (a browser always sends one with a WebSocket);
  // such a client can claim any origin it likes, so none is asked of it.
  if (request.HeaderCount("origin") == 0) return true;
  if (options.web_origins.empty()) return OriginMatchesHost(origin, request.Header("host"));
  for (const std::string& allowed : options.web_origins) {
    if (allowed.size() == origin.size() &&
        OriginMatchesHost(origin, allowed.substr(allowed.find("://") + 3))) {
      return true;
    }
  }
  return false;
}

// The page and its files, or 404; the connection ends after the answer.
[[noreturn]] void ServePage(int fd, const HttpRequest& request, const std::string& address) {
  const int64_t deadline = MonotonicMs() + kRequestMs;
  const bool head = request.method == "HEAD";
  std::string path = request.target.substr(0, request.target.find('?'));
  std::string answer;
  std::string line;
  if (request.method != "GET" && !head) {
    answer = HttpResponse(405, "Method Not Allowed", "text/plain", "GET only\r\n", {"Allow: GET, HEAD"});
    line = "web: " + LogText(address) + " asked " + LogText(request.method) + ": refused";
  } else if (const WebAsset* asset = FindWebAsset(path)) {
    answer = HttpResponse(200, "OK", asset->content_type, asset->body,
                          {"Cache-Control: no-cache", "X-Content-Type-Options: nosniff",
                           "Content-Security-Policy: default-src 'self'; connect-src 'self' ws: "
                           "wss:; style-src 'self' 'unsafe-inline'"},
                          !head);
  } else {
    answer = HttpResponse(404, "Not Found", "text/plain", "no such page\r\n", {}, !head);
    line = "web: " + LogText(address) + " asked for " + LogText(path) + ": no such page";
  }
  SendAllBefore(fd, answer, deadline);
  shutdown(fd, SHUT_WR);
  close(fd);
  EndWith(line);
}

// Asks the server whether the caller's real address may call. Empty when it
// may, else the refusal's text.
std::string AskServer(int control, const std::string& host) {
  const std::string question = kRealAddressMessage + host;
  if (send(control, question.data(), question.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(question.size())) {
    return kNodesBusyLine;
  }
  pollfd p{control, POLLIN, 0};
  poll(&p, 1, 5000);
  char answer[256];
  const ssize_t n = recv(control, answer, sizeof answer, MSG_DONTWAIT);
  if (n <= 0) return kNodesBusyLine;
  const std::string text(answer, static_cast<size_t>(n));
  return text == kAddressTaken ? "" : text;
}

// A door told by the server that it closes now has this long to say its last
// line and end before the relay ends it.
constexpr int64_t kDoorLastLineMs = 2000;

class Relay {
 public:
  Relay(const ServerOptions& options, int caller, int door, pid_t child, Subprotocol protocol,
        std::string address)
      : caller_(caller),
        door_(door),
        child_(child),
        protocol_(protocol),
        decoder_(protocol),
        ping_ms_(int64_t{options.web_ping_seconds} * 1000),
        address_(std::move(address)) {}

  [[noreturn]] void Run(const std::string& early) {
    if (!early.empty()) Handle(early);
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signals_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    fcntl(caller_, F_SETFL, fcntl(caller_, F_GETFL) | O_NONBLOCK);
    fcntl(door_, F_SETFL, fcntl(door_, F_GETFL) | O_NONBLOCK);
    next_ping_ = MonotonicMs() + ping_ms_;
    while (!finished_) {
      pollfd fds[3] = {{signals_, POLLIN, 0}, {caller_, 0, 0}, {door_, 0, 0}};
      if (!caller_gone_) {
        fds[1].events = static_cast<short>((to_caller_.empty() ? 0 : POLLOUT) |
                                           (caller_reading_ ? POLLIN : 0));
      } else {
        fds[1].fd = -1;
      }
      if (door_ >= 0) {
        fds[2].events = static_cast<short>((to_door_.empty() ? 0 : POLLOUT) |
                                           (to_caller_.size() < kOwedMax ? POLLIN : 0));
      } else {
        fds[2].fd = -1;
      }
      poll(fds, 3, Timeout());
      if (fds[0].revents & POLLIN) Signals();
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) FromCaller();
      if (door_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) FromDoor();
      Flush();
      Clock();
    }
    Finish();
  }

 private:
  int Timeout() const {
    int64_t at = closing_ ? close_deadline_ : next_ping_;
    if (end_child_at_ >= 0 && end_child_at_ < at) at = end_child_at_;
    const int64_t wait = at - MonotonicMs();
    return wait < 0 ? 0 : static_cast<int>(wait);
  }

  void Signals() {
    signalfd_siginfo info{};
    while (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGCHLD) continue;
      // The server stops: the call is asked to end, and the caller is told
      // why once the door's last bytes are out.
      if (!going_away_) LogEvent("web: " + LogText(address_) + ": the server stops; ending the call");
      going_away_ = true;
      // The door hears of the stop from the server and ends with its last
      // line; one that has not ended a moment later is ended.
      if (child_ > 0 && end_child_at_ < 0) end_child_at_ = MonotonicMs() + kDoorLastLineMs;
    }
  }

  void FromCaller() {
    char chunk[kChunk];
    const ssize_t n = recv(caller_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      CallerGone(closing_ ? "" : "web: " + LogText(address_) + ": the connection closed without a close frame");
      return;
    }
    Handle(std::string_view(chunk, static_cast<size_t>(n)));
  }

  void Handle(std::string_view bytes) {
    heard_ = true;
    std::vector<WebSocketDecoder::Event> events;
    decoder_.Feed(bytes, events);
    for (const auto& event : events) {
      switch (event.kind) {
        case WebSocketDecoder::Event::kData:
          if (door_ >= 0 && !closing_) to_door_ += event.bytes;
          break;
        case WebSocketDecoder::Event::kPing:
          if (!closing_) to_caller_ += EncodeFrame(kOpPong, event.bytes);
          break;
        case WebSocketDecoder::Event::kPong:
          break;
        case WebSocketDecoder::Event::kClose:
          if (closing_) {
            // The answer to our close: the handshake is done.
            CallerGone("");
          } else {
            LogEvent("web: " + LogText(address_) + ": the caller closed (" +
                     std::to_string(event.code) + ")");
            // Echo the caller's code, as RFC 6455 asks, and let the door go.
            StartClose(event.code == 1005 ? kCloseNormal : event.code, "");
            EndDoorSide();
          }
          break;
        case WebSocketDecoder::Event::kFail:
          LogEvent("web: " + LogText(address_) + ": " + event.bytes + ": closed (" +
                   std::to_string(event.code) + ")");
          StartClose(event.code, event.bytes);
          EndDoorSide();
          break;
      }
    }
  }

  void FromDoor() {
    char chunk[kChunk];
    const ssize_t n = recv(door_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n > 0) {
      if (!closing_) to_caller_ += EncodeData(protocol_, std::string_view(chunk, static_cast<size_t>(n)));
      return;
    }
    // The door's side ended: its last bytes are queued; the close frame
    // follows them, with the reason the call gives.
    EndDoorSide();
    if (closing_) return;
    const int status = ChildStatus();
    if (going_away_) {
      StartClose(kCloseGoingAway, "the server is shutting down");
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == kCallNodesBusyStatus) {
      StartClose(kCloseTryLater, kNodesBusyLine);
    } else {
      StartClose(kCloseNormal, "");
    }
  }

  void EndDoorSide() {
    if (door_ < 0) return;
    close(door_);
    door_ = -1;
    to_door_.clear();
  }

  int ChildStatus() {
    if (child_ <= 0) return child_status_;
    // The door's side closes as the call's process ends; its status is
    // there at once or in a moment.
    const int64_t deadline = MonotonicMs() + 5000;
    while (MonotonicMs() < deadline) {
      const pid_t pid = waitpid(child_, &child_status_, WNOHANG);
      if (pid == child_ || pid < 0) {
        child_ = -1;
        break;
      }
      poll(nullptr, 0, 5);
    }
    return child_status_;
  }

  void StartClose(uint16_t code, const std::string& reason) {
    if (closing_) return;
    closing_ = true;
    close_code_ = code;
    to_caller_ += EncodeClose(code, reason);
    close_deadline_ = MonotonicMs() + kCloseWaitMs;
  }

  void CallerGone(const std::string& line) {
    if (!line.empty()) LogEvent(line);
    caller_gone_ = true;
    finished_ = true;
  }

  void Flush() {
    if (!to_door_.empty() && door_ >= 0) {
      const ssize_t n = send(door_, to_door_.data(), to_door_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) to_door_.erase(0, static_cast<size_t>(n));
      if (n < 0 && errno != EAGAIN && errno != EINTR) EndDoorSide();
    }
    if (!to_caller_.empty() && !caller_gone_) {
      const ssize_t n = send(caller_, to_caller_.data(), to_caller_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) to_caller_.erase(0, static_cast<size_t>(n));
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        CallerGone("web: " + LogText(address_) + ": " + std::strerror(errno));
      }
    }
    // Once our close frame is out, nothing more is sent; the caller's close
    // frame (or its end) is awaited.
    if (closing_ && to_caller_.empty() && !shut_) {
      shut_ = true;
      shutdown(caller_, SHUT_WR);
    }
  }

  void Clock() {
    const int64_t now = MonotonicMs();
    if (end_child_at_ >= 0 && now >= end_child_at_) {
      end_child_at_ = -1;
      if (child_ > 0) kill(child_, SIGTERM);
    }
    if (closing_) {
      if (now >= close_deadline_) CallerGone("");
      return;
    }
    if (now < next_ping_) return;
    if (pinged_ && !heard_) {
      LogEvent("web: " + LogText(address_) + ": no answer to a ping in " +
               std::to_string(ping_ms_ / 1000) + " s: closed");
      StartClose(kCloseGoingAway, "no answer to ping");
      EndDoorSide();
      return;
    }
    to_caller_ += EncodeFrame(kOpPing, "");
    pinged_ = true;
    heard_ = false;
    next_ping_ = now + ping_ms_;
  }

  // The door's side goes, then the call's process is waited for, so the
  // server counts the call until its door has ended.
  [[noreturn]] void Finish() {
    EndDoorSide();
    close(caller_);
    if (child_ > 0) {
      waitpid(child_, &child_status_, 0);
    }
    _exit(0);
  }

  int caller_;
  int door_;
  pid_t child_;
  int child_status_ = 0;
  Subprotocol protocol_;
  WebSocketDecoder decoder_;
  int64_t ping_ms_;
  std::string address_;
  int signals_ = -1;
  std::string to_caller_;
  std::string to_door_;
  bool caller_reading_ = true;
  bool caller_gone_ = false;
  bool finished_ = false;
  bool closing_ = false;
  bool shut_ = false;
  bool going_away_ = false;
  bool pinged_ = false;
  bool heard_ = false;
  uint16_t close_code_ = 0;
  int64_t next_ping_ = 0;
  int64_t close_deadline_ = 0;
  int64_t end_child_at_ = -1;  // SIGTERM to the door then, -1: none due
};

}  // namespace

int RunWebCall(const ServerOptions& options, int socket, int control,
               const std::string& peer_address, WebCaller& caller) {
  const int64_t deadline = MonotonicMs() + kRequestMs;
  // Frames go out as they are made: a key's echo is one small frame.
  const int one = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  AddressList proxies;
  std::string ignored_error;
  proxies.AddList(options.real_ip_from, ignored_error);
  const std::string peer_host = HostOf(peer_address);
  const bool from_proxy = ListHas(proxies, peer_host);
  std::string real_host = peer_host;
  std::string real_port = PortOf(peer_address);
  std::string how;

  std::string bytes;
  std::string why;
  if (from_proxy) {
    for (;;) {
      ProxyHeader header;
      size_t consumed = 0;
      const ProxyState state = ParseProxyHeader(bytes, header, consumed);
      if (state == ProxyState::kNone) break;
      if (state == ProxyState::kBad) EndWith("web: " + LogText(peer_address) + ": a bad PROXY header: closed");
      if (state == ProxyState::kDone) {
        if (!header.unknown) {
          real_host = header.source;
          real_port = std::to_string(header.source_port);
          how = " (PROXY header from " + peer_host + ")";
        }
        bytes.erase(0, consumed);
        break;
      }
      if (!ReceiveMore(socket, bytes, deadline, why)) EndWith("web: " + LogText(peer_address) + ": " + why);
    }
  }
  HttpRequest request;
  for (;;) {
    size_t consumed = 0;
    const HttpState state = ParseHttpRequest(bytes, request, consumed);
    if (state == HttpState::kDone) {
      bytes.erase(0, consumed);
      break;
    }
    if (state == HttpState::kBad) {
      SendAllBefore(socket, HttpResponse(400, "Bad Request", "text/plain", "not an HTTP request\r\n"), deadline);
      EndWith("web: " + LogText(peer_address) + ": not an HTTP request: closed");
    }
    if (!ReceiveMore(socket, bytes, deadline, why)) EndWith("web: " + LogText(peer_address) + ": " + why);
  }
  const std::string forwarded = request.Header("x-forwarded-for");
  if (from_proxy && how.empty() && !forwarded.empty()) {
    const std::string address = ForwardedForAddress(forwarded, proxies);
    if (!address.empty()) {
      real_host = address;
      real_port = "0";
      how = " (X-Forwarded-For from " + peer_host + ")";
    }
  } else if (!from_proxy && !forwarded.empty()) {
    LogEvent("web: " + LogText(peer_address) + " sent X-Forwarded-For: " + LogText(forwarded) +
             ", ignored: that address is no proxy named by /REALIPFROM");
  }
  caller.host = real_host;
  caller.address = AddressWithPort(real_host, real_port);
  const std::string who = LogText(caller.address) + how;

  const Upgrade upgrade = ReadUpgrade(request);
  if (!upgrade.is_upgrade) ServePage(socket, request, caller.address);
  if (!upgrade.error.empty()) {
    SendAllBefore(socket, HttpResponse(400, "Bad Request", "text/plain", upgrade.error + "\r\n"), deadline);
    EndWith("web: " + who + ": " + LogText(upgrade.error) + ": refused");
  }
  if (!SendAllBefore(socket, UpgradeResponse(upgrade), deadline)) EndWith("web: " + who + ": gone in the handshake");
  if (!OriginAllowed(options, request)) {
    CloseAndEnd(socket, kClosePolicy, "this page may not open calls here",
                "web: " + who + ": refused: the page " + LogText(request.Header("origin")) +
                    " is not allowed (/WEBORIGINS)");
  }
  const std::string refusal = AskServer(control, real_host);
  if (!refusal.empty()) CloseAndEnd(socket, kCloseTryLater, refusal, "web: " + who + ": refused: " + refusal);
  LogEvent("web: " + who + ": WebSocket, subprotocol " + SubprotocolName(upgrade.protocol) +
           (upgrade.protocol_named ? "" : " (none named)") + ", path " + LogText(request.target));
  caller.door = DoorInTarget(request.target);

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    CloseAndEnd(socket, kCloseTryLater, "the door cannot start, try again later",
                "web: " + who + ": socketpair: " + std::strerror(errno));
  }
  const pid_t child = fork();
  if (child < 0) {
    CloseAndEnd(socket, kCloseTryLater, "the door cannot start, try again later",
                "web: " + who + ": fork: " + std::strerror(errno));
  }
  if (child == 0) {
    close(socket);
    close(pair[0]);
    return pair[1];
  }
  close(pair[1]);
  // The call's process tells the server the rest.
  close(control);
  // Frames the caller sent right behind its request go first.
  Relay relay(options, socket, pair[0], child, upgrade.protocol, caller.address);
  relay.Run(bytes);
}

}  // namespace quenderby::server
