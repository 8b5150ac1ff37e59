#include "quenderby/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/event_log.h"
#include "platform/exit_chain.h"
#include "platform/failure_note.h"
#include "platform/file_errors.h"
#include "quenderby/program_end.h"

namespace quenderby {

using detail::ErrorNumberFromErrno;
using detail::FileOpenFailed;
using detail::OpenFailure;
using detail::LastOpenFailure;
using detail::CheckSignals;
using detail::SignalPending;

// The one table from errno to run-time error numbers, for failed opens,
// creates, closes, deletes and renames:
//
//   ENOENT, ENXIO, ENODEV              2  file not found (3 when the folder
//                                         part of the name is missing, see
//                                         ErrorNumberForName)
//   ENOTDIR, ENAMETOOLONG, ELOOP       3  path not found
//   EMFILE, ENFILE                     4  too many open files
//   EACCES, EPERM, EROFS, EISDIR,      5  access denied (a folder opened as
//   ETXTBSY, EBUSY, EEXIST, ENOTEMPTY     a file included)
//   EXDEV                             17  not the same device (a rename)
//   EIO                              100  read error
//   ENOSPC, EDQUOT, EFBIG            101  write error (a full disk, a quota
//                                         or the file size limit)
//   EBADF                            103  file not open
//   anything else                      5  access denied
//
// Reads and writes do not use the table: a failed or short record read is
// always 100 and a failed or short write always 101, whatever errno says; an
// operation on a file that is not open is 103.
int detail::ErrorNumberFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return kErrFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrTooManyOpenFiles;
    case EXDEV:
      return 17;
    case EIO:
      return kErrReadError;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrWriteError;
    case EBADF:
      return kErrFileNotOpen;
    default:
      return kErrAccessDenied;
  }
}

