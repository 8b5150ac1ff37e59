// The door's store: records kept per caller and for the door as a whole,
// in one file in the door's folder that the doors of every node share.
//
// A record is a set of named fields, each an integer, a text or bytes. Each
// caller has one record, found by the caller's identity (DoorInfo.CallerId),
// so a caller cannot claim another's by typing another name; the door keeps
// records of its own under names it chooses (a shared world, the day's
// winner), and lists of entries in the order they were added (a high-score
// list, the last one-liners).
//
// Everything is read and changed in transactions: StoreUpdate runs the
// door's change while this node alone may write the store, and writes all
// it changed at once, or nothing. The doors of other nodes wait for it (up
// to StoreOpen's wait) and never lose a change; a door killed in the middle
// of one leaves the store as it was before it. Readers never wait for a
// writer and never see half of a change.
//
//   StoreOpen("mydoor.store");
//   StoreUpdate([&](StoreTransaction& t) {
//     StoreRecord& me = t.Caller();
//     me.Add("games", 1);
//     if (score > me.Integer("best")) me.Set("best", score);
//     t.Append("scores", std::to_string(score) + " " + DoorInfo.Alias.View());
//     t.KeepLast("scores", 100);
//   });
//   StoreRecord me = StoreReadCaller();
//   DoorWriteLn("Games played: " + std::to_string(me.Integer("games")));
//
// The file is created with the door user's mode (0666 less the umask), like
// every data file of the kit, and is taken only as a regular file of the
// door's own user with one name: a symbolic link, a FIFO, a device, a folder
// or another user's file at its name (or at the names of its journal files,
// the name and "-wal", "-shm", "-journal") is refused, logged, never opened.
// A door that changes the shape of its records raises the schema version it
// opens with and gives an upgrade, which runs once, in the same transaction
// that records the new version.
//
// One store is open at a time; all of this is for the door's one thread.
#ifndef QUENDERBY_INCLUDE_QUENDERBY_DOOR_STORE_H_
#define QUENDERBY_INCLUDE_QUENDERBY_DOOR_STORE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quenderby/str255.h"

namespace quenderby {

// The run-time error number of a store file that is not a store, is damaged,
// or was made by a later version of the door (its schema version is higher
// than the one the door opens with).
constexpr int kErrStoreUnusable = 151;
// The run-time error number of a store operation before StoreOpen.
constexpr int kErrStoreNotOpen = 152;
// How long a change waits for the other nodes' changes unless told.
constexpr int kStoreWaitMs = 10000;

// One record: named fields, each an integer, a text or bytes. A missing
// field reads as the fallback given. Field names are any text (up to 255
// bytes); a record holds any number of them.
class StoreRecord {
 public:
  // True when the record has the field.
  bool Has(std::string_view field) const;
  // The field's integer; a text field that is a whole number in decimal
  // reads as that number, anything else as fallback.
  int64_t Integer(std::string_view field, int64_t fallback = 0) const;
  // The field's text (an integer reads as its decimal digits), fallback
  // when missing.
  std::string Text(std::string_view field, std::string_view fallback = {}) const;
  // Sets the field to an integer.
  void Set(std::string_view field, int64_t value);
  // Sets the field to a text.
  void Set(std::string_view field, std::string_view text);
  // Sets the field to a text (a string literal).
  void Set(std::string_view field, const char* text) { Set(field, std::string_view(text)); }
  // Sets the field to bytes of any value (a saved game's image).
  void SetBytes(std::string_view field, std::string_view bytes);
  // Adds delta to the field's integer (a missing field counts as 0) and
  // returns the sum.
  int64_t Add(std::string_view field, int64_t delta);
  // Removes the field.
  void Erase(std::string_view field);
  // The names of the fields, in byte order.
  std::vector<std::string> Fields() const;
  // True when the record has no field (a caller the store has never seen).
  bool Empty() const { return fields_.empty(); }


