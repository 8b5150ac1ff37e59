#include "comm/telnet_port.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "comm/telnet_codec.h"
#include "comm/telnet_port_testing.h"
#include "console/console.h"
#include "platform/descriptors.h"
#include "platform/event_log.h"
#include "platform/exit_chain.h"
#include "platform/std_output.h"
#include "platform/terminal_modes.h"
#include "platform/time_slice.h"

namespace quenderby {

using detail::CheckSignals;
using detail::SignalPending;

namespace {

// A caller whose side takes no output for this long counts as gone.
constexpr int kDefaultStallLimitMs = 60000;
int stall_limit_ms = kDefaultStallLimitMs;

// The longest single wait for room while output is held up.
constexpr int kOutputWaitSliceMs = 250;

// The pause when the descriptor reports room yet takes nothing.
constexpr int kNoProgressPauseMs = 5;

constexpr size_t kReadChunk = 4096;
constexpr size_t kWriteChunk = 65536;
// Answers to negotiation are dropped beyond this while the peer takes no
// output, so a flood of requests cannot grow the port without bound.
constexpr size_t kMaxQueuedAnswers = 4096;

constexpr int32_t kMaxRate = 115200;

// How many polls after the loss of the carrier still tell the time slice not
// to wait (see Carrier). Enough for every key wait on the way out of a call;
// bounded, so a loop that ignored the carrier would still sleep.
constexpr int kCarrierLossNotices = 16;

using SteadyClock = std::chrono::steady_clock;

// Open, and handed to the door by whoever started it: a descriptor the door
// opened itself under that number is not the caller's.
bool DescriptorOpen(int fd) { return HandedOverAtStart(fd); }

// The same terminal device (standard input and output on one terminal).
bool SameTerminal(int a, int b) {
  struct stat sa {}, sb {};
  return isatty(a) != 0 && isatty(b) != 0 && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

bool IsSocket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

// A TCP socket the door inherited (from a BBS, inetd, systemd) sends each
// write at once, without Nagle's delay: the kit gathers a screen update into
// one send itself, and the delay would hold its tail for the caller's
// delayed acknowledgement. Other sockets are left as they are.
void SendWithoutDelay(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
  if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return;
  int type = 0;
  socklen_t type_length = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 || type != SOCK_STREAM) return;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool IsConnectedStreamSocket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return false;
  sockaddr_storage peer{};
  socklen_t peer_len = sizeof peer;
  return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0;
}

// An error that leaves the connection as it was.
bool Transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

void ReportNotOpen(int32_t handle) {
  char line[64];
  const int length = std::snprintf(line, sizeof line, "TelnetPort :: ERROR :: handle %ld is not open\n",
                                   static_cast<long>(handle));
  WriteStdOutput(2, line, static_cast<size_t>(length));
}

void (*window_size_hook)(int columns, int rows) = nullptr;

}  // namespace

void SetTelnetWindowSizeHook(void (*hook)(int columns, int rows)) { window_size_hook = hook; }

void SetTelnetStallLimitForTesting(int ms) {
  stall_limit_ms = ms > 0 ? ms : kDefaultStallLimitMs;
}

// Set before Open: sockets carry raw bytes (an rlogin line).
bool raw_sockets = false;
// The caller's client edits its lines and echoes them itself.
bool caller_edits_lines = false;

// The descriptors of the connection and what is held between calls. Sockets
// are read and written with MSG_DONTWAIT, so the BBS's socket keeps its own
// file status flags; any other descriptor is made non-blocking while the port
// holds it, and its flags are put back when the port lets it go.
struct TelnetPort::State {
  int32_t handle = 0;  // the number Open was given
  int in_fd = -1;
  int out_fd = -1;
  bool in_socket = false;
  bool out_socket = false;
  bool telnet = false;
  bool carrier = false;
  bool watching = false;
  int saved_in_flags = -1;   // file status flags to restore, or -1
  int saved_out_flags = -1;
  // Terminals put in raw mode for the call, and their modes to put back.
  int raw_fds[2] = {-1, -1};
  termios raw_saved[2] = {};

  telnet::Decoder decoder;
  std::string keys;  // decoded input not yet taken
  size_t key_pos = 0;

  // A partial send that ended between the two IACs of an FFh: that byte was
  // not counted as written, so the caller's next block starts with it, and
  // only its second IAC is still to go. Nothing else may be sent before it.
  bool split_ff = false;
  // Answers to negotiation not yet sent; they go out between blocks.
  std::string answers;

  uint64_t bytes_sent = 0;  // progress marker for the stall rule
  int loss_notices = 0;     // polls answered without a carrier so far

