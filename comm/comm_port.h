// CommPort: the abstract port. Four fields common to every port kind and a
// fixed row of 28 virtual operations, in slot order. A port kind supplies 22
// of them; CommPort gives OpenOK, WriteString, DrainOutput and the three
// reserved slots itself. Construction and destruction call nothing.
//
// Port kinds: FossilPort (serial, through INT 14h) and TelnetPort (a socket
// or another descriptor). The comm front owns the one port of a call.
#ifndef QUENDERBY_COMM_COMM_PORT_H_
#define QUENDERBY_COMM_COMM_PORT_H_

#include <cstdint>

#include "quenderby/str255.h"

namespace quenderby {

// Called by the waiting output operations while they wait; may be nullptr.
using IdleProc = void (*)();

class CommPort {
 public:
  bool KeepDriver = false;
  bool OpenFailed = false;
  Str255 ReservedText;
  bool ReservedFlag = false;

  CommPort() = default;
  virtual ~CommPort() = default;
  CommPort(const CommPort&) = delete;
  CommPort& operator=(const CommPort&) = delete;

  virtual void Open(int32_t port_number) = 0;
  virtual bool OpenAndSetLine(uint8_t port_number, int32_t rate, uint8_t data_bits,
                              char parity, uint8_t stop_bits) = 0;
  virtual bool TryOpen(uint8_t port_number) = 0;
  virtual void GetStatus(uint8_t& line_status, uint8_t& modem_status) = 0;
  virtual void SetLineParams(int32_t rate, char parity, uint8_t data_bits,
                             uint8_t stop_bits) = 0;
  virtual int32_t GetMaxRate() = 0;
  virtual void GetBufferCounts(int32_t& input_free, int32_t& output_free,
                               int32_t& input_used, int32_t& output_used) = 0;
  virtual void SetDTR(bool state) = 0;
  virtual bool CharReady() = 0;
  virtual bool Carrier() = 0;
  virtual bool CanWrite(int32_t count) = 0;
  virtual uint8_t ReadChar() = 0;
  virtual bool WriteChar(uint8_t c) = 0;
  virtual Str255 GetDriverName() = 0;
  virtual int32_t GetPortIndex() = 0;
  virtual bool OpenOK();
  virtual void Release() = 0;
  virtual void WriteBlock(const uint8_t* bytes, int32_t count, int32_t& written) = 0;
  virtual void WriteBlockWait(const uint8_t* bytes, int32_t count, int32_t& written,
                              IdleProc idle) = 0;
  virtual void ReadBlock(uint8_t* buffer, int32_t count, int32_t& read) = 0;
  virtual void PurgeOutput() = 0;
  virtual void PurgeInput() = 0;
  virtual void ReservedA(int32_t unused);
  virtual void ReservedB(int32_t unused);
  virtual void DrainOutput(IdleProc idle);
  virtual void WriteString(Str255 text);
  virtual void SetFlowControl(bool soft_transmit, bool soft_receive, bool hardware) = 0;
  virtual void ReservedC(int32_t unused);
};

}  // namespace quenderby

#endif  // QUENDERBY_COMM_COMM_PORT_H_
