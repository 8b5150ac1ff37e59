#include "platform/event_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/descriptors.h"
#include "platform/std_output.h"

namespace quenderby {

namespace {

std::string program_name = "quenderby";
bool program_name_set = false;

// The log of this call: off before EventLogOpen and after EventLogClose; the
// file while it takes whole lines; the system log once it has failed.
enum class Sink { kOff, kFile, kSyslog };
Sink sink = Sink::kOff;
int log_fd = -1;
std::string log_path;
std::string node_text = "?";
std::string end_cause;

// The system log's socket, connected on first use: a datagram socket as a
// rule; a stream one (some syslog daemons listen so) takes each message with
// a NUL after it, as the C library's syslog(3) sends it.
int syslog_fd = -1;
bool syslog_stream = false;
constexpr int kSyslogWaitMs = 100;
constexpr size_t kSyslogMaxText = 4000;
constexpr int kFacilityUser = 1;

std::string ErrorText(int err) { return std::strerror(err); }

// A line for the sysop on standard error, unless that is the caller's line.
void ToStdErr(const std::string& text) {
  const std::string line = program_name + ": " + text + "\n";
  WriteStdOutput(2, line.data(), line.size());
}

const char* SyslogPath() {
  const char* path = std::getenv("QUENDERBY_SYSLOG_SOCKET");
  return path != nullptr && path[0] != '\0' ? path : "/dev/log";
}

bool ConnectSyslog() {
  if (syslog_fd >= 0) return true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const char* path = SyslogPath();
  if (std::strlen(path) >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path);
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      syslog_fd = MoveToPrivateDescriptor(fd);
      syslog_stream = type == SOCK_STREAM;
      return true;
    }
    const int err = errno;
    close(fd);
    if (err != EPROTOTYPE) return false;
  }
  return false;
}

void DropSyslog() {
  if (syslog_fd >= 0) close(syslog_fd);
  syslog_fd = -1;
}

// Sends one datagram; a full socket is waited on for a moment, a socket
// whose reader went away (the system log restarted) is connected once more.
bool SendSyslog(const std::string& datagram) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!ConnectSyslog()) return false;
    const size_t length = datagram.size() + (syslog_stream ? 1 : 0);  // the NUL of a stream
    for (int waits = 0;; ++waits) {
      const ssize_t sent = send(syslog_fd, datagram.c_str(), length, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent == static_cast<ssize_t>(length)) return true;
      if (sent >= 0) {
        // A stream that took part of a message: the rest would be glued to
        // the next one, so the stream is given up and connected again.
        errno = ECONNRESET;
        break;
      }
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waits == 0) {
        pollfd p{syslog_fd, POLLOUT, 0};
        poll(&p, 1, kSyslogWaitMs);
        continue;
      }
      break;
    }
    const int err = errno;
    DropSyslog();
    if (err != ECONNREFUSED && err != ENOTCONN && err != ECONNRESET) return false;
  }
  return false;
}

// Opens path for appending: a regular file only, never through a link in
// the last part of the name. Returns the descriptor or -1 with errno set.
int OpenLogFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                0644);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return MoveToPrivateDescriptor(fd);
}

std::string WhyNotRegular(const std::string& path, int err) {
  struct stat st {};
  if (err == EINVAL && lstat(path.c_str(), &st) == 0) return "not a regular file";
  if (err == ELOOP) return "a symbolic link, not a regular file";
  return ErrorText(err);
}

// Control bytes escaped, the backslash kept: for text that is already the
// log's (its outside parts went through LogText).
std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += LogText(std::string_view(reinterpret_cast<const char*>(&c), 1));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// RFC 3164, as the C library's syslog(3) sends it: <PRI>Mmm dd hh:mm:ss
// ident[pid]: text. The system log puts its own host to it.
bool SendToSyslog(const std::string& safe_text, SyslogLevel level) {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char stamp[32];
  const size_t n = strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  const int priority = kFacilityUser * 8 + static_cast<int>(level);
  const std::string datagram = "<" + std::to_string(priority) + ">" + std::string(stamp, n) + " " +
                               program_name + "[" + std::to_string(getpid()) + "]: " + safe_text;
  return SendSyslog(datagram);
}

// A log line of the call to the system log; with none there, to standard
// error, so it is not lost.
void LogLineToSyslog(const std::string& text, SyslogLevel level = SyslogLevel::kInfo) {
  const std::string safe = "node " + node_text + ": " + EscapeControls(text.substr(0, kSyslogMaxText));
  if (!SendToSyslog(safe, level)) ToStdErr(safe);
}

// The file failed: said once, on standard error and in the system log,
// and every later line goes to the system log.
void SwitchToSyslog(const std::string& what) {
  if (log_fd >= 0) close(log_fd);
  log_fd = -1;
  sink = Sink::kSyslog;
  // Said as it is: with no system log to take them, the lines go to
  // standard error (LogLineToSyslog).
  if (!ConnectSyslog()) {
    ToStdErr("log " + what + "; there is no system log (" + SyslogPath() +
             "), so the log goes to standard error for the rest of this call");
    return;
  }
  const std::string text = "log " + what + "; the log goes to the system log for the rest of this call";
  ToStdErr(text);
  SendToSyslog("node " + node_text + ": " + text, SyslogLevel::kWarning);
}

