// The door's store on SQLite: one database file in the door's folder, in
// write-ahead-log mode, so readers never wait for a writer and a process
// killed in a transaction leaves only a log tail that the next open ignores.
//
// The tables, all the store's own (the door sees records and lists only):
//   store_meta(name, value)   "format" (this code's layout, 1) and "schema"
//                             (the door's schema version)
//   records(scope, record, field, kind, value)   scope 1 a caller, 2 the door's
//   lists(list, seq, entry)   entries in the order appended
// The file carries an application id, so a database of something else at
// the store's name is refused rather than written into.
//
// Changes run under BEGIN IMMEDIATE: the write lock is taken first, so two
// nodes never both read and then fail to write; a node that finds it taken
// waits in the busy handler (bounded by the open's wait, cut short by a
// signal) and the whole change is run again on a busy answer later on.
#include "quenderby/door_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/event_log.h"
#include "platform/exit_chain.h"
#include "platform/failure_note.h"
#include "platform/file_errors.h"
#include "quenderby/door_info.h"
#include "quenderby/file_lock.h"
#include "quenderby/file_ops.h"
#include "quenderby/program_end.h"

namespace quenderby {

using detail::ErrorNumberFromErrno;
using detail::CheckSignals;
using detail::SignalPending;

namespace {

constexpr int kScopeCaller = 1;
constexpr int kScopeDoor = 2;
constexpr int kKindInteger = 1;
constexpr int kKindText = 2;
constexpr int kKindBytes = 3;
constexpr int kFormat = 1;
constexpr int kApplicationId = 0x51425354;

struct OpenStore {
  sqlite3* db = nullptr;
  std::string path;
  int schema = 0;
  int wait_ms = kStoreWaitMs;
  timespec wait_from{};
  dev_t dev = 0;
  ino_t ino = 0;
} store;

// What failed, for the log line of an unchecked form and the note of a
// checked one.
struct Failure {
  int number = 0;
  std::string operation;
  std::string reason;
};
Failure last_failure;

int Fail(int number, std::string_view operation, std::string reason) {
  last_failure = {number, std::string(operation), std::move(reason)};
  LogEvent("store " + LogText(store.path) + ": " + last_failure.operation + " failed: " +
           LogText(last_failure.reason) + " (error " + std::to_string(number) + ")");
  return number;
}

[[noreturn]] void RaiseLast() {
  NoteFailureReason(store.path.empty() ? "the store" : store.path, last_failure.operation,
                    last_failure.reason);
  RunError(last_failure.number);
}

// The kit's error number for an SQLite result.
int NumberFor(int rc, sqlite3* db) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kErrLockTimeout;
    case SQLITE_FULL:
    case SQLITE_IOERR:
      return kErrWriteError;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kErrAccessDenied;
    case SQLITE_CANTOPEN: {
      const int err = db != nullptr ? sqlite3_system_errno(db) : 0;
      return err != 0 ? ErrorNumberFromErrno(err) : kErrFileNotFound;
    }
    case SQLITE_NOMEM:
      return kErrTooManyOpenFiles;
    default:
      return kErrStoreUnusable;
  }
}

int FailSql(int rc, std::string_view operation) {
  std::string reason = store.db != nullptr ? sqlite3_errmsg(store.db) : sqlite3_errstr(rc);
  if ((rc & 0xff) == SQLITE_BUSY) reason = "other nodes held the store for the whole wait";
  return Fail(NumberFor(rc, store.db), operation, reason);
}

const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  return "not a regular file";
}

// The file at path, when there is one, must be a regular file of this user
// with one name; anything else is refused (never opened). Returns 0 or the
// error number, with why.
int CheckName(const std::string& path, struct stat* found, std::string& why) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    why = path + ": " + std::strerror(errno);
    return ErrorNumberFromErrno(errno);
  }
  if (!S_ISREG(st.st_mode)) {
    why = path + " is " + KindOf(st.st_mode) + ", not a regular file";
  } else if (st.st_uid != geteuid()) {
    why = path + " belongs to uid " + std::to_string(st.st_uid) + ", not to the door's user (uid " +
          std::to_string(geteuid()) + ")";
  } else if (st.st_nlink != 1) {
    why = path + " has " + std::to_string(st.st_nlink) + " names (a hard link)";
  } else {
    if (found != nullptr) *found = st;
    return 0;
  }
  return kErrAccessDenied;
}

