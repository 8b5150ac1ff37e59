// What failed: the operation, the name and the system's reason behind the
// run-time error that is about to end the program.
//
// A failing operation notes them just before RunError; the kit's exit
// handler shows the note in front of the error number, on standard error and
// in the log:
//   index.dat: create failed: Read-only file system (error 5)
// One note at a time: a newer failure replaces the older one. Errors with no
// file behind them (a break from the keyboard) leave no note.
#ifndef QUENDERBY_PLATFORM_FAILURE_NOTE_H_
#define QUENDERBY_PLATFORM_FAILURE_NOTE_H_

#include <string>
#include <string_view>

namespace quenderby {

// name: the file or device as the program named it (outside text: kept as
// it is here, escaped where it is shown). operation: "open", "create",
// "read", "write", "close", "delete", "rename"... err: the errno value whose
// strerror is the reason.
void NoteFailure(std::string_view name, std::string_view operation, int err);
// The same with a reason of the program's own (a record read short).
void NoteFailureReason(std::string_view name, std::string_view operation,
                       std::string_view reason);

// "index.dat: create failed: Read-only file system", or empty when nothing
// is noted. The name in it is escaped like every outside text of the log.
std::string FailureText();
void ClearFailure();

}  // namespace quenderby

#endif  // QUENDERBY_PLATFORM_FAILURE_NOTE_H_
