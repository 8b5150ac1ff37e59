// Who may say who an rlogin caller is. rlogin's header carries the caller's
// name as the linking BBS sends it, so only sources the sysop trusts are
// heard at all: the addresses of /RLOGINFROM (loopback when it is not
// given), and those of the BBS entries file. A BBS of that file names its
// callers "[TAG]Name" and proves it is that BBS with its secret in the
// header's client-user field; the caller is then "Name" of BBS "TAG", apart
// from every other BBS's "Name".
//
// The entries file: one BBS a line, "<TAG> <secret> <address>[,<address>...]"
// (addresses or CIDR ranges), # to the end of a line a comment; a tag of
// letters, digits, '-' and '_' (at most 16, compared without regard to
// case), or "-" alone for a BBS that sends no tag; secrets of 8 characters
// or more, no spaces.
#ifndef QUENDERBY_SERVER_TRUST_H_
#define QUENDERBY_SERVER_TRUST_H_

#include <string>
#include <string_view>
#include <vector>

#include "quenderby/door_info.h"
#include "server/address_range.h"

namespace quenderby::server {

struct BbsEntry {
  std::string tag;  // upper case; empty for "-"
  std::string secret;
  AddressList from;
};

// The entries of the file's text; false with error naming the first bad
// line.
bool ParseBbsEntries(std::string_view text, std::vector<BbsEntry>& entries, std::string& error);

// Reads and checks the entries file (a file of secrets: see checked_file.h).
bool LoadBbsEntries(const std::string& path, std::vector<BbsEntry>& entries, std::string& error);

// The rlogin sources the server takes connections from.
struct RloginTrust {
  AddressList from;  // /RLOGINFROM, loopback by default: callers taken as named
  std::vector<BbsEntry> bbses;
  // True when an rlogin connection from address is read at all.
  bool Heard(const IpAddress& address) const;
};

// "[TAG]Name" apart: tag in upper case (empty when there is none), the name
// with control bytes dropped and spaces trimmed. False for a bracket left
// open, a bad tag or an empty name.
bool SplitLinkedName(std::string_view server_user, std::string& tag, std::string& name);

struct LinkedCaller {
  std::string id;    // bbs:<TAG>:<name>
  std::string tag;
  std::string name;  // as the caller is shown
};

// Decides an rlogin caller from address naming server_user, the header's
// client-user field being client_user. On a refusal, why says what was
// wrong, for the log only: the caller is told nothing of it.
bool CheckLinkedCaller(const RloginTrust& trust, const IpAddress& address,
                       std::string_view client_user, std::string_view server_user,
                       LinkedCaller& caller, std::string& why);

}  // namespace quenderby::server

#endif  // QUENDERBY_SERVER_TRUST_H_
