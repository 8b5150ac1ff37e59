#include "platform/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/descriptors.h"
#include "platform/std_output.h"

namespace quenderby {

namespace {

int log_fd = -1;
bool failure_reported = false;
std::string node_text = "?";
std::string end_cause;

void ReportFailure(std::string_view what, int err) {
  if (failure_reported) return;
  failure_reported = true;
  std::string line = "quenderby: log ";
  line += LogText(what);
  line += ": ";
  line += std::strerror(err);
  line += " (logging is off for this call)\n";
  WriteStdOutput(2, line.data(), line.size());
}

}  // namespace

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

bool EventLogOpen(std::string_view path) {
  EventLogClose();
  failure_reported = false;
  std::string name(path);
  if (name.empty() || name.find('\0') != std::string::npos) {
    errno = ENOENT;
    ReportFailure(name, errno);
    return false;
  }
  int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                0644);
  if (fd < 0) {
    ReportFailure(name, errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    ReportFailure(name, EINVAL);
    return false;
  }
  log_fd = MoveToPrivateDescriptor(fd);
  return true;
}

void EventLogClose() {
  if (log_fd >= 0) close(log_fd);
  log_fd = -1;
}

bool EventLogIsOpen() { return log_fd >= 0; }

void EventLogSetNode(std::string_view node) { node_text = LogText(node); }

void LogEvent(std::string_view event) {
  if (log_fd < 0) return;
  char stamp[64];
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line(stamp, n);
  line += " node ";
  line += node_text;
  line += " pid ";
  line += std::to_string(getpid());
  line += ": ";
  for (char c : event) {
    if (c == '\n' || c == '\r') {
      line += c == '\n' ? "\\x0A" : "\\x0D";
    } else {
      line += c;
    }
  }
  line += '\n';
  ssize_t written;
  do {
    written = write(log_fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(line.size())) {
    ReportFailure("write", written < 0 ? errno : ENOSPC);
    EventLogClose();
  }
}

void SetEndCause(std::string_view cause) {
  if (end_cause.empty()) end_cause = cause;
}

const std::string& EndCause() { return end_cause; }

int EventLogFdForTesting() { return log_fd; }

}  // namespace quenderby
