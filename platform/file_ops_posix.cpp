#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/program_end.h"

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
int ErrorNumberFromErrno(int err) {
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
// way to it; the folder case is "path not found".
int ErrorNumberForName(int err, const char* path) {
  if (err == ENOENT) {
    const char* slash = std::strrchr(path, '/');
    if (slash != nullptr && slash != path) {
      char folder[Str255::kMaxLength + 1];
      size_t n = static_cast<size_t>(slash - path);
      std::memcpy(folder, path, n);
      folder[n] = '\0';
      struct stat st {};
      if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return kErrPathNotFound;
    }
  }
  return ErrorNumberFromErrno(err);
}

void CloseQuietly(BinaryFile& f) {
  if (f.fd >= 0) close(f.fd);
  f.fd = -1;
}

// Opens path with flags; returns 0 or the error number.
int OpenInto(BinaryFile& f, const Str255& name, int flags) {
  CloseQuietly(f);
  char path[Str255::kMaxLength + 1];
  if (!ToPath(name, path)) return kErrFileNotFound;
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrorNumberForName(errno, path);
  if ((flags & O_ACCMODE) == O_RDONLY) {
    // Linux opens a folder for reading; as a file it is access denied.
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      close(fd);
      return kErrAccessDenied;
    }
  }
  f.fd = fd;
  return 0;
}

}  // namespace

BinaryFile::~BinaryFile() { CloseQuietly(*this); }

bool FileExists(const Str255& name) {
  char path[Str255::kMaxLength + 1];
  if (!ToPath(name, path)) return false;
  // O_NONBLOCK: a FIFO of that name must not hang the check.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool is_file = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  close(fd);
  return is_file;
}

int FileTryOpenRead(BinaryFile& f, const Str255& name) { return OpenInto(f, name, O_RDONLY); }

void FileOpenRead(BinaryFile& f, const Str255& name) {
  int err = FileTryOpenRead(f, name);
  if (err != 0) RunError(err);
}

int FileTryCreate(BinaryFile& f, const Str255& name) {
  return OpenInto(f, name, O_WRONLY | O_CREAT | O_TRUNC);
}

void FileCreate(BinaryFile& f, const Str255& name) {
  int err = FileTryCreate(f, name);
  if (err != 0) RunError(err);
}

size_t FileReadBlock(BinaryFile& f, void* buffer, size_t count) {
  if (!f.IsOpen()) RunError(kErrFileNotOpen);
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t got = 0;
  while (got < count) {
    ssize_t n = read(f.fd, bytes + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      RunError(kErrReadError);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

void FileReadRecord(BinaryFile& f, void* buffer, size_t size) {
  if (FileReadBlock(f, buffer, size) != size) RunError(kErrReadError);
}

void FileWrite(BinaryFile& f, const void* bytes, size_t count) {
  if (!f.IsOpen()) RunError(kErrFileNotOpen);
  const auto* p = static_cast<const unsigned char*>(bytes);
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(f.fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      RunError(kErrWriteError);
    }
    if (n == 0) RunError(kErrWriteError);
    done += static_cast<size_t>(n);
  }
}

void FileSync(BinaryFile& f) {
  if (!f.IsOpen()) RunError(kErrFileNotOpen);
  if (fsync(f.fd) != 0 && errno != EINVAL && errno != EROFS) RunError(kErrWriteError);
}

void FileClose(BinaryFile& f) {
  if (!f.IsOpen()) RunError(kErrFileNotOpen);
  int fd = f.fd;
  f.fd = -1;
  // The descriptor is gone even when close fails (EINTR included); a
  // failure here reports written data that did not reach the disk.
  if (close(fd) != 0 && errno != EINTR) {
    int err = errno;
    RunError(err == EIO || err == ENOSPC || err == EDQUOT ? kErrWriteError : ErrorNumberFromErrno(err));
  }
}

int FileTryErase(const Str255& name) {
  char path[Str255::kMaxLength + 1];
  if (!ToPath(name, path)) return kErrFileNotFound;
  if (unlink(path) != 0) return ErrorNumberForName(errno, path);
  return 0;
}

void FileErase(const Str255& name) {
  int err = FileTryErase(name);
  if (err != 0) RunError(err);
}

void FileRename(const Str255& from, const Str255& to) {
  char from_path[Str255::kMaxLength + 1];
  char to_path[Str255::kMaxLength + 1];
  if (!ToPath(from, from_path) || !ToPath(to, to_path)) RunError(kErrFileNotFound);
  if (rename(from_path, to_path) != 0) {
    int err = errno;
    // ENOENT names the source unless the source is there.
    struct stat st {};
    bool from_there = lstat(from_path, &st) == 0;
    RunError(ErrorNumberForName(err, from_there ? to_path : from_path));
  }
}

void FileReplace(const Str255& name, const void* bytes, size_t count) {
  const Str255 temp = name + "." + IntToStr(getpid()) + ".tmp";
  char temp_path[Str255::kMaxLength + 1];
  BinaryFile f;
  int err = FileTryCreate(f, temp);
  if (err != 0) RunError(err);
  ToPath(temp, temp_path);
  // Every later failure removes the temporary file first, so nothing of a
  // failed write is left behind.
  auto fail = [&](int number) {
    CloseQuietly(f);
    unlink(temp_path);
    RunError(number);
  };
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t done = 0; done < count;) {
    ssize_t n = write(f.fd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(kErrWriteError);
    done += static_cast<size_t>(n);
  }
  if (fsync(f.fd) != 0 && errno != EINVAL && errno != EROFS) fail(kErrWriteError);
  int fd = f.fd;
  f.fd = -1;
  if (close(fd) != 0 && errno != EINTR) fail(kErrWriteError);
  char to_path[Str255::kMaxLength + 1];
  if (!ToPath(name, to_path)) fail(kErrFileNotFound);
  if (rename(temp_path, to_path) != 0) fail(ErrorNumberForName(errno, to_path));
}

void FileAppendLine(const Str255& name, const Str255& line) {
  char path[Str255::kMaxLength + 1];
  if (!ToPath(name, path)) RunError(kErrFileNotFound);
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
  // O_NONBLOCK: a FIFO in the file's place must not hang the open; it is
  // refused below as not a regular file.
  int fd;
  do {
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A FIFO without a reader refuses a non-blocking open for writing
    // (ENXIO): it is there, but not a file to write to.
    int err = errno;
    struct stat st {};
    if (err == ENXIO && stat(path, &st) == 0 && !S_ISREG(st.st_mode)) RunError(kErrAccessDenied);
    RunError(ErrorNumberForName(err, path));
  }
  BinaryFile f;
  f.fd = fd;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    CloseQuietly(f);
    RunError(kErrAccessDenied);
  }
  ssize_t n;
  do {
    n = write(fd, record, length);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(length)) {
    CloseQuietly(f);
    RunError(kErrWriteError);
  }
  FileClose(f);
}
