// A CommPort for tests of the door kit: records every byte written, answers
// reads from a queue of bytes the test puts in, and has a carrier the test
// switches. Install it with CommSetPortForTesting (the front takes it over);
// RecordingPort::Current() finds it again while the front holds it.
#ifndef QUENDERBY_TESTS_FAKES_RECORDING_PORT_H_
#define QUENDERBY_TESTS_FAKES_RECORDING_PORT_H_

#include <deque>
#include <string>
#include <string_view>

#include "comm/comm_port.h"

namespace quenderby {

class RecordingPort : public CommPort {
 public:
  RecordingPort();
  ~RecordingPort() override;

  // Installs a new RecordingPort as the front's current port and returns it.
  static RecordingPort* Install();
  // The installed port while it lives, else nullptr.
  static RecordingPort* Current();
  // What the last destroyed port had sent, and the input it left unread.
  static const std::string& LastSent();
  static std::string LastUnread();

  void Receive(std::string_view bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }

  std::string sent;          // every byte handed to WriteBlock
  std::deque<char> input;    // bytes the caller "types"
  bool carrier = true;
  bool hang_up_when_empty = false;  // the carrier drops once input runs out
  int open_calls = 0;
  int opened_port = 0;
  int write_block_calls = 0;
  int32_t accept_limit = -1;  // bytes WriteBlock takes per call; -1 all

  void Open(int32_t port_number) override;
  bool OpenAndSetLine(uint8_t, int32_t, uint8_t, char, uint8_t) override { return true; }
  bool TryOpen(uint8_t) override { return true; }
  void GetStatus(uint8_t& line, uint8_t& modem) override { line = 0; modem = 0; }
  void SetLineParams(int32_t, char, uint8_t, uint8_t) override {}
  int32_t GetMaxRate() override { return 115200; }
  void GetBufferCounts(int32_t& a, int32_t& b, int32_t& c, int32_t& d) override { a = b = c = d = 0; }
  void SetDTR(bool) override {}
  bool CharReady() override { return !input.empty(); }
  bool Carrier() override { return carrier && !(hang_up_when_empty && input.empty()); }
  bool CanWrite(int32_t) override { return true; }
  uint8_t ReadChar() override;
  bool WriteChar(uint8_t c) override;
  Str255 GetDriverName() override { return "recording port"; }
  int32_t GetPortIndex() override { return 0; }
  void Release() override {}
  void WriteBlock(const uint8_t* bytes, int32_t count, int32_t& written) override;
  void WriteBlockWait(const uint8_t* bytes, int32_t count, int32_t& written, IdleProc idle) override;
  void ReadBlock(uint8_t*, int32_t, int32_t& read) override { read = 0; }
  void PurgeOutput() override {}
  void PurgeInput() override { input.clear(); }
  void SetFlowControl(bool, bool, bool) override {}
};

}  // namespace quenderby

#endif  // QUENDERBY_TESTS_FAKES_RECORDING_PORT_H_
