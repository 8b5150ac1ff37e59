// What keeps one source from wearing the door server down, kept by the
// listening process (which sees every connection and every call's reports):
//
// - RefusalLog: a refusal is logged at once, the same refusal of the same
//   address again within a minute only counted, and the count logged when
//   the minute is over, so a flood writes a line a minute, not a line a try.
// - LoginGate: the pace of password tries. Each try for a name, and each
//   from an address, waits for the slot its key's recent tries allow: the
//   first tries go at once, then the gaps double up to a ceiling, whatever
//   the number of connections the tries come on (a try counts as failed
//   from the moment it is asked for, until it succeeds). An address with
//   many failures is banned for a while.
// - BanList: the addresses and ranges in the sysop's ban file, read again
//   whenever the file changes.
#ifndef QUENDERBY_SERVER_FLOODS_H_
#define QUENDERBY_SERVER_FLOODS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/address_range.h"
#include "server/checked_file.h"

namespace quenderby::server {

class RefusalLog {
 public:
  // The line to log for this refusal now, or empty when a refusal of key was
  // logged less than a minute ago (it is counted then).
  std::string Note(const std::string& key, const std::string& line, int64_t now_ms);
  // The lines of the refusals held back whose minute is over, each with its
  // count ("... (5 more in the last minute)").
  std::vector<std::string> Due(int64_t now_ms);
  // When Due has a line next; -1 when nothing is held back.
  int64_t NextDueMs() const;

 private:
  struct Entry {
    std::string line;
    int64_t logged_ms = 0;
    int held = 0;
  };
  std::map<std::string, Entry> entries_;
};

struct LoginPace {
  int free_tries = 3;             // tries of a key that go without waiting
  int64_t first_gap_ms = 2000;    // the gap after them, doubled per try...
  int64_t max_gap_ms = 60000;     // ... up to this
  int ban_after = 10;             // failures from one address that ban it
  int64_t ban_ms = 15 * 60000;    // for this long
  int64_t forget_ms = 15 * 60000; // a key quiet this long starts afresh
};

class LoginGate {
 public:
  explicit LoginGate(LoginPace pace = {}) : pace_(pace) {}
  // A try at name's password (name in lower case) from address: how long
  // the try must wait (its slot is reserved from now), or -1 when the
  // address is banned.
  int64_t Try(const std::string& name, const std::string& address, int64_t now_ms);
  // The try's outcome. Failed says true when it bans the address.
  bool Failed(const std::string& address, int64_t now_ms);
  void Succeeded(const std::string& name, const std::string& address);
  // An account of that name was just made: the name starts afresh (the
  // address keeps the try, so making accounts is paced too).
  void Made(const std::string& name) { names_.erase(name); }
  bool Banned(const std::string& address, int64_t now_ms) const;
  // The gap after the nth try of a key (n from 1).
  int64_t GapAfter(int tries) const;

 private:
  struct Key {
    int tries = 0;
    int64_t next_ms = 0;
    int64_t last_ms = 0;
  };
  struct Source {
    int failures = 0;
    int64_t last_ms = 0;
    int64_t banned_until_ms = 0;
  };
  void Forget(int64_t now_ms);

  LoginPace pace_;
  std::map<std::string, Key> names_;
  std::map<std::string, Key> addresses_;
  std::map<std::string, Source> sources_;
  int64_t forgot_ms_ = 0;
};

class BanList {
 public:
  explicit BanList(std::string path) : path_(std::move(path)) {}
  // Reads the file again when it changed since the last look; the lines say
  // what happened, for the log (read, a line that is no address, a file
  // refused). A missing file bans nobody; a refused one keeps the list read
  // before it.
  std::vector<std::string> Refresh();
  bool Contains(const IpAddress& address) const { return list_.Contains(address); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  FileStamp stamp_;
  bool looked_ = false;
  AddressList list_;
};

// The ranges of a list file: one address or range a line, # to the end of a
// line a comment. The bad lines are named in problems ("line 3: ...").
AddressList ParseAddressFile(std::string_view text, std::vector<std::string>& problems);

}  // namespace quenderby::server

#endif  // QUENDERBY_SERVER_FLOODS_H_
