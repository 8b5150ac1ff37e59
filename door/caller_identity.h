// The caller's stable identity (DoorInfo.CallerId, CallerIdSource,
// CallerBbsTag), set by start-up once the drop file is read.
//
// A call started by a BBS is the user its drop file names: by record number
// where the file has one, by name where it has none. A local call without a
// drop file is the sysop. A call whose line a door server answered was
// identified by the server (an account's password, a trusted BBS's link, a
// guest's number) before the door started, in the same process: the server
// says so with SetServedCaller, and start-up takes that identity whatever the
// drop file says, so no field of a file can claim another caller.
#ifndef QUENDERBY_DOOR_CALLER_IDENTITY_H_
#define QUENDERBY_DOOR_CALLER_IDENTITY_H_

#include <string>

#include "quenderby/door_info.h"

namespace quenderby {

// Said by the door server's side of a call before start-up: the caller it
// identified. id is the whole identity ("account:tess"), tag the linking
// BBS's tag (empty but for kCallerBbsLink). An empty id takes it back:
// start-up goes by the drop file again.
void SetServedCaller(const std::string& id, CallerSource source, const std::string& tag);

// Fills DoorInfo's identity from what the server said, else from the drop
// file's fields (DropKind, BbsName, UserRecord, Alias) and LocalMode.
void FillCallerIdentity();

}  // namespace quenderby

#endif  // QUENDERBY_DOOR_CALLER_IDENTITY_H_
