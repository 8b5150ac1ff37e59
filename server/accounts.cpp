/*
 * Keeps the door server's caller accounts in an SQLite table and holds the rules for names and
 * passwords. The name and password checks, the hashing and the comparing are free functions that
 * touch no database; AccountStore only stores the hash string it is given. Open must succeed
 * before the store's other methods are used, since they share its one connection. Rows are looked
 * up by AccountKey, so the case of a typed name never matters. Failures come back as a false or
 * empty result with a text in error.
 */
#include "server/accounts.h"

#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace quenderby::server {

const char kAccountsFile[] = "accounts.db";

namespace {

// Milliseconds SQLite keeps retrying while another connection holds the lock, before it gives up
// with SQLITE_BUSY.
constexpr int kBusyMs = 5000;

// The primary key on the lower-case name is what makes names unique whatever their case; Create
// relies on it to notice a taken name. IF NOT EXISTS lets each Open run this against a database
// already in use.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS accounts ("
    " key TEXT PRIMARY KEY NOT NULL,"  // the name in lower case
    " name TEXT NOT NULL,"
    " hash TEXT NOT NULL,"
    " created INTEGER NOT NULL,"
    " last_login INTEGER NOT NULL DEFAULT 0,"
    " locked INTEGER NOT NULL DEFAULT 0)";

bool SodiumReady() {
  // sodium_init returns 0 the first time, 1 when already done and -1 on failure. The static keeps
  // the first answer, so a failure lasts for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Plain ASCII ranges rather than isalpha, so the answer does not depend on the locale and bytes
// above 127 are no letters.
bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// The file at path, when it is there, as the store may use it: a regular
// file of this user, not a link; its mode is made 0600. The database's
// companions (the log and its index) are checked the same way.
bool CheckDatabaseFile(const std::string& path, bool must_exist, std::string& error) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW turns a link at the end of
  // the path into ELOOP. The checks below work on this descriptor, so they concern the very file
  // that was opened, not whatever the path names later.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && !must_exist) return true;
    error = path + (errno == ELOOP ? std::string(" is a symbolic link") : ": " + std::string(std::strerror(errno)));
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    error = path + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = path + " is no regular file";
    ok = false;
  } else if (st.st_uid != geteuid()) {
    error = path + " belongs to uid " + std::to_string(st.st_uid) + ", not to the server's user (uid " +
            std::to_string(geteuid()) + ")";
    ok = false;
  } else if ((st.st_mode & 0777) != 0600 && fchmod(fd, 0600) != 0) {
    error = "cannot make " + path + " mode 0600: " + std::strerror(errno);
    ok = false;
  }
  close(fd);
  return ok;
}

// The account of a row of "SELECT name, hash, created, last_login, locked".
Account RowAccount(sqlite3_stmt* st) {
  Account a;
  // SQLite owns these texts and drops them at the next step or finalize, so they are copied into
  // the Account here. The column numbers follow the SELECT lists in Find and List; change all
  // three together.
  const unsigned char* name = sqlite3_column_text(st, 0);
  const unsigned char* hash = sqlite3_column_text(st, 1);
  a.name = name ? reinterpret_cast<const char*>(name) : "";
  a.hash = hash ? reinterpret_cast<const char*>(hash) : "";
  a.created = sqlite3_column_int64(st, 2);
  a.last_login = sqlite3_column_int64(st, 3);
  a.locked = sqlite3_column_int(st, 4) != 0;
  return a;
}

}  // namespace

// Only A to Z change: "O'Neil" becomes "o'neil", and other bytes stay as they are.
std::string AccountKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

bool ReservedName(std::string_view name, std::string_view sysop_name) {
  const std::string key = AccountKey(name);
  for (const char* word : {"new", "guest", "sysop", "root", "admin", "all"}) {
    if (key == word) return true;
  }
  // The space belongs to the prefix: "Guest 3" is reserved, "guesthouse" is not.
  if (key.rfind("guest ", 0) == 0) return true;
  return !sysop_name.empty() && key == AccountKey(sysop_name);
}

