// The local user database (/etc/passwd and /etc/group) read as text files.
// The door is linked statically, and a static program cannot use the
// system's name service switch (it would need the very shared libraries
// the static link avoids), so the names a door shows and the user a door
// server becomes come from the local files. Users only a directory service
// knows are not found: a door server is given a local system user.
#ifndef QUENDERBY_PLATFORM_USER_DATABASE_H_
#define QUENDERBY_PLATFORM_USER_DATABASE_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenderby {

struct UserEntry {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;  // the primary group
};

// The entry of /etc/passwd (or the given file) with this name or uid; none
// when the file cannot be read or has no such user.
std::optional<UserEntry> FindUserByName(std::string_view name, const char* passwd_path = "/etc/passwd");
std::optional<UserEntry> FindUserByUid(uid_t uid, const char* passwd_path = "/etc/passwd");

// The groups the user belongs to: its primary group first, then every group
// of /etc/group (or the given file) that lists the user as a member.
std::vector<gid_t> GroupsOfUser(const UserEntry& user, const char* group_path = "/etc/group");

// One line of a colon-separated database in memory: the name and the number
// of its third field (uid or gid), the fourth field (gid, or the member list
// of a group) as text. False for a line that is not such an entry (a
// comment, a blank line, a number that does not parse).
struct DatabaseLine {
  std::string_view name;
  unsigned long id = 0;
  std::string_view fourth;
};
bool ParseDatabaseLine(std::string_view line, DatabaseLine& out);

}  // namespace quenderby

#endif  // QUENDERBY_PLATFORM_USER_DATABASE_H_
