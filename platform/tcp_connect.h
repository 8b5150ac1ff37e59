// A connection the door makes itself to a port its BBS listens on: some
// BBSes and emulator bridges do not hand the door a socket but open a port
// and wait for the door to connect, then relay what passes on it to the
// caller. No state; start-up calls it once, before the port is opened.
#ifndef QUENDERBY_PLATFORM_TCP_CONNECT_H_
#define QUENDERBY_PLATFORM_TCP_CONNECT_H_

#include <string>

namespace quenderby {

// Where to connect, from "<port>", ":<port>", "<address>:<port>" or
// "[<IPv6 address>]:<port>": a numeric IPv4 or IPv6 address (no name is
// looked up), 127.0.0.1 when none is given; the port from 1 to 65535.
// False, with error saying what is wrong, for anything else.
struct TcpTarget {
  std::string address;
  int port = 0;
};
bool ParseTcpTarget(const std::string& text, TcpTarget& target, std::string& error);

// Connects within timeout_ms. The connected socket's descriptor (blocking,
// close-on-exec, without Nagle's delay, moved above the numbers BBSes hand
// out), or -1 with error naming the address and the system's reason.
int ConnectTcp(const TcpTarget& target, int timeout_ms, std::string& error);

}  // namespace quenderby

#endif  // QUENDERBY_PLATFORM_TCP_CONNECT_H_
