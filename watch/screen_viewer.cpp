#include "watch/screen_viewer.h"

#include <dirent.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "console/console.h"
#include "console/cp437.h"
#include "console/headless.h"
#include "console/terminal_view.h"
#include "platform/clock.h"
#include "platform/descriptors.h"
#include "platform/exit_chain.h"
#include "platform/large_buffer.h"
#include "platform/time_slice.h"
#include "quenderby/program_end.h"
#include "watch/call_status.h"
#include "watch/screen_share.h"
#include "watch/screen_wire.h"
#include "watch/viewer_controls.h"
#include "watch/watch_peer.h"

namespace quenderby {

using detail::ExitProcedure;
using detail::InstallExitProc;
using detail::ExitCode;
using detail::SetExitCode;
using detail::ErrorPending;
using detail::MarkErrorHandled;
using detail::CheckSignals;
using detail::SignalPending;

namespace {

constexpr int kHandshakeMs = 3000;
// How long the listing waits, for all the sockets it asks together.
constexpr int kListingAnswerMs = 300;
// Read at most this much in one go, so that a flood from the socket still
// lets the keys and the drawing have their turn.
constexpr size_t kReadPerWake = 256 * 1024;
constexpr uint8_t kEscKey = 0x1B;

int sock = -1;
WireDecoder decoder;
// The screen being watched, constructed at its first use: a door that runs
// a call, not the viewer, leaves its pages untouched.
WatchedScreen& Watched() {
  QB_LARGE_BUFFER static WatchedScreen watched;
  return watched;
}
bool closed = false;
std::string end_message;  // shown once the terminal is given back
bool end_message_is_error = false;
bool leave_last_screen = false;  // the call ended: its last screen stays
ExitProcedure saved_exit_proc = nullptr;

void Say(const std::string& line, bool error) {
  const std::string text = line + "\n";
  std::fflush(stdout);
  console::WriteAllTo(error ? 2 : 1, text.data(), text.size());
}

bool LocaleIsUtf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// A connection to the socket of name, non-blocking, above the low
// descriptors; -1 with error set when there is none.
int Connect(const std::string& name, int& error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name.data(), std::min(name.size(), sizeof addr.sun_path - 1));
  const int fd = MoveToPrivateDescriptor(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    error = errno;
    close(fd);
    return -1;
  }
  return fd;
}

// Reads what the socket holds into the decoder. Sets closed at the end of
// the stream or on an error.
void ReadSome(int fd, WireDecoder& into_decoder, WatchedScreen& into, bool& at_end) {
  uint8_t buf[16384];
  size_t total = 0;
  while (total < kReadPerWake && !at_end && !into_decoder.Failed() && !into.ended) {
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      total += static_cast<size_t>(n);
      into_decoder.Feed(buf, static_cast<size_t>(n), into);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    at_end = true;
  }
}

// Waits (without the terminal) until done says yes, the stream ends or
// fails, or timeout_ms pass.
template <typename Done>
void WaitFor(int fd, WireDecoder& d, WatchedScreen& s, bool& at_end, int timeout_ms, Done done) {
  const int64_t deadline = MonotonicMs() + timeout_ms;
  while (!done() && !at_end && !d.Failed() && !s.ended) {
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return;
    if (SignalPending()) CheckSignals();
    if (ready > 0) ReadSome(fd, d, s, at_end);
  }
}

void ApplyToScreen() {
  Screen& screen = console::TheScreen();
  for (int r = 0; r < kScreenRows; ++r) {
    if (!Watched().row_changed[r]) continue;
    Watched().row_changed[r] = false;
    screen.PutRow(r + 1, Watched().cells[r]);
  }
  if (Watched().cursor_changed) {
    Watched().cursor_changed = false;
    screen.PutCursor(Watched().cursor_col, Watched().cursor_row);
    screen.SetTextAttr(Watched().attr);
  }
}

bool StreamOver() { return closed || Watched().ended || decoder.Failed(); }

void OnSocket(int fd) {
  ReadSome(fd, decoder, Watched(), closed);
  ApplyToScreen();
  // Nothing more is read from a stream that is over, so a hung-up socket
  // never keeps the wait awake.
  if (StreamOver()) UnwatchHandler(fd);
}

// At every end of the viewer: the terminal given back as it was found, with
// the call's last screen left on it as plain text when the call ended (when
// the sysop stops watching, the call goes on and its screen is not left
// behind), then the closing line.
// Ctrl-C is a way to stop watching, not an error.
void ViewerExitProc() {
  InstallExitProc(saved_exit_proc);
  if (leave_last_screen) {
    console::TerminalViewLeaveLastScreen();
  } else {
    console::TerminalViewGiveUp();
  }
  if (ExitCode() == kBreakErrorNumber && ErrorPending()) {
    MarkErrorHandled();
    SetExitCode(0);
  }
  if (sock >= 0) close(sock);
  sock = -1;
  if (!end_message.empty()) Say(end_message, end_message_is_error);
  end_message.clear();
}

std::string NodeLabel(const std::string& node) { return "node " + TerminalSafeText(node, LocaleIsUtf8()); }

int Fail(const std::string& line) {
  Say(line, true);
  return 1;
}

int Watch(const std::string& node) {
  const std::string label = NodeLabel(node);
  const std::string name = ScreenShareSocketName(node);
  if (name.empty()) return Fail("quenderby /WATCH: a node is 1 to 8 letters and digits, such as /WATCH4");
  int error = 0;
  sock = Connect(name, error);
  if (sock < 0) {
    if (error == ENOENT || error == ECONNREFUSED || error == ENOTSOCK) {
      return Fail(label + ": no door is running on this node");
    }
    if (error == EACCES || error == EPERM) {
      return Fail(label + ": the door runs as another user; its screen is not yours to watch");
    }
    if (error == EAGAIN) return Fail(label + ": the door is busy; try again");
    return Fail(label + ": cannot connect to " + name + ": " + std::strerror(error));
  }
  std::string untrusted;
  if (!WatchServerTrusted(sock, untrusted)) {
    return Fail(label + ": " + untrusted + "; it is not shown (it may stand in for the door)");
  }
  if (!console::TerminalViewWanted()) {
    return Fail("quenderby /WATCH" + TerminalSafeText(node, LocaleIsUtf8()) +
                ": the viewer needs a terminal (standard input and output)");
  }
  WaitFor(sock, decoder, Watched(), closed, kHandshakeMs, [] { return Watched().screen_seen; });
  if (decoder.Failed()) return Fail(label + ": the door's stream cannot be read: " + decoder.Error());
  if (!Watched().hello_seen && closed) return Fail(label + ": the door refused this viewer");
  if (!Watched().screen_seen && !Watched().ended && !closed) return Fail(label + ": the door does not answer");
  if (!Watched().screen_seen) {
    Say(label + ": the call has ended", false);
    return 0;
  }

  saved_exit_proc = InstallExitProc(&ViewerExitProc);
  ApplyToScreen();
  console::Present();
  WatchWithHandler(sock, &OnSocket);
  ViewerControlsBegin(sock);
  for (;;) {
    ReleaseTimeSlice();
    // The sysop's keys: the controls when the door allows them (and the
    // sysop did not ask for /READONLY); otherwise they end the viewer or are
    // dropped, and the viewer never writes to the door.
    bool quit = false;
    while (!quit && console::KeyWaiting()) {
      const uint8_t key = console::ReadKey();
      if (ViewerControlsActive(Watched())) {
        quit = ViewerControlsKey(key, Watched());
      } else if (key == kEscKey || key == 'q' || key == 'Q') {
        quit = true;
      }
    }
    if (quit) return 0;
    ViewerControlsPass(Watched());
    if (decoder.Failed()) {
      end_message = label + ": the door's stream cannot be read: " + decoder.Error();
      end_message_is_error = true;
      return 1;
    }
    if (Watched().ended || closed) {
      // The call's last screen stays on the terminal, the end below it.
      ApplyToScreen();
      leave_last_screen = true;
      end_message = label + ": the call has ended";
      return 0;
    }
  }
}

// The node texts of the watch sockets in the folder, node 2 before node 10.
std::vector<std::string> SocketNodes() {
  const std::string prefix = ".quenderby-node";
  const std::string suffix = ".sock";
  std::vector<std::string> nodes;
  if (DIR* dir = opendir(".")) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      const std::string node = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
      if (ScreenShareSocketName(node) == name) nodes.push_back(node);
    }
    closedir(dir);
  }
  return nodes;
}

