#include "comm/comm_port.h"

namespace quenderby {

bool CommPort::OpenOK() { return !OpenFailed; }

void CommPort::ReservedA(int32_t /*unused*/) {}

void CommPort::ReservedB(int32_t /*unused*/) {}

void CommPort::ReservedC(int32_t /*unused*/) {}

void CommPort::WriteString(Str255 text) {
  // One hand-over, whatever the driver takes: a caller that must deliver
  // every byte follows up with WriteBlockWait (the comm front does).
  int32_t written = 0;
  WriteBlock(text.Bytes(), static_cast<int32_t>(text.Length()), written);
}

void CommPort::DrainOutput(IdleProc idle) {
  int32_t input_free = 0, output_free = 0, input_used = 0, output_used = 0;
  GetBufferCounts(input_free, output_free, input_used, output_used);
  // One byte left counts as drained.
  while (output_used > 1 && Carrier()) {
    GetBufferCounts(input_free, output_free, input_used, output_used);
    if (idle != nullptr) {
      idle();
      idle();
    }
  }
}

}  // namespace quenderby
