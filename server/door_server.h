// The door server: any door of the kit serving callers itself, over telnet or
// rlogin, without a BBS in front (quenderby /SERVE:<address>:<port>).
//
// RunDoorServer listens (or takes the socket systemd or inetd hands over),
// accepts, and runs one call per connection in a process of its own: a
// spare, the door's own binary started ahead of the caller and waiting at
// the top of DoorMain, gets the socket, reads the caller's rlogin header or
// the telnet start, takes the lowest free node, writes that node's
// DOOR32.SYS in the node's own folder and then starts the call on it, with
// the caller's socket as the line, exactly as a BBS would start the door. The listening process never reads from a
// caller; it only accepts, counts calls per address, reaps the calls that end
// and logs every accept, refusal and end.
//
// The server never runs as root: started as root it needs /USER:<name>, and
// becomes that user (and its groups) after binding and before accepting.
// SIGTERM (or SIGINT, SIGHUP) ends accepting and waits for the running calls;
// with /GRACE:<seconds> they are ended when that time is up, and a second
// SIGTERM ends them at once.
//
// DoorMain runs the server when a parameter is /SERVE or begins /SERVE:.
#ifndef QUENDERBY_SERVER_DOOR_SERVER_H_
#define QUENDERBY_SERVER_DOOR_SERVER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/connection_guard.h"

namespace quenderby {

struct ServerOptions {
  // "<address>:<port>" to listen on; empty: the socket is handed over
  // (LISTEN_FDS, else descriptor 0 as inetd's wait mode gives it).
  std::string listen;
  int first_node = 1;
  int last_node = 8;
  std::string user;  // /USER:<name>, empty when not given
  bool rlogin = false;
  int minutes = 60;
  // Who is heard and how often: /RLOGINFROM, /BBSLINKS, /BANLIST,
  // /LOGINPERIP, /MAXPERIP (guard.rlogin follows rlogin).
  server::GuardSettings guard;
  bool guests = false;     // /GUESTS: telnet callers are guests, no login
  std::string sysop_name;  // /SYSOPNAME: a name no caller may take
  int grace_seconds = -1;   // -1: running calls are waited for however long
  // The parameters every call's door gets, in their order (the door's own
  // switches: the log, the charset, /Q...).
  std::vector<std::string> door_args;
  // /HOSTDOORS:<file>: the doors file (empty: the server's own door alone).
  std::string doors_file;
  // /WEBSOCKET:<address>:<port>: the web listener (empty: none).
  std::string web_listen;
  // /WEBORIGINS:<origin>,...: the pages whose WebSockets are taken (empty:
  // the server's own page alone).
  std::vector<std::string> web_origins;
  // /REALIPFROM:<address or CIDR>,...: the proxies whose PROXY header and
  // X-Forwarded-For name the caller.
  std::string real_ip_from;
  // /WEBPING:<seconds>: a web caller is pinged this often and closed when
  // it has not answered by the next ping.
  int web_ping_seconds = 30;
};

// True for /SERVE and /SERVE:... (any case).
bool IsServeParameter(const char* param);

// Reads the server's command line. False with error set (one line naming the
// parameter) on a bad value or a parameter that has no place in a served
// call (a drop file, a node, a port, /T, /L).
bool ParseServerOptions(int argc, char** argv, ServerOptions& options, std::string& error);

// Runs the server until it has stopped; returns the exit status: 0 after a
// stop on a signal, 1 when it could not start (the reason on standard error).
int RunDoorServer(int argc, char** argv);

// A spare of the server: the door's own program, started by the server
// with this switch (and the control descriptor after it) in front of the
// server's parameters, before any caller comes. It waits for one caller.
extern const char kServeSpareSwitch[];
bool IsServeSpareParameter(const char* param);

// The spare's side of one connection (server_call.cpp), run by DoorMain
// before anything else: takes the caller's socket and address from the
// server, reads the greeting, takes the node, writes its drop file and puts
// the socket on descriptor 3 and the node's lock on 4; then replaces argc and
// argv with the door's command line for that drop file, and DoorMain starts
// the call as a BBS would. A caller that is refused or goes away ends the
// process here.
void TakeServedCaller(int& argc, char**& argv);

// Checks, as the server's user, what every call will need of the door
// folder: that no other user can swap a node folder or drop file in it (not
// writable by others without the sticky bit, owned by the server's user or
// root), and that each node's folder can be made and its drop file written.
// False with why set (the folder, the node, the user, the system's reason).
bool CheckServerFolders(const ServerOptions& options, std::string& why);

// What a spare tells the server on its control socket: that it took the
// caller (until then the server holds the caller, and gives it to another
// spare if this one dies), a node it cannot use ("fault <node> <why>"), a
// node it took ("used <node>").
extern const char kTookCallerMessage[];
// The server to a call, on the same socket, which the call keeps: the door
// closes in <seconds> ("closing <seconds>"; 0: now; -1: after this call).
extern const char kClosingMessage[];
extern const char kNodeFaultMessage[];
extern const char kNodeUsedMessage[];

// A served call's duty between keys, once the server has said it stops
// (with no grace time: "The door is closing after this call." once):
// "The door is closing in <time>." at once, again a minute before the end,
// and at the end "The door is closing now." and the call's end with the
// cause DoorEndCause::Shutdown. Nothing while the server runs.
void ServedCallClosingDuty();

// The line a refused caller gets before the connection is closed: every node
// in use; no node free, and some of them
// cannot be used (the log says why).
extern const char kNodesBusyLine[];
extern const char kOutOfOrderLine[];
// Sends a refusal line (for rlogin after the byte 01h that marks an error)
// without waiting.
void SendRefusal(int socket, bool rlogin, const char* line);

// Sends all of bytes on a socket before the deadline (a monotonic time in
// ms), waiting for room as needed; false when the peer is gone or too slow.
bool SendAllBefore(int fd, std::string_view bytes, int64_t deadline);

// A node's folder (node<N> in the server's folder, or a hosted door's
// doors/<CODE>/node<N>), opened as this user's own private folder (made when
// missing, its mode put to 0700). Anything else of that name (a link, a
// file, another user's folder) is left alone: -1 with why set.
int OpenPrivateFolder(const std::string& name, std::string& why);
// Takes the node's lock in its folder (an flock, held by the call's process
// until it ends, however it ends). -1 when another call holds it; why set
// when the node cannot be used at all.
int LockNode(int folder, std::string& why);
// A file of the node's folder (a drop file) written whole through a
// temporary name, mode 0600, never through a link.
bool WriteNodeFile(int folder, const std::string& name, const std::string& text, std::string& why);

// What the server hands a spare with a connection: the connection's kind
// (first byte) and its address.
constexpr char kTelnetConnection = 'T';
constexpr char kWebConnection = 'W';
// A web call's spare asks the server, over its control socket, whether the
// caller's real address (known only once the request is read) may call: it
// sends kRealAddressMessage and the address, the server answers
// kAddressTaken or the refusal's text.
constexpr char kRealAddressMessage[] = "real ";
constexpr char kAddressTaken[] = "ok";

}  // namespace quenderby

#endif  // QUENDERBY_SERVER_DOOR_SERVER_H_
