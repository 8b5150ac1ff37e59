/*
 * Carries out the port operations by loading Regs, issuing one INT 14h call through DriverCall and
 * reading the answer back out of Regs. Initialise picks the PortIndex that later calls send in DX,
 * so an open comes before other use; until then they address index 0. Buffers reach the driver as
 * a segment mapped just for the length of the call. WriteBlock makes a single offer, and
 * WriteBlockWait repeats it until the bytes are gone, the carrier drops or its attempts run out.
 */
#include "comm/fossil_port.h"

#include <cstring>

namespace quenderby {

namespace {

// The record's words are stored low byte first: bytes 54h 19h give 1954h.
uint16_t Word(const uint8_t* record, int offset) {
  return static_cast<uint16_t>(record[offset] | (record[offset + 1] << 8));
}

constexpr int32_t kMaxRate = 115200;

}  // namespace

// Packs rate into bits 7-5, parity into 4-3, stop bits into bit 2 and length into 1-0. For 9600,
// 'N', 8, 1 that is 111 00 0 11, or E3h.
uint8_t FossilLineByte(int32_t rate, char parity, uint8_t data_bits, uint8_t stop_bits) {
  uint8_t rate_bits;
  switch (rate) {
    case 1200: rate_bits = 0b100; break;
    case 2400: rate_bits = 0b101; break;
    case 4800: rate_bits = 0b110; break;
    case 9600: rate_bits = 0b111; break;
    case 19200: rate_bits = 0b000; break;
    default: rate_bits = 0b001; break;  // 38400, the fastest the byte can name
  }
  // Only capital 'O' and 'E' select a parity; any other character means none.
  uint8_t parity_bits = 0b00;
  if (parity == 'O') parity_bits = 0b01;
  if (parity == 'E') parity_bits = 0b11;
  uint8_t stop_bit = stop_bits == 2 ? 1 : 0;
  // Lengths 6 to 8 become 1 to 3; anything else becomes 0, the code for 5 bits.
  uint8_t length_bits = (data_bits >= 6 && data_bits <= 8) ? data_bits - 5 : 0;
  return static_cast<uint8_t>((rate_bits << 5) | (parity_bits << 3) | (stop_bit << 2) |
                              length_bits);
}

uint8_t FossilFlowMask(bool soft_transmit, bool soft_receive, bool hardware) {
  uint8_t mask = 0;
  if (soft_transmit) mask |= 0x01;
  if (hardware) mask |= 0x02;
  if (soft_receive) mask |= 0x08;
  return mask;
}

// AL and the other inputs must be set before this; the answer must be read before the next call
// overwrites it.
void FossilPort::DriverCall(uint8_t function) {
  Regs.set_ah(function);
  Regs.dx = PortIndex;
  Intr14(Regs);
}

bool FossilPort::Initialise(uint8_t port_number) {
  PortIndex = static_cast<uint8_t>(port_number - 1);
  // No Ctrl-C flag is announced (that would be BX = 4F50h with its address
  // in ES:CX): the driver stays initialised after the door has ended, and no
  // address of ours lives that long.
  Regs.bx = 0;
  DriverCall(kFossilInitialise);
  // OpenFailed is written on both outcomes, so a later successful open clears an earlier failure.
  bool answered = Regs.ax == kFossilInitAnswer;
  OpenFailed = !answered;
  return answered;
}

void FossilPort::Open(int32_t port_number) { Initialise(static_cast<uint8_t>(port_number)); }

bool FossilPort::OpenAndSetLine(uint8_t port_number, int32_t rate, uint8_t data_bits,
                                char parity, uint8_t stop_bits) {
  bool answered = Initialise(port_number);
  // Sent even when the driver did not answer; the result reports the initialisation alone.
  SetLineParams(rate, parity, data_bits, stop_bits);
  return answered;
}

bool FossilPort::TryOpen(uint8_t port_number) { return Initialise(port_number); }

void FossilPort::GetStatus(uint8_t& line_status, uint8_t& modem_status) {
  DriverCall(kFossilStatus);
  line_status = Regs.ah();
  modem_status = Regs.al();
}

void FossilPort::SetLineParams(int32_t rate, char parity, uint8_t data_bits,
                               uint8_t stop_bits) {
  Regs.set_al(FossilLineByte(rate, parity, data_bits, stop_bits));
  DriverCall(kFossilSetLine);
}

int32_t FossilPort::GetMaxRate() { return kMaxRate; }

void FossilPort::DriverInfo(uint8_t* record) {
  uint16_t segment = FarMap(record, kInfoRecordSize);
  Regs.cx = kInfoRecordSize;
  Regs.es = segment;
  Regs.di = 0;
  DriverCall(kFossilDriverInfo);
  FarUnmap(segment);
}

void FossilPort::GetBufferCounts(int32_t& input_free, int32_t& output_free,
                                 int32_t& input_used, int32_t& output_used) {
  // Zeroed first, so a driver that fills nothing in yields four zero counts, which DrainOutput
  // takes as drained.
  uint8_t record[kInfoRecordSize] = {};
  DriverInfo(record);
  uint16_t input_size = Word(record, kInfoInputSize);
  uint16_t output_size = Word(record, kInfoOutputSize);
  input_free = Word(record, kInfoInputFree);
  output_free = Word(record, kInfoOutputFree);
  // Taken in 16 bits: a free count above the size wraps around.
  input_used = static_cast<uint16_t>(input_size - input_free);
  output_used = static_cast<uint16_t>(output_size - output_free);
}

void FossilPort::SetDTR(bool state) {
  Regs.set_al(state ? 1 : 0);
  DriverCall(kFossilDtr);
}

bool FossilPort::CharReady() {
  DriverCall(kFossilStatus);
  return (Regs.ah() & 0x01) != 0;
}

bool FossilPort::Carrier() {
  DriverCall(kFossilStatus);
  return (Regs.al() & 0x80) != 0;
}

// The status bit tells only that there is some room, not that count bytes fit.
bool FossilPort::CanWrite(int32_t /*count*/) {
  DriverCall(kFossilStatus);
  return (Regs.ah() & 0x20) != 0;
}

// Function 02h waits when no byte has arrived, so ask CharReady first.
uint8_t FossilPort::ReadChar() {
  DriverCall(kFossilReceive);
  return Regs.al();
}

bool FossilPort::WriteChar(uint8_t c) {
  int32_t written = 0;
  WriteBlockWait(&c, 1, written, nullptr);
  return written >= 1;
}

Str255 FossilPort::GetDriverName() {
  uint8_t record[kInfoRecordSize] = {};
  DriverInfo(record);
  uint16_t offset = Word(record, kInfoIdOffset);
  uint16_t segment = Word(record, kInfoIdOffset + 2);
  // A zero pointer names no text; a text that runs off its block, or longer
  // than a Str255, ends there.
  Str255 name;
  if (segment == 0 && offset == 0) return name;
  while (name.Length() < Str255::kMaxLength) {
    // Resolved one byte at a time because the text's length is unknown until its zero byte is
    // found.
    const auto* c = static_cast<const uint8_t*>(
        FarResolve(segment, static_cast<uint16_t>(offset + name.Length()), 1));
    if (c == nullptr || *c == 0) break;
    name.Append(*c);
  }
  return name;
}

int32_t FossilPort::GetPortIndex() { return PortIndex; }

void FossilPort::Release() {
  if (!KeepDriver) DriverCall(kFossilDeinitialise);
}

void FossilPort::WriteBlock(const uint8_t* bytes, int32_t count, int32_t& written) {
  // CX holds 16 bits: a count of 70000 offers 4464 bytes, and written tells how many were taken.
  uint16_t length = static_cast<uint16_t>(count);
  // The mapping covers what CX names and no more (none for a negative count).
  uint16_t segment = FarMap(bytes, count > 0 ? length : 0);
  Regs.cx = length;
  Regs.es = segment;
  Regs.di = 0;
  DriverCall(kFossilWriteBlock);
  FarUnmap(segment);
  written = Regs.ax;
}

void FossilPort::WriteBlockWait(const uint8_t* bytes, int32_t count, int32_t& written,
                                IdleProc idle) {
  int32_t left = count;
  // 115200 / 8 is 14400, and the loop ends only below zero, so a line that takes nothing gets
  // 14401 offers.
  int32_t attempts = GetMaxRate() / 8;
  for (;;) {
    int32_t taken = 0;
    WriteBlock(bytes + (count - left), left, taken);
    left -= taken;
    attempts -= 1;
    if (left != 0 && idle != nullptr) idle();
    // Tested after the offer, so one block goes out even without a carrier, and a zero count ends
    // here without a status call.
    if (left <= 0 || !Carrier() || attempts < 0) break;
  }
  written = count - left;
}

void FossilPort::ReadBlock(uint8_t* buffer, int32_t count, int32_t& read) {
  uint16_t length = static_cast<uint16_t>(count);
  uint16_t segment = FarMap(buffer, count > 0 ? length : 0);
  Regs.cx = length;
  Regs.es = segment;
  Regs.di = 0;
  DriverCall(kFossilReadBlock);
  FarUnmap(segment);
  // May be less than count; only that many bytes of buffer were filled.
  read = Regs.ax;
}

void FossilPort::PurgeOutput() { DriverCall(kFossilPurgeOutput); }

void FossilPort::PurgeInput() { DriverCall(kFossilPurgeInput); }

void FossilPort::SetFlowControl(bool soft_transmit, bool soft_receive, bool hardware) {
  Regs.set_al(FossilFlowMask(soft_transmit, soft_receive, hardware));
  DriverCall(kFossilFlowControl);
}

}  // namespace quenderby
