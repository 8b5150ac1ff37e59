/*
 * Asks the kernel which process and user hold the other end of a socket, and turns a user id into
 * a printable name.
 */
#include "platform/peer_credentials.h"

#include <sys/socket.h>

#include <string>

#include "platform/user_database.h"

namespace quenderby {

bool ReadPeerCredentials(int fd, PeerCredentials& out) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // On failure out keeps its earlier values.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  out.pid = cred.pid;
  out.uid = cred.uid;
  out.gid = cred.gid;
  return true;
}

std::string UserNameOf(uid_t uid) {
  const std::optional<UserEntry> user = FindUserByUid(uid);
  return user ? user->name : "uid " + std::to_string(uid);
}

}  // namespace quenderby
