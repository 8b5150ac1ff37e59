/*
 * Turns an rlogin login into a caller identity, or refuses it with a reason. Entries are parsed
 * once from text into upper-cased, unique tags, each with a secret and an address list, and
 * RloginTrust holds them beside the plain source list. Heard is the coarse test on the address
 * alone. CheckLinkedCaller then splits the user field, looks its tag up among the entries and
 * decides by that entry's secret and addresses, or by the plain list when no entry has the tag.
 */
#include "server/trust.h"

#include <sodium.h>

#include "server/checked_file.h"

namespace quenderby::server {

namespace {

// The messages in ParseBbsEntries spell out 16 and 8, so they must change along with these limits.
constexpr size_t kTagMax = 16;
constexpr size_t kSecretMin = 8;
constexpr size_t kNameMax = 40;

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A lone "-" passes here, so ParseBbsEntries has to test for it first.
bool GoodTag(std::string_view tag) {
  if (tag.empty() || tag.size() > kTagMax) return false;
  for (const char c : tag) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The next field of a line split at spaces and tabs.
std::string_view NextField(std::string_view& line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  size_t end = 0;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

// Equal secrets, compared in a time that tells nothing of where they differ
// (nor of their lengths: both are hashed first).
bool SameSecret(std::string_view a, std::string_view b) {
  // sodium_init may be called repeatedly; it returns a negative value only on failure, and then no
  // secret matches.
  if (sodium_init() < 0) return false;
  unsigned char ha[crypto_generichash_BYTES], hb[crypto_generichash_BYTES];
  crypto_generichash(ha, sizeof ha, reinterpret_cast<const unsigned char*>(a.data()), a.size(),
                     nullptr, 0);
  crypto_generichash(hb, sizeof hb, reinterpret_cast<const unsigned char*>(b.data()), b.size(),
                     nullptr, 0);
  return sodium_memcmp(ha, hb, sizeof ha) == 0;
}

}  // namespace

bool ParseBbsEntries(std::string_view text, std::vector<BbsEntry>& entries, std::string& error) {
  entries.clear();
  int number = 0;
  for (std::string_view line; NextFileLine(text, line);) {
    // Blank lines count too, so the number in an error is the line's place in the text.
    ++number;
    const std::string where = "line " + std::to_string(number) + ": ";
    const std::string_view tag = NextField(line);
    if (tag.empty()) continue;
    const std::string_view secret = NextField(line);
    const std::string_view addresses = NextField(line);
    if (addresses.empty() || !NextField(line).empty()) {
      error = where + "write <TAG> <secret> <address>[,<address>...]";
      return false;
    }
    BbsEntry entry;
    if (tag != "-") {
      if (!GoodTag(tag)) {
        error = where + "a tag is 1 to 16 letters, digits, '-' or '_' (or - for none)";
        return false;
      }
      entry.tag = Upper(tag);
    }
    if (secret.size() < kSecretMin) {
      error = where + "the secret is shorter than 8 characters";
      return false;
    }
    for (const char c : secret) {
      // The cast keeps bytes from 0x80 up from turning negative where char is signed, which would
      // refuse them as control characters.
      if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F) {
        error = where + "the secret holds a control character";
        return false;
      }
    }
    entry.secret.assign(secret);
    std::string why;
    if (!entry.from.AddList(addresses, why)) {
      error = where + why;
      return false;
    }
    for (const BbsEntry& other : entries) {
      // Both tags are already in upper case, so "abc" repeats "ABC"; a second "-" is caught as two
      // empty tags.
      if (other.tag == entry.tag) {
        error = where + "the tag " + (entry.tag.empty() ? std::string("-") : entry.tag) +
                " is given twice";
        return false;
      }
    }
    entries.push_back(std::move(entry));
  }
  return true;
}

bool LoadBbsEntries(const std::string& path, std::vector<BbsEntry>& entries, std::string& error) {
  std::string text;
  if (!ReadCheckedFile(path, true, text, error)) return false;
  if (!ParseBbsEntries(text, entries, error)) {
    error = path + ", " + error;
    return false;
  }
  return true;
}

bool RloginTrust::Heard(const IpAddress& address) const {
  if (from.Contains(address)) return true;
  for (const BbsEntry& bbs : bbses) {
    if (bbs.from.Contains(address)) return true;
  }
  return false;
}

bool SplitLinkedName(std::string_view server_user, std::string& tag, std::string& name) {
  tag.clear();
  std::string_view rest = server_user;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos || !GoodTag(rest.substr(1, close - 1))) return false;
    // For "[ABC]Tess" close is 4, so 3 characters from index 1 are the tag; "[]" gives length 0,
    // which GoodTag has refused.
    tag = Upper(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
  }
  name.clear();
  for (const char ch : rest) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7F) name.push_back(ch);
  }
  // Trimming comes after the control bytes are dropped, so spaces that stood behind them go too.
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return false;
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  if (name.size() > kNameMax) name.resize(kNameMax);
  return true;
}

bool CheckLinkedCaller(const RloginTrust& trust, const IpAddress& address,
                       std::string_view client_user, std::string_view server_user,
                       LinkedCaller& caller, std::string& why) {
  std::string tag, name;
  if (!SplitLinkedName(server_user, tag, name)) {
    why = "the user field names nobody as [TAG]Name or Name";
    return false;
  }
  const BbsEntry* bbs = nullptr;
  for (const BbsEntry& entry : trust.bbses) {
    // Tags are unique after ParseBbsEntries, so at most one entry matches; an empty tag finds the
    // "-" entry.
    if (entry.tag == tag) bbs = &entry;
  }
  // Once an entry has the tag, trust.from no longer counts: a plain trusted source naming "[ABC]"
  // still needs ABC's secret and address.
  if (bbs != nullptr) {
    // A BBS with a secret: the secret, from one of its addresses.
    if (!SameSecret(client_user, bbs->secret)) {
      why = "the secret for BBS " + (tag.empty() ? std::string("-") : tag) + " is wrong";
      return false;
    }
    if (!bbs->from.Contains(address)) {
      why = "BBS " + (tag.empty() ? std::string("-") : tag) + " does not link from this address";
      return false;
    }
  } else if (!trust.from.Contains(address)) {
    why = tag.empty() ? "no BBS without a tag links from this address"
                      : "no BBS with the tag " + tag + " is known";
    return false;
  }
  caller.tag = tag;
  caller.name = name;
  // GoodTag admits no colon, so the tag ends at the second one even if the name holds more;
  // without a tag the id reads "bbs::Tess".
  caller.id = "bbs:" + tag + ":" + name;
  return true;
}

}  // namespace quenderby::server
