// Who is at the other end of a Unix-domain socket: the one credential check
// of the screen's socket, used by the door for its viewers and by the viewer
// for the door that serves it (SO_PEERCRED, as the kernel recorded it when
// the connection was made, so the peer cannot lie about it).
#ifndef QUENDERBY_PLATFORM_PEER_CREDENTIALS_H_
#define QUENDERBY_PLATFORM_PEER_CREDENTIALS_H_

#include <sys/types.h>

#include <string>

namespace quenderby {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The credentials of the peer of a connected Unix-domain socket; false when
// they cannot be read (not such a socket, or the system refuses).
bool ReadPeerCredentials(int fd, PeerCredentials& out);

// The login name of uid for messages and the log, or "uid N" when the user
// database does not know it.
std::string UserNameOf(uid_t uid);

}  // namespace quenderby

#endif  // QUENDERBY_PLATFORM_PEER_CREDENTIALS_H_
