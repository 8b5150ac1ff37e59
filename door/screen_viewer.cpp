#include "door/screen_viewer.h"

#include <dirent.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/socket.h>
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
#include "door/screen_share.h"
#include "door/screen_wire.h"
#include "door/viewer_controls.h"
#include "door/watch_peer.h"
#include "platform/clock.h"
#include "platform/descriptors.h"
#include "platform/program_end.h"
#include "platform/time_slice.h"

namespace quenderby {

namespace {

constexpr int kHandshakeMs = 3000;
constexpr int kListingAnswerMs = 1000;
// Read at most this much in one go, so that a flood from the socket still
// lets the keys and the drawing have their turn.
constexpr size_t kReadPerWake = 256 * 1024;
constexpr uint8_t kEscKey = 0x1B;

int sock = -1;
WireDecoder decoder;
WatchedScreen watched;
bool closed = false;
std::string end_message;  // shown once the terminal is given back
bool end_message_is_error = false;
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
    if (!watched.row_changed[r]) continue;
    watched.row_changed[r] = false;
    screen.PutRow(r + 1, watched.cells[r]);
  }
  if (watched.cursor_changed) {
    watched.cursor_changed = false;
    screen.PutCursor(watched.cursor_col, watched.cursor_row);
    screen.SetTextAttr(watched.attr);
  }
}

bool StreamOver() { return closed || watched.ended || decoder.Failed(); }

void OnSocket(int fd) {
  ReadSome(fd, decoder, watched, closed);
  ApplyToScreen();
  // Nothing more is read from a stream that is over, so a hung-up socket
  // never keeps the wait awake.
  if (StreamOver()) UnwatchHandler(fd);
}

// At every end of the viewer: the terminal given back as it was found (no
// last screen printed: it was the door's, not ours), then the closing line.
// Ctrl-C is a way to stop watching, not an error.
void ViewerExitProc() {
  InstallExitProc(saved_exit_proc);
  console::TerminalViewGiveUp();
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
  WaitFor(sock, decoder, watched, closed, kHandshakeMs, [] { return watched.screen_seen; });
  if (decoder.Failed()) return Fail(label + ": the door's stream cannot be read: " + decoder.Error());
  if (!watched.hello_seen && closed) return Fail(label + ": the door refused this viewer");
  if (!watched.screen_seen && !watched.ended && !closed) return Fail(label + ": the door does not answer");
  if (!watched.screen_seen) {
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
      if (ViewerControlsActive(watched)) {
        quit = ViewerControlsKey(key, watched);
      } else if (key == kEscKey || key == 'q' || key == 'Q') {
        quit = true;
      }
    }
    if (quit) return 0;
    ViewerControlsPass(watched);
    if (decoder.Failed()) {
      end_message = label + ": the door's stream cannot be read: " + decoder.Error();
      end_message_is_error = true;
      return 1;
    }
    if (watched.ended || closed) {
      end_message = label + ": the call has ended";
      return 0;
    }
  }
}

struct NodeCall {
  std::string node;
  WatchedScreen screen;
};

// The call info of the door that answers on name; false when none answers.
bool AskNode(const std::string& name, WatchedScreen& screen) {
  int error = 0;
  const int fd = Connect(name, error);
  if (fd < 0) return false;
  WireDecoder d;
  bool at_end = false;
  WaitFor(fd, d, screen, at_end, kListingAnswerMs, [&] { return screen.info_seen; });
  close(fd);
  return screen.info_seen && !d.Failed();
}

std::string TimeLeftText(int32_t seconds) {
  if (seconds < 0) return "no time limit";
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d left", seconds / 60, seconds % 60);
  return text;
}

int ListNodes() {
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
  // Node 2 before node 10.
  std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  const bool utf8 = LocaleIsUtf8();
  int calls = 0;
  for (const std::string& node : nodes) {
    auto screen = std::make_unique<WatchedScreen>();
    if (!AskNode(ScreenShareSocketName(node), *screen)) continue;
    ++calls;
    Say(NodeLabel(node) + ": " + TerminalSafeText(screen->name, utf8) + ", " + TimeLeftText(screen->seconds_left),
        false);
  }
  if (calls == 0) return Fail("no node in this folder has a call");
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
