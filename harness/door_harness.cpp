// The door test harness (quenderby/door_test.h): the door started on one end
// of a socket pair, the caller played on the other, and the caller's screen
// rendered by the kit's screen model and local ANSI interpreter drawing on
// a model of their own (console::ScopedScreenTarget, with the interpreter's
// state swapped in for the while).
//
// The caller's side speaks telnet as a client does: it reports its window
// size (NAWS) at the start and when asked, agrees to the door's echo and
// go-ahead offers, refuses everything else, and answers a cursor position
// request (ESC[6n) with where the model's cursor is, as a terminal would,
// and clears its screen on a form feed.
#include "quenderby/door_test.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "console/console.h"
#include "console/cp437.h"
#include "console/screen.h"
#include "door/local_ansi.h"
#include "platform/exit_chain.h"
#include "quenderby/door_main.h"

namespace quenderby {

using detail::SetProcessExit;
using detail::ResetProgramEndForTesting;

namespace {

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr uint8_t kOptEcho = 1, kOptSga = 3, kOptNaws = 31;
// The descriptor of the door's end of the call, as the drop file names it.
constexpr int kDoorFd = 3;
// How long the end of a DoorTest waits for the door after the hang-up.
constexpr int kEndGraceMs = 5000;

int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::string Utf8Of(uint8_t byte) {
  char out[4];
  const char32_t glyph = byte == 0 ? U' ' : Cp437Glyph(byte);
  return std::string(out, EncodeUtf8(glyph, out));
}

}  // namespace

struct DoorTest::State {
  DoorTestOptions options;
  std::string root;    // the scratch folder of this call (drop file, output)
  std::string folder;  // the door's folder
  bool own_folder = false;
  int caller = -1;  // the caller's end of the socket pair
  pid_t pid = -1;
  int exit_code = -1;
  bool ended = false;
  bool hung_up = false;
  bool door_closed = false;  // the door's end sent its last byte
  Screen screen;
  AnsiStateRecord ansi;
  std::string received;
  // The telnet reader: 0 data, 1 after IAC, 2 after IAC verb, 3 in SB,
  // 4 after IAC in SB.
  int telnet = 0;
  uint8_t verb = 0;
  // An unfinished UTF-8 character, and how many bytes it still wants.
  std::string utf8_pending;
  int utf8_wanted = 0;
  // The last bytes of a possible ESC[6n split over two reads.
  std::string request_tail;
  std::string failure;

  void Send(std::string_view bytes) {
    if (caller < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = send(caller, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the door has gone: nothing more reaches it
      done += static_cast<size_t>(n);
    }
  }

  void SendNaws(int rows, int columns) {
    std::string b{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kOptNaws)};
    for (int v : {columns, rows}) {
      for (uint8_t byte : {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}) {
        b += static_cast<char>(byte);
        if (byte == kIac) b += static_cast<char>(kIac);
      }
    }
    b += static_cast<char>(kIac);
    b += static_cast<char>(kSe);
    Send(b);
  }

  // The client's answer to IAC verb option.
  void Answer(uint8_t v, uint8_t option) {
    std::string b{static_cast<char>(kIac), 0, static_cast<char>(option)};
    if (v == kDo) {
      b[1] = static_cast<char>(option == kOptNaws ? kWill : kWont);
      Send(b);
      if (option == kOptNaws) SendNaws(options.rows, options.columns);
    } else if (v == kWill) {
      b[1] = static_cast<char>(option == kOptEcho || option == kOptSga ? kDo : kDont);
      Send(b);
    }
  }