 private:
  friend struct StoreAccess;
  struct Value {
    int kind = 0;  // 1 integer, 2 text, 3 bytes
    int64_t integer = 0;
    std::string text;
    bool operator==(const Value& other) const {
      return kind == other.kind && integer == other.integer && text == other.text;
    }
  };
  std::map<std::string, Value, std::less<>> fields_;
};

// A transaction: the records it reads are loaded as they are first asked
// for; the ones changed are written when the change returns. Made by
// StoreUpdate and StoreRead only.
class StoreTransaction {
 public:
  StoreTransaction(const StoreTransaction&) = delete;
  StoreTransaction& operator=(const StoreTransaction&) = delete;
  ~StoreTransaction();

  // This call's caller's record (DoorInfo.CallerId).
  StoreRecord& Caller();
  // The record of the caller of that identity (another caller's, say for a
  // duel; the identity as DoorInfo.CallerId gives it).
  StoreRecord& Caller(std::string_view caller_id);
  // The door's own record of that name.
  StoreRecord& Door(std::string_view name);
  // The identities of every caller with a record, in byte order.
  std::vector<std::string> CallerIds();
  // Removes the caller's record.
  void EraseCaller(std::string_view caller_id);

  // Adds an entry at the end of the door's list of that name.
  void Append(std::string_view list, std::string_view entry);
  // The list's entries, oldest first (at most the last `last` of them when
  // last is not 0).
  std::vector<std::string> List(std::string_view list, size_t last = 0);
  // Removes all but the last `keep` entries of the list.
  void KeepLast(std::string_view list, size_t keep);

  // The store's schema version: during an upgrade, the version being left.
  int SchemaVersion() const { return schema_; }


 private:
  friend struct StoreAccess;
  struct State;
  StoreTransaction(std::unique_ptr<State> state, int schema);
  std::unique_ptr<State> state_;
  int schema_;
};

// Upgrades the store's records from from_version to from_version + 1. A
// store made at version 1 and opened with 3 runs it for 1, then 2.
using StoreUpgrade = std::function<void(int from_version, StoreTransaction& t)>;

// Opens (creating when missing) the store at name for this run, at the
// door's schema_version (1 and up): a new store starts at it; an older one
// is upgraded by upgrade, step by step, in one transaction. wait_ms bounds
// every wait for other nodes' changes. Closes a store already open first.
// Unchecked form: returns 0 or the error number (2, 3, 5 for the file as
// file_ops.h gives them, 33 when other nodes held the store for the whole
// wait, kErrStoreUnusable), with the reason logged.
int StoreTryOpen(const Str255& name, int schema_version = 1, const StoreUpgrade& upgrade = nullptr,
                 int wait_ms = kStoreWaitMs);
// Checked: a failure is a run-time error.
void StoreOpen(const Str255& name, int schema_version = 1, const StoreUpgrade& upgrade = nullptr,
               int wait_ms = kStoreWaitMs);
// Closes the store (nothing when none is open). A door that ends without it
// loses nothing: the store is whole after every transaction.
void StoreClose();

// Runs change while this node alone writes the store, then writes what it
// changed, all at once. An exception from change writes nothing and goes on
// to StoreUpdate's caller. change may run more than once when the store is
// busy, so keep it free of other effects (no output, no key waits).
// Checked: a failure is a run-time error (33 for the wait).
void StoreUpdate(const std::function<void(StoreTransaction& t)>& change);
// Unchecked form: returns 0 or the error number, with nothing written.
int StoreTryUpdate(const std::function<void(StoreTransaction& t)>& change);
// Runs look on one consistent view of the store; changes made in it are
// not written. Checked.
void StoreRead(const std::function<void(StoreTransaction& t)>& look);

// A copy of this caller's record, empty for a caller the store has never
// seen. Checked, as are the three below.
StoreRecord StoreReadCaller();
// A copy of the record of the caller of that identity.
StoreRecord StoreReadCaller(std::string_view caller_id);
// A copy of the door's record of that name.
StoreRecord StoreReadDoor(std::string_view name);
// A copy of the list, oldest first (the last `last` entries when last is
// not 0).
std::vector<std::string> StoreReadList(std::string_view list, size_t last = 0);

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_STORE_H_
