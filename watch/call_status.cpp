#include "watch/call_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "door/idle_duties.h"
#include "platform/clock.h"
#include "platform/descriptors.h"
#include "platform/event_log.h"
#include "platform/peer_credentials.h"
#include "platform/time_slice.h"
#include "quenderby/door_info.h"
#include "quenderby/door_time.h"

namespace quenderby {

namespace {

constexpr char kPrefix[] = ".quenderby-call-";
constexpr char kSuffix[] = ".status";
constexpr size_t kRandomLength = 6;
constexpr char kMagic[] = "QBCALL 1";
// What a record keeps of outside text; the rest is cut.
constexpr size_t kMaxNode = 32;
constexpr size_t kMaxName = 100;
constexpr size_t kMaxReason = 120;
constexpr size_t kMaxCallerId = 160;
// A record nobody holds that is younger than this may belong to a door
// between creating and locking it.
constexpr time_t kLeftBehindSeconds = 10;
// The time left may drift by this much from the clock's own running before
// the record is written again.
constexpr int32_t kDriftSeconds = 2;

int record_fd = -1;
std::string record_path;
// A door that cannot write its folder answers with its record on an
// abstract socket named after the folder instead.
int answer_fd = -1;
constexpr char kAbstractPrefix[] = "quenderby-call:";
constexpr int kAnswersPerWake = 8;
constexpr int kAbstractAnswerMs = 300;
uint32_t sequence = 0;
CallRecord published;

bool RandomCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// True for the names a door gives its record.
bool RecordName(const std::string& name) {
  const size_t prefix = sizeof kPrefix - 1;
  const size_t suffix = sizeof kSuffix - 1;
  if (name.size() != prefix + kRandomLength + suffix) return false;
  if (name.compare(0, prefix, kPrefix) != 0 || name.compare(prefix + kRandomLength, suffix, kSuffix) != 0) {
    return false;
  }
  for (size_t i = prefix; i < prefix + kRandomLength; ++i) {
    if (!RandomCharacter(name[i])) return false;
  }
  return true;
}

// Outside text on one line: control bytes, DEL and the backslash as \xNN.
std::string Escaped(std::string_view text, size_t limit) {
  std::string out;
  for (char ch : text.substr(0, limit)) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x20 || b == 0x7F || b == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescaped(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (text.size() - i < 4 || text[i + 1] != 'x') return false;
    const int hi = HexDigit(text[i + 2]);
    const int lo = HexDigit(text[i + 3]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 3;
  }
  return true;
}

// A whole decimal number, with a minus sign where negative allows it.
bool Number(std::string_view text, int64_t& value, bool negative_allowed) {
  bool minus = false;
  if (!text.empty() && text[0] == '-' && negative_allowed) {
    minus = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = minus ? -v : v;
  return true;
}

// The next line of rest (without its end), which must begin with key and a
// space; false when it does not.
bool Field(std::string_view& rest, std::string_view key, std::string_view& value) {
  const size_t end = rest.find('\n');
  if (end == std::string_view::npos) return false;
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  if (line.size() < key.size() + 1 || line.substr(0, key.size()) != key || line[key.size()] != ' ') return false;
  value = line.substr(key.size() + 1);
  return true;
}

// The record as it stands now.
CallRecord Current() {
  CallRecord r = published;
  r.pid = getpid();
  r.node = std::string(DoorInfo.NodeNumber.Value().View());
  r.name = std::string(DoorInfo.RealName.View());
  r.alias = std::string(DoorInfo.Alias.View());
  r.caller_id = std::string(DoorInfo.CallerId.View());
  if (r.since == 0) r.since = static_cast<int64_t>(std::time(nullptr));
  r.seconds_left = WatchSecondsLeft();
  r.at_ms = MonotonicMs();
  return r;
}

void Write(const CallRecord& r) {
  const std::string bytes = EncodeCallRecord(r, ++sequence);
  // One write at the start of the file: a reader sees the old record, the
  // new one, or a mix whose sequence numbers differ.
  // A write that fails (the disk full) is not tried again at every pass:
  // the next change writes the record again.
  if (record_fd >= 0) (void)!pwrite(record_fd, bytes.data(), bytes.size(), 0);
  published = r;
}

// Removes the records of this user's doors that ended without removing
// theirs (run as a call ends): a regular file of a record's name, one link, old enough, that no
// door holds. Anything else is left where it is.
void RemoveLeftBehind() {
  DIR* dir = opendir(".");
  if (dir == nullptr) return;
  const time_t now = std::time(nullptr);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!RecordName(name)) continue;
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
        now - st.st_mtime < kLeftBehindSeconds) {
      continue;
    }
    const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    if (fstat(fd, &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && unlink(name.c_str()) == 0) {
      LogEvent("watch: removed " + LogText(name) + ", the record of a door that did not end");
    }
    close(fd);
  }
  closedir(dir);
}

// The abstract socket name of a folder's records, without the pid: the
// folder's device and inode, so only a listing in the same folder finds it.
std::string AbstractPrefixOf(const struct stat& folder) {
  return std::string(kAbstractPrefix) + std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino) + ":";
}

socklen_t AbstractAddress(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const size_t len = std::min(name.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name.data(), len);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
}

// Everyone who connects gets the record and the connection closed; nothing
// they send is read. Never waits: a listing that does not take 2 KiB at
// once gets nothing.
void AnswerListings(int) {
  for (int k = 0; k < kAnswersPerWake; ++k) {
    const int c = accept4(answer_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) return;
    const std::string bytes = EncodeCallRecord(published, sequence);
    (void)!send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(c);
  }
}

// The record offered on the folder's abstract socket; false when that
// cannot be done either.
bool AnswerFromAbstractSocket() {
  struct stat folder {};
  if (stat(".", &folder) != 0) return false;
  const int fd = MoveToPrivateDescriptor(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd < 0) return false;
  sockaddr_un addr;
  const socklen_t len = AbstractAddress(AbstractPrefixOf(folder) + std::to_string(getpid()), addr);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return false;
  }
  answer_fd = fd;
  WatchWithHandler(answer_fd, &AnswerListings);
  return true;
}

