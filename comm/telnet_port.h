// TelnetPort: the port kind for comm type 2. Open takes a descriptor number:
// a connected stream socket is a telnet connection (RFC 854/855: IAC
// doubling, commands and negotiation consumed, refusals for every option
// request, CR LF and CR NUL read as CR); any other open descriptor carries raw
// bytes both ways; 0 or -1 put the caller on the process's own standard input
// and output; a number that names no open descriptor fails the open.
#ifndef QUENDERBY_COMM_TELNET_PORT_H_
#define QUENDERBY_COMM_TELNET_PORT_H_

#include <cstdint>
#include <string>

#include "comm/comm_port.h"

namespace quenderby {

// Called with the window size each time a telnet client reports it (NAWS, at
// the start and after every resize; 0 is "not known"), from whichever port
// operation read the report. nullptr for none.
void SetTelnetWindowSizeHook(void (*hook)(int columns, int rows));

// An rlogin line: a connected socket that carries raw bytes both ways, with
// no telnet (no IAC doubling, no commands read). Set before Open; off until
// set.
void SetTelnetPortRawSockets(bool raw);

// True once the caller on an rlogin line has shown that its client edits
// its lines and echoes them itself (its Enter a bare LF, as PuTTY's rlogin
// sends it): the door then does not echo the caller's typing back.
bool TelnetPortCallerEditsLines();

class TelnetPort : public CommPort {
 public:
  TelnetPort();
  ~TelnetPort() override;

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

  // On a telnet connection: offers the door's echo and the suppression of
  // go-ahead (IAC WILL ECHO, IAC WILL SGA), so a client that nobody
  // negotiated with leaves line mode and local echo; the client's answers are
  // consumed. Sent ahead of any later output. False (nothing sent) on any
  // other kind of descriptor.
  bool StartCharacterMode();
  // On a telnet connection: asks the client to report its window size
  // (IAC DO NAWS). False (nothing sent) on any other kind of descriptor.
  bool AskWindowSize();
  // On a telnet connection: asks the client for its terminal type
  // (IAC DO TTYPE, then IAC SB TTYPE SEND IAC SE once it agrees). False
  // (nothing sent) on any other kind of descriptor.
  bool AskTerminalType();
  // The terminal type the client last reported (printable ASCII, at most 40
  // characters); empty when none came (yet).
  std::string TerminalType() const;

 private:
  struct State;
  State* state_;
};

}  // namespace quenderby

#endif  // QUENDERBY_COMM_TELNET_PORT_H_
