// The listening process's guard at the door: which connections it takes,
// and its answers to the calls' reports while their callers log in (see
// floods.h and call_reports.h). It reads no caller's byte.
//
// A connection is refused, with a line saying why, when its address is on
// the ban list, banned for a while after failed logins, not a trusted rlogin
// source (rlogin only), already has its share of connections in the login
// stage (/LOGINPERIP, 4 by default) or of calls (/MAXPERIP, 8 by default);
// the addresses trusted for rlogin are held to neither, since each brings a
// BBS's callers.
// Every refusal is logged at most once a minute per address and reason,
// with a count.
#ifndef QUENDERBY_SERVER_CONNECTION_GUARD_H_
#define QUENDERBY_SERVER_CONNECTION_GUARD_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/floods.h"
#include "server/trust.h"

namespace quenderby::server {

struct GuardSettings {
  bool rlogin = false;
  std::string rlogin_from;  // /RLOGINFROM's list; empty: loopback
  std::string bbs_file;     // /BBSLINKS, empty: none
  std::string ban_file;     // /BANLIST, empty: none
  int login_per_address = 4;
  int max_per_address = 8;
};

// The trusted rlogin sources the settings name (the file of BBS entries
// read). False with error naming the switch or the file's line.
bool LoadRloginTrust(const GuardSettings& settings, RloginTrust& trust, std::string& error);

class ConnectionGuard {
 public:
  // Reads the lists; false with error when one cannot be used (the server
  // does not start). log gets the lines to log once at the start.
  bool Start(const GuardSettings& settings, std::vector<std::string>& log, std::string& error);

  // The line a new connection from address is refused with, or empty when
  // it is taken. starting: the address's connections in the login stage
  // now; calls: its calls in all. log gets what to log (a refusal at most
  // once a minute).
  std::string Admit(const IpAddress& address, const std::string& host, int starting, int calls,
                    int64_t now_ms, std::vector<std::string>& log);

  // A report of a call from host (call_reports.h); returns the answer to
  // send back (empty: none) and adds what to log. False for a message that
  // is no report.
  bool Report(const std::string& host, std::string_view message, int64_t now_ms, std::string& answer,
              std::vector<std::string>& log);

  std::vector<std::string> Due(int64_t now_ms) { return refusals_.Due(now_ms); }
  int64_t NextDueMs() const { return refusals_.NextDueMs(); }

 private:
  void Refuse(const std::string& host, const std::string& reason, int64_t now_ms,
              std::vector<std::string>& log);

  GuardSettings settings_;
  RloginTrust trust_;
  FileStamp bbs_stamp_;
  std::unique_ptr<BanList> bans_;
  LoginGate gate_;
  RefusalLog refusals_;
};

}  // namespace quenderby::server

#endif  // QUENDERBY_SERVER_CONNECTION_GUARD_H_