// The records of the doors that offer theirs on the folder's abstract
// socket (found in /proc/net/unix): connected to all at once, each answer
// taken only from the process the name and the kernel both say, all of
// them together for at most kAbstractAnswerMs.
void ReadAbstractRecords(std::vector<CallRecord>& records) {
  struct stat folder {};
  if (stat(".", &folder) != 0) return;
  const std::string prefix = "@" + AbstractPrefixOf(folder);
  const int table = open("/proc/net/unix", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (table < 0) return;
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(table, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > (8u << 20)) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(table);
  std::vector<pid_t> pids;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    const size_t name_at = line.find(prefix);
    if (name_at == std::string_view::npos || line[name_at - 1] != ' ') continue;
    int64_t pid = 0;
    if (!Number(line.substr(name_at + prefix.size()), pid, false) || pid <= 0 || pid > 0x7FFFFFFF) continue;
    if (std::find(pids.begin(), pids.end(), static_cast<pid_t>(pid)) == pids.end()) pids.push_back(static_cast<pid_t>(pid));
  }
  struct Asked {
    pid_t pid;
    uid_t uid;
    int fd;
    std::string bytes;
    bool done;
  };
  std::vector<Asked> asked;
  for (pid_t pid : pids) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    sockaddr_un addr;
    const socklen_t len = AbstractAddress(prefix.substr(1) + std::to_string(pid), addr);
    PeerCredentials peer;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || !ReadPeerCredentials(fd, peer) ||
        peer.pid != pid) {
      close(fd);
      continue;
    }
    asked.push_back(Asked{pid, peer.uid, fd, std::string(), false});
  }
  const int64_t deadline = MonotonicMs() + kAbstractAnswerMs;
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<Asked*> whose;
    for (Asked& a : asked) {
      if (a.done) continue;
      waiting.push_back(pollfd{a.fd, POLLIN, 0});
      whose.push_back(&a);
    }
    const int64_t left = deadline - MonotonicMs();
    if (waiting.empty() || left <= 0) break;
    if (poll(waiting.data(), waiting.size(), static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (waiting[i].revents == 0) continue;
      Asked& a = *whose[i];
      const ssize_t n = recv(a.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0 && a.bytes.size() + static_cast<size_t>(n) <= kCallRecordSize) {
        a.bytes.append(buf, static_cast<size_t>(n));
      } else if (!(n < 0 && (errno == EAGAIN || errno == EINTR))) {
        a.done = true;  // the end, an error, or more than a record
      }
    }
  }
  for (Asked& a : asked) {
    close(a.fd);
    CallRecord r;
    if (!DecodeCallRecord(a.bytes, r) || r.pid != a.pid) continue;
    r.owner = a.uid;
    records.push_back(r);
  }
}

}  // namespace

