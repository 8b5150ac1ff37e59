// The door's log: one line per event, appended to a file that every node of
// the board shares (by default quenderby.log in the door's folder).
//
// Each line is written with one write(2) on a descriptor opened with
// O_APPEND, so lines of twenty nodes appending at once never interleave:
//   2026-12-23 17:40:01 node 1 pid 4242: start Quenderby v6.2 ...
// A local timestamp with seconds, the node, the process id, then the event.
//
// Text that comes from outside (names, paths, drop-file lines, errors of the
// system about such names) goes through LogText, which escapes control bytes,
// bytes 7Fh to 9Fh and the backslash, so a hostile name can neither split a
// line nor put an escape sequence in front of a sysop reading the log.
//
// A log that cannot be opened or written costs the door nothing: one line on
// standard error (once), then every later event is dropped quietly.
// Before EventLogOpen, and after EventLogClose, LogEvent does nothing.
#ifndef QUENDERBY_PLATFORM_EVENT_LOG_H_
#define QUENDERBY_PLATFORM_EVENT_LOG_H_

#include <string>
#include <string_view>

namespace quenderby {

// Opens (creating with mode 0644 less the umask) the log at path for
// appending. A path that names anything but a regular file (a FIFO, a device,
// a folder) is refused, as is a symbolic link in the last part of the name.
// The descriptor lives above the low numbers a BBS hands its doors. Returns
// false, after one line on standard error, when the log cannot be used.
bool EventLogOpen(std::string_view path);
void EventLogClose();
bool EventLogIsOpen();

// The node shown on every later line (outside text: escaped here).
void EventLogSetNode(std::string_view node);

// Appends one line: the timestamp, node and pid, then event. The event is
// written as given (callers wrap outside text in LogText); a line end inside
// it is escaped all the same, so one call is always one line.
void LogEvent(std::string_view event);

// Outside text made safe for the log: bytes below 20h, 7Fh to 9Fh and the
// backslash become \xNN (\\ for the backslash); everything else is kept.
std::string LogText(std::string_view outside);

// Why the call ends, for the end line of the log: "the caller's key", "the
// time limit", "inactivity", "the carrier lost", "signal SIGTERM", "missing
// data file ANSWERS.DAT", "run-time error 5"... The first cause noted wins
// (the earliest event explains the end); later ones are ignored.
void SetEndCause(std::string_view cause);
// The cause noted, or empty.
const std::string& EndCause();

// Tests: the descriptor of the open log, or -1.
int EventLogFdForTesting();

}  // namespace quenderby

#endif  // QUENDERBY_PLATFORM_EVENT_LOG_H_
