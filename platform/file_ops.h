// Checked file operations with run-time error numbers.
//
// Every operation here whose failure the caller does not test ends the
// program with RunError (program_end.h) and one of these numbers:
//   2 file not found, 3 path not found, 4 too many open files,
//   5 access denied, 100 read error (a record read found fewer bytes than a
//   record), 101 write error (fewer bytes written than asked, a full disk
//   included), 103 file not open.
// The errno-to-number table lives in exactly one place, ErrorNumberFromErrno
// in file_ops_posix.cpp, and is documented there.
#ifndef QUENDERBY_PLATFORM_FILE_OPS_H_
#define QUENDERBY_PLATFORM_FILE_OPS_H_

#include <cstddef>

#include "platform/str255.h"

constexpr int kErrFileNotFound = 2;
constexpr int kErrPathNotFound = 3;
constexpr int kErrTooManyOpenFiles = 4;
constexpr int kErrAccessDenied = 5;
constexpr int kErrReadError = 100;
constexpr int kErrWriteError = 101;
constexpr int kErrFileNotOpen = 103;

// The run-time error number for an errno value of a failed open, create,
// close, delete or rename. (A missing folder on the way to a file, which
// Linux also reports as ENOENT, gives 3: the operations below look at the
// name for that.)
int ErrorNumberFromErrno(int err);

// True when the file opens for reading, read-only (it is closed again at
// once and nothing is read). False when the open fails for any reason, and
// for a directory.
bool FileExists(const Str255& name);

// A file of bytes or records. Not copyable; closes itself when destroyed
// (unchecked), but the kit closes files with FileClose.
struct BinaryFile {
  int fd = -1;
  BinaryFile() = default;
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;
  ~BinaryFile();
  bool IsOpen() const { return fd >= 0; }
};

// Opens read-only. Unchecked form: returns 0 or the error number.
int FileTryOpenRead(BinaryFile& f, const Str255& name);
void FileOpenRead(BinaryFile& f, const Str255& name);
// Creates the file, or empties it when it exists, for writing.
void FileCreate(BinaryFile& f, const Str255& name);
// Unchecked form of FileCreate: returns 0 or the error number.
int FileTryCreate(BinaryFile& f, const Str255& name);
// Reads up to count bytes; fewer only at the end of the file. 0 at the end.
size_t FileReadBlock(BinaryFile& f, void* buffer, size_t count);
// Reads exactly size bytes, else run-time error 100.
void FileReadRecord(BinaryFile& f, void* buffer, size_t size);
// Writes all count bytes, else run-time error 101.
void FileWrite(BinaryFile& f, const void* bytes, size_t count);
// Flushes the written bytes to the disk (before a rename into place).
void FileSync(BinaryFile& f);
void FileClose(BinaryFile& f);
void FileErase(const Str255& name);
// Unchecked form of FileErase (a file another process may have deleted
// first): returns 0 or the error number.
int FileTryErase(const Str255& name);
// Renames, replacing a file of the new name atomically.
void FileRename(const Str255& from, const Str255& to);
// Writes a whole small file so that no reader ever sees it half-written, and
// two writers at once leave one of the two whole: the bytes go to a temporary
// file beside it (the name, a dot, the process id and ".tmp"), which is
// synced and renamed into place. On any failure the temporary file is removed
// before the run-time error (create, write and close numbers as above).
void FileReplace(const Str255& name, const void* bytes, size_t count);

#endif  // QUENDERBY_PLATFORM_FILE_OPS_H_