int32_t WatchSecondsLeft() {
  const int32_t left = CallSecondsLeft();
  return left == kNoTimeLimit ? -1 : left;
}

void CallStatusPublish(const std::string& no_socket, uint64_t socket_ino) {
  published.watchable = no_socket.empty();
  published.socket_ino = socket_ino;
  published.no_socket = no_socket;
  if (record_fd >= 0 || answer_fd >= 0) {
    Write(Current());
    return;
  }
  std::string path = std::string(kPrefix) + std::string(kRandomLength, 'X') + kSuffix;
  int fd = -1;
  do {
    fd = mkostemps(path.data(), static_cast<int>(sizeof kSuffix - 1), O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    const bool answers = AnswerFromAbstractSocket();
    LogEvent("watch: cannot create " + LogText(path) + " in the door folder: " + std::strerror(error) +
             (answers ? "; the listing asks this door for its record instead"
                      : "; the listing does not see this call"));
    if (answers) Write(Current());
    return;
  }
  fd = MoveToPrivateDescriptor(fd);
  // Held as long as the door runs: a record nobody holds is a dead door's.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    LogEvent("watch: no record of the call for the listing: cannot lock " + LogText(path) + ": " +
             std::strerror(errno));
    close(fd);
    unlink(path.c_str());
    return;
  }
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0644 & ~mask);
  record_fd = fd;
  record_path = path;
  Write(Current());
}

void CallStatusRefresh() {
  if (record_fd < 0 && answer_fd < 0) return;
  const int32_t left = WatchSecondsLeft();
  bool moved = (left < 0) != (published.seconds_left < 0);
  if (!moved && left >= 0) {
    const int32_t expected = RecordSecondsLeft(published, MonotonicMs());
    moved = left - expected >= kDriftSeconds || expected - left >= kDriftSeconds;
  }
  if (moved || DoorInfo.RealName.View() != published.name || DoorInfo.NodeNumber.Value().View() != published.node ||
      DoorInfo.Alias.View() != published.alias) {
    Write(Current());
  }
}

void CallStatusRemove() {
  if (answer_fd >= 0) {
    UnwatchHandler(answer_fd);
    close(answer_fd);
    answer_fd = -1;
    published = CallRecord{};
  }
  if (record_fd < 0) return;
  // Only the file this door made.
  struct stat named {};
  struct stat held {};
  if (lstat(record_path.c_str(), &named) == 0 && fstat(record_fd, &held) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino) {
    unlink(record_path.c_str());
  }
  close(record_fd);
  record_fd = -1;
  record_path.clear();
  published = CallRecord{};
  // The records of doors that ended without removing theirs are swept here,
  // at the end of a call, where the folder's size costs nobody a wait: the
  // start of a call never reads the other doors' records.
  RemoveLeftBehind();
}

std::string EncodeCallRecord(const CallRecord& r, uint32_t seq) {
  std::string text = std::string(kMagic) + " " + std::to_string(seq) + "\n";
  text += "pid " + std::to_string(r.pid) + "\n";
  text += "node " + Escaped(r.node, kMaxNode) + "\n";
  text += "name " + Escaped(r.name, kMaxName) + "\n";
  text += "left " + std::to_string(r.seconds_left) + " " + std::to_string(r.at_ms) + "\n";
  if (r.watchable) {
    text += "watch socket " + std::to_string(r.socket_ino) + "\n";
  } else {
    text += "watch none " + Escaped(r.no_socket, kMaxReason) + "\n";
  }
  text += "alias " + Escaped(r.alias, kMaxName) + "\n";
  text += "caller " + Escaped(r.caller_id, kMaxCallerId) + "\n";
  text += "since " + std::to_string(r.since) + "\n";
  text += "end " + std::to_string(seq) + "\n";
  // Always the same size, so a rewrite covers the whole of the last one.
  static_assert(kCallRecordSize > 4 * (kMaxNode + 2 * kMaxName + kMaxReason + kMaxCallerId) + 220,
                "room for every field escaped");
  if (text.size() < kCallRecordSize) text.append(kCallRecordSize - text.size(), ' ');
  text.resize(kCallRecordSize);
  text.back() = '\n';
  return text;
}

