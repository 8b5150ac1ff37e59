// Drives the Linux INT 14h driver on a real pseudo-terminal: the driver holds
// the slave (DOOR_COM1), this target is the caller on the master. The input
// is a script of steps; each step's low three bits choose:
//   0 the caller types up to 64 bytes (the next byte gives the count);
//   1 function 03h, status;
//   2 function 02h, receive one byte (only while a typed byte is owed or the
//     line is down, since 02h waits for a byte);
//   3 function 18h, read block, into a buffer mapped for fewer, as many or
//     more bytes than asked (bits 3-4);
//   4 the caller hangs up (the master is closed);
//   5 function 19h, write block of up to 64 bytes;
//   6 function 1Bh, driver information;
//   7 function 00h, line parameters (the next byte).
// What must hold: the bytes received (02h and 18h together) are exactly the
// bytes typed, in order, until the line goes down, and after that only what
// was already typed; once 02h has given up on a dead line the driver has
// nothing more; 18h never writes beyond what was asked nor beyond the mapped
// buffer; status shows carrier while the caller is there and none once 02h
// gave up; a status with data waiting is followed by a read block that gets
// a byte; 19h bytes reach the caller unchanged; 1Bh fills at most what was
// asked and reports sizes that agree with each other.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/int14.h"

using namespace quenderby;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

Registers Call(uint8_t function, Registers regs = {}) {
  regs.set_ah(function);
  regs.dx = 0;
  Intr14(regs);
  return regs;
}

struct Session {
  int master = -1;
  std::string typed;    // bytes the master took
  size_t received = 0;  // of typed, taken through the driver
  bool hung_up = false;
  bool gave_up = false;  // 02h returned on a dead line with nothing left

  void TakeReceived(const uint8_t* bytes, size_t n) {
    Check(!gave_up || n == 0);
    Check(received + n <= typed.size());
    Check(std::memcmp(typed.data() + received, bytes, n) == 0);
    received += n;
  }
};

std::string FromMaster(int master, size_t count) {
  std::string got;
  while (got.size() < count) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) break;
    char buffer[256];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Session s;
  s.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  Check(s.master >= 0);
  Check(grantpt(s.master) == 0 && unlockpt(s.master) == 0);
  setenv("DOOR_COM1", ptsname(s.master), 1);
  Check(Call(0x04).ax == 0x1954);

  size_t i = 0;
  auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  int steps = 0;
  while (i < size && ++steps <= 64) {
    const uint8_t step = next();
    switch (step & 7) {
      case 0: {
        size_t count = next() % 64 + 1;
        count = std::min(count, size - std::min(i, size));
        if (s.hung_up || count == 0) {
          i += count;
          break;
        }
        ssize_t n = write(s.master, data + i, count);
        if (n > 0) s.typed.append(reinterpret_cast<const char*>(data + i), static_cast<size_t>(n));
        i += count;
        break;
      }
      case 1: {
        uint16_t ax = Call(0x03).ax;
        Check((ax & 0x0008) != 0);
        if (!s.hung_up) Check((ax & 0x0080) != 0);
        if (s.gave_up) Check((ax & 0x0080) == 0);
        if ((ax & 0x0100) != 0) {
          uint8_t byte = 0;
          uint16_t seg = FarMap(&byte, 1);
          Registers r;
          r.es = seg;
          r.cx = 1;
          uint16_t got = Call(0x18, r).ax;
          FarUnmap(seg);
          Check(got == 1);
          s.TakeReceived(&byte, 1);
        }
        break;
      }
      case 2: {
        if (s.received >= s.typed.size() && !s.hung_up) break;
        uint16_t ax = Call(0x02).ax;
        Check(ax <= 0xFF);
        const bool owed = s.received < s.typed.size();
        if (s.hung_up && !s.gave_up &&
            (!owed || static_cast<uint8_t>(s.typed[s.received]) != ax)) {
          Check(ax == 0);
          s.gave_up = true;
          break;
        }
        if (s.gave_up) {
          Check(ax == 0);
          break;
        }
        uint8_t byte = static_cast<uint8_t>(ax);
        s.TakeReceived(&byte, 1);
        break;
      }
      case 3: {
        uint8_t buffer[300];
        std::memset(buffer, 0xAA, sizeof buffer);
        uint16_t asked = next();
        size_t mapped = asked;
        switch ((step >> 3) & 3) {
          case 1: mapped = asked / 2; break;
          case 2: mapped = asked + 8; break;
          default: break;
        }
        uint16_t seg = FarMap(buffer, mapped);
        Registers r;
        r.es = seg;
        r.cx = asked;
        uint16_t got = Call(0x18, r).ax;
        FarUnmap(seg);
        if (mapped < asked) Check(got == 0);
        Check(got <= asked);
        for (size_t k = got; k < sizeof buffer; ++k) Check(buffer[k] == 0xAA);
        s.TakeReceived(buffer, got);
        break;
      }
      case 4:
        if (!s.hung_up) {
          close(s.master);
          s.master = -1;
          s.hung_up = true;
        }
        break;
      case 5: {
        size_t count = next() % 64 + 1;
        count = std::min(count, size - std::min(i, size));
        if (count == 0) break;
        const uint8_t* bytes = data + i;
        i += count;
        uint16_t seg = FarMap(bytes, count);
        Registers r;
        r.es = seg;
        r.cx = static_cast<uint16_t>(count);
        uint16_t wrote = Call(0x19, r).ax;
        FarUnmap(seg);
        Check(wrote <= count);
        if (!s.hung_up) {
          std::string out = FromMaster(s.master, wrote);
          Check(out.size() == wrote);
          Check(std::memcmp(out.data(), bytes, wrote) == 0);
        }
        break;
      }
      case 6: {
        uint8_t record[32];
        std::memset(record, 0xAA, sizeof record);
        uint16_t asked = next() % 32;
        uint16_t seg = FarMap(record, asked);
        Registers r;
        r.es = seg;
        r.cx = asked;
        uint16_t got = Call(0x1B, r).ax;
        FarUnmap(seg);
        Check(got == std::min<uint16_t>(asked, 19));
        for (size_t k = got; k < sizeof record; ++k) Check(record[k] == 0xAA);
        if (got == 19) {
          auto word = [&](int at) { return record[at] | (record[at + 1] << 8); };
          Check(word(0) == 19);
          Check(word(10) <= word(8));
          Check(word(14) <= word(12));
        }
        break;
      }
      case 7: {
        Registers r;
        r.ax = next();
        Check((Call(0x00, r).ax & 0x0008) != 0);
        break;
      }
    }
  }

  // Whatever is still owed arrives, unless the caller has gone.
  while (!s.hung_up && s.received < s.typed.size()) {
    uint8_t byte = static_cast<uint8_t>(Call(0x02).ax);
    s.TakeReceived(&byte, 1);
  }
  Call(0x05);
  if (s.master >= 0) close(s.master);
  return 0;
}
