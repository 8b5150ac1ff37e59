#include "platform/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <bitset>
#include <cstdlib>

namespace quenderby {

namespace {

// Descriptors noted at start; numbers beyond are not tracked.
constexpr int kNoted = 1024;
std::bitset<kNoted> open_at_start;
bool noted = false;

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// Notes every descriptor the process was started with. The listing of
// /proc/self/fd holds its own descriptor while it is read; that one is
// closed again at once and was never the BBS's.
void NoteOpenDescriptors() {
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) {
    for (int fd = 0; fd < kNoted; ++fd) {
      if (IsOpen(fd)) open_at_start.set(static_cast<size_t>(fd));
    }
  } else {
    const int own = dirfd(listing);
    while (const dirent* entry = readdir(listing)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0') continue;
      if (fd >= 0 && fd < kNoted && fd != own) open_at_start.set(static_cast<size_t>(fd));
    }
    closedir(listing);
  }
  noted = true;
}

}  // namespace

void GuardStandardDescriptors() {
  bool closed[3];
  for (int fd = 0; fd < 3; ++fd) closed[fd] = !IsOpen(fd);
  // Opened in order, each lands on the lowest free number: the closed ones.
  for (int fd = 0; fd < 3; ++fd) {
    if (!closed[fd]) continue;
    const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
  NoteOpenDescriptors();
  for (int fd = 0; fd < 3; ++fd) {
    if (closed[fd]) open_at_start.reset(static_cast<size_t>(fd));
  }
}

bool HandedOverAtStart(int fd) {
  if (fd < 0 || !IsOpen(fd)) return false;
  if (!noted || fd >= kNoted) return true;
  return open_at_start.test(static_cast<size_t>(fd));
}

void CountAsHandedOver(int fd) {
  if (fd >= 0 && fd < kNoted) open_at_start.set(static_cast<size_t>(fd));
}

int MoveToPrivateDescriptor(int fd) {
  if (fd < 0 || fd >= kFirstPrivateFd) return fd;
  const int high = fcntl(fd, F_DUPFD_CLOEXEC, kFirstPrivateFd);
  if (high < 0) return fd;
  close(fd);
  return high;
}

}  // namespace quenderby