  // A form feed clears the screen, as a caller's terminal does (the kit
  // clears an ASCII caller's screen with one); everything else is the
  // kit's interpreter's.
  void Render(const std::string& bytes) {
    if (bytes.empty()) return;
    std::swap(AnsiState, ansi);
    {
      console::ScopedScreenTarget target(screen);
      size_t from = 0;
      for (size_t ff; (ff = bytes.find('\f', from)) != std::string::npos; from = ff + 1) {
        AnsiLocalWriteBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + from, ff - from);
        console::ClrScr();
      }
      AnsiLocalWriteBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + from, bytes.size() - from);
    }
    std::swap(AnsiState, ansi);
  }

  // Data bytes from the door: decoded from UTF-8 for a UTF-8 caller,
  // rendered, and a cursor position request answered once what came before
  // it is drawn.
  void Data(const std::string& data) {
    std::string cp437;
    for (char ch : data) {
      const auto b = static_cast<uint8_t>(ch);
      if (!options.utf8 || (b < 0x80 && utf8_wanted == 0)) {
        cp437 += ch;
      } else if (utf8_wanted > 0 && (b & 0xC0) == 0x80) {
        utf8_pending += ch;
        if (--utf8_wanted == 0) {
          const auto* p = reinterpret_cast<const uint8_t*>(utf8_pending.data());
          char32_t cp = p[0] & (utf8_pending.size() == 2 ? 0x1F : utf8_pending.size() == 3 ? 0x0F : 0x07);
          for (size_t i = 1; i < utf8_pending.size(); ++i) cp = (cp << 6) | (p[i] & 0x3F);
          const int byte = Cp437FromUnicode(cp);
          cp437 += byte >= 0 ? static_cast<char>(byte) : '?';
          utf8_pending.clear();
        }
      } else {
        if (utf8_wanted > 0) cp437 += '?';  // a character cut short
        utf8_pending.assign(1, ch);
        utf8_wanted = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        if (utf8_wanted == 0) {
          cp437 += '?';
          utf8_pending.clear();
        }
        if (b < 0x80) cp437.back() = ch;
      }
    }
    // ESC[6n: render up to it, answer, go on.
    std::string text = request_tail + cp437;
    const size_t kept = request_tail.size();
    size_t from = 0;
    for (size_t at; (at = text.find("\x1b[6n", from)) != std::string::npos; from = at + 4) {
      if (at + 4 > kept) {
        Render(text.substr(std::max(from, kept), at + 4 - std::max(from, kept)));
        Send("\x1b[" + std::to_string(screen.CursorScreenRow()) + ";" + std::to_string(screen.CursorScreenCol()) +
             "R");
      }
    }
    const size_t rest = std::max(from, kept);
    if (rest < text.size()) Render(text.substr(rest));
    request_tail = text.size() >= 3 ? text.substr(text.size() - 3) : text;
  }

  void Bytes(const char* bytes, size_t count) {
    std::string data;
    for (size_t i = 0; i < count; ++i) {
      const auto b = static_cast<uint8_t>(bytes[i]);
      switch (telnet) {
        case 0:
          if (b == kIac) {
            telnet = 1;
          } else {
            data += static_cast<char>(b);
          }
          break;
        case 1:
          if (b == kIac) {
            data += static_cast<char>(b);
            telnet = 0;
          } else if (b == kSb) {
            telnet = 3;
          } else if (b >= kWill) {
            verb = b;
            telnet = 2;
          } else {
            telnet = 0;  // a two-byte command (NOP, GA...)
          }
          break;
        case 2:
          Answer(verb, b);
          telnet = 0;
          break;
        case 3:
          if (b == kIac) telnet = 4;
          break;
        default:
          telnet = b == kSe ? 0 : 3;
          break;
      }
    }
    received += data;
    Data(data);
  }

  void Reap(bool wait) {
    if (pid < 0 || ended) return;
    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid, &status, wait ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
      ended = true;
      exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }

  // Reads what the door sent, waiting up to wait_ms for the first of it.
  void Pump(int wait_ms) {
    Reap(false);
    if (caller < 0 || door_closed) {
      if (wait_ms > 0 && !ended) {
        timespec pause{0, 10 * 1000000L};
        nanosleep(&pause, nullptr);
      }
      return;
    }
    pollfd p{caller, POLLIN, 0};
    // Short slices, so a door that ends without closing its end is seen.
    const int r = poll(&p, 1, wait_ms < 0 ? 0 : std::min(wait_ms, 50));
    if (r <= 0) return;
    for (;;) {
      char buf[8192];
      const ssize_t n = recv(caller, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        Bytes(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) door_closed = true;
      break;
    }
  }

  bool Shows(std::string_view text) const {
    for (int r = 1; r <= kScreenRows; ++r) {
      std::string row;
      for (int c = 1; c <= kScreenCols; ++c) row += Utf8Of(screen.At(c, r).ch);
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::string Tail(const std::string& name, size_t most) const {
    std::ifstream in(root + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string all = s.str();
    return all.size() > most ? "..." + all.substr(all.size() - most) : all;
  }
};

DoorTest::DoorTest(DoorTestOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  char tmpl[] = "/tmp/quenderby-doortest-XXXXXX";
  if (mkdtemp(tmpl) != nullptr) state_->root = tmpl;
  if (state_->options.folder.empty()) {
    state_->folder = state_->root + "/door";
    state_->own_folder = true;
    mkdir(state_->folder.c_str(), 0777);
  } else {
    state_->folder = state_->options.folder;
  }
}

DoorTest::~DoorTest() {
  State& s = *state_;
  HangUp();
  if (s.pid > 0 && !s.ended) {
    const int64_t end = NowMs() + kEndGraceMs;
    while (!s.ended && NowMs() < end) {
      s.Reap(false);
      if (!s.ended) {
        timespec pause{0, 5 * 1000000L};
        nanosleep(&pause, nullptr);
      }
    }
    if (!s.ended) {
      kill(s.pid, SIGKILL);
      s.Reap(true);
    }
  }
  std::error_code ec;
  if (!s.root.empty()) std::filesystem::remove_all(s.root, ec);
}

bool DoorTest::Start() {
  State& s = *state_;
  const DoorTestOptions& o = s.options;
  if (s.pid > 0) return true;
  if (s.root.empty()) {
    s.failure = "no scratch folder could be made under /tmp: " + std::string(std::strerror(errno));
    return false;
  }
  if (o.binary.empty() && o.door == nullptr) {
    s.failure = "DoorTestOptions names neither a binary nor a door procedure";
    return false;
  }
  const std::string drop = s.root + "/DOOR32.SYS";
  {
    std::ofstream out(drop, std::ios::binary);
    out << "2\r\n" << kDoorFd << "\r\n38400\r\n" << o.bbs_name << "\r\n" << o.user_record << "\r\n"
        << o.real_name << "\r\n" << o.alias << "\r\n" << o.security_level << "\r\n" << o.minutes << "\r\n"
        << (o.ansi ? 1 : 0) << "\r\n" << o.node << "\r\n";
    if (!out) {
      s.failure = "the drop file " + drop + " could not be written";
      return false;
    }
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    s.failure = "socketpair failed: " + std::string(std::strerror(errno));
    return false;
  }
  // The program named as the test's folder sees it: the door runs in its
  // own folder.
  std::string binary = o.binary;
  if (!binary.empty() && binary[0] != '/') {
    char here[4096];
    if (getcwd(here, sizeof here) != nullptr) binary = std::string(here) + "/" + binary;
  }
  std::vector<std::string> args = {o.binary.empty() ? "door" : binary, "/D" + drop};
  if (o.utf8) args.push_back("/UTF8");
  args.insert(args.end(), o.args.begin(), o.args.end());
  const std::string out_path = s.root + "/stdout";
  const std::string err_path = s.root + "/stderr";
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    s.failure = "fork failed: " + std::string(std::strerror(errno));
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    // The child: the call on descriptor 3, nothing on standard input, its
    // output into the scratch folder, the door's folder as working folder.
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        (fds[0] == kDoorFd ? fcntl(kDoorFd, F_SETFD, 0) : dup2(fds[0], kDoorFd)) < 0 ||
        chdir(s.folder.c_str()) != 0) {
      _exit(127);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Nothing else of the test process: another caller's end of its socket
    // kept open here would hide that caller's hang-up from its door.
    const long most = sysconf(_SC_OPEN_MAX);
    for (int fd = kDoorFd + 1; fd < (most > 0 && most < 65536 ? most : 65536); ++fd) close(fd);
    if (!o.binary.empty()) {
      execv(binary.c_str(), argv.data());
      const std::string line = "door test: " + o.binary + " could not be started: " + std::strerror(errno) + "\n";
      (void)!write(2, line.data(), line.size());
      _exit(127);
    }
    // A procedure: the kit's start as a fresh program's, whatever the test
    // process did with the program end before.
    SetProcessExit(nullptr);
    ResetProgramEndForTesting();
    DoorMain(static_cast<int>(argv.size() - 1), argv.data(), o.door);
    _exit(0);
  }
  close(fds[0]);
  s.caller = fds[1];
  s.pid = pid;
  if (o.rows > 0 && o.columns > 0) s.SendNaws(o.rows, o.columns);
  return true;
}

void DoorTest::Type(std::string_view text) {
  std::string b;
  for (char c : text) {
    b += c;
    if (static_cast<uint8_t>(c) == kIac) b += c;
  }
  state_->Send(b);
}

void DoorTest::Press(DoorTestKey key) {
  static const char* const kSequences[] = {"\r",     "\x1b",   "\x08",   "\t",     "\x1b[A",  "\x1b[B",
                                           "\x1b[C", "\x1b[D", "\x1b[H", "\x1b[F", "\x1b[3~"};
  state_->Send(kSequences[static_cast<int>(key)]);
}

void DoorTest::Resize(int rows, int columns) {
  state_->options.rows = rows;
  state_->options.columns = columns;
  state_->SendNaws(rows, columns);
}

void DoorTest::HangUp() {
  State& s = *state_;
  if (s.caller >= 0) {
    // What the door sent before the hang-up still counts.
    s.Pump(0);
    close(s.caller);
  }
  s.caller = -1;
  s.hung_up = true;
}

namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

bool DoorTest::WaitForText(std::string_view text, int timeout_ms) {
  State& s = *state_;
  const int wait = timeout_ms < 0 ? s.options.timeout_ms : timeout_ms;
  const int64_t end = NowMs() + wait;
  for (;;) {
    if (s.Shows(text)) return true;
    const int64_t left = end - NowMs();
    if (left <= 0 || (s.ended && (s.door_closed || s.caller < 0))) break;
    s.Pump(static_cast<int>(left));
  }
  s.failure = "waited up to " + std::to_string(wait) + " ms for " + Quoted(text) + " on the caller's screen";
  return false;
}

bool DoorTest::WaitForTextGone(std::string_view text, int timeout_ms) {
  State& s = *state_;
  const int wait = timeout_ms < 0 ? s.options.timeout_ms : timeout_ms;
  const int64_t end = NowMs() + wait;
  for (;;) {
    if (!s.Shows(text)) return true;
    const int64_t left = end - NowMs();
    if (left <= 0 || (s.ended && (s.door_closed || s.caller < 0))) break;
    s.Pump(static_cast<int>(left));
  }
  s.failure = "waited up to " + std::to_string(wait) + " ms for " + Quoted(text) + " to leave the caller's screen";
  return false;
}

bool DoorTest::WaitForEnd(int timeout_ms) {
  State& s = *state_;
  const int wait = timeout_ms < 0 ? s.options.timeout_ms : timeout_ms;
  const int64_t end = NowMs() + wait;
  while (!s.ended && s.pid > 0) {
    const int64_t left = end - NowMs();
    if (left <= 0) break;
    s.Pump(static_cast<int>(left));  // a door that writes to a full socket is read
  }
  if (s.ended) {
    s.Pump(0);
    return true;
  }
  s.failure = s.pid > 0 ? "waited up to " + std::to_string(wait) + " ms for the door to end"
                        : std::string("the door was never started");
  return false;
}

void DoorTest::Drain() { state_->Pump(0); }

bool DoorTest::Ended() const {
  state_->Reap(false);
  return state_->ended;
}

int DoorTest::ExitCode() const {
  state_->Reap(false);
  return state_->exit_code;
}

std::string DoorTest::Row(int row) const {
  std::string text;
  if (row < 1 || row > kScreenRows) return text;
  int last = kScreenCols;
  while (last > 0 && (state_->screen.At(last, row).ch == ' ' || state_->screen.At(last, row).ch == 0)) --last;
  for (int c = 1; c <= last; ++c) text += Utf8Of(state_->screen.At(c, row).ch);
  return text;
}

DoorTestCell DoorTest::Cell(int column, int row) const {
  DoorTestCell cell;
  if (column < 1 || column > kScreenCols || row < 1 || row > kScreenRows) return cell;
  const auto& c = state_->screen.At(column, row);
  cell.byte = c.ch;
  cell.text = Utf8Of(c.ch);
  cell.foreground = c.attr & 0x0F;
  cell.background = (c.attr >> 4) & 0x07;
  cell.blink = (c.attr & 0x80) != 0;
  return cell;
}

std::string DoorTest::ScreenText() const {
  std::vector<std::string> rows;
  for (int r = 1; r <= kScreenRows; ++r) rows.push_back(Row(r));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string text;
  for (const std::string& r : rows) text += r + "\n";
  return text;
}

int DoorTest::CursorColumn() const { return state_->screen.CursorScreenCol(); }
int DoorTest::CursorRow() const { return state_->screen.CursorScreenRow(); }

std::string DoorTest::Describe() const {
  std::string out = "the caller's screen (cursor at column " + std::to_string(CursorColumn()) + ", row " +
                    std::to_string(CursorRow()) + "):\n";
  out += "    +" + std::string(kScreenCols, '-') + "+\n";
  for (int r = 1; r <= kScreenRows; ++r) {
    std::string n = std::to_string(r);
    out += (r == CursorRow() ? ">" : " ") + std::string(3 - n.size(), ' ') + n + "|";
    for (int c = 1; c <= kScreenCols; ++c) out += Utf8Of(state_->screen.At(c, r).ch);
    out += "|\n";
  }
  out += "    +" + std::string(kScreenCols, '-') + "+\n";
  out += "    " + std::string(static_cast<size_t>(CursorColumn()), ' ') + "^ the cursor\n";
  return out;
}

std::string DoorTest::Failure() const {
  const State& s = *state_;
  if (s.failure.empty()) return {};
  std::string out = s.failure + "; the door ";
  if (s.pid < 0) {
    out += "never started";
  } else if (s.ended) {
    out += "ended with exit code " + std::to_string(s.exit_code);
  } else {
    out += "is still running";
  }
  out += "\n" + Describe();
  const std::string err = s.Tail("stderr", 2000);
  if (!err.empty()) out += "the door's standard error:\n" + err + (err.back() == '\n' ? "" : "\n");
  return out;
}

const std::string& DoorTest::Received() const { return state_->received; }
const std::string& DoorTest::Folder() const { return state_->folder; }
std::string DoorTest::StandardError() const { return state_->Tail("stderr", std::string::npos); }

std::string DoorTest::ReadFile(const std::string& name) const {
  std::ifstream in(state_->folder + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool DoorTest::WriteFile(const std::string& name, std::string_view bytes) const {
  std::ofstream out(state_->folder + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace quenderby
