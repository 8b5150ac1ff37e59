// Who is at the other end of a watch socket, and whom each side trusts.
//
// A door's screen socket lives in a folder other local users may be able to
// write, so neither end takes the other on trust: the door accepts viewers
// of its own user or root (ViewerAllowed), and a viewer or a listing watches
// only a server that runs as the viewer's own user or as the owner of the
// door folder (ServerAllowed). Both read the other end's credentials from
// the kernel (SO_PEERCRED on the connected socket), never from
// anything the other end says (ReadPeerCredentials, platform/
// peer_credentials.h). Used by screen_share (the door) and
// screen_viewer (the viewer and the listing).
#ifndef QUENDERBY_WATCH_WATCH_PEER_H_
#define QUENDERBY_WATCH_WATCH_PEER_H_

#include <sys/types.h>

#include <string>

#include "platform/peer_credentials.h"

namespace quenderby {

// A viewer's credentials against the door's own user: the same user, or root.
bool ViewerAllowed(uid_t peer_uid, uid_t own_uid);

// A server's credentials against the viewer: the viewer's own user or the
// owner of the door folder. Anyone else (root included, when root owns
// neither) may have put the socket there to stand in for a door.
bool ServerAllowed(uid_t server_uid, uid_t own_uid, uid_t folder_owner_uid);

// The viewer's check of a connection to a watch socket in the current
// folder (the door folder): true when the server is one ServerAllowed
// trusts. Otherwise false with why set to what was found, such as "the
// socket is served by user bbs2 (uid 1002), pid 4242, neither you nor the
// owner of this folder".
bool WatchServerTrusted(int fd, std::string& why);

// A user for people to read: "user bbs2 (uid 1002)", or "uid 1002" when the
// user database does not name it.
std::string UserText(uid_t uid);

}  // namespace quenderby

#endif  // QUENDERBY_WATCH_WATCH_PEER_H_
