// Who is on: every running door's record of its call in the door folder,
// for the listing of quenderby /WATCH, readable without the watch socket
// (a door without one, a door of another user, a quiet door).
//
// A door publishes one small file, .quenderby-call-XXXXXX.status (a random
// name, made exclusively, mode 0644 less the umask), from start-up to its
// end: its pid, the node, the caller's name (and alias and identity, and
// the moment the call started), the time left, and whether its
// screen is offered (the socket's inode) or why not ("second door on node
// 1"). It holds a write lock (fcntl) on the file as long as it runs, so a
// record nobody holds is a dead door's, whatever it says; a door removes
// its own at the end, and then removes those of the same user that killed
// doors left behind (at the end, so a call's start never reads the other
// doors' records, however many run). The record is rewritten in place, one fixed-size
// write, whenever the name, the time left (beyond the clock's own running)
// or the socket changes; it carries a sequence number at both ends, so a
// read that meets a write in progress is seen and read again.
//
// A door that cannot create the file (a folder it cannot write) offers the
// same record on an abstract Unix socket named after the folder's device
// and inode and its pid instead: whoever connects gets the record, and the
// listing finds those sockets in /proc/net/unix.
//
// The listing takes a record only when it is a regular file of exactly a
// record's size, locked, naming a live process (of the file's owner where
// /proc shows it), and whole; everything in it is outside text (the file's owner is the only
// thing it cannot lie about).
#ifndef QUENDERBY_WATCH_CALL_STATUS_H_
#define QUENDERBY_WATCH_CALL_STATUS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenderby {

// Room for every field at its longest with every byte escaped (about 2.2
// KiB).
constexpr size_t kCallRecordSize = 4096;

struct CallRecord {
  pid_t pid = 0;
  std::string node;
  std::string name;
  int32_t seconds_left = -1;  // at at_ms; -1 for no time limit
  int64_t at_ms = 0;          // MonotonicMs of the reading
  bool watchable = false;     // the screen is offered on the node's socket
  uint64_t socket_ino = 0;    // when watchable
  std::string no_socket;      // when not: why
  uid_t owner = 0;            // the file's owner (from the file system)
  // For callers meeting in the door: the caller's alias and identity
  // (DoorInfo.CallerId) and when the call started (seconds since the
  // epoch).
  std::string alias;
  std::string caller_id;
  int64_t since = 0;
};

// --- the door's side ---
// Publishes the record once the screen share has decided: no_socket empty
// and the socket's inode when the screen is offered, else the reason. A
// record already published is updated instead. Logs once when the folder
// takes no record.
void CallStatusPublish(const std::string& no_socket, uint64_t socket_ino);
// Rewrites the record when the caller's name or the time left changed.
// Cheap when nothing did: the console's Present calls it.
void CallStatusRefresh();
// Removes the record (safe to call more than once).
void CallStatusRemove();

// The seconds left of this call as the status bar shows them
// (what DoorSecondsLeft returns), -1 for no time limit: what the record and the watch
// stream carry.
int32_t WatchSecondsLeft();

// --- the listing's side ---
// The fixed-size text of a record, and its reader (false for anything that
// is not a whole record: torn, cut, or not ours). The reader leaves owner
// alone.
std::string EncodeCallRecord(const CallRecord& record, uint32_t sequence);
bool DecodeCallRecord(std::string_view bytes, CallRecord& record);

// The records of the doors running in the current folder, in no order.
std::vector<CallRecord> ReadCallRecords();

// The time left now, from a record read at another moment.
int32_t RecordSecondsLeft(const CallRecord& record, int64_t now_ms);

// Seconds left as the status bar shows them: minutes, then the seconds
// counting 60 down to 1 ("44:60" is 45 minutes); "no time limit" for -1.
std::string TimeLeftText(int32_t seconds);

}  // namespace quenderby

#endif  // QUENDERBY_WATCH_CALL_STATUS_H_
