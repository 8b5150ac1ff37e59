/*
 * Looks up accounts and group memberships by scanning colon-separated text files anew on each
 * call, with nothing cached between calls. ForEachLine hands over one line at a time,
 * ParseDatabaseLine cuts it into fields, and the visitor returns true to go on or false to stop.
 * Both user lookups share FindUser, and its result feeds GroupsOfUser. A file that cannot be
 * opened acts like an empty one.
 */
#include "platform/user_database.h"

#include <cstdio>
#include <limits>

namespace quenderby {

namespace {

// Calls visit for every line of the file; a line longer than the buffer is
// read as the pieces it comes in and so never matches a short name.
template <typename Visit>
void ForEachLine(const char* path, Visit visit) {
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return;
  char line[4096];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (!visit(text)) break;
  }
  std::fclose(f);
}

// Cuts the text before the next colon off the front of rest. Without a colon it takes everything
// and leaves rest empty, so further calls yield empty fields.
std::string_view Field(std::string_view& rest) {
  const size_t colon = rest.find(':');
  std::string_view field = rest.substr(0, colon);
  rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  return field;
}

bool ParseId(std::string_view text, unsigned long& out) {
  // Ten digits are enough for the largest accepted value, 4294967295; longer text is refused even
  // if it only has leading zeros.
  if (text.empty() || text.size() > 10) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > std::numeric_limits<uint32_t>::max()) return false;
  out = value;
  return true;
}

std::optional<UserEntry> FindUser(const char* path, std::string_view name, std::optional<uid_t> uid) {
  std::optional<UserEntry> found;
  ForEachLine(path, [&](std::string_view text) {
    DatabaseLine l;
    if (!ParseDatabaseLine(text, l)) return true;
    // Tests whether a uid was given, not its value, so uid 0 is still searched by number.
    if (uid ? l.id != *uid : l.name != name) return true;
    unsigned long gid = 0;
    // A match without a usable group does not end the search; a later line may still match.
    if (!ParseId(l.fourth, gid)) return true;
    found = UserEntry{std::string(l.name), static_cast<uid_t>(l.id), static_cast<gid_t>(gid)};
    return false;
  });
  return found;
}

}  // namespace

bool ParseDatabaseLine(std::string_view line, DatabaseLine& out) {
  if (line.empty() || line.front() == '#') return false;
  std::string_view rest = line;
  out.name = Field(rest);
  Field(rest);  // the password
  if (out.name.empty() || !ParseId(Field(rest), out.id)) return false;
  out.fourth = Field(rest);
  return true;
}

std::optional<UserEntry> FindUserByName(std::string_view name, const char* passwd_path) {
  if (name.empty()) return std::nullopt;
  return FindUser(passwd_path, name, std::nullopt);
}

std::optional<UserEntry> FindUserByUid(uid_t uid, const char* passwd_path) {
  return FindUser(passwd_path, {}, uid);
}

std::vector<gid_t> GroupsOfUser(const UserEntry& user, const char* group_path) {
  std::vector<gid_t> groups{user.gid};
  ForEachLine(group_path, [&](std::string_view text) {
    DatabaseLine l;
    if (!ParseDatabaseLine(text, l)) return true;
    std::string_view members = l.fourth;
    while (!members.empty()) {
      const size_t comma = members.find(',');
      // Compares whole entries: for "bbs", the list "bbsx,bbs" matches only at its second entry.
      if (members.substr(0, comma) == user.name) {
        const gid_t gid = static_cast<gid_t>(l.id);
        bool known = false;
        for (gid_t g : groups) known = known || g == gid;
        if (!known) groups.push_back(gid);
        break;
      }
      members = comma == std::string_view::npos ? std::string_view() : members.substr(comma + 1);
    }
    return true;
  });
  return groups;
}

}  // namespace quenderby
