#include "comm/comm_front.h"


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "comm/fossil_port.h"
#include "comm/telnet_port.h"
#include "console/cp437.h"
#include "console/key_decoder.h"
#include "platform/clock.h"
#include "platform/event_log.h"
#include "platform/exit_chain.h"
#include "platform/int14.h"
#include "platform/std_output.h"
#include "platform/time_slice.h"

namespace quenderby {

using detail::CheckSignals;
using detail::SignalPending;

namespace {

CommPort* current_port = nullptr;
int32_t comm_type = 0;  // as last given to CommSelect; kept, not read back
int32_t opened_number = 0;  // as last given to CommOpen, for messages
// A piece of output the line did not take within all its attempts: the
// caller is not reading, and the call counts as without a carrier from then
// on. Nothing more is sent.
bool output_stalled = false;
// Sends take only what the line takes at once (CommSendWithoutWaiting).
bool sends_never_wait = false;
void (*send_wait_hook)() = nullptr;
// How many carrier tests after a stall still tell the time slice not to
// wait, as a port does once its carrier is lost: enough for every key wait
// on the way out of the call; bounded, so a loop that ignored the answer
// would still sleep.
constexpr int kStallNotices = 16;
int stall_notices = 0;

// Why a serial port cannot carry the call, or empty when it can.
std::string SerialTrouble(FossilPort& port) {
  if (port.OpenFailed) {
    const int error = Int14OpenError(port.PortIndex);
    if (error == ENOTTY) return "not a serial device";
    if (error != 0) return std::strerror(error);
    return "no FOSSIL driver answers";
  }
  if (!port.Carrier()) return "no carrier";
  return std::string();
}

// How long one idle call of CommSendString waits for the line to take more.
// With the attempt limit of WriteBlockWait (14401 for a serial port) this
// bounds a caller who stops reading to about a minute.
constexpr int kOutputWaitMs = 5;

// The idle procedure of CommSendString: sleeps until the serial line can
// take more output (or a few milliseconds pass) instead of spinning on the
// driver. A TelnetPort waits on its descriptor inside WriteBlockWait itself;
// other port kinds (a test's) are not waited on.
void WaitForRoom() {
  if (auto* fossil = dynamic_cast<FossilPort*>(current_port)) {
    Int14WaitForOutputRoom(fossil->PortIndex, kOutputWaitMs);
  }
  // A signal that arrives while a slow caller holds the output up ends the
  // call now, not after the attempt limit.
  if (SignalPending()) CheckSignals();
  if (send_wait_hook != nullptr && !sends_never_wait) send_wait_hook();
}

// The caller's keys. Bytes are taken from the port one at a time, only
// until they make a key, so what the caller typed ahead stays queued in the
// port as before; the bytes of a sequence cut off after its start (a lone
// ESC, the first bytes of a UTF-8 character) are held here until the rest
// comes or kKeySequenceWaitMs passes, when they count as complete. With the
// fake clock nothing more can arrive while the door waits, so nothing is
// waited for.
struct CallerKeys {
  console::KeyDecoder decoder{console::PortKeys(false)};
  std::string raw;        // bytes taken from the port, not yet a key
  int64_t raw_since = 0;  // when raw began to wait for its rest
  std::string keys;       // decoded keys not yet read
  size_t head = 0;