int CheckFiles(const std::string& path, struct stat* main) {
  std::string why;
  main->st_ino = 0;
  int number = CheckName(path, main, why);
  for (const char* end : {"-wal", "-shm", "-journal"}) {
    if (number == 0) number = CheckName(path + end, nullptr, why);
  }
  if (number != 0) return Fail(number, "open", why + ": refused and left alone");
  return 0;
}

// Waits for another node's transaction: short sleeps, growing, until the
// open's wait has passed since the operation began or a signal arrives.
int BusyWait(void*, int tries) {
  if (SignalPending()) return 0;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t waited = (now.tv_sec - store.wait_from.tv_sec) * 1000 +
                         (now.tv_nsec - store.wait_from.tv_nsec) / 1000000;
  if (waited >= store.wait_ms) return 0;
  const int ms = tries < 4 ? 1 : tries < 10 ? 5 : 20;
  timespec pause{0, ms * 1000000L};
  nanosleep(&pause, nullptr);
  return 1;
}

void StartWait() { clock_gettime(CLOCK_MONOTONIC, &store.wait_from); }

// One prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  int rc() const { return rc_; }
  Statement& Bind(int i, int64_t v) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Statement& Bind(int i, std::string_view v) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_blob64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() {
    if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW && rc_ != SQLITE_DONE) return rc_;
    rc_ = sqlite3_step(s_);
    return rc_;
  }
  int64_t Integer(int col) { return sqlite3_column_int64(s_, col); }
  std::string Bytes(int col) {
    const void* p = sqlite3_column_blob(s_, col);
    const int n = sqlite3_column_bytes(s_, col);
    return p == nullptr ? std::string() : std::string(static_cast<const char*>(p), static_cast<size_t>(n));
  }

 private:
  sqlite3_stmt* s_ = nullptr;
  int rc_ = SQLITE_OK;
};

// A failure inside a transaction, carried out of the door's change to the
// transaction's runner, which rolls back.
struct StoreFailed {
  int rc;
  std::string operation;
};

void Check(int rc, const char* operation) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw StoreFailed{rc, operation};
}

int Exec(const char* sql) { return sqlite3_exec(store.db, sql, nullptr, nullptr, nullptr); }

}  // namespace

// The door's records and what the transaction loaded of them.
struct StoreAccess {
  using Value = StoreRecord::Value;
  using State = StoreTransaction::State;
  static std::map<std::string, Value, std::less<>>& Fields(StoreRecord& r) { return r.fields_; }
  static StoreTransaction Make(bool writable);
  // Writes what the transaction changed (inside its SQL transaction).
  static void Commit(StoreTransaction& t);
};

struct StoreTransaction::State {
  bool writable = false;
  struct Loaded {
    StoreRecord now;
    StoreRecord before;
  };
  std::map<std::pair<int, std::string>, Loaded> loaded;
};

namespace {

StoreRecord& Load(StoreAccess::State& state, int scope, std::string_view name) {
  auto key = std::make_pair(scope, std::string(name));
  auto it = state.loaded.find(key);
  if (it != state.loaded.end()) return it->second.now;
  StoreAccess::State::Loaded loaded;
  Statement s(store.db, "SELECT field, kind, value FROM records WHERE scope = ? AND record = ?");
  s.Bind(1, scope).Bind(2, name);
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    StoreAccess::Value v;
    v.kind = static_cast<int>(s.Integer(1));
    if (v.kind == kKindInteger) {
      v.integer = s.Integer(2);
    } else {
      v.text = s.Bytes(2);
    }
    StoreAccess::Fields(loaded.before).emplace(s.Bytes(0), std::move(v));
  }
  Check(rc, "read");
  loaded.now = loaded.before;
  return state.loaded.emplace(std::move(key), std::move(loaded)).first->second.now;
}