// After a rotation the path names another file, or none: open it again.
void FollowRotation() {
  struct stat at_path {};
  struct stat open_one {};
  if (stat(log_path.c_str(), &at_path) == 0 && fstat(log_fd, &open_one) == 0 &&
      at_path.st_dev == open_one.st_dev && at_path.st_ino == open_one.st_ino) {
    return;
  }
  const int fd = OpenLogFile(log_path);
  if (fd < 0) {
    const int err = errno;
    SwitchToSyslog(LogText(log_path) + ": cannot open it again after a rotation: " +
                   WhyNotRegular(log_path, err));
    return;
  }
  close(log_fd);
  log_fd = fd;
}

// A line the file took only in part: cut it back when it is still the last
// thing in the file, else end the fragment with a line end in place, so
// the next line never joins it. Both leave the file's size as it is or
// smaller, which a full disk allows.
void UndoFragment(size_t written) {
  const off_t end = lseek(log_fd, 0, SEEK_CUR);
  struct stat st {};
  if (end < static_cast<off_t>(written) || fstat(log_fd, &st) != 0) return;
  if (st.st_size == end) {
    if (ftruncate(log_fd, end - static_cast<off_t>(written)) == 0) return;
  }
  // pwrite on an O_APPEND descriptor would append: a second one, without.
  int fd = open(log_path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat named {};
  if (fd < 0) return;
  if (fstat(fd, &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
    const char line_end = '\n';
    (void)!pwrite(fd, &line_end, 1, end - 1);
  }
  close(fd);
}

// "2026-12-25T01:38:41+01:00"
std::string IsoTime() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char stamp[40];
  size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string text(stamp, n);
  // strftime gives +0100; ISO 8601's extended form has the colon.
  if (text.size() >= 5) text.insert(text.size() - 2, ":");
  return text;
}

std::string EscapeLineEnds(std::string_view event) {
  std::string text;
  text.reserve(event.size());
  for (char c : event) {
    if (c == '\n' || c == '\r') {
      text += c == '\n' ? "\\x0A" : "\\x0D";
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

void SetProgramName(std::string_view name) {
  program_name = name.empty() ? "quenderby" : LogText(name);
  program_name_set = true;
}

const std::string& ProgramName() { return program_name; }
bool ProgramNameSet() { return program_name_set; }

std::string LogText(std::string_view outside) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(outside.size());
  for (unsigned char c : outside) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void SyslogDisconnect() { DropSyslog(); }

void SyslogLine(std::string_view text, SyslogLevel level) {
  const std::string body = LogText(text.substr(0, kSyslogMaxText));
  if (!SendToSyslog(body, level)) ToStdErr(body);
}

bool EventLogOpen(std::string_view path) {
  EventLogClose();
  log_path.assign(path);
  if (log_path.empty() || log_path.find('\0') != std::string::npos) {
    SwitchToSyslog(LogText(log_path) + ": cannot open it: no usable name");
    return false;
  }
  const int fd = OpenLogFile(log_path);
  if (fd < 0) {
    const int err = errno;
    SwitchToSyslog(LogText(log_path) + ": cannot open it: " + WhyNotRegular(log_path, err));
    return false;
  }
  log_fd = fd;
  sink = Sink::kFile;
  return true;
}

void EventLogClose() {
  if (log_fd >= 0) close(log_fd);
  log_fd = -1;
  sink = Sink::kOff;
}

bool EventLogIsOpen() { return sink == Sink::kFile && log_fd >= 0; }
bool EventLogToSyslog() { return sink == Sink::kSyslog; }

void EventLogSetNode(std::string_view node) { node_text = LogText(node); }

void LogEvent(std::string_view event) {
  if (sink == Sink::kOff) return;
  const std::string text = EscapeLineEnds(event);
  if (sink == Sink::kFile) FollowRotation();
  if (sink == Sink::kSyslog) {
    LogLineToSyslog(text);
    return;
  }
  std::string line = IsoTime() + " node " + node_text + " pid " + std::to_string(getpid()) + ": " + text;
  line += '\n';
  ssize_t written;
  do {
    written = write(log_fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(line.size())) return;
  const int err = written < 0 ? errno : ENOSPC;
  if (written > 0) UndoFragment(static_cast<size_t>(written));
  SwitchToSyslog(LogText(log_path) + ": write failed: " + ErrorText(err));
  LogLineToSyslog(text);
}

void SetEndCause(std::string_view cause) {
  if (end_cause.empty()) end_cause = cause;
}

const std::string& EndCause() { return end_cause; }

int EventLogFdForTesting() { return log_fd; }

}  // namespace quenderby