  std::string encoded;  // scratch for the telnet encoding of a block

  bool last_cr = false;  // an rlogin line's last byte was CR

  size_t KeysHeld() const { return keys.size() - key_pos; }

  // Sends without waiting. Returns the bytes taken (0 when the line is full);
  // a broken connection drops the carrier.
  size_t Send(const uint8_t* bytes, size_t count) {
    if (!carrier || count == 0) return 0;
    ssize_t n = out_socket ? send(out_fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT)
                           : write(out_fd, bytes, count);
    if (n < 0) {
      if (!Transient(errno)) Drop();
      return 0;
    }
    bytes_sent += static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
  }

  // Sends the second IAC of a split FFh. True when no pair is split.
  bool CompleteSplit() {
    if (!split_ff) return true;
    const uint8_t iac = telnet::kIac;
    if (Send(&iac, 1) != 1) return false;
    split_ff = false;
    return true;
  }

  // Sends the answers held. True when nothing is owed any more.
  bool FlushOwed() {
    if (split_ff) return false;
    if (!answers.empty()) {
      size_t n = Send(reinterpret_cast<const uint8_t*>(answers.data()), answers.size());
      answers.erase(0, n);
    }
    return answers.empty();
  }

  // One read without waiting, decoded into keys. Only called with no keys
  // held, so the buffer never holds more than one read's worth.
  void Fill() {
    if (!carrier) return;
    if (key_pos == keys.size()) {
      keys.clear();
      key_pos = 0;
    }
    uint8_t buffer[kReadChunk];
    ssize_t n = in_socket ? recv(in_fd, buffer, sizeof buffer, MSG_DONTWAIT)
                          : read(in_fd, buffer, sizeof buffer);
    if (n == 0) {
      Drop();  // the peer closed
      return;
    }
    if (n < 0) {
      if (!Transient(errno)) Drop();
      return;
    }
    // Every byte taken from the line is input taken, whether or not it makes
    // a key (a telnet command, a window size, a negotiation): the
    // descriptor stays in the wait, which must not sleep on what comes next.
    NoteInputTaken();
    if (!telnet && in_socket && raw_sockets) {
      AppendLineKeys(buffer, static_cast<size_t>(n));
      return;
    }
    if (!telnet) {
      keys.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
      return;
    }
    std::string new_answers;
    const uint32_t reports = decoder.window_reports;
    telnet::Decode(decoder, buffer, static_cast<size_t>(n), keys, new_answers);
    if (!new_answers.empty()) Owe(new_answers);
    if (decoder.window_reports != reports && window_size_hook != nullptr)
      window_size_hook(decoder.window_columns, decoder.window_rows);
  }

  // An rlogin line's keys: Enter is CR, or LF from a client that edits its
  // lines itself (PuTTY's rlogin: the caller's terminal in line mode, its
  // own echo on), and CR LF is one Enter. A bare LF says the client is such
  // a one: its typing is then not echoed back (it shows it already).
  void AppendLineKeys(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const char c = static_cast<char>(bytes[i]);
      const bool after_cr = last_cr;
      last_cr = c == '\r';
      if (c != '\n') {
        keys.push_back(c);
        continue;
      }
      if (after_cr) continue;
      keys.push_back('\r');
      if (!caller_edits_lines) {
        caller_edits_lines = true;
        LogEvent("the caller's terminal edits its lines and shows them itself (a bare LF for "
                 "Enter): typed text is not echoed back to it");
      }
    }
  }

  // Queues negotiation for the peer and sends what the line takes now.
  void Owe(const std::string& bytes) {
    if (answers.size() + bytes.size() <= kMaxQueuedAnswers) answers += bytes;
    FlushOwed();
  }

  // Takes up to count bytes of a block without waiting; returns how many of
  // the caller's bytes were taken.
  size_t WriteSome(const uint8_t* bytes, size_t count) {
    if (!carrier || count == 0) return 0;
    size_t taken = 0;
    if (split_ff) {
      // Complete the pair first. Should the block not start with that FFh
      // (a caller that dropped the rest of its text), the FFh goes out all
      // the same, so the peer never sees a lone IAC.
      if (!CompleteSplit()) return 0;
      if (bytes[0] == telnet::kIac) taken = 1;
    }
    if (!FlushOwed()) return taken;
    if (!telnet) return taken + Send(bytes + taken, count - taken);
    // Most output holds no FFh: it goes out as it stands, without a copy.
    if (std::memchr(bytes + taken, telnet::kIac, count - taken) == nullptr)
      return taken + Send(bytes + taken, count - taken);
    while (taken < count) {
      size_t chunk = std::min(count - taken, kWriteChunk);
      const uint8_t* in = bytes + taken;
      encoded.clear();
      telnet::Encode(in, chunk, encoded);
      size_t sent = Send(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size());
      if (sent == encoded.size()) {
        taken += chunk;
        continue;
      }
      // Count the input bytes whose encoding went out whole; an FFh whose
      // first IAC alone went out is not counted, and its second IAC is owed.
      size_t pos = 0;
      size_t i = 0;
      while (i < chunk) {
        size_t width = in[i] == telnet::kIac ? 2 : 1;
        if (pos + width > sent) break;
        pos += width;
        ++i;
      }
      if (pos < sent) split_ff = true;
      taken += i;
      break;
    }
    return taken;
  }