void WriteChanges(StoreAccess::State& state) {
  for (auto& [key, loaded] : state.loaded) {
    auto& now = StoreAccess::Fields(loaded.now);
    auto& before = StoreAccess::Fields(loaded.before);
    for (const auto& [field, value] : before) {
      if (now.count(field) != 0) continue;
      Statement s(store.db, "DELETE FROM records WHERE scope = ? AND record = ? AND field = ?");
      Check(s.Bind(1, key.first).Bind(2, key.second).Bind(3, field).Step(), "write");
    }
    for (const auto& [field, value] : now) {
      auto old = before.find(field);
      if (old != before.end() && old->second == value) continue;
      Statement s(store.db, "INSERT OR REPLACE INTO records (scope, record, field, kind, value) VALUES (?, ?, ?, ?, ?)");
      s.Bind(1, key.first).Bind(2, key.second).Bind(3, field).Bind(4, value.kind);
      if (value.kind == kKindInteger) {
        s.Bind(5, value.integer);
      } else {
        s.Bind(5, std::string_view(value.text));
      }
      Check(s.Step(), "write");
    }
  }
}

// Runs body in a transaction (IMMEDIATE when writing), commits, and rolls
// back on any failure or exception. A busy answer anywhere but the first
// BEGIN (a reader that could not see the latest log, a commit that found a
// checkpoint running) runs the whole of it again, within the wait.
int RunTransaction(bool writable, const std::function<void(StoreTransaction&)>& body,
                   std::string_view operation) {
  if (store.db == nullptr) return Fail(kErrStoreNotOpen, operation, "no store is open (StoreOpen)");
  StartWait();
  for (int tries = 0;; ++tries) {
    int rc = Exec(writable ? "BEGIN IMMEDIATE" : "BEGIN");
    // A busy answer that did not wait (another node recovering the log)
    // is tried again within the wait.
    if ((rc & 0xff) == SQLITE_BUSY && BusyWait(nullptr, tries) != 0) continue;
    if (rc != SQLITE_OK) {
      CheckSignals();
      return FailSql(rc, operation);
    }
    try {
      StoreTransaction t = StoreAccess::Make(writable);
      body(t);
      if (writable) StoreAccess::Commit(t);
      rc = Exec(writable ? "COMMIT" : "ROLLBACK");
      if (rc == SQLITE_OK) return 0;
      throw StoreFailed{rc, "commit"};
    } catch (const StoreFailed& f) {
      Exec("ROLLBACK");
      if ((f.rc & 0xff) == SQLITE_BUSY && BusyWait(nullptr, 10) != 0) continue;
      CheckSignals();
      return FailSql(f.rc, std::string(operation) + " (" + f.operation + ")");
    } catch (...) {
      Exec("ROLLBACK");
      throw;
    }
  }
}

int ReadMeta(const char* name, int64_t* value) {
  Statement s(store.db, "SELECT value FROM store_meta WHERE name = ?");
  s.Bind(1, std::string_view(name));
  int rc = s.Step();
  if (rc == SQLITE_ROW) *value = s.Integer(0);
  return rc;
}

void WriteMeta(const char* name, int64_t value) {
  Statement s(store.db, "INSERT OR REPLACE INTO store_meta (name, value) VALUES (?, ?)");
  Check(s.Bind(1, std::string_view(name)).Bind(2, value).Step(), "write");
}

