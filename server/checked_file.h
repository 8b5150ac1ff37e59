// The server's own files a sysop writes (the ban list, the linking BBSes
// with their secrets): read only when they are what they claim to be. A link,
// a FIFO or a device, a file of another user (root's is fine), or one that
// others may write is refused, saying which; a file of secrets must not be
// readable by others either. The stamp says whether the file changed since
// the last reading, so a list is read again when it is edited.
#ifndef QUENDERBY_SERVER_CHECKED_FILE_H_
#define QUENDERBY_SERVER_CHECKED_FILE_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quenderby::server {

struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of path as it stands (size -1 when it is missing).
FileStamp StampOf(const std::string& path);

// Reads path (at most 1 MiB) after the checks above; secret forbids any
// access by others. False with why set ("... is a symbolic link").
bool ReadCheckedFile(const std::string& path, bool secret, std::string& text, std::string& why);

// The next line of such a file's text, taken off its front: without its
// end, its CR, and a comment from '#' on. False once the text is used up.
bool NextFileLine(std::string_view& text, std::string_view& line);

}  // namespace quenderby::server

#endif  // QUENDERBY_SERVER_CHECKED_FILE_H_