bool DecodeCallRecord(std::string_view bytes, CallRecord& r) {
  if (bytes.size() != kCallRecordSize) return false;
  std::string_view rest = bytes;
  std::string_view value;
  int64_t n = 0;
  int64_t m = 0;
  if (!Field(rest, kMagic, value) || !Number(value, n, false)) return false;
  const int64_t seq = n;
  if (!Field(rest, "pid", value) || !Number(value, n, false) || n <= 0 || n > 0x7FFFFFFF) return false;
  r.pid = static_cast<pid_t>(n);
  if (!Field(rest, "node", value) || !Unescaped(value, r.node) || r.node.size() > kMaxNode) return false;
  if (!Field(rest, "name", value) || !Unescaped(value, r.name) || r.name.size() > kMaxName) return false;
  if (!Field(rest, "left", value)) return false;
  const size_t space = value.find(' ');
  if (space == std::string_view::npos || !Number(value.substr(0, space), n, true) || n < -1 || n > 0x7FFFFFFF ||
      !Number(value.substr(space + 1), m, false)) {
    return false;
  }
  r.seconds_left = static_cast<int32_t>(n);
  r.at_ms = m;
  if (!Field(rest, "watch", value)) return false;
  if (value.substr(0, 7) == "socket ") {
    if (!Number(value.substr(7), n, false)) return false;
    r.watchable = true;
    r.socket_ino = static_cast<uint64_t>(n);
    r.no_socket.clear();
  } else if (value.substr(0, 5) == "none ") {
    if (!Unescaped(value.substr(5), r.no_socket) || r.no_socket.size() > kMaxReason) return false;
    r.watchable = false;
    r.socket_ino = 0;
  } else {
    return false;
  }
  if (!Field(rest, "alias", value) || !Unescaped(value, r.alias) || r.alias.size() > kMaxName) return false;
  if (!Field(rest, "caller", value) || !Unescaped(value, r.caller_id) || r.caller_id.size() > kMaxCallerId) {
    return false;
  }
  if (!Field(rest, "since", value) || !Number(value, n, false)) return false;
  r.since = n;
  if (!Field(rest, "end", value) || !Number(value, n, false) || n != seq) return false;
  return true;
}

std::vector<CallRecord> ReadCallRecords() {
  std::vector<CallRecord> records;
  std::vector<std::pair<dev_t, ino_t>> seen;
  DIR* dir = opendir(".");
  if (dir == nullptr) return records;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!RecordName(name)) continue;
    // Never through a symbolic link, never waiting in the open (a FIFO),
    // and only a regular file of exactly a record's size.
    const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    CallRecord r;
    // (A second name for one record, a hard link, counts once.)
    bool good = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kCallRecordSize) &&
                std::find(seen.begin(), seen.end(), std::make_pair(st.st_dev, st.st_ino)) == seen.end();
    if (good) seen.emplace_back(st.st_dev, st.st_ino);
    // Held: a door runs (a dead door's record is nobody's).
    if (good && flock(fd, LOCK_SH | LOCK_NB) == 0) {
      flock(fd, LOCK_UN);
      good = false;
    }
    if (good) {
      good = false;
      char buf[kCallRecordSize];
      for (int attempt = 0; attempt < 3 && !good; ++attempt) {
        const ssize_t n = pread(fd, buf, sizeof buf, 0);
        good = n == static_cast<ssize_t>(sizeof buf) && DecodeCallRecord(std::string_view(buf, sizeof buf), r);
      }
    }
    // The pid named must be a live process, of the file's owner where
    // /proc shows it.
    if (good) {
      const std::string proc_dir = "/proc/" + std::to_string(r.pid);
      struct stat proc {};
      good = kill(r.pid, 0) == 0 || errno == EPERM;
      if (good && stat(proc_dir.c_str(), &proc) == 0) good = proc.st_uid == st.st_uid;
    }
    close(fd);
    if (!good) continue;
    r.owner = st.st_uid;
    records.push_back(r);
  }
  closedir(dir);
  ReadAbstractRecords(records);
  return records;
}

int32_t RecordSecondsLeft(const CallRecord& r, int64_t now_ms) {
  if (r.seconds_left < 0) return -1;
  const int64_t gone = now_ms > r.at_ms ? (now_ms - r.at_ms) / 1000 : 0;
  const int64_t left = r.seconds_left - gone;
  return left < 0 ? 0 : static_cast<int32_t>(left);
}

std::string TimeLeftText(int32_t seconds) {
  if (seconds < 0) return "no time limit";
  if (seconds == 0) return "0:00 left";
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d left", (seconds - 1) / 60, (seconds - 1) % 60 + 1);
  return text;
}

}  // namespace quenderby
