#include "watch/screen_share.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "console/console.h"
#include "door/idle_duties.h"
#include "platform/clock.h"
#include "platform/descriptors.h"
#include "platform/event_log.h"
#include "platform/exit_chain.h"
#include "platform/large_buffer.h"
#include "platform/peer_credentials.h"
#include "platform/time_slice.h"
#include "quenderby/door_info.h"
#include "watch/call_status.h"
#include "watch/screen_wire.h"
#include "watch/sysop_controls.h"

namespace quenderby {

using detail::ExitProcedure;
using detail::InstallExitProc;
using detail::RemoveAtFatalSignal;

namespace {

constexpr int kBacklog = 16;
constexpr int kAcceptsPerWake = 8;
// What is read from one viewer in one wake, so that a viewer flooding its
// controls leaves the key wait its turn; the rest waits in the socket.
constexpr size_t kHeardPerWake = 16384;
constexpr size_t kMaxNodeLength = 8;

struct Viewer {
  int fd = -1;
  std::string pending;      // the rest of a frame the socket did not take
  bool needs_full = false;  // missed changes: the whole screen comes next
  bool wants_room = false;  // EPOLLOUT asked for
  int64_t stuck_since_ms = 0;
  SysopViewer sysop;  // the credential check passed: its controls count
  ControlDecoder controls;
};

bool started = false;  // from StartScreenShare to StopScreenShare
int listen_fd = -1;
int epoll_fd = -1;
std::string socket_name;
dev_t socket_dev = 0;
ino_t socket_ino = 0;
// The viewers' slots, constructed when the first viewer comes and kept with
// the large buffers: a door that nobody watches leaves their pages untouched.
Viewer* Viewers() {
  QB_LARGE_BUFFER static Viewer slots[kMaxViewers];
  return slots;
}
int viewer_count = 0;

// What the viewers in step have been sent: the screen, the cursor, the call
// info.
Cell sent[kScreenRows][kScreenCols];
uint64_t sent_version = 0;
bool sent_valid = false;
int sent_col = 0;
int sent_row = 0;
int sent_attr = -1;
int32_t sent_info_minutes = -2;
std::string sent_name;

ExitProcedure saved_exit_proc = nullptr;

std::string ErrorText(int error) { return std::strerror(error); }

bool AddressFor(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (name.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, name.data(), name.size());
  return true;
}

int32_t SecondsLeft() { return WatchSecondsLeft(); }

void AppendCallInfo(std::string& out) {
  const int32_t left = SecondsLeft();
  sent_info_minutes = left < 0 ? -1 : left / 60;
  sent_name = std::string(DoorInfo.RealName.View());
  AppendWireCallInfo(out, DoorInfo.NodeNumber.Value().View(), sent_name, left);
}

// Everything a viewer needs to show the call from scratch, as the viewers in
// step have it.
void AppendWholeState(std::string& out) {
  AppendCallInfo(out);
  AppendWireFullScreen(out, sent);
  AppendWireCursor(out, sent_col, sent_row, static_cast<uint8_t>(sent_attr));
}

void WantRoom(Viewer& v, bool want) {
  if (v.wants_room == want) return;
  v.wants_room = want;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | (want ? EPOLLOUT : 0u);
  ev.data.fd = v.fd;
  epoll_ctl(epoll_fd, EPOLL_CTL_MOD, v.fd, &ev);
}

void Drop(int index, const std::string& why) {
  Viewer& v = Viewers()[index];
  SysopViewerLeft(v.sysop.Id());
  epoll_ctl(epoll_fd, EPOLL_CTL_DEL, v.fd, nullptr);
  close(v.fd);
  LogEvent("watch: a viewer " + why + " (" + std::to_string(viewer_count - 1) + " still watching)");
  Viewers()[index] = Viewers()[viewer_count - 1];
  Viewers()[viewer_count - 1] = Viewer{};
  --viewer_count;
}

// Sends what the socket takes without waiting. False when the viewer has
// gone (the caller drops it).
bool SendSome(Viewer& v, const char* data, size_t size, size_t& sent_bytes) {
  sent_bytes = 0;
  while (sent_bytes < size) {
    const ssize_t n = send(v.fd, data + sent_bytes, size - sent_bytes, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent_bytes += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  return true;
}

// Takes the viewer's pending bytes, then (once they are gone) the whole
// screen it is owed. False when the viewer has gone.
bool Flush(Viewer& v) {
  for (;;) {
    if (v.pending.empty()) {
      if (!v.needs_full) break;
      v.needs_full = false;
      AppendWholeState(v.pending);
    }
    size_t n = 0;
    if (!SendSome(v, v.pending.data(), v.pending.size(), n)) return false;
    v.pending.erase(0, n);
    if (!v.pending.empty()) {
      if (n > 0) v.stuck_since_ms = MonotonicMs();
      break;
    }
  }
  WantRoom(v, !v.pending.empty());
  return true;
}

// One frame (or several) for a viewer in step; a viewer still behind misses
// it and is owed the whole screen instead. False when the viewer has gone.
bool Offer(Viewer& v, const std::string& frame) {
  if (!v.pending.empty() || v.needs_full) {
    v.needs_full = true;
    return true;
  }
  size_t n = 0;
  if (!SendSome(v, frame.data(), frame.size(), n)) return false;
  if (n == frame.size()) return true;
  v.stuck_since_ms = MonotonicMs();
  if (n == 0) {
    v.needs_full = true;  // nothing of it went: the frame can be skipped
  } else {
    v.pending.assign(frame, n, std::string::npos);  // the frame must be finished
  }
  WantRoom(v, true);
  return true;
}

// Brings the record of what was sent up to the screen and returns the
// frames that say what changed (empty when nothing did).
std::string TakeChanges() {
  const Screen& screen = console::TheScreen();
  std::string frames;
  if (!sent_valid || screen.Version() != sent_version) {
    bool changed[kScreenRows];
    for (int r = 0; r < kScreenRows; ++r) {
      const Cell* row = screen.Row(r + 1);
      changed[r] = !sent_valid || std::memcmp(row, sent[r], sizeof sent[r]) != 0;
      if (changed[r]) std::memcpy(static_cast<void*>(sent[r]), row, sizeof sent[r]);
    }
    AppendWireRows(frames, sent, changed);
    sent_version = screen.Version();
    sent_valid = true;
  }
  const int col = screen.CursorScreenCol();
  const int row = screen.CursorScreenRow();
  const int attr = screen.TextAttr();
  if (col != sent_col || row != sent_row || attr != sent_attr) {
    sent_col = col;
    sent_row = row;
    sent_attr = attr;
    AppendWireCursor(frames, col, row, static_cast<uint8_t>(attr));
  }
  const int32_t left = SecondsLeft();
  if ((left < 0 ? -1 : left / 60) != sent_info_minutes || DoorInfo.RealName.View() != sent_name) {
    AppendCallInfo(frames);
  }
  return frames;
}

void Broadcast() {
  const std::string frames = TakeChanges();
  const int64_t now = MonotonicMs();
  for (int i = viewer_count - 1; i >= 0; --i) {
    Viewer& v = Viewers()[i];
    const bool behind = !v.pending.empty() || v.needs_full;
    if (behind && now - v.stuck_since_ms > kStuckViewerMs) {
      Drop(i, "was dropped: it took nothing for " + std::to_string(kStuckViewerMs / 1000) + " seconds");
      continue;
    }
    if (!frames.empty() && !Offer(v, frames)) Drop(i, "left");
  }
}

void OnPresent() {
  CallStatusRefresh();
  if (viewer_count > 0) Broadcast();
}

void AcceptViewers() {
  for (int k = 0; k < kAcceptsPerWake; ++k) {
    const int fd = MoveToPrivateDescriptor(accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd < 0) return;
    PeerCredentials cred;
    SysopViewer sysop;
    if (!AdmitSysopViewer(fd, geteuid(), cred, sysop)) {
      const bool known = ReadPeerCredentials(fd, cred);
      close(fd);
      LogEvent(known ? "watch: a viewer of uid " + std::to_string(cred.uid) + " (pid " + std::to_string(cred.pid) +
                           ") was refused: not the door's user"
                     : "watch: a viewer was refused: its credentials cannot be read");
      continue;
    }
    // Gone before it was taken: another door's probe for a live socket (or
    // a viewer that changed its mind) is no viewer to log.
    char peek;
    if (recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
      close(fd);
      continue;
    }
    if (viewer_count >= kMaxViewers) {
      close(fd);
      LogEvent("watch: a viewer was refused: " + std::to_string(kMaxViewers) + " are watching already");
      continue;
    }
    // The viewers in step first get what changed, so the newcomer's whole
    // screen and their stream agree from here on.
    Broadcast();
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
      close(fd);
      continue;
    }
    Viewer& v = Viewers()[viewer_count++];
    v = Viewer{};
    v.fd = fd;
    v.sysop = sysop;
    AppendWireHello(v.pending);
    AppendWholeState(v.pending);
    v.pending += SysopControlsFrame();
    v.stuck_since_ms = MonotonicMs();
    LogEvent("watch: a viewer attached (uid " + std::to_string(cred.uid) + ", pid " + std::to_string(cred.pid) +
             "; " + std::to_string(viewer_count) + " watching)");
    if (!Flush(v)) Drop(viewer_count - 1, "left");
  }
}

int FindViewer(int fd) {
  for (int i = 0; i < viewer_count; ++i) {
    if (Viewers()[i].fd == fd) return i;
  }
  return -1;
}

// Reads the viewer's controls and queues them (at most kHeardPerWake bytes
// in one go: the rest is read at the next wake). False when it has gone or
// its stream cannot be read.
bool Hear(Viewer& v, std::string& why) {
  uint8_t buf[4096];
  std::vector<SysopControl> heard;
  for (size_t total = 0; total < kHeardPerWake;) {
    const ssize_t n = recv(v.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      total += static_cast<size_t>(n);
      const bool readable = v.controls.Feed(buf, static_cast<size_t>(n), heard);
      QueueSysopControls(v.sysop, heard);
      if (!readable) {
        why = "was dropped: its controls cannot be read (" + v.controls.Error() + ")";
        return false;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    why = "left";
    return false;
  }
  return true;  // the rest wakes the next wait at once
}

void OnReady(int) {
  epoll_event events[kMaxViewers + 1];
  const int n = epoll_wait(epoll_fd, events, kMaxViewers + 1, 0);
  for (int k = 0; k < n; ++k) {
    const int fd = events[k].data.fd;
    if (fd == listen_fd) {
      AcceptViewers();
      continue;
    }
    const int i = FindViewer(fd);
    if (i < 0) continue;
    std::string why;
    if ((events[k].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0 && !Hear(Viewers()[i], why)) {
      Drop(i, why);
      continue;
    }
    if ((events[k].events & EPOLLOUT) != 0 && !Flush(Viewers()[i])) Drop(i, "left");
  }
}

void ScreenShareExitProc() {
  InstallExitProc(saved_exit_proc);
  StopScreenShare();
}

// Binds a listening socket to name, replacing a stale one. -1 (after a log
// line) when the screen cannot be offered there.
// why says, for the listing, what keeps the screen from being offered.
int OpenListener(const std::string& name, std::string& why) {
  why = "the socket cannot be made (the log says why)";
  sockaddr_un addr;
  if (!AddressFor(name, addr)) return -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = MoveToPrivateDescriptor(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd < 0) {
      LogEvent("watch: no socket for the screen: " + ErrorText(errno));
      return -1;
    }
    // The file is made for the door's user alone from the moment it exists.
    const mode_t old_mask = umask(0177);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int bind_error = errno;
    umask(old_mask);
    if (bound == 0) {
      struct stat st {};
      if (listen(fd, kBacklog) != 0 || lstat(name.c_str(), &st) != 0) {
        LogEvent("watch: cannot listen on " + LogText(name) + ": " + ErrorText(errno));
        unlink(name.c_str());
        close(fd);
        return -1;
      }
      socket_dev = st.st_dev;
      socket_ino = st.st_ino;
      return fd;
    }
    close(fd);
    if (bind_error != EADDRINUSE) {
      LogEvent("watch: cannot create " + LogText(name) + ": " + ErrorText(bind_error));
      why = bind_error == EACCES || bind_error == EPERM || bind_error == EROFS
                ? "the door folder is not writable for " + UserText(geteuid())
                : "cannot create " + name + ": " + ErrorText(bind_error);
      return -1;
    }
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0) continue;  // gone in the meantime
    if (!S_ISSOCK(st.st_mode)) {
      LogEvent("watch: " + LogText(name) + " is there and is not a socket; the screen is not offered");
      why = name + " is not a socket";
      return -1;
    }
    // The door that made it, when its record says so: known without a
    // connection, which that door would have to tell from a viewer's.
    const std::string node_text(DoorInfo.NodeNumber.Value().View());
    for (const CallRecord& r : ReadCallRecords()) {
      if (r.owner != geteuid() || !r.watchable || r.socket_ino != static_cast<uint64_t>(st.st_ino) ||
          r.node != node_text) {
        continue;
      }
      LogEvent("watch: another door of node " + LogText(node_text) + " (pid " + std::to_string(r.pid) +
               ") offers its screen on " + LogText(name) + "; this one runs without");
      why = "second door on node " + node_text;
      return -1;
    }
    const int probe = MoveToPrivateDescriptor(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (probe < 0) return -1;
    const int reached = connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int probe_error = errno;
    // Who listens there: the kernel says when the connection is made; a
    // listener too busy to take one more is known by the file's owner.
    PeerCredentials server;
    bool server_known = reached == 0 && ReadPeerCredentials(probe, server);
    close(probe);
    if (reached == 0 || probe_error == EAGAIN || probe_error == EINPROGRESS) {
      if (!server_known) {
        server.uid = st.st_uid;
        server.pid = 0;
      }
      if (server.uid != geteuid()) {
        LogEvent("watch: WARNING: " + LogText(name) + " is served by another " + UserText(server.uid) +
                 (server_known ? ", pid " + std::to_string(server.pid) : std::string()) +
                 ", not by a door of this user; it may stand in for node " +
                 LogText(DoorInfo.NodeNumber.Value().View()) +
                 " to viewers. This door's screen is not offered: stop that process and remove the file");
        why = "the socket is held by " + UserText(server.uid);
        return -1;
      }
      LogEvent("watch: another door of node " + LogText(DoorInfo.NodeNumber.Value().View()) + " offers its screen on " +
               LogText(name) + "; this one runs without");
      why = "second door on node " + std::string(DoorInfo.NodeNumber.Value().View());
      return -1;
    }
    if (probe_error != ECONNREFUSED) {
      LogEvent("watch: cannot reach " + LogText(name) + ": " + ErrorText(probe_error) + "; the screen is not offered");
      return -1;
    }
    // Nobody accepts on it: the socket of a door that was killed.
    if (unlink(name.c_str()) != 0 && errno != ENOENT) {
      LogEvent("watch: cannot remove the stale " + LogText(name) + ": " + ErrorText(errno));
      return -1;
    }
    LogEvent("watch: replaced the stale " + LogText(name) + " of a door that did not end");
  }
  LogEvent("watch: cannot claim " + LogText(name) + "; the screen is not offered");
  return -1;
}

// Binds the node's socket and starts listening; the listening descriptor,
// or -1 with why set.
int OfferScreen(std::string& why) {
  const std::string_view node = DoorInfo.NodeNumber.Value().View();
  const std::string name = ScreenShareSocketName(node);
  if (name.empty()) {
    LogEvent("watch: the node text \"" + LogText(node) + "\" is not letters and digits; the screen is not offered");
    why = "the node text is not letters and digits";
    return -1;
  }
  const int fd = OpenListener(name, why);
  if (fd < 0) return -1;
  const int ep = MoveToPrivateDescriptor(epoll_create1(EPOLL_CLOEXEC));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  if (ep < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) {
    LogEvent("watch: cannot wait on " + LogText(name) + ": " + ErrorText(errno));
    if (ep >= 0) close(ep);
    close(fd);
    unlink(name.c_str());
    why = "the socket cannot be waited on";
    return -1;
  }
  listen_fd = fd;
  epoll_fd = ep;
  socket_name = name;
  sent_valid = false;
  WatchWithHandler(epoll_fd, &OnReady);
  RemoveAtFatalSignal(socket_name.c_str());
  LogEvent("watch: the screen is offered on " + LogText(name));
  return fd;
}

}  // namespace

std::string ScreenShareSocketName(std::string_view node) {
  if (node.empty() || node.size() > kMaxNodeLength) return std::string();
  for (char c : node) {
    const bool letter_or_digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter_or_digit) return std::string();
  }
  return ".quenderby-node" + std::string(node) + ".sock";
}

void StartScreenShare() {
  if (started) return;
  started = true;
  console::SetScreenWatcher(&OnPresent);
  const ExitProcedure before = InstallExitProc(&ScreenShareExitProc);
  if (before != &ScreenShareExitProc) saved_exit_proc = before;
  std::string why;
  const int fd = OfferScreen(why);
  CallStatusPublish(fd < 0 ? why : std::string(), fd < 0 ? 0 : static_cast<uint64_t>(socket_ino));
}

void StopScreenShare() {
  if (!started) return;
  started = false;
  CallStatusRemove();
  console::SetScreenWatcher(nullptr);
  if (listen_fd < 0) return;
  if (viewer_count > 0) {
    Broadcast();
    std::string end;
    AppendWireEnd(end);
    const int told = viewer_count;
    for (int i = 0; i < viewer_count; ++i) {
      Viewer& v = Viewers()[i];
      // One last try, without waiting; a viewer that misses the end frame
      // sees the connection close, which means the same.
      if (Flush(v) && v.pending.empty() && !v.needs_full) {
        size_t n = 0;
        SendSome(v, end.data(), end.size(), n);
      }
      close(v.fd);
      v = Viewer{};
    }
    viewer_count = 0;
    LogEvent("watch: the call's end was sent to " + std::to_string(told) + " viewer" + (told == 1 ? "" : "s"));
  }
  RemoveAtFatalSignal(nullptr);
  UnwatchHandler(epoll_fd);
  close(epoll_fd);
  close(listen_fd);
  epoll_fd = -1;
  listen_fd = -1;
  // Only the file this door made: never one another door has put there since.
  struct stat st {};
  if (lstat(socket_name.c_str(), &st) == 0 && st.st_dev == socket_dev && st.st_ino == socket_ino) {
    unlink(socket_name.c_str());
  }
  socket_name.clear();
}

void ScreenShareTell(uint64_t viewer_id, const std::string& frames) {
  for (int i = 0; i < viewer_count; ++i) {
    Viewer& v = Viewers()[i];
    if (v.sysop.Id() != viewer_id) continue;
    // After whatever it is still owed, so frames stay whole and in order.
    v.pending += frames;
    if (!Flush(v)) Drop(i, "left");
    return;
  }
}

bool ScreenShareHasViewer(uint64_t viewer_id) {
  for (int i = 0; i < viewer_count; ++i) {
    if (Viewers()[i].sysop.Id() == viewer_id) return true;
  }
  return false;
}

const std::string& ScreenShareSocket() { return socket_name; }
int ScreenShareViewers() { return viewer_count; }

}  // namespace quenderby