  bool Held() const { return head < keys.size(); }
  // Milliseconds until the held bytes count as complete.
  int64_t RawDueIn() const {
    if (raw.empty()) return -1;
    if (FakeClockInstalled()) return 0;
    return std::max<int64_t>(0, raw_since + console::kKeySequenceWaitMs - MonotonicMs());
  }
  void Decode(bool complete) {
    bool ctrl_c = false;  // not a break from the port
    const bool was_empty = raw.empty();
    raw.erase(0, console::DecodeKeys(decoder, raw, complete, keys, ctrl_c));
    if (raw.empty() || was_empty) raw_since = MonotonicMs();
  }
};
CallerKeys caller;
bool utf8_caller = false;

void ForgetCallerKeys() {
  const console::KeyDecodeOptions options = caller.decoder.options;
  caller = CallerKeys{};
  caller.decoder.options = options;
}

// A new port (or none) starts with nothing held and nothing stalled; what
// was gathered for the old one goes out first.
void ReplacePort(CommPort* port) {
  CommFlush();
  if (port != current_port) delete current_port;
  current_port = port;
  output_stalled = false;
  sends_never_wait = false;
  stall_notices = 0;
  ForgetCallerKeys();
}

// At most this many bytes are taken from the port in one look for a key.
// Bytes that make no key (NULs, telnet commands, one endless escape
// sequence, broken UTF-8) would otherwise keep the look going for as long
// as they come; so the key loop gets its pass (the signal flag, the carrier,
// the call's time) after every few KiB, however the bytes decode.
constexpr int kMaxBytesPerLook = 4096;

// Takes bytes from the port until one or more keys are decoded, none is
// waiting, kMaxBytesPerLook have been taken, or the held bytes fall due.
void TakeCallerKeys() {
  if (caller.Held()) return;
  caller.keys.clear();
  caller.head = 0;
  if (!caller.raw.empty()) caller.Decode(false);  // bytes kept by CommAwaitCursorReports
  for (int taken = 0; caller.keys.empty() && taken < kMaxBytesPerLook && current_port->CharReady(); ++taken) {
    caller.raw += static_cast<char>(current_port->ReadChar());
    caller.Decode(false);
  }
  if (caller.keys.empty() && !caller.raw.empty()) {
    const int64_t due = caller.RawDueIn();
    if (due == 0) {
      caller.Decode(true);
    } else {
      WakeWithin(static_cast<int>(due));
    }
  }
}

// Every byte as it goes to a UTF-8 caller: 00h to 7Fh as they stand, 80h to
// FFh as the UTF-8 of their code page 437 glyphs (two or three bytes). Each
// entry is padded to four bytes so that it is copied in one move.
struct Utf8Table {
  char bytes[256][4];
  uint8_t length[256];
  Utf8Table() {
    for (int b = 0; b < 0x100; ++b) {
      char out[4] = {static_cast<char>(b), 0, 0, 0};
      length[b] = b < 0x80 ? 1 : static_cast<uint8_t>(EncodeUtf8(Cp437Glyph(static_cast<uint8_t>(b)), out));
      std::copy_n(out, 4, bytes[b]);
    }
  }
};

void SendRaw(const uint8_t* bytes, int32_t count);
void Transmit(const uint8_t* bytes, int32_t count);

// The output gathered for the caller's socket, and whether it is being sent
// now (a send that waits may run the door's duties, whose own output then
// goes straight after it).
constexpr size_t kGatherMax = 16 * 1024;
constexpr size_t kGatherDirect = 8 * 1024;
// The longest the door holds gathered output while it does not sleep (keys
// keep coming, a flood): typed-ahead keys are taken well within it.
constexpr int64_t kGatherHoldMs = 20;
std::vector<uint8_t> gathered;
int64_t gathered_since = 0;  // MonotonicMs of the first byte gathered
bool flushing = false;

void FlushHook(bool before_sleep) {
  if (gathered.empty()) return;
  if (before_sleep || MonotonicMs() - gathered_since >= kGatherHoldMs) CommFlush();
}

bool Gathers() { return dynamic_cast<TelnetPort*>(current_port) != nullptr; }

}  // namespace

void CommFlush() {
  if (flushing || gathered.empty()) return;
  if (current_port == nullptr) {
    gathered.clear();
    return;
  }
  flushing = true;
  static std::vector<uint8_t> out;
  out.swap(gathered);
  Transmit(out.data(), static_cast<int32_t>(out.size()));
  out.clear();
  flushing = false;
}

void CommSelect(int32_t type) {
  comm_type = type;
  if (type == 1) {
    ReplacePort(new FossilPort);
  } else if (type == 2) {
    ReplacePort(new TelnetPort);
  }
}

void CommKeepDriver(bool flag) {
  if (current_port != nullptr) current_port->KeepDriver = flag;
}

void CommOpen(int32_t port_number) {
  opened_number = port_number;
  if (current_port != nullptr) current_port->Open(port_number);
}

bool CommCharReady() {
  if (current_port == nullptr || output_stalled) return false;
  TakeCallerKeys();
  if (!caller.Held()) return false;
  NoteInputTaken();  // decoded keys wait here, not in the port
  return true;
}

void CommWakeForHeldKeys() {
  if (current_port == nullptr || caller.Held()) return;
  const int64_t due = caller.RawDueIn();
  if (due >= 0) WakeWithin(static_cast<int>(due));
}

bool CommCallUp() {
  if (current_port == nullptr) return true;
  if (auto* fossil = dynamic_cast<FossilPort*>(current_port)) {
    const std::string trouble = SerialTrouble(*fossil);
    if (trouble.empty()) return true;
    std::string port = "COM" + std::to_string(opened_number);
    const std::string device = Int14DeviceName(fossil->PortIndex);
    if (!device.empty()) port += " (" + device + ")";
    // One line, through the bounded write: a full pipe there holds nothing.
    const std::string line = "FossilPort :: ERROR :: " + port + ": " + trouble + "\n";
    WriteStdOutput(2, line.data(), line.size());
    LogEvent("serial port " + LogText(port) + " not usable: " + trouble);
    SetEndCause(trouble == "no carrier" ? "no carrier at start" : "the serial port not opened");
    return false;
  }
  if (!current_port->OpenFailed) return true;
  // The port has said so on standard error.
  LogEvent("the caller's handle " + std::to_string(opened_number) + " is not open");
  SetEndCause("the caller's handle not open");
  return false;
}

bool CommCarrier() {
  if (current_port == nullptr) return false;
  if (output_stalled) {
    // The line itself still looks up, so nothing else would wake a key wait
    // (the next idle duty can be a minute away).
    if (stall_notices < kStallNotices) {
      ++stall_notices;
      NoteInputTaken();
    }
    return false;
  }
  return current_port->Carrier();
}

uint8_t CommReadChar() {
  // 255 is the kit's no-key value.
  if (current_port == nullptr) return 255;
  while (!CommCharReady()) {
    if (!current_port->Carrier()) return 255;
    ReleaseTimeSlice();
  }
  return static_cast<uint8_t>(caller.keys[caller.head++]);
}

void CommSetUtf8Caller(bool utf8) {
  utf8_caller = utf8;
  caller.decoder.options = console::PortKeys(utf8);
}

bool CommUtf8Caller() { return utf8_caller; }

void CommSendString(Str255 text) {
  CommSendBytes(text.Bytes(), static_cast<int32_t>(text.Length()));
}

void CommSendBytes(const uint8_t* bytes, int32_t count) {
  if (current_port == nullptr) return;
  if (!utf8_caller || count <= 0) {
    SendRaw(bytes, count);
    return;
  }
  // The caller's terminal is UTF-8: every byte 80h to FFh goes out as its
  // glyph, before the port's own encoding (telnet's FFh doubling then finds
  // none). The rest, escape sequences and control bytes, stays as it is.
  static const Utf8Table table;
  // Room for three bytes out for each in, and the padding of the last
  // entry's copy.
  static std::vector<uint8_t> converted;
  const size_t room = static_cast<size_t>(count) * 3 + 4;
  if (converted.size() < room) converted.resize(room);
  uint8_t* out = converted.data();
  const uint8_t* p = bytes;
  const uint8_t* end = bytes + count;
  // Eight bytes at a time: plain text is copied as it stands, eight bytes
  // with any of 80h to FFh go through the table without a branch per byte.
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & 0x8080808080808080ull) == 0) {
      std::memcpy(out, p, 8);
      out += 8;
    } else {
      for (int i = 0; i < 8; ++i) {
        std::memcpy(out, table.bytes[p[i]], 4);
        out += table.length[p[i]];
      }
    }
    p += 8;
  }
  for (; p < end; ++p) {
    std::memcpy(out, table.bytes[*p], 4);
    out += table.length[*p];
  }
  SendRaw(converted.data(), static_cast<int32_t>(out - converted.data()));
}

