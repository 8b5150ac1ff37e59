/*
 * Decides whether a new connection is kept and feeds the calls' login outcomes back into that
 * decision. Start stores the settings and reads the lists; Admit then runs its checks in a fixed
 * order and returns the text of the first one that refuses, or an empty string. Report passes
 * login results to gate_, which Admit asks about later connections by the same host text, so both
 * must be given the same spelling of an address. Lines to log are handed back to the caller, not
 * written here.
 */
#include "server/connection_guard.h"

#include "server/call_reports.h"

namespace quenderby::server {

namespace {

const char kBannedLine[] = "connections from your address are refused";
const char kFailedLoginsLine[] = "too many failed logins from your address, try again later";
const char kRloginClosedLine[] = "rlogin is not open to your address";
const char kLoggingInLine[] = "too many connections from your address are logging in, try again later";
const char kAddressBusyText[] = "too many calls from your address, try again later";

}  // namespace

// Clears trust before reading, so a failed load leaves it emptied or partly filled. A caller that
// must keep its old list loads into a fresh object, as Admit does.
bool LoadRloginTrust(const GuardSettings& settings, RloginTrust& trust, std::string& error) {
  trust = RloginTrust{};
  // Empty means loopback, while "none" matches neither branch and leaves the address list empty.
  if (settings.rlogin_from.empty()) {
    trust.from = LoopbackList();
  } else if (settings.rlogin_from != "none" && !trust.from.AddList(settings.rlogin_from, error)) {
    error = "/RLOGINFROM: " + error;
    return false;
  }
  if (!settings.bbs_file.empty() && !LoadBbsEntries(settings.bbs_file, trust.bbses, error)) {
    error = "/BBSLINKS: " + error;
    return false;
  }
  return true;
}

bool ConnectionGuard::Start(const GuardSettings& settings, std::vector<std::string>& log,
                            std::string& error) {
  // Kept as a copy because Admit reads the entries file again from these settings.
  settings_ = settings;
  if (settings.rlogin) {
    if (!LoadRloginTrust(settings, trust_, error)) return false;
    bbs_stamp_ = StampOf(settings.bbs_file);
    if (settings.rlogin_from.empty()) {
      log.push_back("rlogin taken from loopback only (127.0.0.0/8, ::1): /RLOGINFROM names others");
    } else {
      log.push_back("rlogin taken as named from " +
                    (settings.rlogin_from == "none" ? std::string("no address") : settings.rlogin_from));
    }
    if (!settings.bbs_file.empty()) {
      log.push_back(std::to_string(trust_.bbses.size()) + " linking BBS(es) with secrets in " +
                    settings.bbs_file);
    }
  }
  if (!settings.ban_file.empty()) {
    // Without a ban file bans_ stays null, which Admit tests before using it.
    bans_ = std::make_unique<BanList>(settings.ban_file);
    for (const std::string& line : bans_->Refresh()) log.push_back(line);
  }
  return true;
}

void ConnectionGuard::Refuse(const std::string& host, const std::string& reason, int64_t now_ms,
                             std::vector<std::string>& log) {
  // The key joins host and reason, so one address refused for two reasons is tracked twice. An
  // empty result means there is nothing to log now.
  const std::string line = refusals_.Note(host + "\n" + reason, "refused " + host + ": " + reason, now_ms);
  if (!line.empty()) log.push_back(line);
}

// Here starting and calls leave out the connection being judged: with a login limit of 4, starting
// 3 is let in as the fourth and starting 4 is refused.
std::string ConnectionGuard::Admit(const IpAddress& address, const std::string& host, int starting,
                                   int calls, int64_t now_ms, std::vector<std::string>& log) {
  if (bans_) {
    // An edit of the file counts from the next connection on.
    for (const std::string& line : bans_->Refresh()) log.push_back(line);
    if (bans_->Contains(address)) {
      Refuse(host, "on the ban list", now_ms, log);
      return kBannedLine;
    }
  }
  if (gate_.Banned(host, now_ms)) {
    Refuse(host, "banned for a while after failed logins", now_ms, log);
    return kFailedLoginsLine;
  }
  bool trusted = false;
  if (settings_.rlogin) {
    // The entries file may have changed: a new BBS's address counts at once.
    const FileStamp stamp = StampOf(settings_.bbs_file);
    if (!settings_.bbs_file.empty() && !(stamp == bbs_stamp_)) {
      // The new stamp is stored before the load, so a file that fails to load is tried once per
      // change and not again at each connection.
      bbs_stamp_ = stamp;
      RloginTrust fresh;
      std::string error;
      if (LoadRloginTrust(settings_, fresh, error)) {
        trust_ = std::move(fresh);
        log.push_back("linking BBSes read again: " + std::to_string(trust_.bbses.size()));
      } else {
        log.push_back("linking BBSes not read again (those read before stand): " + error);
      }
    }
    trusted = trust_.Heard(address);
    if (!trusted) {
      Refuse(host, "not a trusted rlogin source", now_ms, log);
      return kRloginClosedLine;
    }
  }
  // A trusted rlogin source is a BBS: its callers come in bursts, each
  // through its greeting at once.
  if (!trusted && starting >= settings_.login_per_address) {
    Refuse(host, "already " + std::to_string(starting) + " connection(s) from that address logging in",
           now_ms, log);
    return kLoggingInLine;
  }
  // A limit of 0 turns this check off. The reason names the limit, not calls, so the refusal key
  // stays the same while calls varies.
  if (!trusted && settings_.max_per_address > 0 && calls >= settings_.max_per_address) {
    Refuse(host, "already " + std::to_string(settings_.max_per_address) + " call(s) from that address",
           now_ms, log);
    return kAddressBusyText;
  }
  return "";
}

// Returns false before anything changes when the message does not parse. A parsed report of a kind
// not handled here returns true with an empty answer.
bool ConnectionGuard::Report(const std::string& host, std::string_view message, int64_t now_ms,
                             std::string& answer, std::vector<std::string>& log) {
  CallReport report;
  if (!ParseCallReport(message, report)) return false;
  answer.clear();
  std::string line;
  if (report.kind == "try") {
    // A negative wait means banned; otherwise the number is sent as it is, so 1500 becomes "wait
    // 1500".
    const int64_t wait = gate_.Try(report.text, host, now_ms);
    answer = wait < 0 ? "banned" : "wait " + std::to_string(wait);
  } else if (report.kind == "failed" || report.kind == "refused") {
    const std::string what =
        report.kind == "failed" ? "failed login as " + report.text : "link refused: " + report.text;
    // The key holds the kind, not the name tried, so failures under many names from one host share
    // one log entry.
    line = refusals_.Note(host + "\n" + report.kind, what + " from " + host, now_ms);
    if (!line.empty()) log.push_back(line);
    // Failed logins and refused links both count here, whether or not a line was logged above.
    if (gate_.Failed(host, now_ms)) {
      log.push_back("banned " + host + " for " + std::to_string(LoginPace{}.ban_ms / 60000) +
                    " minutes: too many failed logins");
    }
  } else if (report.kind == "passed") {
    gate_.Succeeded(report.text, host);
  } else if (report.kind == "made") {
    gate_.Made(report.text);
  }
  return true;
}

}  // namespace quenderby::server
