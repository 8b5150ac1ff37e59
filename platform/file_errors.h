// What the kit's checked file operations (quenderby/file_ops.h) know of a
// failure: the run-time error number of an errno value, the fatal end of a
// failed open, and the last open that failed. The errno-to-number table lives in exactly one place, ErrorNumberFromErrno
// in file_ops_posix.cpp, and is documented there.
#ifndef QUENDERBY_PLATFORM_FILE_ERRORS_H_
#define QUENDERBY_PLATFORM_FILE_ERRORS_H_

#include <string>

#include "quenderby/str255.h"

namespace quenderby::detail {

// The run-time error number for an errno value of a failed open, create,
// close, delete or rename. (A missing folder on the way to a file, which
// Linux also reports as ENOENT, gives 3: the operations look at the name
// for that.)
int ErrorNumberFromErrno(int err);

// The checked forms note what failed (platform/failure_note.h) before their
// run-time error: the file's name, the operation and the system's reason.
// FileOpenFailed does that for a failed FileTryOpenRead whose caller makes it
// fatal (number: what the open returned).
[[noreturn]] void FileOpenFailed(int number, const Str255& name);

// The last open that failed (FileExists, FileTryOpenRead, FileTryCreate, a
// TextFile's TryOpen...): the name as it was opened and the system's reason
// ("No such file or directory", "Permission denied", "it is a FIFO, not a
// regular file"). The log names the real file and the real reason with it.
struct OpenFailure {
  std::string name;
  std::string reason;
};
const OpenFailure& LastOpenFailure();

}  // namespace quenderby::detail

#endif  // QUENDERBY_PLATFORM_FILE_ERRORS_H_
