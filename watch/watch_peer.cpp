#include "watch/watch_peer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quenderby {

bool ViewerAllowed(uid_t peer_uid, uid_t own_uid) { return peer_uid == own_uid || peer_uid == 0; }

bool ServerAllowed(uid_t server_uid, uid_t own_uid, uid_t folder_owner_uid) {
  return server_uid == own_uid || server_uid == folder_owner_uid;
}

bool WatchServerTrusted(int fd, std::string& why) {
  PeerCredentials server;
  if (!ReadPeerCredentials(fd, server) || server.pid <= 0) {
    why = "the kernel does not say who serves the socket";
    return false;
  }
  struct stat folder {};
  if (stat(".", &folder) != 0) {
    why = "this folder's owner cannot be read (" + std::string(std::strerror(errno)) + ")";
    return false;
  }
  if (ServerAllowed(server.uid, geteuid(), folder.st_uid)) return true;
  why = "the socket is served by " + UserText(server.uid) + ", pid " + std::to_string(server.pid) +
        ", neither you nor the owner of this folder";
  return false;
}

std::string UserText(uid_t uid) {
  const std::string name = UserNameOf(uid);
  const std::string number = "uid " + std::to_string(uid);
  return name == number ? number : "user " + name + " (" + number + ")";
}

}  // namespace quenderby
