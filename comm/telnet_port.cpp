#include "comm/telnet_port.h"

struct TelnetPort::State {
  int fd = -1;
};

TelnetPort::TelnetPort() : state_(new State) {}
TelnetPort::~TelnetPort() { delete state_; }

void TelnetPort::Open(int32_t port_number) {
  state_->fd = port_number;
  OpenFailed = true;
}
bool TelnetPort::OpenAndSetLine(uint8_t port_number, int32_t, uint8_t, char, uint8_t) {
  Open(port_number);
  return !OpenFailed;
}
bool TelnetPort::TryOpen(uint8_t port_number) {
  Open(port_number);
  return !OpenFailed;
}
void TelnetPort::GetStatus(uint8_t& line_status, uint8_t& modem_status) {
  line_status = 0;
  modem_status = 0;
}
void TelnetPort::SetLineParams(int32_t, char, uint8_t, uint8_t) {}
int32_t TelnetPort::GetMaxRate() { return 115200; }
void TelnetPort::GetBufferCounts(int32_t& input_free, int32_t& output_free, int32_t& input_used,
                                 int32_t& output_used) {
  input_free = output_free = input_used = output_used = 0;
}
void TelnetPort::SetDTR(bool) {}
bool TelnetPort::CharReady() { return false; }
bool TelnetPort::Carrier() { return false; }
bool TelnetPort::CanWrite(int32_t) { return false; }
uint8_t TelnetPort::ReadChar() { return 0; }
bool TelnetPort::WriteChar(uint8_t) { return false; }
Str255 TelnetPort::GetDriverName() { return Str255(); }
int32_t TelnetPort::GetPortIndex() { return state_->fd; }
void TelnetPort::Release() {}
void TelnetPort::WriteBlock(const uint8_t*, int32_t, int32_t& written) { written = 0; }
void TelnetPort::WriteBlockWait(const uint8_t*, int32_t, int32_t& written, IdleProc) {
  written = 0;
}
void TelnetPort::ReadBlock(uint8_t*, int32_t, int32_t& read) { read = 0; }
void TelnetPort::PurgeOutput() {}
void TelnetPort::PurgeInput() {}
void TelnetPort::SetFlowControl(bool, bool, bool) {}
