/*
 * Settles a caller's identity before the call takes a node, by one of two checks that block on the
 * caller's socket. A linked caller is judged in one pass from header fields already read. A telnet
 * caller goes through RunLogin, which reaches the socket only through the callbacks built here.
 * Both fill identity only on success, so after false the log text is what counts. Guests skip both
 * and get their identity once a node is locked.
 */
#include "server/served_caller.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/clock.h"
#include "server/door_server.h"
#include "server/accounts.h"
#include "server/login.h"
#include "server/login_line.h"

namespace quenderby::server {

namespace {

const char kLinkRefusedLine[] = "the link was refused";

}  // namespace

bool IdentifyLinkedCaller(const GuardSettings& settings, const std::string& host, int socket,
                          std::string_view client_user, std::string_view server_user,
                          CallReports& reports, ServedIdentity& identity, std::string& log) {
  // The caller gets the fixed line, while the real reason goes to the reports and the log.
  // Returning false lets each check end with "return refuse(...)".
  const auto refuse = [&](const std::string& why) {
    SendRefusal(socket, true, kLinkRefusedLine);
    reports.Refused(why);
    log = "refused " + host + ": " + why;
    return false;
  };
  RloginTrust trust;
  std::string error;
  if (!LoadRloginTrust(settings, trust, error)) return refuse("the trust cannot be read: " + error);
  const std::optional<IpAddress> address = ParseIpAddress(host);
  if (!address) return refuse("no address");
  LinkedCaller linked;
  std::string why;
  if (!CheckLinkedCaller(trust, *address, client_user, server_user, linked, why)) return refuse(why);
  identity = ServedIdentity{linked.id, kCallerBbsLink, linked.tag, linked.name};
  return true;
}

bool LogInTelnetCaller(int socket, const std::string& title, const std::string& sysop_name,
                       int64_t deadline_ms, CallReports& reports, ServedIdentity& identity,
                       std::string& log) {
  LoginLineEditor editor;
  LoginIo io;
  io.write = [&](const std::string& text) { return SendAllBefore(socket, text, deadline_ms); };
  io.read_line = [&](bool masked, size_t max) -> std::optional<std::string> {
    editor.Start(masked, max);
    // The empty feed collects what the editor has to show before any input, so Done() is tested
    // before the first wait.
    std::string echo = editor.Feed("");
    for (;;) {
      if (!echo.empty() && !SendAllBefore(socket, echo, deadline_ms)) return std::nullopt;
      if (editor.Done()) break;
      const int64_t left = deadline_ms - MonotonicMs();
      if (left <= 0) {
        // deadline_ms has passed, so this line gets a second of its own to go out.
        SendAllBefore(socket, "\r\nThe time to log in is over.\r\n", MonotonicMs() + 1000);
        return std::nullopt;
      }
      pollfd p{socket, POLLIN, 0};
      // A timeout or a signal falls through to recv, which does not block; EAGAIN then leads back
      // to the time check.
      if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return std::nullopt;
      char buffer[512];
      const ssize_t n = recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0) return std::nullopt;
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
          // This echo has already been sent; kept, it would go out again on the next round.
          echo.clear();
          continue;
        }
        return std::nullopt;
      }
      echo = editor.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
    if (editor.Cancelled()) return std::nullopt;
    return editor.Line();
  };
  io.pause = [&](int64_t ms) {
    // Waits, but ends the wait when the caller hangs up.
    pollfd p{socket, POLLRDHUP, 0};
    const int64_t until = MonotonicMs() + ms;
    for (;;) {
      const int64_t left = until - MonotonicMs();
      if (left <= 0) return true;
      const int rc = poll(&p, 1, static_cast<int>(left));
      if (rc > 0) return false;
      if (rc < 0 && errno != EINTR) return false;
    }
  };
  if (!SendAllBefore(socket, LoginCharacterMode(), deadline_ms)) {
    log = "gone before the login";
    return false;
  }
  LoginSettings settings;
  settings.title = title;
  settings.sysop_name = sysop_name;
  settings.database = kAccountsFile;
  settings.deadline_ms = deadline_ms;
  const LoginOutcome outcome = RunLogin(io, reports, settings);
  log = outcome.log;
  if (!outcome.in) return false;
  identity = ServedIdentity{outcome.id, kCallerAccount, "", outcome.name};
  return true;
}

ServedIdentity GuestOnNode(int node) {
  // Node 3 gives the id "guest:3" and the name "Guest 3".
  return ServedIdentity{"guest:" + std::to_string(node), kCallerGuest, "", "Guest " + std::to_string(node)};
}

}  // namespace quenderby::server
