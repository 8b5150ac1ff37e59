// The INT 14h serial driver call, and far pointers.
//
// Intr14 takes the register set in, hands it to the installed driver, and
// leaves in it every register as the driver returned it. The driver is a
// seam: the Linux serial driver (int14_linux_posix.cpp) by default, a
// scripted driver in tests (tests/fakes/scripted_int14.h).
//
// Far pointers. A segment:offset pair names memory through a small table:
// FarMap hands out a segment for a block of memory, FarResolve turns a
// segment:offset and a byte count back into an address inside that block (or
// nullptr). Segment 0 is the null pointer. A mapping lives until FarUnmap:
// a port maps its buffers for the length of one call and unmaps them after,
// so a driver never keeps an address beyond the call; a driver maps its own
// long-lived data (its identification text) once, for good. Segments are
// handed out in turn, so a stale segment names nothing for a long while.
#ifndef QUENDERBY_PLATFORM_INT14_H_
#define QUENDERBY_PLATFORM_INT14_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace quenderby {

struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, ds = 0, es = 0,
           flags = 0;
  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(ax & 0xFF); }
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
};

using Int14Driver = void (*)(Registers& regs);

void Intr14(Registers& regs);
// Installs a driver; returns the one before. nullptr restores the Linux driver.
Int14Driver SetInt14Driver(Int14Driver driver);

// A new segment for size bytes at block; 0 when block is nullptr or the
// table is full. Offsets 0 to size-1 then name the block's bytes.
uint16_t FarMap(const void* block, size_t size);
// Forgets a segment; 0 and unknown segments are ignored.
void FarUnmap(uint16_t segment);
// The address of count bytes at segment:offset, or nullptr when they do not
// lie wholly inside a mapped block.
void* FarResolve(uint16_t segment, uint16_t offset, size_t count);

// Waits up to timeout_ms until the installed driver has room for output on
// the port (the port's idle procedure while a slow caller drains a block).
// The Linux driver waits on the device; any other driver returns at once.
void Int14WaitForOutputRoom(uint8_t port_index, int timeout_ms);

// The device the Linux driver opens for a port index (0 is COM1): the path
// in DOOR_COM<index+1>, else /dev/ttyS<index>.
std::string SerialDevicePath(uint8_t port_index);
// For the message when a serial port cannot be used: the device behind the
// port ("/dev/ttyS0") and the errno of the installed driver's last failed
// initialise of it (0 when it did not fail). Any driver but the Linux one
// names no device and no errno.
std::string Int14DeviceName(uint8_t port_index);
int Int14OpenError(uint8_t port_index);

// The Linux serial driver itself, for tests that run it on a pseudo-terminal.
void LinuxSerialInt14(Registers& regs);
void LinuxSerialWaitForOutputRoom(uint8_t port_index, int timeout_ms);
std::string LinuxSerialDevicePath(uint8_t port_index);
int LinuxSerialOpenError(uint8_t port_index);

}  // namespace quenderby

#endif  // QUENDERBY_PLATFORM_INT14_H_