namespace {

void SendRaw(const uint8_t* bytes, int32_t count) {
  if (current_port == nullptr || output_stalled) return;
  if (!Gathers() || flushing || sends_never_wait) {
    CommFlush();
    Transmit(bytes, count);
    return;
  }
  if (count <= 0) return;
  SetOutputFlushHook(&FlushHook);
  // A large piece (a shown file's chunk) goes out as it stands, after what
  // was gathered before it.
  if (static_cast<size_t>(count) >= kGatherDirect) {
    CommFlush();
    Transmit(bytes, count);
    return;
  }
  if (gathered.size() + static_cast<size_t>(count) > kGatherMax) CommFlush();
  if (gathered.empty()) gathered_since = MonotonicMs();
  gathered.insert(gathered.end(), bytes, bytes + count);
}

void Transmit(const uint8_t* bytes, int32_t count) {
  if (current_port == nullptr || output_stalled) return;
  // A serial port's WriteBlockWait gives up after a fixed number of attempts,
  // which is what bounds a caller who stops reading; so it is handed one
  // text's worth at a time, which even a 2400 bps line drains well within
  // that bound. A telnet port waits on progress instead and takes any length.
  const int32_t piece =
      dynamic_cast<FossilPort*>(current_port) != nullptr ? static_cast<int32_t>(Str255::kMaxLength) : count;
  int32_t done = 0;
  do {
    const int32_t n = std::min(piece, count - done);
    int32_t written = 0;
    current_port->WriteBlock(bytes + done, n, written);
    // What the line could not take at once goes on as the line drains, while
    // the carrier is up.
    if (written >= 0 && written < n) {
      if (sends_never_wait) return;
      int32_t rest = 0;
      current_port->WriteBlockWait(bytes + done + written, n - written, rest, WaitForRoom);
      // The line took nothing more within all its attempts (about 78 s for
      // a serial line) while the carrier stayed up: the caller is not
      // reading. Sending on would only hold the node for as long again per
      // piece, and drop bytes without a word.
      if (rest < n - written && current_port->Carrier()) {
        output_stalled = true;
        LogEvent("output stalled: the line took nothing within its attempts; the carrier counts "
                 "as lost");
        SetEndCause("the caller not reading");
        return;
      }
    }
    done += n;
  } while (done < count && current_port->Carrier());
}

}  // namespace