  void Unwatch() {
    if (watching) UnwatchInput(in_fd);
    watching = false;
  }

  // The caller is gone. A descriptor at its end would only wake every wait,
  // so it is no longer polled.
  void Drop() {
    carrier = false;
    Unwatch();
    NoteLoss();
  }

  // Without a carrier there is nothing to wait for (see Carrier).
  void NoteLoss() {
    if (carrier || loss_notices >= kCarrierLossNotices) return;
    ++loss_notices;
    NoteInputTaken();
  }

  void RestoreFlags() {
    if (saved_in_flags >= 0) fcntl(in_fd, F_SETFL, saved_in_flags);
    if (saved_out_flags >= 0 && out_fd != in_fd) fcntl(out_fd, F_SETFL, saved_out_flags);
    saved_in_flags = saved_out_flags = -1;
    RestoreModes();
  }

  // A caller's terminal on standard input and output (a BBS relaying the
  // door through a pseudo-terminal, telnetd running it through a wrapper) is
  // left in its default mode: it would echo every key a second time, hold
  // the line until Enter, turn CR into LF and Ctrl-C into a signal, and add
  // a CR to every LF sent. For the call it carries raw 8-bit bytes both
  // ways. The modes found are registered, so every end puts them back.
  void MakeRaw(int fd, int slot) {
    termios modes{};
    if (isatty(fd) == 0 || tcgetattr(fd, &modes) != 0) return;
    termios raw = modes;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    RegisterTerminalModes(fd, modes);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
      ForgetTerminalModes(fd);
      return;
    }
    raw_fds[slot] = fd;
    raw_saved[slot] = modes;
  }

  // Without waiting for output to drain: a caller who stopped reading must
  // not hold the end of the door.
  void RestoreModes() {
    for (int slot = 1; slot >= 0; --slot) {
      if (raw_fds[slot] < 0) continue;
      tcsetattr(raw_fds[slot], TCSANOW, &raw_saved[slot]);
      ForgetTerminalModes(raw_fds[slot]);
      raw_fds[slot] = -1;
    }
  }
};

namespace {

int MakeNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

}  // namespace

void SetTelnetPortRawSockets(bool raw) { raw_sockets = raw; }

bool TelnetPortCallerEditsLines() { return caller_edits_lines; }

TelnetPort::TelnetPort() : state_(new State) {}

// Lets the descriptors go as they were given: no longer polled, their flags
// back. Nothing is closed and nothing is sent.
TelnetPort::~TelnetPort() {
  state_->Unwatch();
  state_->RestoreFlags();
  delete state_;
}

void TelnetPort::Open(int32_t port_number) {
  State& s = *state_;
  s.Unwatch();
  s.RestoreFlags();
  s = State();
  caller_edits_lines = false;
  s.handle = port_number;
  OpenFailed = true;

  const bool stdio = port_number == 0 || port_number == -1;
  s.in_fd = stdio ? STDIN_FILENO : port_number;
  s.out_fd = stdio ? STDOUT_FILENO : port_number;
  if (!DescriptorOpen(s.in_fd) || !DescriptorOpen(s.out_fd)) {
    ReportNotOpen(DescriptorOpen(s.in_fd) ? s.out_fd : (stdio ? s.in_fd : port_number));
    s.in_fd = s.out_fd = -1;
    return;
  }

  s.in_socket = IsSocket(s.in_fd);
  s.out_socket = s.out_fd == s.in_fd ? s.in_socket : IsSocket(s.out_fd);
  s.telnet = s.in_socket && IsConnectedStreamSocket(s.in_fd) && !raw_sockets;
  if (s.out_socket) SendWithoutDelay(s.out_fd);
  if (!s.in_socket) s.saved_in_flags = MakeNonBlocking(s.in_fd);
  if (!s.out_socket && s.out_fd != s.in_fd) s.saved_out_flags = MakeNonBlocking(s.out_fd);

  if (stdio) {
    console::ReleaseStdioForCaller();
    s.MakeRaw(s.in_fd, 0);
    if (!SameTerminal(s.in_fd, s.out_fd)) s.MakeRaw(s.out_fd, 1);
  }
  WatchInput(s.in_fd);
  s.watching = true;
  s.carrier = true;
  OpenFailed = false;
}

