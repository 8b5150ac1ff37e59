// The INT 14h driver for Linux serial devices: a FOSSIL driver over termios.
//
// Port index N is the device named by the environment variable DOOR_COM<N+1>
// (DOOR_COM1 for port index 0), else /dev/ttyS<N>. Function 04h opens it
// without making it the controlling terminal, non-blocking, and puts it in
// raw mode at the speed the BBS left it. Received bytes are read ahead into a
// buffer of the driver's own; output goes straight to the device, as much as
// the kernel's queue takes.
//
// Carrier: the DCD modem line where the device has modem lines (a real serial
// port); a device without them (a pseudo-terminal) has carrier until the
// other side hangs up, seen as POLLHUP, end of file or EIO.
//
// Functions: 00h line parameters, 02h receive with wait, 03h status, 04h
// initialise (AX = 1954h), 05h de-initialise, 06h DTR, 09h/0Ah purge output
// and input, 0Fh flow control, 18h read block, 19h write block, 1Bh driver
// information. Any other function leaves the registers as they came.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/descriptors.h"
#include "platform/exit_chain.h"
#include "platform/int14.h"
#include "platform/time_slice.h"

namespace quenderby {

using detail::SignalPending;

namespace {

constexpr size_t kReadAhead = 4096;   // the driver's own input buffer
constexpr int kKernelQueue = 4096;    // the kernel's queue, each way, as reported
constexpr char kIdText[] = "Quenderby Linux serial FOSSIL, rev 5";

struct SerialLine {
  int fd = -1;
  bool modem_lines = false;  // TIOCMGET works: DCD is the carrier
  bool hung_up = false;      // a device without modem lines saw the hangup
  uint8_t input[kReadAhead];
  size_t input_start = 0;
  size_t input_end = 0;

