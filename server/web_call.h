// A web caller's connection, in the spare process the server handed it to:
// the caller's real address (a PROXY header or X-Forwarded-For, from the
// proxies /REALIPFROM names only), the HTTP request (the page, or the
// WebSocket upgrade), the page's origin checked, the address checked with
// the server's per-address count, then the call split in two processes:
//
//   the relay (this process, the one the server counts): WebSocket frames
//     from and to the caller, pings every /WEBPING seconds, the close
//     handshake when the call ends (1000), the server stops (1001), all
//     nodes are busy or the address has its calls (1013, with the reason),
//     or the page's origin is refused (1008);
//   the call (a child): the door's side of a socket pair, which the call
//     takes as its caller's telnet socket: the menu, the door, its drop file
//     naming that socket, exactly as for a telnet caller.
//
// The listener never reads a byte of a web caller; the handshake and the
// relay cost it nothing while calls sit idle.
#ifndef QUENDERBY_SERVER_WEB_CALL_H_
#define QUENDERBY_SERVER_WEB_CALL_H_

#include <string>

#include "server/door_server.h"

namespace quenderby::server {

// The exit status of a call that was refused because every node is busy:
// the relay closes with 1013 and the line instead of 1000.
constexpr int kCallNodesBusyStatus = 75;

struct WebCaller {
  std::string address;  // the caller's real address and port, for the log
  std::string host;     // the real address alone
  std::string door;     // a door code the page's address names (?door=CODE), or empty
};

// Runs the web connection on socket (the server's control socket is
// control). Returns only in the call's process, with the door's side of the
// socket pair and the caller filled in; every other end (the page served, a
// refusal, the relay's end) ends the process.
int RunWebCall(const ServerOptions& options, int socket, int control,
               const std::string& peer_address, WebCaller& caller);

}  // namespace quenderby::server

#endif  // QUENDERBY_SERVER_WEB_CALL_H_
