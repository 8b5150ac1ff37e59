// FileLock and FileUpdate (include/quenderby/file_lock.h): an flock on a
// lock file beside the shared file, and the read-change-write under it.
#include "quenderby/file_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/event_log.h"
#include "platform/exit_chain.h"
#include "platform/failure_note.h"
#include "platform/file_errors.h"
#include "platform/user_database.h"
#include "quenderby/file_ops.h"
#include "quenderby/program_end.h"

namespace quenderby {

using detail::ErrorNumberFromErrno;
using detail::CheckSignals;

namespace {

constexpr char kLockSuffix[] = ".lock";
// FileUpdate keeps the whole file in memory: a shared file of a door is
// small, and a huge one planted in the folder must not take the memory.
constexpr size_t kUpdateMaxBytes = 64u << 20;

// Why the last FileTryLock or read of FileTryUpdate failed, for the note of
// what failed.
std::string lock_reason;

// The lock file's name, or false for a name with a NUL byte.
bool LockPath(const Str255& name, std::string& path) {
  if (name.Find(0) != Str255::npos) return false;
  path.assign(name.Data(), name.Length());
  path += kLockSuffix;
  return true;
}

const char* Kind(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  return "not a regular file";
}

int Refuse(const std::string& path, mode_t mode) {
  lock_reason = std::string("it is ") + Kind(mode) + ", not a regular file";
  LogEvent(LogText(path) + " is " + Kind(mode) + ", not a regular file: refused as a lock file");
  return kErrAccessDenied;
}

// Opens (creating it when missing) the lock file as a regular file only:
// what a look at the name shows to be anything else is never opened (a
// device could act on an open, a FIFO wait), and O_NOFOLLOW with a second
// look at the open file closes the gap between the look and the open.
int OpenLockFile(const std::string& path, int& fd) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Refuse(path, st.st_mode);
  for (;;) {
    // 0600: a lock file another user can open is one they can hold for ever.
    fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0 || errno != EINTR) break;
    CheckSignals();
  }
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return Refuse(path, S_IFLNK);
    lock_reason = std::strerror(err);
    return err == ENOENT ? kErrPathNotFound : ErrorNumberFromErrno(err);
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    fd = -1;
    return Refuse(path, st.st_mode);
  }
  // Another user's lock file is theirs to hold: refused, with its owner. One
  // of ours that others may open (made before lock files were private) is
  // made private.
  if (st.st_uid != geteuid()) {
    close(fd);
    fd = -1;
    const auto named = [](uid_t uid) {
      const std::optional<UserEntry> user = FindUserByUid(uid);
      return (user ? user->name + " " : std::string()) + "(uid " + std::to_string(uid) + ")";
    };
    lock_reason = "it belongs to " + named(st.st_uid) + ", not to the door's user " + named(geteuid());
    LogEvent(LogText(path) + " belongs to " + named(st.st_uid) + ", not to the door's user " +
             named(geteuid()) + ": refused as a lock file (its owner could hold it for ever)");
    return kErrAccessDenied;
  }
  if ((st.st_mode & 077) != 0) fchmod(fd, st.st_mode & 07700);
  return 0;
}

// Waits until the lock is taken or timeout_ms has passed, sleeping a little
// longer each time (1 ms up to 20 ms), so a lock held for a moment is taken
// at once and a long wait costs next to nothing. A signal ends the call.
bool WaitForLock(int fd, int timeout_ms) {
  const int64_t deadline = MonotonicMs() + std::max(timeout_ms, 0);
  int sleep_ms = 1;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      lock_reason = std::strerror(errno);
      return false;
    }
    CheckSignals();
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) {
      lock_reason = "other nodes held the lock for " + std::to_string(timeout_ms) + " ms";
      return false;
    }
    poll(nullptr, 0, static_cast<int>(std::min<int64_t>(sleep_ms, left)));
    sleep_ms = std::min(sleep_ms * 2, 20);
  }
}

// Reads the whole of name into bytes: 0 (a missing name reads as empty,
// with existed false), or the error number.
int ReadWhole(const Str255& name, std::string& bytes, bool& existed) {
  bytes.clear();
  existed = false;
  std::string path(name.View());
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    lock_reason = std::strerror(errno);
    return ErrorNumberFromErrno(errno);
  }
  existed = true;
  BinaryFile f;
  const int err = FileTryOpenReadNoLink(f, name);
  if (err != 0) {
    // Anything but a regular file under the name (logged by the open).
    lock_reason = S_ISREG(st.st_mode) ? "it could not be opened" : std::string("it is ") + Kind(st.st_mode);
    return err == kErrFileNotFound && !S_ISREG(st.st_mode) ? kErrAccessDenied : err;
  }
  if (fstat(f.fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > kUpdateMaxBytes) {
    lock_reason = "it is larger than 64 MiB";
    return kErrReadError;
  }
  char buffer[65536];
  for (;;) {
    const size_t n = FileReadBlock(f, buffer, sizeof buffer);
    bytes.append(buffer, n);
    if (n < sizeof buffer) break;
    if (bytes.size() > kUpdateMaxBytes) {
      lock_reason = "it is larger than 64 MiB";
      return kErrReadError;
    }
  }
  FileClose(f);
  return 0;
}

}  // namespace

int FileTryLock(FileLock& lock, const Str255& name, int timeout_ms) {
  lock.Release();
  std::string path;
  if (!LockPath(name, path)) {
    lock_reason = "the name holds a NUL byte";
    return kErrFileNotFound;
  }
  int fd = -1;
  if (const int err = OpenLockFile(path, fd); err != 0) return err;
  if (!WaitForLock(fd, timeout_ms)) {
    close(fd);
    return kErrLockTimeout;
  }
  lock.fd_ = fd;
  return 0;
}

FileLock::FileLock(const Str255& name, int timeout_ms) {
  const int err = FileTryLock(*this, name, timeout_ms);
  if (err != 0) {
    NoteFailureReason(std::string(name.View()) + kLockSuffix, "lock", lock_reason);
    RunError(err);
  }
}

FileLock::~FileLock() { Release(); }

void FileLock::Release() {
  if (fd_ < 0) return;
  close(fd_);  // drops the flock
  fd_ = -1;
}

int FileTryUpdate(const Str255& name, const std::function<void(std::string& bytes)>& change, int timeout_ms) {
  FileLock lock;
  if (const int err = FileTryLock(lock, name, timeout_ms); err != 0) return err;
  std::string bytes;
  bool existed = false;
  if (const int err = ReadWhole(name, bytes, existed); err != 0) return err;
  const std::string before = bytes;
  change(bytes);
  if (bytes != before) FileReplace(name, bytes.data(), bytes.size());
  return 0;
}

void FileUpdate(const Str255& name, const std::function<void(std::string& bytes)>& change, int timeout_ms) {
  const int err = FileTryUpdate(name, change, timeout_ms);
  if (err != 0) {
    NoteFailureReason(name.View(), err == kErrLockTimeout ? "lock" : "update", lock_reason);
    RunError(err);
  }
}

}  // namespace quenderby