namespace {

// Names are handed to the system as C strings; a name with a NUL byte in it
// names no file.
bool ToPath(const Str255& name, char (&path)[Str255::kMaxLength + 1]) {
  if (name.Find(0) != Str255::npos) return false;
  std::memcpy(path, name.Data(), name.Length());
  path[name.Length()] = '\0';
  return true;
}

// Linux says ENOENT both for a missing file and for a missing folder on the
// way to it; the folder case is "path not found". errno is left as it was, so
// that the caller can still note the system's reason.
int ErrorNumberForName(int err, const char* path) {
  if (err == ENOENT) {
    const char* slash = std::strrchr(path, '/');
    if (slash != nullptr && slash != path) {
      char folder[Str255::kMaxLength + 1];
      size_t n = static_cast<size_t>(slash - path);
      std::memcpy(folder, path, n);
      folder[n] = '\0';
      struct stat st {};
      const bool folder_there = stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
      errno = err;
      if (!folder_there) return kErrPathNotFound;
    }
  }
  return ErrorNumberFromErrno(err);
}

// The name each open descriptor was opened under, so that a failed read,
// write or close can say which file it was.
std::unordered_map<int, std::string>& OpenNames() {
  static std::unordered_map<int, std::string> names;
  return names;
}

void RememberName(int fd, std::string_view name) { OpenNames()[fd] = std::string(name); }
void ForgetName(int fd) { OpenNames().erase(fd); }

std::string NameOf(const BinaryFile& f) {
  auto it = OpenNames().find(f.fd);
  return it != OpenNames().end() ? it->second : "a file";
}

// Why the last open of OpenInto failed, for the note of what failed.
std::string open_reason;
OpenFailure last_open_failure;

// The run-time error of a file operation, with what failed noted first.
[[noreturn]] void Fail(int number, std::string_view name, std::string_view operation, int err) {
  NoteFailure(name, operation, err);
  RunError(number);
}

[[noreturn]] void FailBecause(int number, std::string_view name, std::string_view operation,
                              std::string_view reason) {
  NoteFailureReason(name, operation, reason);
  RunError(number);
}

void CloseQuietly(BinaryFile& f) {
  if (f.fd >= 0) {
    ForgetName(f.fd);
    close(f.fd);
  }
  f.fd = -1;
}

const char* KindOfFile(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

// What was last refused, so that a file looked for on every pass (a node
// message file) is logged once and not on every pass.
struct Refused {
  char path[Str255::kMaxLength + 1] = "";
  dev_t dev = 0;
  ino_t ino = 0;
  timespec changed{};
} last_refused;

// Something other than a regular file stands under the name: it is taken as
// missing and left where it is, with one log line for each such file.
void NoteRefused(const char* path, const struct stat& st) {
  if (std::strcmp(last_refused.path, path) == 0 && last_refused.dev == st.st_dev &&
      last_refused.ino == st.st_ino && last_refused.changed.tv_sec == st.st_ctim.tv_sec &&
      last_refused.changed.tv_nsec == st.st_ctim.tv_nsec) {
    return;
  }
  std::strcpy(last_refused.path, path);
  last_refused.dev = st.st_dev;
  last_refused.ino = st.st_ino;
  last_refused.changed = st.st_ctim;
  LogEvent(LogText(path) + " is " + KindOfFile(st.st_mode) +
           ", not a regular file: taken as missing and left alone");
}

// A name that is gone again may be refused and logged anew.
void NoteGone(const char* path) {
  if (std::strcmp(last_refused.path, path) == 0) last_refused.path[0] = '\0';
}

// How a name is opened: through a symbolic link or never through one.
enum class Links { kFollow, kRefuse };

// Opens path with flags, never blocking in the open, and keeps the
// descriptor only for a regular file: a FIFO, a device, a socket or a folder
// (and, with Links::kRefuse, a symbolic link) counts as missing, is not
// opened at all where a look at the name shows it first, and is logged.
// A folder keeps its old number, access denied. Returns 0 or the error
// number. A signal that arrives meanwhile ends the program (CheckSignals)
// instead of being retried away.
int OpenIntoOnce(BinaryFile& f, const Str255& name, int flags, Links links);

int OpenInto(BinaryFile& f, const Str255& name, int flags, Links links = Links::kFollow) {
  const int number = OpenIntoOnce(f, name, flags, links);
  if (number != 0) {
    last_open_failure.name.assign(name.View());
    last_open_failure.reason = open_reason;
  }
  return number;
}

int OpenIntoOnce(BinaryFile& f, const Str255& name, int flags, Links links) {
  CloseQuietly(f);
  open_reason = std::strerror(ENOENT);
  char path[Str255::kMaxLength + 1];
  if (!ToPath(name, path)) {
    open_reason = "the name holds a NUL byte";
    return kErrFileNotFound;
  }
  const int nofollow = links == Links::kRefuse ? O_NOFOLLOW : 0;
  struct stat st {};
  // Look first, so that a device is never opened (opening one can change
  // the line or the drive behind it) and a FIFO never waits for a writer.
  if ((links == Links::kRefuse ? lstat(path, &st) : stat(path, &st)) == 0) {
    if (!S_ISREG(st.st_mode)) {
      NoteRefused(path, st);
      open_reason = std::string("it is ") + KindOfFile(st.st_mode) + ", not a regular file";
      return S_ISDIR(st.st_mode) ? kErrAccessDenied : kErrFileNotFound;
    }
  } else if (errno == ENOENT) {
    NoteGone(path);
    if ((flags & O_CREAT) == 0) return ErrorNumberForName(ENOENT, path);
  }
  int fd;
  for (;;) {
    fd = open(path, flags | nofollow | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0 || errno != EINTR) break;
    CheckSignals();
  }
  if (fd < 0) {
    const int err = errno;
    open_reason = std::strerror(err);
    if (err == ELOOP && links == Links::kRefuse && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
      NoteRefused(path, st);
      open_reason = "it is a symbolic link, not a regular file";
      return kErrFileNotFound;
    }
    if (err == ENOENT) NoteGone(path);
    return ErrorNumberForName(err, path);
  }
  // The name may have changed between the look and the open.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool folder = S_ISDIR(st.st_mode);
    NoteRefused(path, st);
    open_reason = std::string("it is ") + KindOfFile(st.st_mode) + ", not a regular file";
    close(fd);
    return folder ? kErrAccessDenied : kErrFileNotFound;
  }
  // Reads and writes of the regular file block as usual.
  const int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  f.fd = fd;
  RememberName(fd, name.View());
  return 0;
}

}  // namespace

