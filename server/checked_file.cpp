/*
 * Reads small files after checking who owns them and who may write them, and splits their text
 * into lines. The file is opened first and judged through its descriptor, so the file checked is
 * the one read even if the path is replaced meanwhile. NextFileLine copies nothing: the caller's
 * text must outlive the lines.
 */
#include "server/checked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quenderby::server {

namespace {

constexpr off_t kMaxSize = 1 << 20;

int64_t Ns(const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

}  // namespace

FileStamp StampOf(const std::string& path) {
  struct stat st {};
  FileStamp stamp;
  // A missing file gives the default stamp and no error.
  if (lstat(path.c_str(), &st) != 0) return stamp;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified_ns = Ns(st.st_mtim);
  // The change time moves even when a file's modification time is set back.
  stamp.changed_ns = Ns(st.st_ctim);
  return stamp;
}

bool ReadCheckedFile(const std::string& path, bool secret, std::string& text, std::string& why) {
  // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps a FIFO from holding up the open
  // before its type is checked.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = path + (errno == ELOOP ? std::string(" is a symbolic link") : ": " + std::string(std::strerror(errno)));
    return false;
  }
  struct stat st {};
  why.clear();
  if (fstat(fd, &st) != 0) {
    why = path + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = path + " is no regular file";
  } else if (st.st_uid != geteuid() && st.st_uid != 0) {
    why = path + " belongs to uid " + std::to_string(st.st_uid) + ", neither the server's user nor root";
  } else if ((st.st_mode & 022) != 0) {
    why = path + " may be written by others (mode " + std::to_string((st.st_mode >> 6) & 7) +
          std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) +
          "): make it writable by its owner only";
  } else if (secret && (st.st_mode & 007) != 0) {
    why = path + " holds secrets but others may read it: chmod o-rwx";
  } else if (st.st_size > kMaxSize) {
    why = path + " is larger than 1 MiB";
  }
  if (!why.empty()) {
    close(fd);
    return false;
  }
  text.clear();
  char buffer[8192];
  ssize_t n;
  // The size is tested again because the file may grow after fstat.
  while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < static_cast<size_t>(kMaxSize)) {
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (n < 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool NextFileLine(std::string_view& text, std::string_view& line) {
  if (text.empty()) return false;
  const size_t eol = text.find('\n');
  line = text.substr(0, eol);
  text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
  // Blank and comment lines come back empty with true, so callers must skip them. "key # note"
  // gives "key " with its space.
  line = line.substr(0, line.find('#'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

}  // namespace quenderby::server