// Inside the open's transaction: a new file gets the tables, an older
// schema the door's upgrade.
int SetUp(int schema_version, const StoreUpgrade& upgrade) {
  int64_t app_id = 0;
  {
    Statement s(store.db, "PRAGMA application_id");
    int rc = s.Step();
    if (rc != SQLITE_ROW) return FailSql(rc, "open");
    app_id = s.Integer(0);
  }
  int64_t tables = 0;
  {
    Statement s(store.db, "SELECT count(*) FROM sqlite_schema");
    int rc = s.Step();
    if (rc != SQLITE_ROW) return FailSql(rc, "open");
    tables = s.Integer(0);
  }
  if (app_id == 0 && tables == 0) {
    const std::string make = "PRAGMA application_id = " + std::to_string(kApplicationId) + ";"
        "CREATE TABLE store_meta (name TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID;"
        "CREATE TABLE records (scope INTEGER, record BLOB, field BLOB, kind INTEGER, value,"
        " PRIMARY KEY (scope, record, field)) WITHOUT ROWID;"
        "CREATE TABLE lists (list BLOB, seq INTEGER, entry BLOB, PRIMARY KEY (list, seq)) WITHOUT ROWID;";
    int rc = Exec(make.c_str());
    if (rc != SQLITE_OK) return FailSql(rc, "create");
    try {
      WriteMeta("format", kFormat);
      WriteMeta("schema", schema_version);
    } catch (const StoreFailed& f) {
      return FailSql(f.rc, "create");
    }
    store.schema = schema_version;
    return 0;
  }
  if (app_id != kApplicationId) return Fail(kErrStoreUnusable, "open", "the file is another program's database");
  int64_t format = 0;
  int64_t schema = 0;
  int rc = ReadMeta("format", &format);
  if (rc == SQLITE_ROW) rc = ReadMeta("schema", &schema);
  if (rc != SQLITE_ROW) {
    return rc == SQLITE_DONE ? Fail(kErrStoreUnusable, "open", "the store's version is missing")
                             : FailSql(rc, "open");
  }
  if (format != kFormat) {
    return Fail(kErrStoreUnusable, "open",
                "the store's layout is " + std::to_string(format) + ", which this kit does not know");
  }
  if (schema > schema_version) {
    return Fail(kErrStoreUnusable, "open",
                "the store is at schema version " + std::to_string(schema) + ", later than the door's " +
                    std::to_string(schema_version));
  }
  store.schema = static_cast<int>(schema);
  if (schema == schema_version) return 0;
  if (!upgrade) {
    return Fail(kErrStoreUnusable, "open",
                "the store is at schema version " + std::to_string(schema) + " and the door at " +
                    std::to_string(schema_version) + ", with no upgrade given");
  }
  try {
    for (int from = static_cast<int>(schema); from < schema_version; ++from) {
      store.schema = from;
      StoreTransaction t = StoreAccess::Make(true);
      upgrade(from, t);
      StoreAccess::Commit(t);
    }
    WriteMeta("schema", schema_version);
  } catch (const StoreFailed& f) {
    return FailSql(f.rc, "upgrade");
  } catch (...) {
    // The door's own exception: nothing of the upgrade is kept.
    Exec("ROLLBACK");
    StoreClose();
    throw;
  }
  LogEvent("store " + LogText(store.path) + ": upgraded from schema version " + std::to_string(schema) +
           " to " + std::to_string(schema_version));
  store.schema = schema_version;
  return 0;
}

}  // namespace

StoreTransaction StoreAccess::Make(bool writable) {
  auto state = std::make_unique<StoreAccess::State>();
  state->writable = writable;
  return StoreTransaction(std::move(state), store.schema);
}

// --- StoreRecord ---

bool StoreRecord::Has(std::string_view field) const { return fields_.find(field) != fields_.end(); }

int64_t StoreRecord::Integer(std::string_view field, int64_t fallback) const {
  auto it = fields_.find(field);
  if (it == fields_.end()) return fallback;
  if (it->second.kind == kKindInteger) return it->second.integer;
  const std::string& t = it->second.text;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && end == t.data() + t.size() && !t.empty() ? v : fallback;
}

std::string StoreRecord::Text(std::string_view field, std::string_view fallback) const {
  auto it = fields_.find(field);
  if (it == fields_.end()) return std::string(fallback);
  return it->second.kind == kKindInteger ? std::to_string(it->second.integer) : it->second.text;
}

void StoreRecord::Set(std::string_view field, int64_t value) {
  Value& v = fields_[std::string(field)];
  v = Value{kKindInteger, value, {}};
}

void StoreRecord::Set(std::string_view field, std::string_view text) {
  Value& v = fields_[std::string(field)];
  v = Value{kKindText, 0, std::string(text)};
}

void StoreRecord::SetBytes(std::string_view field, std::string_view bytes) {
  Value& v = fields_[std::string(field)];
  v = Value{kKindBytes, 0, std::string(bytes)};
}

int64_t StoreRecord::Add(std::string_view field, int64_t delta) {
  const int64_t sum = static_cast<int64_t>(static_cast<uint64_t>(Integer(field)) + static_cast<uint64_t>(delta));
  Set(field, sum);
  return sum;
}

