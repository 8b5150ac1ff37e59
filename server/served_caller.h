// Who a caller of the door server is, settled in the call's own process
// after the greeting and before a node is taken: an rlogin caller by the
// trust of the BBS that links it (trust.h), a telnet caller by its account's
// login (login.h), or as a guest (/GUESTS). What is settled goes to start-up
// with SetServedCaller, in this same process.
#ifndef QUENDERBY_SERVER_SERVED_CALLER_H_
#define QUENDERBY_SERVER_SERVED_CALLER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "quenderby/door_info.h"
#include "server/call_reports.h"
#include "server/connection_guard.h"

namespace quenderby::server {

struct ServedIdentity {
  std::string id;  // empty for a guest until the node is known
  CallerSource source = kCallerGuest;
  std::string tag;
  std::string name;  // as the caller is shown
};

// rlogin: the header's fields checked against the trusted sources and the
// BBS entries (read afresh). A refused caller is sent one line that does not
// say which part was wrong; the listener is told why. False then, log set.
bool IdentifyLinkedCaller(const GuardSettings& settings, const std::string& host, int socket,
                          std::string_view client_user, std::string_view server_user,
                          CallReports& reports, ServedIdentity& identity, std::string& log);

// telnet: the login on the socket (character mode offered first, the
// server's echo, stars for passwords), until deadline_ms. False when the
// caller is not in (the login told the caller why); log says what happened.
bool LogInTelnetCaller(int socket, const std::string& title, const std::string& sysop_name,
                       int64_t deadline_ms, CallReports& reports, ServedIdentity& identity,
                       std::string& log);

// A guest: "Guest <node>", guest:<node>.
ServedIdentity GuestOnNode(int node);

}  // namespace quenderby::server

#endif  // QUENDERBY_SERVER_SERVED_CALLER_H_
