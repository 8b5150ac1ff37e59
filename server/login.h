// The login of a caller who comes directly (not through a BBS): a name and
// its password, or a new account, before the caller gets a node. The words
// and the rules are the same on every transport; the transport gives the
// caller's lines (telnet: login_line.h) and the listener the pace of tries
// (call_reports.h).
//
// No remote caller is the sysop: a blank name, "sysop" or the sysop's name
// asks again. Three wrong passwords end the connection; the answer to a
// wrong password never says whether the name exists. A password is never
// shown (the transport masks it), logged or kept but as its hash.
#ifndef QUENDERBY_SERVER_LOGIN_H_
#define QUENDERBY_SERVER_LOGIN_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "server/call_reports.h"

namespace quenderby::server {

struct LoginIo {
  // Text to the caller (line ends as CR LF).
  std::function<bool(const std::string& text)> write;
  // The caller's next line, masked or echoed, at most max bytes; nullopt
  // when the caller left, cancelled or the login's time ran out.
  std::function<std::optional<std::string>(bool masked, size_t max)> read_line;
  // Waits ms (the pace of tries); false when the caller left meanwhile.
  std::function<bool(int64_t ms)> pause;
};

struct LoginSettings {
  std::string title;       // the door's name, shown first
  std::string sysop_name;  // reserved, as "sysop" is
  std::string database;    // the accounts database's path
  int64_t deadline_ms = 0;  // MonotonicMs() by which the login is over
};

struct LoginOutcome {
  bool in = false;
  std::string id;    // account:<key>
  std::string name;  // the account's name, as the caller is shown
  std::string log;   // for the server's log: who logged in, or why not
};

LoginOutcome RunLogin(const LoginIo& io, CallReports& reports, const LoginSettings& settings);

}  // namespace quenderby::server

#endif  // QUENDERBY_SERVER_LOGIN_H_