void StoreRecord::Erase(std::string_view field) {
  auto it = fields_.find(field);
  if (it != fields_.end()) fields_.erase(it);
}

std::vector<std::string> StoreRecord::Fields() const {
  std::vector<std::string> names;
  for (const auto& entry : fields_) names.push_back(entry.first);
  return names;
}

// --- StoreTransaction ---

StoreTransaction::StoreTransaction(std::unique_ptr<State> state, int schema)
    : state_(std::move(state)), schema_(schema) {}
StoreTransaction::~StoreTransaction() = default;

StoreRecord& StoreTransaction::Caller() { return Caller(DoorInfo.CallerId.View()); }

StoreRecord& StoreTransaction::Caller(std::string_view caller_id) { return Load(*state_, kScopeCaller, caller_id); }

StoreRecord& StoreTransaction::Door(std::string_view name) { return Load(*state_, kScopeDoor, name); }

std::vector<std::string> StoreTransaction::CallerIds() {
  // What this transaction changed counts as written already.
  std::map<std::string, bool> ids;
  Statement s(store.db, "SELECT DISTINCT record FROM records WHERE scope = ?");
  s.Bind(1, kScopeCaller);
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) ids[s.Bytes(0)] = true;
  Check(rc, "read");
  for (auto& [key, loaded] : state_->loaded) {
    if (key.first == kScopeCaller) ids[key.second] = !loaded.now.Empty();
  }
  std::vector<std::string> out;
  for (const auto& [id, present] : ids) {
    if (present) out.push_back(id);
  }
  return out;
}

void StoreTransaction::EraseCaller(std::string_view caller_id) {
  StoreAccess::Fields(Load(*state_, kScopeCaller, caller_id)).clear();
}

void StoreTransaction::Append(std::string_view list, std::string_view entry) {
  if (!state_->writable) return;
  Statement s(store.db,
              "INSERT INTO lists (list, seq, entry) VALUES (?1, "
              "(SELECT coalesce(max(seq), 0) + 1 FROM lists WHERE list = ?1), ?2)");
  Check(s.Bind(1, list).Bind(2, entry).Step(), "write");
}

std::vector<std::string> StoreTransaction::List(std::string_view list, size_t last) {
  std::vector<std::string> out;
  Statement s(store.db,
              "SELECT entry FROM (SELECT seq, entry FROM lists WHERE list = ? ORDER BY seq DESC LIMIT ?)"
              " ORDER BY seq");
  s.Bind(1, list).Bind(2, last == 0 ? int64_t{-1} : static_cast<int64_t>(last));
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) out.push_back(s.Bytes(0));
  Check(rc, "read");
  return out;
}

void StoreTransaction::KeepLast(std::string_view list, size_t keep) {
  if (!state_->writable) return;
  Statement s(store.db,
              "DELETE FROM lists WHERE list = ?1 AND seq <= "
              "(SELECT coalesce(max(seq), 0) FROM lists WHERE list = ?1) - ?2");
  Check(s.Bind(1, list).Bind(2, static_cast<int64_t>(keep)).Step(), "write");
}

void StoreAccess::Commit(StoreTransaction& t) {
  if (t.state_->writable) WriteChanges(*t.state_);
}

// --- open and close ---

