// The door server's accounts for callers who come directly (telnet and the
// other direct transports): a name and a password each, in an SQLite
// database in the server's folder (accounts.db, write-ahead log, mode 0600,
// opened only when it is a regular file of the server's user, not a link).
// Passwords are kept only as Argon2id hashes (libsodium's crypto_pwhash_str
// at its interactive limits), compared by the library, and hashed again on a
// login when the limits have risen since.
//
// Names: 2 to 30 characters, letters, digits, spaces and . - _ ', beginning
// with a letter or digit, one space at a time; unique without regard to case
// (the key is the name in lower case); "new", "guest" (and "guest <n>"),
// "sysop", "root", "admin", "all" and the sysop's own name are nobody's.
//
// The store is opened by each call's process for its login (the hashing
// runs there, never in the listener) and by the sysop's /ACCOUNTS commands.
#ifndef QUENDERBY_SERVER_ACCOUNTS_H_
#define QUENDERBY_SERVER_ACCOUNTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace quenderby::server {

extern const char kAccountsFile[];  // "accounts.db"

constexpr size_t kAccountNameMax = 30;
constexpr size_t kPasswordMin = 8;
constexpr size_t kPasswordMax = 64;

// The account's key: the name in lower case (ASCII).
std::string AccountKey(std::string_view name);

// False with why (a line for the caller) for a name nobody may take.
bool GoodAccountName(std::string_view name, std::string_view sysop_name, std::string& why);
// True for a word that is never a caller's name (the blank excepted):
// "sysop", "new", "guest"..., and the sysop's name.
bool ReservedName(std::string_view name, std::string_view sysop_name);
// False with why for a password too short, too long or the name itself.
bool GoodPassword(std::string_view password, std::string_view name, std::string& why);

// Argon2id: the hash text ($argon2id$...), false when out of memory.
bool HashPassword(std::string_view password, std::string& hash);
bool PasswordMatches(const std::string& hash, std::string_view password);
bool HashNeedsRehash(const std::string& hash);
// The work of one comparison for a name that has no account, so a caller
// cannot tell the names that exist by the time the answer takes.
void CompareWithNobody(std::string_view password);

struct Account {
  std::string name;  // as it was made
  std::string hash;
  int64_t created = 0;     // seconds since 1970
  int64_t last_login = 0;  // 0: never
  bool locked = false;
};

class AccountStore {
 public:
  AccountStore() = default;
  ~AccountStore();
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  // Opens (create: makes) the database at path after the file checks; false
  // with error naming what failed.
  bool Open(const std::string& path, bool create, std::string& error);

  // The account of that name (any case); nullopt when none, or on an error
  // (error set then).
  std::optional<Account> Find(std::string_view name, std::string& error);
  // Makes the account; false with taken set when the name is someone's.
  bool Create(std::string_view name, const std::string& hash, bool& taken, std::string& error);
  // Changes of one account; false when there is none (error empty) or on an
  // error.
  bool SetHash(std::string_view name, const std::string& hash, std::string& error);
  bool SetLocked(std::string_view name, bool locked, std::string& error);
  bool Delete(std::string_view name, std::string& error);
  bool NoteLogin(std::string_view name, std::string& error);
  bool List(std::vector<Account>& accounts, std::string& error);

 private:
  bool Exec(const char* sql, std::string& error);
  bool Change(const char* sql, std::string_view name, const std::string* text, int64_t number,
              std::string& error);
  sqlite3* db_ = nullptr;
};

}  // namespace quenderby::server

#endif  // QUENDERBY_SERVER_ACCOUNTS_H_
