/*
 * Writes each report as one packet of a word, a space and a text, and takes such packets apart
 * again. Ask sends and then waits for the reply; Tell and Refused neither wait nor look at whether
 * the send worked. Senders cut the text to the same limits that ParseCallReport checks, so a long
 * name arrives shortened instead of being refused.
 */
#include "server/call_reports.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/parse_number.h"

namespace quenderby::server {

namespace {

constexpr size_t kTextMax = 200;
constexpr size_t kNameMax = 64;
constexpr int kAnswerMs = 10000;

}  // namespace

bool CallReports::Send(const std::string& message) {
  if (control_ < 0) return false;
  ssize_t n;
  do {
    // MSG_NOSIGNAL makes a closed peer an ordinary error; without it SIGPIPE could end the
    // process.
    n = send(control_, message.data(), message.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(message.size());
}

int64_t CallReports::Ask(const std::string& name) {
  if (control_ < 0) return 0;
  if (!Send("try " + name.substr(0, kNameMax))) return -1;
  pollfd p{control_, POLLIN, 0};
  char answer[32];
  // Stays -1 when poll runs out of time; the reply is then empty and Ask returns -1.
  ssize_t n = -1;
  while (poll(&p, 1, kAnswerMs) > 0) {
    n = recv(control_, answer, sizeof answer, MSG_DONTWAIT);
    if (n >= 0 || (errno != EINTR && errno != EAGAIN)) break;
  }
  const std::string_view reply(answer, n > 0 ? static_cast<size_t>(n) : 0);
  // 14 characters leave nine digits after "wait ", so the longest wait is 999999999 ms.
  if (reply.rfind("wait ", 0) != 0 || reply.size() > 14) return -1;
  return ParseNumber(reply.substr(5));
}

void CallReports::Tell(const std::string& name, TryOutcome outcome) {
  const char* kind = outcome == TryOutcome::kFailed      ? "failed "
                     : outcome == TryOutcome::kSucceeded ? "passed "
                                                         : "made ";
  Send(kind + name.substr(0, kNameMax));
}

void CallReports::Refused(const std::string& why) { Send("refused " + why.substr(0, kTextMax)); }

bool ParseCallReport(std::string_view message, CallReport& report) {
  const size_t space = message.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view kind = message.substr(0, space);
  // Split at the first space only: "failed tess tester" keeps "tess tester" whole.
  const std::string_view text = message.substr(space + 1);
  const bool known = kind == "try" || kind == "failed" || kind == "passed" || kind == "made" ||
                     kind == "refused";
  if (!known || text.empty() || text.size() > (kind == "refused" ? kTextMax : kNameMax)) return false;
  for (const char c : text) {
    // The cast matters where char is signed: UTF-8 bytes would be negative and count as control
    // characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  report = CallReport{std::string(kind), std::string(text)};
  return true;
}

}  // namespace quenderby::server
