#include "comm/comm_front.h"

#include <algorithm>

#include "comm/fossil_port.h"
#include "comm/telnet_port.h"
#include "platform/int14.h"
#include "platform/program_end.h"

namespace {

CommPort* current_port = nullptr;
int32_t comm_type = 0;  // as last given to CommSelect; kept, not read back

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
}

}  // namespace

void CommSelect(int32_t type) {
  comm_type = type;
  if (type == 1) {
    delete current_port;
    current_port = new FossilPort;
  } else if (type == 2) {
    delete current_port;
    current_port = new TelnetPort;
  }
}

void CommKeepDriver(bool flag) {
  if (current_port != nullptr) current_port->KeepDriver = flag;
}

void CommOpen(int32_t port_number) {
  if (current_port != nullptr) current_port->Open(port_number);
}

bool CommCharReady() { return current_port != nullptr && current_port->CharReady(); }

bool CommCarrier() { return current_port != nullptr && current_port->Carrier(); }

uint8_t CommReadChar() {
  // 255 is the kit's no-key value.
  return current_port != nullptr ? current_port->ReadChar() : 255;
}

void CommSendString(Str255 text) {
  CommSendBytes(text.Bytes(), static_cast<int32_t>(text.Length()));
}

void CommSendBytes(const uint8_t* bytes, int32_t count) {
  if (current_port == nullptr) return;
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
      int32_t rest = 0;
      current_port->WriteBlockWait(bytes + done + written, n - written, rest, WaitForRoom);
    }
    done += n;
  } while (done < count && current_port->Carrier());
}

void CommClose() {
  delete current_port;
  current_port = nullptr;
}

CommPort* CommCurrentPort() { return current_port; }

void CommSetPortForTesting(CommPort* port) {
  if (port != current_port) delete current_port;
  current_port = port;
}