bool TelnetPort::OpenAndSetLine(uint8_t port_number, int32_t rate, uint8_t data_bits,
                                char parity, uint8_t stop_bits) {
  Open(port_number);
  SetLineParams(rate, parity, data_bits, stop_bits);
  return !OpenFailed;
}

bool TelnetPort::TryOpen(uint8_t port_number) {
  Open(port_number);
  return !OpenFailed;
}

// The status bytes as a FOSSIL driver would give them: line status bit 0
// input waiting, bits 5 and 6 nothing owed; modem status bit 7 carrier.
void TelnetPort::GetStatus(uint8_t& line_status, uint8_t& modem_status) {
  const State& s = *state_;
  line_status = 0;
  if (s.KeysHeld() > 0) line_status |= 0x01;
  if (!s.split_ff && s.answers.empty()) line_status |= 0x60;
  modem_status = s.carrier ? 0x80 : 0x00;
}

// A socket or pipe has no line parameters.
void TelnetPort::SetLineParams(int32_t, char, uint8_t, uint8_t) {}

int32_t TelnetPort::GetMaxRate() { return kMaxRate; }

void TelnetPort::GetBufferCounts(int32_t& input_free, int32_t& output_free, int32_t& input_used,
                                 int32_t& output_used) {
  const State& s = *state_;
  int pending_in = 0;
  int pending_out = 0;
  if (s.in_fd >= 0 && ioctl(s.in_fd, FIONREAD, &pending_in) != 0) pending_in = 0;
  if (s.out_fd >= 0 && ioctl(s.out_fd, s.out_socket ? SIOCOUTQ : TIOCOUTQ, &pending_out) != 0)
    pending_out = 0;
  const int64_t owed = (s.split_ff ? 1 : 0) + static_cast<int64_t>(s.answers.size());
  const int64_t in_used = static_cast<int64_t>(s.KeysHeld()) + pending_in;
  const int64_t out_used = owed + pending_out;
  constexpr int64_t kNominal = 65536;
  input_used = static_cast<int32_t>(std::min<int64_t>(in_used, INT32_MAX));
  output_used = static_cast<int32_t>(std::min<int64_t>(out_used, INT32_MAX));
  input_free = static_cast<int32_t>(std::max<int64_t>(kNominal - in_used, 0));
  output_free = static_cast<int32_t>(std::max<int64_t>(kNominal - out_used, 0));
}

// There is no DTR line; the BBS ends the connection, not the door.
void TelnetPort::SetDTR(bool) {}

bool TelnetPort::CharReady() {
  State& s = *state_;
  if (s.KeysHeld() == 0) s.Fill();
  if (s.KeysHeld() == 0) {
    s.NoteLoss();
    return false;
  }
  NoteInputTaken();  // decoded bytes are held here, not in the descriptor
  return true;
}

// Also reads what has arrived, so that a hang-up is seen even while no key is
// asked for; what is read stays held for CharReady.
//
// A lost carrier is final, and the key loop ends at its next carrier test;
// the waits of the time slice in between (a quarter of a second each, two per
// pass of the loop, one loop for the question and one for the pause) would
// only hold the call up. So the loss and the first polls after it (here and
// in CharReady) count as input for the time slice, which then does not sleep.
bool TelnetPort::Carrier() {
  State& s = *state_;
  if (s.carrier && s.KeysHeld() == 0) {
    s.Fill();
    // What the read found is held here now, not in the descriptor: the next
    // wait must not sleep on it.
    if (s.KeysHeld() > 0) NoteInputTaken();
  }
  s.NoteLoss();
  return s.carrier;
}

bool TelnetPort::CanWrite(int32_t) {
  State& s = *state_;
  return s.carrier && s.FlushOwed() && WaitForOutputRoom(s.out_fd, 0);
}

// Waits for a character while the carrier is up; 0 when it drops first.
uint8_t TelnetPort::ReadChar() {
  State& s = *state_;
  while (s.KeysHeld() == 0 && s.carrier) {
    s.Fill();
    if (s.KeysHeld() == 0 && s.carrier) ReleaseTimeSlice();
  }
  if (s.KeysHeld() == 0) return 0;
  NoteInputTaken();
  return static_cast<uint8_t>(s.keys[s.key_pos++]);
}

