/*
 * Records what is written to a port and replays queued input. Current finds the most recently
 * constructed port, and file-level copies keep the sent and unread bytes of a destroyed one for
 * later checks.
 */
#include "tests/fakes/recording_port.h"

#include <algorithm>

#include "comm/comm_front.h"

namespace quenderby {

namespace {
RecordingPort* current = nullptr;
std::string last_sent;
std::string last_unread;
}

RecordingPort::RecordingPort() { current = this; }
RecordingPort::~RecordingPort() {
  // A newer port may already have registered itself, and its pointer must stay.
  if (current == this) current = nullptr;
  last_sent = sent;
  last_unread.assign(input.begin(), input.end());
}

const std::string& RecordingPort::LastSent() { return last_sent; }
std::string RecordingPort::LastUnread() { return last_unread; }

RecordingPort* RecordingPort::Install() {
  auto* port = new RecordingPort();
  CommSetPortForTesting(port);
  return port;
}

RecordingPort* RecordingPort::Current() { return current; }

void RecordingPort::Open(int32_t port_number) {
  ++open_calls;
  opened_port = port_number;
  OpenFailed = false;
}

uint8_t RecordingPort::ReadChar() {
  if (input.empty()) return 0;
  uint8_t c = static_cast<uint8_t>(input.front());
  input.pop_front();
  return c;
}

bool RecordingPort::WriteChar(uint8_t c) {
  sent.push_back(static_cast<char>(c));
  return true;
}

void RecordingPort::WriteBlock(const uint8_t* bytes, int32_t count, int32_t& written) {
  ++write_block_calls;
  int32_t n = accept_limit < 0 ? count : std::min(count, accept_limit);
  if (!carrier) n = 0;
  // The max keeps a negative count from becoming a huge size_t.
  sent.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(std::max(n, 0)));
  written = n;
}

void RecordingPort::WriteBlockWait(const uint8_t* bytes, int32_t count, int32_t& written,
                                   IdleProc idle) {
  written = 0;
  // With accept_limit 4 and count 10 the passes write 4, 4 and 2, with idle called after the first
  // two. If idle drops the carrier, the loop ends with written short.
  while (written < count && carrier) {
    int32_t n = 0;
    WriteBlock(bytes + written, count - written, n);
    written += n;
    if (written < count && idle) idle();
    // A limit of 0 can make no progress, so one idle call is enough.
    if (n == 0 && accept_limit == 0) break;
  }
}

}  // namespace quenderby