// Checks run from the simplest to the reserved words, and why holds the first rule broken; it is
// left alone when the name is good. The length check comes first because front() and back() need a
// name that is not empty.
bool GoodAccountName(std::string_view name, std::string_view sysop_name, std::string& why) {
  if (name.size() < 2 || name.size() > kAccountNameMax) {
    why = "A name is 2 to 30 characters.";
    return false;
  }
  if (!Letter(name.front()) && !Digit(name.front())) {
    why = "A name begins with a letter or a digit.";
    return false;
  }
  char before = 0;
  for (const char c : name) {
    const bool ok = Letter(c) || Digit(c) || c == ' ' || c == '.' || c == '-' || c == '_' || c == '\'';
    if (!ok) {
      why = "A name holds letters, digits, spaces and . - _ ' only.";
      return false;
    }
    // A leading space has already been refused by the first-character rule, so this and the check
    // after the loop cover the rest: "Al  Bo" fails here, "Al " fails there.
    if (c == ' ' && before == ' ') {
      why = "One space at a time in a name.";
      return false;
    }
    before = c;
  }
  if (name.back() == ' ') {
    why = "A name ends with no space.";
    return false;
  }
  if (ReservedName(name, sysop_name)) {
    why = "That name is not for a caller.";
    return false;
  }
  return true;
}

bool GoodPassword(std::string_view password, std::string_view name, std::string& why) {
  // Lengths are counted in bytes, and both limits are themselves allowed.
  if (password.size() < kPasswordMin) {
    why = "A password is at least 8 characters.";
    return false;
  }
  if (password.size() > kPasswordMax) {
    why = "A password is at most 64 characters.";
    return false;
  }
  if (AccountKey(password) == AccountKey(name)) {
    why = "Your name is no password.";
    return false;
  }
  return true;
}

bool HashPassword(std::string_view password, std::string& hash) {
  if (!SodiumReady()) return false;
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return false;
  }
  // The result is a zero-terminated text that carries its own salt and cost settings, so nothing
  // else need be stored to verify it later. hash is untouched on failure.
  hash = out;
  return true;
}

bool PasswordMatches(const std::string& hash, std::string_view password) {
  // An empty hash or one of another scheme matches no password.
  if (!SodiumReady() || hash.rfind("$argon2id$", 0) != 0) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool HashNeedsRehash(const std::string& hash) {
  // Any answer but 0 counts, so a hash libsodium cannot read is reported as needing a new one too.
  return crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0;
}

void CompareWithNobody(std::string_view password) {
  // A hash of random bytes, made once: comparing with it costs what a real
  // comparison costs.
  static std::string nobody;
  // Stays empty when hashing fails, so the next call tries again.
  if (nobody.empty()) {
    if (!SodiumReady()) return;
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    char text[sizeof random * 2 + 1];
    sodium_bin2hex(text, sizeof text, random, sizeof random);
    if (!HashPassword(text, nobody)) return;
  }
  PasswordMatches(nobody, password);
}

AccountStore::~AccountStore() {
  // sqlite3_close refuses while statements are open; each method therefore finalizes its own
  // before it returns.
  if (db_ != nullptr) sqlite3_close(db_);
}

bool AccountStore::Exec(const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = std::string("the accounts database: ") + (message ? message : sqlite3_errmsg(db_));
  // The message is SQLite's allocation and is freed only after error has its copy; freeing null
  // does nothing.
  sqlite3_free(message);
  return false;
}

bool AccountStore::Open(const std::string& path, bool create, std::string& error) {
  if (!SodiumReady()) {
    error = "libsodium cannot start";
    return false;
  }
  if (!CheckDatabaseFile(path, !create, error)) {
    if (!create && error.find("No such file") != std::string::npos) {
      error = path + " does not exist: no accounts yet (the server makes it at its start)";
    }
    return false;
  }
  // These need not exist: SQLite makes and removes them itself.
  for (const char* companion : {"-wal", "-shm", "-journal"}) {
    if (!CheckDatabaseFile(path + companion, false, error)) return false;
  }
  if (create) {
    // Made here, mode 0600, so that SQLite finds a file of ours.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Without O_EXCL or O_TRUNC an existing database is opened here and keeps its contents.
    if (fd < 0) {
      error = "cannot make " + path + ": " + std::strerror(errno);
      return false;
    }
    close(fd);
  }
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) !=
      SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message; the destructor closes
    // it.
    error = path + ": " + (db_ ? sqlite3_errmsg(db_) : "cannot open");
    return false;
  }
  // Set before the first statement, so that the switch to WAL and the schema also wait for another
  // process's lock.
  sqlite3_busy_timeout(db_, kBusyMs);
  return Exec("PRAGMA journal_mode=WAL", error) && Exec(kSchema, error);
}