bool TelnetPort::WriteChar(uint8_t c) {
  int32_t written = 0;
  WriteBlockWait(&c, 1, written, nullptr);
  return written == 1;
}

Str255 TelnetPort::GetDriverName() {
  return state_->telnet ? Str255("Quenderby telnet") : Str255("Quenderby raw descriptor");
}

int32_t TelnetPort::GetPortIndex() { return state_->handle; }

// Gives the connection up: with KeepDriver false the descriptors are closed
// (the door sets KeepDriver, so the BBS keeps its socket).
void TelnetPort::Release() {
  State& s = *state_;
  s.Unwatch();
  s.RestoreFlags();
  if (!KeepDriver && s.in_fd >= 0) {
    close(s.in_fd);
    if (s.out_fd != s.in_fd) close(s.out_fd);
    s.in_fd = s.out_fd = -1;
    s.carrier = false;
  }
}

void TelnetPort::WriteBlock(const uint8_t* bytes, int32_t count, int32_t& written) {
  written = 0;
  if (count <= 0) return;
  written = static_cast<int32_t>(state_->WriteSome(bytes, static_cast<size_t>(count)));
}

// Completes the block while the carrier is up: waits on the descriptor for
// room, never spinning, and counts a side that takes nothing for the stall
// limit as gone. The idle procedure runs after each wait that found no room.
void TelnetPort::WriteBlockWait(const uint8_t* bytes, int32_t count, int32_t& written,
                                IdleProc idle) {
  State& s = *state_;
  written = 0;
  if (count < 0) count = 0;
  auto last_progress = SteadyClock::now();
  bool room_reported = false;  // the last wait said the descriptor has room
  while (s.carrier) {
    const uint64_t before = s.bytes_sent;
    if (written < count) {
      written += static_cast<int32_t>(
          s.WriteSome(bytes + written, static_cast<size_t>(count - written)));
    }
    if (written == count && s.CompleteSplit() && s.FlushOwed()) return;
    if (!s.carrier) return;

    auto now = SteadyClock::now();
    const bool progressed = s.bytes_sent != before;
    if (progressed) last_progress = now;
    auto stalled =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - last_progress).count();
    if (stalled >= stall_limit_ms) {
      s.Drop();
      return;
    }
    // Room was reported and still nothing went out: pause before asking
    // again rather than spin.
    if (room_reported && !progressed) poll(nullptr, 0, kNoProgressPauseMs);
    const int wait_ms =
        static_cast<int>(std::min<int64_t>(kOutputWaitSliceMs, stall_limit_ms - stalled));
    room_reported = WaitForOutputRoom(s.out_fd, wait_ms);
    if (room_reported) continue;
    if (SignalPending()) CheckSignals();
    if (idle != nullptr) idle();
  }
}

void TelnetPort::ReadBlock(uint8_t* buffer, int32_t count, int32_t& read) {
  State& s = *state_;
  read = 0;
  if (count <= 0) return;
  if (s.KeysHeld() == 0) s.Fill();
  size_t n = std::min(s.KeysHeld(), static_cast<size_t>(count));
  std::copy_n(s.keys.data() + s.key_pos, n, buffer);
  s.key_pos += n;
  read = static_cast<int32_t>(n);
  if (n > 0) NoteInputTaken();
}

// Drops the answers not yet sent. A half-sent IAC pair is still completed, so
// the peer never sees a lone IAC.
void TelnetPort::PurgeOutput() { state_->answers.clear(); }

void TelnetPort::PurgeInput() {
  State& s = *state_;
  s.keys.clear();
  s.key_pos = 0;
}

void TelnetPort::SetFlowControl(bool, bool, bool) {}

bool TelnetPort::StartCharacterMode() {
  State& s = *state_;
  if (!s.telnet || !s.carrier) return false;
  std::string offer;
  telnet::Offer(s.decoder, telnet::kOptEcho, offer);
  telnet::Offer(s.decoder, telnet::kOptSga, offer);
  s.Owe(offer);
  return true;
}

bool TelnetPort::AskTerminalType() {
  State& s = *state_;
  if (!s.telnet || !s.carrier) return false;
  std::string ask;
  telnet::Ask(s.decoder, telnet::kOptTtype, ask);
  s.Owe(ask);
  return true;
}

std::string TelnetPort::TerminalType() const { return state_->decoder.terminal_type; }

bool TelnetPort::AskWindowSize() {
  State& s = *state_;
  if (!s.telnet || !s.carrier) return false;
  std::string ask;
  telnet::Ask(s.decoder, telnet::kOptNaws, ask);
  s.Owe(ask);
  return true;
}

}  // namespace quenderby