BinaryFile::~BinaryFile() { CloseQuietly(*this); }

const OpenFailure& detail::LastOpenFailure() { return last_open_failure; }

bool FileExists(const Str255& name) {
  BinaryFile f;
  return OpenInto(f, name, O_RDONLY) == 0;
}

int FileTryOpenRead(BinaryFile& f, const Str255& name) { return OpenInto(f, name, O_RDONLY); }

int FileTryOpenReadNoLink(BinaryFile& f, const Str255& name) {
  return OpenInto(f, name, O_RDONLY, Links::kRefuse);
}

void detail::FileOpenFailed(int number, const Str255& name) {
  FailBecause(number, name.View(), "open", open_reason);
}

void FileOpenRead(BinaryFile& f, const Str255& name) {
  int err = FileTryOpenRead(f, name);
  if (err != 0) FileOpenFailed(err, name);
}

int FileTryCreate(BinaryFile& f, const Str255& name) {
  return OpenInto(f, name, O_WRONLY | O_CREAT | O_TRUNC);
}

void FileCreate(BinaryFile& f, const Str255& name) {
  int err = FileTryCreate(f, name);
  if (err != 0) FailBecause(err, name.View(), "create", open_reason);
}

size_t FileReadBlock(BinaryFile& f, void* buffer, size_t count) {
  if (!f.IsOpen()) FailBecause(kErrFileNotOpen, "a file", "read", "the file is not open");
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t got = 0;
  while (got < count) {
    // Between reads a signal ends the program, however long the file is.
    CheckSignals();
    ssize_t n = read(f.fd, bytes + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(kErrReadError, NameOf(f), "read", errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

void FileReadRecord(BinaryFile& f, void* buffer, size_t size) {
  const size_t got = FileReadBlock(f, buffer, size);
  if (got != size) {
    FailBecause(kErrReadError, NameOf(f), "read",
                "the file is too short (" + std::to_string(got) + " of " + std::to_string(size) +
                    " bytes)");
  }
}

void FileWrite(BinaryFile& f, const void* bytes, size_t count) {
  if (!f.IsOpen()) FailBecause(kErrFileNotOpen, "a file", "write", "the file is not open");
  const auto* p = static_cast<const unsigned char*>(bytes);
  size_t done = 0;
  while (done < count) {
    CheckSignals();
    ssize_t n = write(f.fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(kErrWriteError, NameOf(f), "write", errno);
    }
    if (n == 0) FailBecause(kErrWriteError, NameOf(f), "write", "nothing was written");
    done += static_cast<size_t>(n);
  }
}

void FileSync(BinaryFile& f) {
  if (!f.IsOpen()) FailBecause(kErrFileNotOpen, "a file", "sync", "the file is not open");
  if (fsync(f.fd) != 0 && errno != EINVAL && errno != EROFS) {
    Fail(kErrWriteError, NameOf(f), "sync", errno);
  }
}

void FileClose(BinaryFile& f) {
  if (!f.IsOpen()) FailBecause(kErrFileNotOpen, "a file", "close", "the file is not open");
  int fd = f.fd;
  const std::string name = NameOf(f);
  ForgetName(fd);
  f.fd = -1;
  // The descriptor is gone even when close fails (EINTR included); a
  // failure here reports written data that did not reach the disk.
  if (close(fd) != 0 && errno != EINTR) {
    int err = errno;
    Fail(err == EIO || err == ENOSPC || err == EDQUOT ? kErrWriteError : ErrorNumberFromErrno(err),
         name, "close", err);
  }
}

int FileTryErase(const Str255& name) {
  char path[Str255::kMaxLength + 1];
  if (!ToPath(name, path)) {
    errno = ENOENT;
    return kErrFileNotFound;
  }
  if (unlink(path) != 0) return ErrorNumberForName(errno, path);
  return 0;
}

void FileErase(const Str255& name) {
  int err = FileTryErase(name);
  if (err != 0) Fail(err, name.View(), "delete", errno);
}

void FileRename(const Str255& from, const Str255& to) {
  char from_path[Str255::kMaxLength + 1];
  char to_path[Str255::kMaxLength + 1];
  const std::string operation = "rename to " + LogText(to.View());
  if (!ToPath(from, from_path) || !ToPath(to, to_path)) {
    FailBecause(kErrFileNotFound, from.View(), operation, "the name holds a NUL byte");
  }
  if (rename(from_path, to_path) != 0) {
    int err = errno;
    // ENOENT names the source unless the source is there.
    struct stat st {};
    bool from_there = lstat(from_path, &st) == 0;
    Fail(ErrorNumberForName(err, from_there ? to_path : from_path), from.View(), operation, err);
  }
}

namespace {

// The temporary files of FileReplace: the name, a dot, six characters that
// mkostemps picks from the system's random source, ".tmp". The writer holds
// an exclusive flock on its temporary file from its creation until the file
// has been renamed into place, so a file of this shape that nobody has
// locked, and that is older than a writer could take between creating and
// locking it, belongs to a door that was killed: FileReplace removes such
// files. (A process id in the name would say nothing: ids are reused.)
constexpr char kTempMiddle[] = ".XXXXXX";
constexpr char kTempEnd[] = ".tmp";
constexpr size_t kTempRandomLength = 6;
constexpr time_t kLeftBehindSeconds = 10;

bool IsTempCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The folder part of path ("." when there is none) and the file name part.
void SplitPath(const char* path, std::string& folder, std::string& base) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    folder = ".";
    base = path;
  } else {
    folder.assign(path, static_cast<size_t>(slash - path));
    if (folder.empty()) folder = "/";
    base = slash + 1;
  }
}

// Flushes the folder's entries, so that a rename into it survives a power
// cut. A folder that cannot be opened for that, or a file system that cannot
// sync a folder, is left as it is.
bool SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool ok = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  close(fd);
  return ok;
}

// Removes temporary files of base that a killed door left in folder: only
// regular files (never through a link) of this user with one link, older
// than a moment, that no living writer holds locked. Others of the shape are
// left and logged.
void RemoveLeftBehind(const std::string& folder, const std::string& base) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dir_fd = dirfd(dir);
  const size_t length = base.size() + 1 + kTempRandomLength + std::strlen(kTempEnd);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  while (const dirent* entry = readdir(dir)) {
    const char* n = entry->d_name;
    if (std::strlen(n) != length || std::strncmp(n, base.data(), base.size()) != 0 ||
        n[base.size()] != '.' || std::strcmp(n + length - std::strlen(kTempEnd), kTempEnd) != 0) {
      continue;
    }
    bool shaped = true;
    for (size_t i = 0; i < kTempRandomLength; ++i) shaped = shaped && IsTempCharacter(n[base.size() + 1 + i]);
    if (!shaped) continue;
    int fd = openat(dir_fd, n, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st {};
    struct stat named {};
    const std::string shown = LogText(folder) + "/" + LogText(n);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || now.tv_sec - st.st_mtim.tv_sec < kLeftBehindSeconds) {
      close(fd);
      continue;
    }
    // Only what this door's user made, under one name: a file of someone
    // else's, or a hard link to another file, merely looks like ours.
    if (st.st_uid != geteuid() || st.st_nlink != 1) {
      LogEvent("left " + shown + " alone: it is named like a temporary file of the door but " +
               (st.st_uid != geteuid() ? "belongs to uid " + std::to_string(st.st_uid)
                                       : "has " + std::to_string(st.st_nlink) + " links"));
      close(fd);
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(dir_fd, n, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == st.st_dev && named.st_ino == st.st_ino && named.st_nlink == 1 &&
        unlinkat(dir_fd, n, 0) == 0) {
      LogEvent("removed " + shown + ", left behind by a door that ended before renaming it");
    }
    close(fd);
  }
  closedir(dir);
}

}  // namespace

void FileReplace(const Str255& name, const void* bytes, size_t count) {
  char to_path[Str255::kMaxLength + 1];
  if (!ToPath(name, to_path)) {
    FailBecause(kErrFileNotFound, name.View(), "create", "the name holds a NUL byte");
  }
  // Created exclusively (O_EXCL: never through a planted link or over an
  // existing file) under a name nobody can guess, in the same folder, so
  // that the rename stays on one file system.
  char temp_path[sizeof to_path + sizeof kTempMiddle + sizeof kTempEnd];
  std::snprintf(temp_path, sizeof temp_path, "%s%s%s", to_path, kTempMiddle, kTempEnd);
  int fd;
  for (;;) {
    fd = mkostemps(temp_path, static_cast<int>(std::strlen(kTempEnd)), O_CLOEXEC);
    if (fd >= 0 || errno != EINTR) break;
    CheckSignals();
    std::snprintf(temp_path, sizeof temp_path, "%s%s%s", to_path, kTempMiddle, kTempEnd);
  }
  if (fd < 0) {
    const int err = errno;
    Fail(ErrorNumberForName(err, temp_path), name.View(), "create", err);
  }
  // Held until the file is in place (see RemoveLeftBehind).
  flock(fd, LOCK_EX | LOCK_NB);
  // mkostemps makes the file private; the index is as readable as a file
  // the door creates in the ordinary way.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  // Every later failure removes the temporary file first, so nothing of a
  // failed write is left behind. What failed is noted under the file's own
  // name, which is the one the sysop knows.
  auto fail = [&](int number, std::string_view operation, int err) {
    close(fd);
    unlink(temp_path);
    Fail(number, name.View(), operation, err);
  };
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t done = 0; done < count;) {
    ssize_t n = write(fd, p + done, count - done);
    if (n < 0 && errno == EINTR) {
      if (SignalPending()) {
        close(fd);
        unlink(temp_path);
        CheckSignals();
      }
      continue;
    }
    if (n <= 0) fail(kErrWriteError, "write", n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) fail(kErrWriteError, "sync", errno);
  if (rename(temp_path, to_path) != 0) {
    const int err = errno;
    fail(ErrorNumberForName(err, to_path), "replace", err);
  }
  std::string folder;
  std::string base;
  SplitPath(to_path, folder, base);
  const bool synced = SyncFolder(folder);
  // Closing drops the lock; the file is in place under its own name by now.
  if (close(fd) != 0 && errno != EINTR) Fail(kErrWriteError, name.View(), "close", errno);
  if (!synced) {
    FailBecause(kErrWriteError, name.View(), "sync", "the folder's entries could not be flushed");
  }
  RemoveLeftBehind(folder, base);
}

void FileAppendLine(const Str255& name, const Str255& line) {
  // The whole line and its end in one buffer, for one write: with O_APPEND
  // the system puts it at the end of the file as one piece, whatever other
  // nodes append at the same moment.
  char record[Str255::kMaxLength + 2];
  size_t length = line.Length();
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = line[i];
    record[i] = (c == '\r' || c == '\n' || c == 0x1A) ? ' ' : static_cast<char>(c);
  }
  record[length++] = '\r';
  record[length++] = '\n';
  BinaryFile f;
  int err = OpenInto(f, name, O_WRONLY | O_APPEND | O_CREAT);
  if (err != 0) FailBecause(err, name.View(), "append", open_reason);
  ssize_t n;
  for (;;) {
    n = write(f.fd, record, length);
    if (n >= 0 || errno != EINTR) break;
    CheckSignals();  // nothing was written: a signal ends the program here
  }
  if (n != static_cast<ssize_t>(length)) {
    const int write_err = n < 0 ? errno : ENOSPC;
    CloseQuietly(f);
    Fail(kErrWriteError, name.View(), "append", write_err);
  }
  FileClose(f);
}

}  // namespace quenderby
