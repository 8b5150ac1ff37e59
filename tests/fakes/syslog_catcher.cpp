/*
 * Binds a datagram socket in a fresh folder and gathers in got_ what is sent to it, so repeated
 * Messages calls return earlier datagrams too.
 */
#include "tests/fakes/syslog_catcher.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace quenderby {

SyslogCatcher::SyslogCatcher() {
  char folder[] = "/tmp/qb-syslog-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  folder_ = folder;
  path_ = folder_ + "/log";
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path is 25 characters long, which fits sun_path.
  std::strcpy(address.sun_path, path_.c_str());
  if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();
}

SyslogCatcher::~SyslogCatcher() {
  if (fd_ >= 0) close(fd_);
  // Closing the socket leaves its file behind, and rmdir needs an empty folder.
  unlink(path_.c_str());
  rmdir(folder_.c_str());
}

std::vector<std::string> SyslogCatcher::Messages(int wait_ms) {
  // The full wait applies only while nothing has been received; after that, 50 ms of silence ends
  // the loop.
  for (int wait = got_.empty() ? wait_ms : 50;; wait = 50) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, wait) <= 0) break;
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) break;
    got_.emplace_back(buffer, static_cast<size_t>(n));
  }
  return got_;
}

}  // namespace quenderby