int CommAwaitCursorReports(int timeout_ms, int wanted, CursorPosition* found) {
  if (current_port == nullptr || wanted <= 0) return 0;
  CommFlush();  // the question goes out before the wait for its answer
  // How many bytes are read between looks at the clock, the signal flags and
  // the carrier while bytes keep coming.
  constexpr int kBytesBetweenChecks = 1024;
  const int64_t deadline = MonotonicMs() + timeout_ms;
  console::CursorReportScanner scanner;
  std::string kept;
  std::string other;
  int count = 0;
  bool took = false;
  auto keep = [&kept, &other]() {
    if (kept.size() < kCursorWaitKeptBytes)
      kept.append(other, 0, std::min(other.size(), kCursorWaitKeptBytes - kept.size()));
    other.clear();
  };
  for (;;) {
    int since_check = 0;
    while (count < wanted && current_port->CharReady()) {
      took = true;
      if (console::ScanCursorReport(scanner, current_port->ReadChar(), other)) {
        found[count++] = CursorPosition{scanner.row, scanner.col};
      }
      if (!other.empty()) keep();
      if (++since_check < kBytesBetweenChecks) continue;
      since_check = 0;
      if (SignalPending()) CheckSignals();
      if (MonotonicMs() >= deadline || !current_port->Carrier()) break;
    }
    if (SignalPending()) CheckSignals();
    const int64_t left = deadline - MonotonicMs();
    // With the fake clock the wait does not block, so nothing more can come.
    if (count >= wanted || left <= 0 || !current_port->Carrier() || FakeClockInstalled()) break;
    WakeWithin(static_cast<int>(left));
    ReleaseTimeSlice();
  }
  // What came besides the reports is the caller's typing, in its order.
  console::FlushCursorReport(scanner, other);
  keep();
  caller.raw.insert(0, kept);
  caller.raw_since = MonotonicMs();
  if (took) NoteInputTaken();
  return count;
}

void CommSetSendWaitHook(void (*hook)()) { send_wait_hook = hook; }

void CommSendWithoutWaiting() {
  sends_never_wait = true;
  CommFlush();
}

void CommClose() {
  ReplacePort(nullptr);
  CommSetUtf8Caller(false);
}

bool CommStartCharacterMode() {
  CommFlush();
  auto* telnet = dynamic_cast<TelnetPort*>(current_port);
  return telnet != nullptr && telnet->StartCharacterMode();
}

bool CommAskWindowSize() {
  CommFlush();
  auto* telnet = dynamic_cast<TelnetPort*>(current_port);
  return telnet != nullptr && telnet->AskWindowSize();
}

bool CommAskTerminalType() {
  CommFlush();
  auto* telnet = dynamic_cast<TelnetPort*>(current_port);
  return telnet != nullptr && telnet->AskTerminalType();
}

std::string CommTerminalType() {
  auto* telnet = dynamic_cast<TelnetPort*>(current_port);
  return telnet != nullptr ? telnet->TerminalType() : std::string();
}

void CommSetWindowSizeHook(void (*hook)(int columns, int rows)) { SetTelnetWindowSizeHook(hook); }

CommPort* CommCurrentPort() { return current_port; }

void CommSetPortForTesting(CommPort* port) {
  ReplacePort(port);
}

}  // namespace quenderby