// An empty result means either no such account or a failure. error is written only on failure, so
// pass it in empty to tell them apart.
std::optional<Account> AccountStore::Find(std::string_view name, std::string& error) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT name, hash, created, last_login, locked FROM accounts WHERE key = ?",
                         -1, &st, nullptr) != SQLITE_OK) {
    error = std::string("the accounts database: ") + sqlite3_errmsg(db_);
    return std::nullopt;
  }
  const std::string key = AccountKey(name);
  sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  std::optional<Account> found;
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    found = RowAccount(st);
  } else if (rc != SQLITE_DONE) {
    error = std::string("the accounts database: ") + sqlite3_errmsg(db_);
  }
  sqlite3_finalize(st);
  return found;
}

bool AccountStore::Create(std::string_view name, const std::string& hash, bool& taken, std::string& error) {
  taken = false;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "INSERT INTO accounts (key, name, hash, created) VALUES (?, ?, ?, ?)", -1,
                         &st, nullptr) != SQLITE_OK) {
    error = std::string("the accounts database: ") + sqlite3_errmsg(db_);
    return false;
  }
  const std::string key = AccountKey(name);
  sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 4, static_cast<int64_t>(time(nullptr)));
  const int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc == SQLITE_DONE) return true;
  // The primary key refused the row. Letting the insert decide, rather than a Find beforehand,
  // leaves no gap in which two callers could both get the name.
  if (rc == SQLITE_CONSTRAINT) {
    taken = true;
  } else {
    error = std::string("the accounts database: ") + sqlite3_errmsg(db_);
  }
  return false;
}

// The SQL has either a value and then the key, or the key alone. text wins if given, otherwise a
// number of 0 or more is bound; null with -1 means no value, as in Delete. False with an empty
// error means that no account has this name.
bool AccountStore::Change(const char* sql, std::string_view name, const std::string* text, int64_t number,
                          std::string& error) {
  error.clear();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
    error = std::string("the accounts database: ") + sqlite3_errmsg(db_);
    return false;
  }
  int i = 1;
  if (text != nullptr) {
    sqlite3_bind_text(st, i++, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
  } else if (number >= 0) {
    sqlite3_bind_int64(st, i++, number);
  }
  const std::string key = AccountKey(name);
  sqlite3_bind_text(st, i, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) {
    error = std::string("the accounts database: ") + sqlite3_errmsg(db_);
    return false;
  }
  // SQLite counts the rows the WHERE matched, even when the new value equals the old, so locking a
  // locked account still returns true.
  return sqlite3_changes(db_) > 0;
}

bool AccountStore::SetHash(std::string_view name, const std::string& hash, std::string& error) {
  return Change("UPDATE accounts SET hash = ? WHERE key = ?", name, &hash, -1, error);
}

bool AccountStore::SetLocked(std::string_view name, bool locked, std::string& error) {
  return Change("UPDATE accounts SET locked = ? WHERE key = ?", name, nullptr, locked ? 1 : 0, error);
}

bool AccountStore::Delete(std::string_view name, std::string& error) {
  return Change("DELETE FROM accounts WHERE key = ?", name, nullptr, -1, error);
}

bool AccountStore::NoteLogin(std::string_view name, std::string& error) {
  return Change("UPDATE accounts SET last_login = ? WHERE key = ?", name, nullptr,
                static_cast<int64_t>(time(nullptr)), error);
}

bool AccountStore::List(std::vector<Account>& accounts, std::string& error) {
  accounts.clear();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT name, hash, created, last_login, locked FROM accounts ORDER BY key",
                         -1, &st, nullptr) != SQLITE_OK) {
    error = std::string("the accounts database: ") + sqlite3_errmsg(db_);
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    accounts.push_back(RowAccount(st));
  }
  sqlite3_finalize(st);
  // The loop ends on any code but a row; only SQLITE_DONE means the list is complete. After a
  // failure accounts holds the rows read so far.
  if (rc != SQLITE_DONE) {
    error = std::string("the accounts database: ") + sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

}  // namespace quenderby::server
