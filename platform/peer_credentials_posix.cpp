#include "platform/peer_credentials.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quenderby {

bool ReadPeerCredentials(int fd, PeerCredentials& out) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  out.pid = cred.pid;
  out.uid = cred.uid;
  out.gid = cred.gid;
  return true;
}

// The door is linked statically, where the system's user lookup (NSS)
// cannot be used: the local user database is read as a text file.
std::string UserNameOf(uid_t uid) {
  const std::string fallback = "uid " + std::to_string(uid);
  FILE* f = std::fopen("/etc/passwd", "re");
  if (f == nullptr) return fallback;
  char line[1024];
  std::string found;
  while (found.empty() && std::fgets(line, sizeof line, f) != nullptr) {
    // name:password:uid:...
    char* first = std::strchr(line, ':');
    if (first == nullptr) continue;
    char* second = std::strchr(first + 1, ':');
    if (second == nullptr) continue;
    char* end = nullptr;
    const unsigned long value = std::strtoul(second + 1, &end, 10);
    if (end == second + 1 || *end != ':' || value != uid || first == line) continue;
    found.assign(line, static_cast<size_t>(first - line));
  }
  std::fclose(f);
  return found.empty() ? fallback : found;
}

}  // namespace quenderby
