// The door's log: one line per event, appended to a file that every node of
// the board shares (by default <program>.log in the door's folder, so
// quenderby.log for the answer door).
//
// Each line is written with one write(2) on a descriptor opened with
// O_APPEND, so lines of twenty nodes appending at once never interleave:
//   2026-12-23T17:40:01+01:00 node 1 pid 4242: start Quenderby v6.2 ...
// The local time with its UTC offset (ISO 8601, so the hour after a clock
// change is not ambiguous), the node, the process id, then the event.
//
// Before each line the file at the log's path is compared with the one open
// (device and inode): after a rotation (the file renamed, a new one made or
// none) the log is opened again at its path, so a running door follows it.
//
// Text that comes from outside (names, paths, drop-file lines, errors of the
// system about such names) goes through LogText, which escapes control bytes,
// bytes 7Fh to 9Fh and the backslash, so a hostile name can neither split a
// line nor put an escape sequence in front of a sysop reading the log.
//
// A log that cannot be opened or written costs the door nothing: one line on
// standard error (once, and only when standard error is not the caller's
// line), and from then on every line goes to the system log instead
// (SyslogLine: the program's name as ident, facility LOG_USER, the same
// text). A line that the file took only in part is cut back or ended, so no
// fragment is left for the next door's line to join.
// Before EventLogOpen, and after EventLogClose, LogEvent does nothing.
#ifndef QUENDERBY_PLATFORM_EVENT_LOG_H_
#define QUENDERBY_PLATFORM_EVENT_LOG_H_

#include <string>
#include <string_view>

namespace quenderby {

// The program's name: the prefix of its lines on standard error, the ident
// of its system-log lines and the default log's name. "quenderby" until set;
// the kit's start sets it from argv[0] unless the door fixed one before.
void SetProgramName(std::string_view name);
const std::string& ProgramName();
bool ProgramNameSet();

// Opens (creating with mode 0644 less the umask) the log at path for
// appending. A path that names anything but a regular file (a FIFO, a device,
// a folder) is refused, as is a symbolic link in the last part of the name.
// The descriptor lives above the low numbers a BBS hands its doors. Returns
// false when the log cannot be used: it has then said why (standard error,
// and the system log), and every later line goes to the system log.
bool EventLogOpen(std::string_view path);
// Ends the log of this call: nothing is logged after it, anywhere.
void EventLogClose();
bool EventLogIsOpen();
// True once the lines go to the system log instead of the file.
bool EventLogToSyslog();

// The node shown on every later line (outside text: escaped here).
void EventLogSetNode(std::string_view node);

// Appends one line: the timestamp, node and pid, then event. The event is
// written as given (callers wrap outside text in LogText); a line end inside
// it is escaped all the same, so one call is always one line.
void LogEvent(std::string_view event);

// One message to the system log, at once and without ever waiting more than
// a moment: a datagram on the local syslog socket (/dev/log, or the path in
// QUENDERBY_SYSLOG_SOCKET; a stream socket there gets the message and a NUL), with the ident ProgramName() and the process id,
// facility LOG_USER. Control bytes are escaped as in LogText. With no system
// log to take it, the text goes to standard error (unless that is the
// caller's line). For lines of the program's own that are no call's events
// (a server's), and for the log's fallback.
enum class SyslogLevel { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };
void SyslogLine(std::string_view text, SyslogLevel level = SyslogLevel::kInfo);
// Closes the system log's socket; the next line connects again (to the path
// the environment names then). For a test that moves the socket.
void SyslogDisconnect();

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
