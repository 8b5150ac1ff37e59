/*
 * Turns a typed target into a numeric address and port, then opens a TCP connection to it within a
 * time limit. ParseTcpTarget does the checking of the text and ConnectTcp converts the address
 * again into the form the socket calls take. The connect runs on a non-blocking socket so that
 * poll can bound the wait, and the socket is made blocking again before it is handed over.
 * Failures come back as a message in error, not as an exception.
 */
#include "platform/tcp_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/descriptors.h"

namespace quenderby {

namespace {

bool ReadPort(const std::string& text, int& port) {
  // Five digits at most keep value below 100000, so the sum cannot overflow. Signs and spaces are
  // refused below, since each character must be a digit.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  port = value;
  return true;
}

std::string Shown(const TcpTarget& target) {
  // An IPv6 address has colons of its own; the brackets keep the port apart from it, as in
  // [::1]:2323.
  const bool v6 = target.address.find(':') != std::string::npos;
  return (v6 ? "[" + target.address + "]" : target.address) + ":" + std::to_string(target.port);
}

}  // namespace

bool ParseTcpTarget(const std::string& text, TcpTarget& target, std::string& error) {
  // The last colon separates the port, so ::1:2323 gives host ::1 and port 2323. With no colon the
  // whole text is the port.
  const size_t colon = text.rfind(':');
  std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
  const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // The port is stored before the address is checked, so target is complete only when the function
  // returns true.
  if (!ReadPort(port, target.port)) {
    error = "the port \"" + port + "\" is no number from 1 to 65535";
    return false;
  }
  if (host.empty()) host = "127.0.0.1";
  in_addr a4{};
  in6_addr a6{};
  if (inet_pton(AF_INET, host.c_str(), &a4) != 1 && inet_pton(AF_INET6, host.c_str(), &a6) != 1) {
    error = "\"" + host + "\" is no IPv4 or IPv6 address (write it in digits, such as 127.0.0.1 or [::1])";
    return false;
  }
  target.address = host;
  return true;
}

int ConnectTcp(const TcpTarget& target, int timeout_ms, std::string& error) {
  sockaddr_storage address{};
  socklen_t length = 0;
  auto& a4 = reinterpret_cast<sockaddr_in&>(address);
  auto& a6 = reinterpret_cast<sockaddr_in6&>(address);
  if (inet_pton(AF_INET, target.address.c_str(), &a4.sin_addr) == 1) {
    a4.sin_family = AF_INET;
    a4.sin_port = htons(static_cast<uint16_t>(target.port));
    length = sizeof a4;
  } else if (inet_pton(AF_INET6, target.address.c_str(), &a6.sin6_addr) == 1) {
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(static_cast<uint16_t>(target.port));
    length = sizeof a6;
  } else {
    error = "cannot connect to " + Shown(target) + ": no numeric address";
    return -1;
  }
  const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = "cannot connect to " + Shown(target) + ": " + std::strerror(errno);
    return -1;
  }
  int err = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      // EINPROGRESS is no failure, only a connect still under way; err stays 0 unless the wait
      // below finds a reason.
      err = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
      for (;;) {
        // The time left is worked out anew on each pass, so signals that interrupt poll cannot
        // stretch the wait past timeout_ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
          err = ETIMEDOUT;
          break;
        }
        pollfd p{fd, POLLOUT, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
          err = errno;
          break;
        }
        // poll ran out of time; the next pass finds nothing left and reports ETIMEDOUT.
        if (ready == 0) continue;
        socklen_t len = sizeof err;
        // A writable socket means only that the attempt has ended. SO_ERROR tells how: 0 when
        // connected, otherwise the reason, such as ECONNREFUSED.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        break;
      }
    }
  }
  if (err != 0) {
    error = "cannot connect to " + Shown(target) + ": " + std::strerror(err);
    close(fd);
    return -1;
  }
  // Only O_NONBLOCK is taken out; the other status flags are read first and written back.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return MoveToPrivateDescriptor(fd);
}

}  // namespace quenderby
