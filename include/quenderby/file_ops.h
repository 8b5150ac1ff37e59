// Checked file operations, for the door's own data files.
//
// Every operation here whose failure the caller does not test ends the
// program with a run-time error (program_end.h), which the kit reports on
// the sysop's screen as "An error number N occured!" before the call ends
// with exit code 0. The numbers:
//   2 file not found, 3 path not found, 4 too many open files,
//   5 access denied, 100 read error (a record read found fewer bytes than a
//   record), 101 write error (fewer bytes written than asked, a full disk
//   included), 103 file not open.
// The Try forms do not end the program: they return 0 or the number.
//
// Names are paths as the system takes them, relative to the door's working
// folder; a name holding a NUL byte names no file (2).
//
//   if (!FileExists("scores.dat")) MissingFileStop("SCORES.DAT");
//   BinaryFile f;
//   FileOpenRead(f, "scores.dat");
//   uint8_t record[4];
//   FileReadRecord(f, record, sizeof record);
//   FileClose(f);
//
//   FileAppendLine("guestbook.txt", DoorInfo.Alias + ": " + line);
#ifndef QUENDERBY_INCLUDE_QUENDERBY_FILE_OPS_H_
#define QUENDERBY_INCLUDE_QUENDERBY_FILE_OPS_H_

#include <cstddef>

#include "quenderby/str255.h"

namespace quenderby {

constexpr int kErrFileNotFound = 2;       // file not found
constexpr int kErrPathNotFound = 3;       // path not found
constexpr int kErrTooManyOpenFiles = 4;   // too many open files
constexpr int kErrAccessDenied = 5;       // access denied
constexpr int kErrReadError = 100;        // read error
constexpr int kErrWriteError = 101;       // write error
constexpr int kErrFileNotOpen = 103;      // file not open

// Every open takes only a regular file (a symbolic link to one included,
// except for FileTryOpenReadNoLink): a FIFO, a device, a socket or a folder
// under the name counts as missing (2; a folder as access denied, 5), is
// never waited on in the open and is logged. A signal during an open, read
// or write ends the program through the exit chain; none is retried away.

// True when the name is a regular file that opens for reading, read-only
// (it is closed again at once and nothing is read). False when the open
// fails for any reason, and for anything but a regular file.
bool FileExists(const Str255& name);

// A file of bytes or records. Not copyable; closes itself when destroyed
// (unchecked), but a door closes its files with FileClose, which reports a
// failed close.
struct BinaryFile {
  int fd = -1;  // the descriptor, -1 when closed
  BinaryFile() = default;
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;
  ~BinaryFile();
  // True while the file is open.
  bool IsOpen() const { return fd >= 0; }
};

// Opens read-only. Unchecked form: returns 0 or the error number.
int FileTryOpenRead(BinaryFile& f, const Str255& name);
// For a file that other processes leave in a shared folder (a node
// message): as FileTryOpenRead, but never through a symbolic link
// (O_NOFOLLOW). A link, like a FIFO or a device, gives 2 and is left where
// it is, logged once for each such file however often it is looked for.
int FileTryOpenReadNoLink(BinaryFile& f, const Str255& name);
// Opens read-only. Checked: a failure is a run-time error.
void FileOpenRead(BinaryFile& f, const Str255& name);
// Creates the file, or empties it when it exists, for writing.
void FileCreate(BinaryFile& f, const Str255& name);
// Unchecked form of FileCreate: returns 0 or the error number.
int FileTryCreate(BinaryFile& f, const Str255& name);
// Reads up to count bytes; fewer only at the end of the file. 0 at the end.
// REQUIRES: buffer holds count bytes.
size_t FileReadBlock(BinaryFile& f, void* buffer, size_t count);
// Reads exactly size bytes, else run-time error 100.
void FileReadRecord(BinaryFile& f, void* buffer, size_t size);
// Writes all count bytes, else run-time error 101.
void FileWrite(BinaryFile& f, const void* bytes, size_t count);
// Flushes the written bytes to the disk (before a rename into place).
void FileSync(BinaryFile& f);
// Closes the file; a failed close (or a file not open, 103) is a run-time
// error.
void FileClose(BinaryFile& f);
// Deletes the file; a failure is a run-time error.
void FileErase(const Str255& name);
// Unchecked form of FileErase (a file another process may have deleted
// first): returns 0 or the error number.
int FileTryErase(const Str255& name);
// Renames, replacing a file of the new name atomically.
void FileRename(const Str255& from, const Str255& to);
// Writes a whole small file so that no reader ever sees it half-written, and
// two writers at once leave one of the two whole: the bytes go to a temporary
// file beside it (the name, a dot, six random characters and ".tmp", created
// exclusively, so never through a link), which is synced and renamed into
// place; then the folder is synced, so the new file survives a power cut.
// The writer holds a lock on its temporary file until the rename; afterwards
// temporary files of the same name that nobody holds and that are older than
// ten seconds (left by a door that was killed) are removed. On any failure
// the temporary file is removed before the run-time error.
void FileReplace(const Str255& name, const void* bytes, size_t count);
// Appends the line and CR LF to a text file, creating it when missing, in
// one write to a descriptor opened for appending: the doors of other nodes
// appending to the same file at the same moment never split or mix a line.
// A CR, LF or 1Ah in the line is stored as a space, so one call is always
// one whole line for TextFile to read back. Like every open here it takes
// only a regular file, so a FIFO planted under the name cannot hang the door.
void FileAppendLine(const Str255& name, const Str255& line);

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_FILE_OPS_H_