  size_t Buffered() const { return input_end - input_start; }
};

SerialLine* lines[256] = {};
int open_errors[256] = {};  // errno of the last failed initialise, per port


void NoteHangup(SerialLine& line) { line.hung_up = true; }

// Moves what the device holds into the read-ahead buffer, without waiting.
void FillInput(SerialLine& line) {
  if (line.input_start == line.input_end) line.input_start = line.input_end = 0;
  if (line.hung_up || line.input_end == kReadAhead) return;
  ssize_t n = read(line.fd, line.input + line.input_end, kReadAhead - line.input_end);
  if (n > 0) {
    line.input_end += static_cast<size_t>(n);
    NoteInputTaken();  // held here now, not in the device
  } else if (n == 0 || errno == EIO) {
    NoteHangup(line);
  }
}

size_t TakeInput(SerialLine& line, uint8_t* into, size_t count) {
  size_t n = std::min(count, line.Buffered());
  std::memcpy(into, line.input + line.input_start, n);
  line.input_start += n;
  return n;
}

// A drop of DCD is not reported through poll, so while the line is asked
// about (every pass of the key loop) the wait wakes this often to look.
constexpr int kDcdCheckMs = 1000;

bool Carrier(SerialLine& line) {
  if (line.modem_lines) {
    WakeWithin(kDcdCheckMs);
    int bits = 0;
    return ioctl(line.fd, TIOCMGET, &bits) == 0 && (bits & TIOCM_CD) != 0;
  }
  if (!line.hung_up) {
    pollfd p{line.fd, POLLIN | POLLOUT, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      NoteHangup(line);
    }
  }
  return !line.hung_up;
}

int KernelInput(const SerialLine& line) {
  int n = 0;
  if (ioctl(line.fd, TIOCINQ, &n) != 0) return 0;
  return n;
}

int KernelOutput(const SerialLine& line) {
  int n = 0;
  if (ioctl(line.fd, TIOCOUTQ, &n) != 0) return 0;
  return n;
}

uint16_t Status(uint8_t index) {
  SerialLine* line = lines[index];
  uint16_t ax = 0x0008;  // AL bit 3 is always set
  if (line == nullptr) return ax;
  bool carrier = Carrier(*line);
  pollfd p{line->fd, POLLOUT, 0};
  bool room = !line->hung_up && poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0;
  if (line->Buffered() > 0 || KernelInput(*line) > 0) ax |= 0x0100;
  if (room) ax |= 0x2000;
  if (KernelOutput(*line) == 0) ax |= 0x4000;
  if (carrier) ax |= 0x0080;
  // A lost carrier is final: the key loop ends at its next carrier test, and
  // the time slice's waits before that would only hold the ended call up.
  if (!carrier) NoteInputTaken();
  return ax;
}

speed_t SpeedOfRateBits(unsigned bits) {
  switch (bits) {
    case 0b010: return B300;
    case 0b011: return B600;
    case 0b100: return B1200;
    case 0b101: return B2400;
    case 0b110: return B4800;
    case 0b111: return B9600;
    case 0b000: return B19200;
    default: return B38400;
  }
}

unsigned RateBitsOfSpeed(speed_t speed) {
  switch (speed) {
    case B300: return 0b010;
    case B600: return 0b011;
    case B1200: return 0b100;
    case B2400: return 0b101;
    case B4800: return 0b110;
    case B9600: return 0b111;
    case B19200: return 0b000;
    default: return 0b001;
  }
}

uint8_t LineByteOf(const termios& t) {
  unsigned byte = RateBitsOfSpeed(cfgetospeed(&t)) << 5;
  if ((t.c_cflag & PARENB) != 0) byte |= (t.c_cflag & PARODD) != 0 ? 0b01 << 3 : 0b11 << 3;
  if ((t.c_cflag & CSTOPB) != 0) byte |= 1 << 2;
  switch (t.c_cflag & CSIZE) {
    case CS6: byte |= 1; break;
    case CS7: byte |= 2; break;
    case CS8: byte |= 3; break;
    default: break;
  }
  return static_cast<uint8_t>(byte);
}

void SetLine(SerialLine& line, uint8_t byte) {
  termios t{};
  if (tcgetattr(line.fd, &t) != 0) return;
  speed_t speed = SpeedOfRateBits(byte >> 5);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CSTOPB | CSIZE);
  unsigned parity = (byte >> 3) & 0b11;
  if (parity == 0b01) t.c_cflag |= PARENB | PARODD;
  if (parity == 0b11) t.c_cflag |= PARENB;
  if ((byte & 0x04) != 0) t.c_cflag |= CSTOPB;
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSizes[byte & 0b11];
  tcsetattr(line.fd, TCSANOW, &t);
}

void SetFlow(SerialLine& line, uint8_t mask) {
  termios t{};
  if (tcgetattr(line.fd, &t) != 0) return;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  if ((mask & 0x01) != 0) t.c_iflag |= IXON;   // obey XOFF from the other side
  if ((mask & 0x08) != 0) t.c_iflag |= IXOFF;  // send XOFF when our buffer fills
  if ((mask & 0x02) != 0) t.c_cflag |= CRTSCTS;
  tcsetattr(line.fd, TCSANOW, &t);
}

void SetModemBit(SerialLine& line, int bit, bool on) {
  ioctl(line.fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

bool Initialise(uint8_t index) {
  if (lines[index] != nullptr) return true;  // already initialised
  open_errors[index] = 0;
  int fd = open(SerialDevicePath(index).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    open_errors[index] = errno;
    return false;
  }
  termios t{};
  if (tcgetattr(fd, &t) != 0) {  // not a terminal device
    open_errors[index] = errno;
    close(fd);
    return false;
  }
  // The door's own descriptor: above the numbers a BBS hands out.
  fd = MoveToPrivateDescriptor(fd);
  // Raw bytes both ways at the speed the BBS set. HUPCL off: the line must
  // stay up when the door ends and the BBS takes it back.
  speed_t ispeed = cfgetispeed(&t);
  speed_t ospeed = cfgetospeed(&t);
  cfmakeraw(&t);
  cfsetispeed(&t, ispeed);
  cfsetospeed(&t, ospeed);
  t.c_cflag |= CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);

  auto* line = new SerialLine;
  line->fd = fd;
  int bits = 0;
  line->modem_lines = ioctl(fd, TIOCMGET, &bits) == 0;
  if (line->modem_lines) SetModemBit(*line, TIOCM_DTR, true);
  lines[index] = line;
  WatchInput(fd);
  return true;
}

void Deinitialise(uint8_t index) {
  SerialLine* line = lines[index];
  if (line == nullptr) return;
  UnwatchInput(line->fd);
  close(line->fd);
  delete line;
  lines[index] = nullptr;
}

// 02h: waits for a byte; gives up when the line hangs up or a signal waits
// to be acted on (AX = 0 then).
uint16_t Receive(SerialLine& line) {
  for (;;) {
    if (line.Buffered() == 0) FillInput(line);
    if (line.Buffered() > 0) {
      uint8_t c = 0;
      TakeInput(line, &c, 1);
      NoteInputTaken();
      return c;
    }
    if (!Carrier(line) || line.hung_up || SignalPending()) return 0;
    pollfd p{line.fd, POLLIN, 0};
    poll(&p, 1, kTimeSliceMaxWaitMs);
  }
}

uint16_t ReadBlock(SerialLine& line, uint8_t* into, size_t count) {
  size_t taken = TakeInput(line, into, count);
  if (taken < count) {
    FillInput(line);
    taken += TakeInput(line, into + taken, count - taken);
  }
  if (taken > 0) NoteInputTaken();
  return static_cast<uint16_t>(taken);
}

uint16_t WriteBlock(SerialLine& line, const uint8_t* bytes, size_t count) {
  if (line.hung_up || count == 0) return 0;
  ssize_t n = write(line.fd, bytes, count);
  if (n >= 0) return static_cast<uint16_t>(n);
  if (errno == EIO || errno == EPIPE) NoteHangup(line);
  return 0;
}

void PutWord(uint8_t* record, int offset, unsigned value) {
  record[offset] = static_cast<uint8_t>(value & 0xFF);
  record[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// 1Bh: the FOSSIL information record, as much of its 19 bytes as asked for.
uint16_t DriverInfo(uint8_t index, uint8_t* into, size_t count) {
  static const uint16_t id_segment = FarMap(kIdText, sizeof kIdText);
  uint8_t record[19] = {};
  PutWord(record, 0, sizeof record);
  record[2] = 5;  // FOSSIL revision
  record[3] = 1;  // driver revision
  PutWord(record, 4, 0);
  PutWord(record, 6, id_segment);
  const unsigned input_size = kReadAhead + kKernelQueue;
  const unsigned output_size = kKernelQueue;
  unsigned input_used = 0, output_used = 0;
  SerialLine* line = lines[index];
  if (line != nullptr) {
    input_used = static_cast<unsigned>(line->Buffered()) +
                 static_cast<unsigned>(std::max(KernelInput(*line), 0));
    output_used = static_cast<unsigned>(std::max(KernelOutput(*line), 0));
    termios t{};
    if (tcgetattr(line->fd, &t) == 0) record[18] = LineByteOf(t);
  }
  PutWord(record, 8, input_size);
  PutWord(record, 10, input_size - std::min(input_used, input_size));
  PutWord(record, 12, output_size);
  PutWord(record, 14, output_size - std::min(output_used, output_size));
  record[16] = 80;  // screen width and height, as a local console has them
  record[17] = 25;
  size_t n = std::min(count, sizeof record);
  std::memcpy(into, record, n);
  return static_cast<uint16_t>(n);
}

}  // namespace

std::string SerialDevicePath(uint8_t index) {
  std::string name = "DOOR_COM" + std::to_string(index + 1);
  const char* path = std::getenv(name.c_str());
  if (path != nullptr && *path != '\0') return path;
  return "/dev/ttyS" + std::to_string(index);
}

void LinuxSerialInt14(Registers& regs) {
  uint8_t index = static_cast<uint8_t>(regs.dx);
  uint8_t function = regs.ah();
  if (function == 0x04) {
    if (Initialise(index)) {
      regs.ax = 0x1954;
      regs.bx = 0x051B;  // revision 5, functions up to 1Bh
    } else {
      regs.ax = 0;
    }
    return;
  }
  if (function == 0x03) {
    regs.ax = Status(index);
    return;
  }
  if (function == 0x1B) {
    auto* into = static_cast<uint8_t*>(FarResolve(regs.es, regs.di, regs.cx));
    regs.ax = into != nullptr ? DriverInfo(index, into, regs.cx) : 0;
    return;
  }
  SerialLine* line = lines[index];
  switch (function) {
    case 0x00:
      if (line != nullptr) SetLine(*line, regs.al());
      regs.ax = Status(index);
      return;
    case 0x02:
      regs.ax = line != nullptr ? Receive(*line) : 0;
      return;
    case 0x05:
      Deinitialise(index);
      return;
    case 0x06:
      if (line != nullptr) SetModemBit(*line, TIOCM_DTR, regs.al() == 1);
      return;
    case 0x09:
      if (line != nullptr) tcflush(line->fd, TCOFLUSH);
      return;
    case 0x0A:
      if (line != nullptr) {
        tcflush(line->fd, TCIFLUSH);
        line->input_start = line->input_end = 0;
      }
      return;
    case 0x0F:
      if (line != nullptr) SetFlow(*line, regs.al());
      return;
    case 0x18: {
      auto* into = static_cast<uint8_t*>(FarResolve(regs.es, regs.di, regs.cx));
      regs.ax = (line != nullptr && into != nullptr) ? ReadBlock(*line, into, regs.cx) : 0;
      return;
    }
    case 0x19: {
      auto* bytes = static_cast<const uint8_t*>(FarResolve(regs.es, regs.di, regs.cx));
      regs.ax = (line != nullptr && bytes != nullptr) ? WriteBlock(*line, bytes, regs.cx) : 0;
      return;
    }
    default:
      return;  // not a function of this driver: registers as they came
  }
}

std::string LinuxSerialDevicePath(uint8_t port_index) { return SerialDevicePath(port_index); }

int LinuxSerialOpenError(uint8_t port_index) { return open_errors[port_index]; }

void LinuxSerialWaitForOutputRoom(uint8_t port_index, int timeout_ms) {
  SerialLine* line = lines[port_index];
  if (line == nullptr || line->hung_up) return;
  WaitForOutputRoom(line->fd, timeout_ms);
}

}  // namespace quenderby