bool NodeBefore(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

struct ListedDoor {
  std::string node;
  pid_t pid = 0;
  std::string line;
};

// A socket with no door's record behind it, asked for its call.
struct UnclaimedSocket {
  std::string node;
  int fd = -1;
  WireDecoder decoder;
  std::unique_ptr<WatchedScreen> screen = std::make_unique<WatchedScreen>();
  bool at_end = false;
};

std::string CallText(const std::string& name, int32_t seconds_left, bool utf8) {
  return TerminalSafeText(name, utf8) + ", " + TimeLeftText(seconds_left);
}

// What keeps the sysop from watching a door whose record says it offers its
// screen, or empty when nothing does.
std::string WhyNotWatchable(const CallRecord& r, uid_t me, uid_t folder_owner) {
  if (!ViewerAllowed(me, r.owner) || !ServerAllowed(r.owner, me, folder_owner)) {
    return "runs as " + UserText(r.owner);
  }
  struct stat st {};
  const std::string name = ScreenShareSocketName(r.node);
  if (name.empty() || lstat(name.c_str(), &st) != 0) return "its socket is gone";
  if (!S_ISSOCK(st.st_mode) || st.st_ino != r.socket_ino) {
    return "its socket was replaced by " + UserText(st.st_uid);
  }
  return std::string();
}

// Every door running in the folder, from the records the doors keep
// (without a word to any of them, so no door logs a viewer), then every
// socket no record claims: those are connected to all at once, their
// server's credentials read, and the ones the sysop could watch asked for
// their call, all of them together for at most kListingAnswerMs.
int ListNodes() {
  const bool utf8 = LocaleIsUtf8();
  const uid_t me = geteuid();
  struct stat folder {};
  const uid_t folder_owner = stat(".", &folder) == 0 ? folder.st_uid : me;
  std::vector<ListedDoor> doors;
  std::vector<std::string> claimed;
  const int64_t now = MonotonicMs();
  for (const CallRecord& r : ReadCallRecords()) {
    std::string why = r.watchable ? WhyNotWatchable(r, me, folder_owner) : "no socket: " + r.no_socket;
    if (r.watchable) claimed.push_back(r.node);
    ListedDoor d;
    d.node = r.node;
    d.pid = r.pid;
    d.line = "node " + TerminalSafeText(r.node, utf8) + ": " + CallText(r.name, RecordSecondsLeft(r, now), utf8);
    // The record's owner is the one thing in it that cannot lie: named on
    // every line, so a record another user planted beside a call shows whose
    // it is.
    if (why.rfind("runs as ", 0) != 0) d.line += ", " + UserText(r.owner);
    if (!why.empty()) d.line += " (" + TerminalSafeText(why, utf8) + ")";
    doors.push_back(d);
  }
  std::vector<std::unique_ptr<UnclaimedSocket>> asked;
  for (const std::string& node : SocketNodes()) {
    if (std::find(claimed.begin(), claimed.end(), node) != claimed.end()) continue;
    const std::string name = ScreenShareSocketName(node);
    int error = 0;
    const int fd = Connect(name, error);
    ListedDoor d;
    d.node = node;
    d.line = NodeLabel(node) + ": ";
    if (fd < 0) {
      // Nobody listens (a killed door's socket): nothing runs there.
      if (error == ENOENT || error == ECONNREFUSED || error == ENOTSOCK) continue;
      struct stat st {};
      const std::string owner = lstat(name.c_str(), &st) == 0 ? UserText(st.st_uid) : "someone";
      d.line += "a socket of " + owner + " with no door's record (" + std::strerror(error) + ")";
      doors.push_back(d);
      continue;
    }
    std::string untrusted;
    if (!WatchServerTrusted(fd, untrusted)) {
      close(fd);
      d.line += "no door's record: " + untrusted + " (it may stand in for a door)";
      doors.push_back(d);
      continue;
    }
    auto u = std::make_unique<UnclaimedSocket>();
    u->node = node;
    u->fd = fd;
    asked.push_back(std::move(u));
  }
  // All of them at once: a socket that accepts and never answers costs the
  // listing no more than the one deadline.
  const int64_t deadline = MonotonicMs() + kListingAnswerMs;
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<UnclaimedSocket*> whose;
    for (auto& u : asked) {
      if (u->screen->info_seen || u->at_end || u->decoder.Failed() || u->screen->ended) continue;
      waiting.push_back(pollfd{u->fd, POLLIN, 0});
      whose.push_back(u.get());
    }
    const int64_t left = deadline - MonotonicMs();
    if (waiting.empty() || left <= 0) break;
    const int ready = poll(waiting.data(), waiting.size(), static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    if (SignalPending()) CheckSignals();
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (waiting[i].revents != 0) ReadSome(whose[i]->fd, whose[i]->decoder, *whose[i]->screen, whose[i]->at_end);
    }
  }
  for (auto& u : asked) {
    close(u->fd);
    ListedDoor d;
    d.node = u->node;
    d.line = NodeLabel(u->node) + ": ";
    if (u->screen->info_seen && !u->decoder.Failed()) {
      d.line += CallText(u->screen->name, u->screen->seconds_left, utf8) + " (no door's record)";
    } else {
      d.line += "a socket that does not answer as a door";
    }
    doors.push_back(d);
  }
  std::sort(doors.begin(), doors.end(), [](const ListedDoor& a, const ListedDoor& b) {
    if (a.node != b.node) return NodeBefore(a.node, b.node);
    return a.pid < b.pid;
  });
  for (const ListedDoor& d : doors) Say(d.line, false);
  if (doors.empty()) return Fail("no node in this folder has a call");
  return 0;
}

}  // namespace

bool IsWatchParameter(std::string_view param) {
  if (param.size() < 6) return false;
  constexpr std::string_view kWatch = "/WATCH";
  for (size_t i = 0; i < kWatch.size(); ++i) {
    char c = param[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kWatch[i]) return false;
  }
  return true;
}

int RunWatch(std::string_view param) {
  const std::string node(param.substr(6));
  if (node.empty()) return ListNodes();
  return Watch(node);
}

std::string TerminalSafeText(std::string_view text, bool utf8) {
  std::string out;
  char bytes[4];
  for (char ch : text) {
    const uint8_t b = static_cast<uint8_t>(ch);
    if (b >= 0x20 && b < 0x7F) {
      out += ch;
    } else if (utf8) {
      out.append(bytes, EncodeUtf8(Cp437Glyph(b), bytes));
    } else {
      out += '?';
    }
  }
  return out;
}

}  // namespace quenderby
