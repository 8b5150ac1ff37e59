// Shared files between nodes: a lock held around a read-change-write, and
// FileUpdate, which does the whole read-change-write under it.
//
// The doors of all nodes share the door's folder. Two of them that read a
// file, change it and write it back at the same moment lose one of the two
// changes; under a FileLock of the same name only one at a time does it.
// The lock is an flock on a lock file beside the file (the name and
// ".lock"), never on the file itself, which FileReplace replaces by a rename:
// the lock file is never replaced or removed, so every node locks the same
// file. A lock held by a door that ends in any way, killed included, is
// released by the system.
//
//   FileUpdate("scores.txt", [&](std::string& bytes) {
//     bytes += std::string(DoorInfo.Alias.View()) + " " + std::to_string(score) + "\r\n";
//   });
//
//   {
//     FileLock lock("bank.dat");          // waits up to 10 s for other nodes
//     ... read bank.dat, FileReplace("bank.dat", ...) ...
//   }                                     // released here
//
// The lock file is taken only as a regular file in the folder: a symbolic
// link, a FIFO, a device or a folder planted under its name is refused
// (access denied, logged), never followed, opened or waited on. It is made
// with mode 0600 (one of the door's user with a wider mode is put to 0600),
// so no other user can open it and hold it for ever; a lock file that
// belongs to another user is refused the same way, its owner named in the
// log.
#ifndef QUENDERBY_INCLUDE_QUENDERBY_FILE_LOCK_H_
#define QUENDERBY_INCLUDE_QUENDERBY_FILE_LOCK_H_

#include <functional>
#include <string>

#include "quenderby/file_ops.h"
#include "quenderby/str255.h"

namespace quenderby {

// The run-time error number of a lock that other nodes held for the whole
// wait.
constexpr int kErrLockTimeout = 33;
// How long a FileLock and FileUpdate wait for the lock unless told.
constexpr int kFileLockWaitMs = 10000;

// An exclusive lock on name, held from its construction to its destruction
// (or Release). Not copyable.
class FileLock {
 public:
  // Not held; FileTryLock takes it.
  FileLock() = default;
  // Takes the lock, waiting up to timeout_ms for other nodes to release it.
  // Checked: a wait that runs out is run-time error 33, a lock file that
  // cannot be made or is refused the error of its open (3, 4, 5).
  explicit FileLock(const Str255& name, int timeout_ms = kFileLockWaitMs);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // True while the lock is held.
  bool Held() const { return fd_ >= 0; }
  // Releases the lock now (nothing when it is not held).
  void Release();

 private:
  friend int FileTryLock(FileLock& lock, const Str255& name, int timeout_ms);
  int fd_ = -1;
};

// Unchecked form: takes the lock into lock (releasing one it held), waiting
// up to timeout_ms (0: one try). Returns 0, 33 when the wait ran out, or the
// error number of the lock file's open. A signal that ends the call ends the
// wait too.
int FileTryLock(FileLock& lock, const Str255& name, int timeout_ms = kFileLockWaitMs);

// Under a FileLock of name: reads the whole file (a missing file reads as
// empty), calls change with its bytes, and, when change left them different,
// writes them whole through FileReplace (readers never see half of it). The
// file is read only as a regular file, never through a symbolic link: a link,
// FIFO or device under the name is access denied (5). change runs while the
// lock is held: keep it short and wait for no key in it.
// Checked: every failure is a run-time error (33 for the lock's wait, 100
// for a file larger than 64 MiB).
void FileUpdate(const Str255& name, const std::function<void(std::string& bytes)>& change,
                int timeout_ms = kFileLockWaitMs);
// Unchecked form: returns 0, or the error number of the lock or the read,
// with nothing written. A failed write is still a run-time error.
int FileTryUpdate(const Str255& name, const std::function<void(std::string& bytes)>& change,
                  int timeout_ms = kFileLockWaitMs);

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_FILE_LOCK_H_