int StoreTryOpen(const Str255& name, int schema_version, const StoreUpgrade& upgrade, int wait_ms) {
  StoreClose();
  store.path.assign(name.View());
  store.wait_ms = wait_ms < 0 ? 0 : wait_ms;
  if (store.path.empty() || store.path.find('\0') != std::string::npos) {
    return Fail(kErrFileNotFound, "open", "the name is empty or holds a NUL byte");
  }
  if (schema_version < 1) return Fail(kErrStoreUnusable, "open", "the door's schema version is below 1");
  struct stat main {};
  if (int number = CheckFiles(store.path, &main); number != 0) return number;
  if (main.st_ino == 0) {
    // Made here, with the door user's mode, exclusively: never through a
    // name planted since the look.
    const int fd = open(store.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno != EEXIST) {
      const int err = errno;
      return Fail(ErrorNumberFromErrno(err), "create", std::strerror(err));
    }
    if (fd >= 0) close(fd);
    if (int number = CheckFiles(store.path, &main); number != 0) return number;
    if (main.st_ino == 0) return Fail(kErrFileNotFound, "create", "the file went away as it was made");
  }
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
#ifdef SQLITE_OPEN_NOFOLLOW
  flags |= SQLITE_OPEN_NOFOLLOW;
#endif
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(store.path.c_str(), &db, flags, nullptr);
  store.db = db;
  if (rc != SQLITE_OK) {
    const int number = FailSql(rc, "open");
    StoreClose();
    return number;
  }
  // The file SQLite opened is the one looked at.
  struct stat now {};
  if (lstat(store.path.c_str(), &now) != 0 || now.st_dev != main.st_dev || now.st_ino != main.st_ino) {
    StoreClose();
    return Fail(kErrAccessDenied, "open", "the file was replaced while it was opened");
  }
  store.dev = main.st_dev;
  store.ino = main.st_ino;
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_handler(db, BusyWait, nullptr);
  StartWait();
  // WAL: readers beside a writer, and a killed writer's frames never
  // committed. FULL: a change that returned survives a power cut, as
  // FileReplace's files do. A store that several nodes open at once as it
  // is made may answer busy at once, without waiting (SQLite's way out of
  // two connections each holding what the other needs, while the file is
  // not yet in WAL mode): that is tried again within the wait.
  for (int tries = 0;; ++tries) {
    Statement s(db, "PRAGMA journal_mode = WAL");
    rc = s.Step();
    if (rc == SQLITE_ROW && s.Bytes(0) != "wal") {
      StoreClose();
      return Fail(kErrStoreUnusable, "open", "the store cannot keep a write-ahead log here");
    }
    if (rc == SQLITE_ROW) rc = Exec("PRAGMA synchronous = FULL");
    if (rc == SQLITE_ROW || rc == SQLITE_OK) rc = Exec("BEGIN IMMEDIATE");
    if (rc == SQLITE_OK) break;
    if ((rc & 0xff) != SQLITE_BUSY || BusyWait(nullptr, tries) == 0) {
      CheckSignals();
      const int number = FailSql(rc, "open");
      StoreClose();
      return number;
    }
  }
  int number = SetUp(schema_version, upgrade);
  if (number == 0) {
    rc = Exec("COMMIT");
    if (rc != SQLITE_OK) number = FailSql(rc, "open");
  }
  if (number != 0) {
    Exec("ROLLBACK");
    StoreClose();
    return number;
  }
  return 0;
}

void StoreOpen(const Str255& name, int schema_version, const StoreUpgrade& upgrade, int wait_ms) {
  if (StoreTryOpen(name, schema_version, upgrade, wait_ms) != 0) RaiseLast();
}

void StoreClose() {
  if (store.db != nullptr) sqlite3_close_v2(store.db);
  store.db = nullptr;
  store.schema = 0;
}

// --- transactions ---

int StoreTryUpdate(const std::function<void(StoreTransaction& t)>& change) {
  return RunTransaction(true, change, "update");
}

void StoreUpdate(const std::function<void(StoreTransaction& t)>& change) {
  if (StoreTryUpdate(change) != 0) RaiseLast();
}

void StoreRead(const std::function<void(StoreTransaction& t)>& look) {
  if (RunTransaction(false, look, "read") != 0) RaiseLast();
}

StoreRecord StoreReadCaller() { return StoreReadCaller(DoorInfo.CallerId.View()); }

StoreRecord StoreReadCaller(std::string_view caller_id) {
  StoreRecord r;
  StoreRead([&](StoreTransaction& t) { r = t.Caller(caller_id); });
  return r;
}

StoreRecord StoreReadDoor(std::string_view name) {
  StoreRecord r;
  StoreRead([&](StoreTransaction& t) { r = t.Door(name); });
  return r;
}

std::vector<std::string> StoreReadList(std::string_view list, size_t last) {
  std::vector<std::string> out;
  StoreRead([&](StoreTransaction& t) { out = t.List(list, last); });
  return out;
}

}  // namespace quenderby
