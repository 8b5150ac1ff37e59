// One call of a server that hosts many doors (/HOSTDOORS:<file>), in the
// call's process once the caller's greeting (or web handshake) is through:
// the door the rlogin header names (the terminal type "xtrn=<CODE>"), the
// doors file's default door, or the menu of doors; each door started per
// call as a BBS starts it, in its own folder, with DOOR32.SYS (and DOOR.SYS
// or DORINFO1.DEF where the doors file asks) in the call's node folder
// doors/<CODE>/node<N>, naming the caller's socket as descriptor 3.
//
// When the door ends, an rlogin caller is closed (the linking BBS takes the
// caller back); a direct caller (telnet, the web) is back at the menu.
#ifndef QUENDERBY_SERVER_DOOR_HOST_H_
#define QUENDERBY_SERVER_DOOR_HOST_H_

#include <string>
#include <string_view>

#include "server/door_server.h"
#include "server/doors_file.h"

namespace quenderby::server {

struct HostedCaller {
  std::string name;      // as the login or the linking BBS names the caller; empty: the menu asks
  std::string tag;       // the linking BBS's tag ("[ABC]Tess" is Tess of ABC), or empty
  std::string terminal;  // the terminal type named, or empty
  long speed = 0;
  std::string address;   // for the log
  std::string door;      // the door asked for (xtrn=, ?door=), or empty
  bool rlogin = false;   // an rlogin line: raw bytes, closed after the door
};

// The door code an rlogin terminal type names ("xtrn=LORD", any case), or
// empty.
std::string DoorOfTerminalType(std::string_view terminal);

// The drop files of one call, as the doors file asks for them.
std::string Door32SysText(const DoorEntry& door, const HostedCaller& caller, int node, int minutes,
                          int socket);
std::string DoorSysText(const DoorEntry& door, const HostedCaller& caller, int node, int minutes);
std::string DorinfoText(const DoorEntry& door, const HostedCaller& caller, int minutes);

// Runs the call on socket to its end, then ends the process.
[[noreturn]] void RunHostedCall(const ServerOptions& options, int socket, HostedCaller caller);

}  // namespace quenderby::server

#endif  // QUENDERBY_SERVER_DOOR_HOST_H_
