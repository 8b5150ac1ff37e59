// FossilPort: the serial port kind. Every operation is a FOSSIL driver call
// through INT 14h (platform/int14.h): the function in AH, the driver's port
// number in DX, the registers the function needs, and the registers it hands
// back. Regs is kept between calls: an operation writes only the registers
// its function takes, the others keep what the previous call left.
//
// The comm front creates one for comm type 1 and calls it only through
// CommPort. Construction and destruction issue no driver call, and the
// driver is de-initialised (05h) only by Release with KeepDriver false, so
// the BBS gets the port back with the driver still initialised.
//
// Initialise (04h) does not announce a Ctrl-C flag (BX is not 4F50h): the
// driver is never handed an address that outlives the call.
#ifndef QUENDERBY_COMM_FOSSIL_PORT_H_
#define QUENDERBY_COMM_FOSSIL_PORT_H_

#include <cstdint>

#include "comm/comm_port.h"
#include "platform/int14.h"

namespace quenderby {

class FossilPort : public CommPort {
 public:
  Registers Regs;
  uint8_t PortIndex = 0;  // the driver's numbering: 0 is the first port

  FossilPort() = default;

  void Open(int32_t port_number) override;
  bool OpenAndSetLine(uint8_t port_number, int32_t rate, uint8_t data_bits, char parity,
                      uint8_t stop_bits) override;
  bool TryOpen(uint8_t port_number) override;
  void GetStatus(uint8_t& line_status, uint8_t& modem_status) override;
  void SetLineParams(int32_t rate, char parity, uint8_t data_bits, uint8_t stop_bits) override;
  int32_t GetMaxRate() override;
  void GetBufferCounts(int32_t& input_free, int32_t& output_free, int32_t& input_used,
                       int32_t& output_used) override;
  void SetDTR(bool state) override;
  bool CharReady() override;
  bool Carrier() override;
  bool CanWrite(int32_t count) override;
  uint8_t ReadChar() override;
  bool WriteChar(uint8_t c) override;
  Str255 GetDriverName() override;
  int32_t GetPortIndex() override;
  void Release() override;
  void WriteBlock(const uint8_t* bytes, int32_t count, int32_t& written) override;
  void WriteBlockWait(const uint8_t* bytes, int32_t count, int32_t& written,
                      IdleProc idle) override;
  void ReadBlock(uint8_t* buffer, int32_t count, int32_t& read) override;
  void PurgeOutput() override;
  void PurgeInput() override;
  void SetFlowControl(bool soft_transmit, bool soft_receive, bool hardware) override;

 private:
  // Sets AH to the function and DX to PortIndex, and calls the driver.
  void DriverCall(uint8_t function);
  // 04h on port number - 1; true when the driver answered 1954h.
  bool Initialise(uint8_t port_number);
  // 1Bh into record (kInfoRecordSize bytes).
  void DriverInfo(uint8_t* record);
};

// The AL of function 00h for a rate, parity character, data and stop bits.
uint8_t FossilLineByte(int32_t rate, char parity, uint8_t data_bits, uint8_t stop_bits);
// The AL of function 0Fh.
uint8_t FossilFlowMask(bool soft_transmit, bool soft_receive, bool hardware);

// FOSSIL function numbers.
constexpr uint8_t kFossilSetLine = 0x00;
constexpr uint8_t kFossilReceive = 0x02;
constexpr uint8_t kFossilStatus = 0x03;
constexpr uint8_t kFossilInitialise = 0x04;
constexpr uint8_t kFossilDeinitialise = 0x05;
constexpr uint8_t kFossilDtr = 0x06;
constexpr uint8_t kFossilPurgeOutput = 0x09;
constexpr uint8_t kFossilPurgeInput = 0x0A;
constexpr uint8_t kFossilFlowControl = 0x0F;
constexpr uint8_t kFossilReadBlock = 0x18;
constexpr uint8_t kFossilWriteBlock = 0x19;
constexpr uint8_t kFossilDriverInfo = 0x1B;

constexpr uint16_t kFossilInitAnswer = 0x1954;
// The driver information record asked of function 1Bh, and its fields.
constexpr int kInfoRecordSize = 21;
constexpr int kInfoIdOffset = 4;  // far pointer: offset word, then segment word
constexpr int kInfoInputSize = 8;
constexpr int kInfoInputFree = 10;
constexpr int kInfoOutputSize = 12;
constexpr int kInfoOutputFree = 14;

}  // namespace quenderby

#endif  // QUENDERBY_COMM_FOSSIL_PORT_H_
