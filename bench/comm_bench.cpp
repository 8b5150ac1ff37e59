// Throughput of the caller's output path, CommSendBytes, for a code page 437
// caller (the bytes as they stand) and a UTF-8 caller (every byte 80h to FFh
// converted to its glyph's two or three bytes first). Two texts of 1 MiB:
// ANSI art (colour sequences, box and block bytes, spaces; about half the
// bytes 80h and above) and plain ASCII text. Two lines: a telnet port on a
// socket pair whose other end a thread drains (the whole path, FFh doubling
// included), and a port in memory (the conversion and the front alone).
// Sent in pieces of 255 bytes (one DoorWrite) and of 32640 bytes (one
// ShowFile chunk). Throughput counts the door's bytes, not the converted
// ones.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "comm/comm_front.h"

using namespace quenderby;

namespace {

constexpr size_t kTextBytes = 1 << 20;

uint32_t Next(uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  return seed >> 16;
}

const std::string& ArtText() {
  static const std::string text = [] {
    static const uint8_t kArt[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 0xC4, 0xCD,
                                   0xB3, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC, 0xFE, 0xFF};
    std::string t;
    uint32_t seed = 4242;
    while (t.size() < kTextBytes) {
      for (int col = 0; col < 80;) {
        t += "\x1b[" + std::to_string(30 + Next(seed) % 8) + ";" + std::to_string(40 + Next(seed) % 8) + "m";
        const int run = 1 + static_cast<int>(Next(seed) % 12);
        for (int i = 0; i < run && col < 80; ++i, ++col) {
          t += Next(seed) % 4 == 0 ? ' ' : static_cast<char>(kArt[Next(seed) % sizeof kArt]);
        }
      }
      t += "\r\n";
    }
    t.resize(kTextBytes);
    return t;
  }();
  return text;
}

const std::string& PlainText() {
  static const std::string text = [] {
    std::string t;
    uint32_t seed = 12345;
    while (t.size() < kTextBytes) {
      for (int i = 0; i < 78; ++i) t += static_cast<char>(0x20 + Next(seed) % 0x5F);
      t += "\r\n";
    }
    t.resize(kTextBytes);
    return t;
  }();
  return text;
}

// A telnet port on a socket pair, the far end read and thrown away by a
// thread, for the length of one benchmark.
class SocketLine {
 public:
  SocketLine() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    door_ = fds[0];
    caller_ = fds[1];
    reader_ = std::thread([this] {
      char buf[65536];
      while (read(caller_, buf, sizeof buf) > 0) {
      }
    });
    CommSelect(2);
    CommOpen(door_);
  }
  ~SocketLine() {
    CommClose();
    shutdown(door_, SHUT_RDWR);
    reader_.join();
    close(door_);
    close(caller_);
  }

 private:
  int door_ = -1;
  int caller_ = -1;
  std::thread reader_;
};

// A port in memory that takes every byte at once, copied into a buffer of
// its own: the conversion and the front's own work, without a system call.
class MemoryPort : public CommPort {
 public:
  void Open(int32_t) override {}
  bool OpenAndSetLine(uint8_t, int32_t, uint8_t, char, uint8_t) override { return true; }
  bool TryOpen(uint8_t) override { return true; }
  void GetStatus(uint8_t& line, uint8_t& modem) override { line = modem = 0; }
  void SetLineParams(int32_t, char, uint8_t, uint8_t) override {}
  int32_t GetMaxRate() override { return 115200; }
  void GetBufferCounts(int32_t& a, int32_t& b, int32_t& c, int32_t& d) override { a = b = c = d = 0; }
  void SetDTR(bool) override {}
  bool CharReady() override { return false; }
  bool Carrier() override { return true; }
  bool CanWrite(int32_t) override { return true; }
  uint8_t ReadChar() override { return 0; }
  bool WriteChar(uint8_t) override { return true; }
  Str255 GetDriverName() override { return "memory"; }
  int32_t GetPortIndex() override { return 0; }
  void Release() override {}
  void WriteBlock(const uint8_t* bytes, int32_t count, int32_t& written) override {
    const size_t n = std::min(sizeof copy_, static_cast<size_t>(count));
    std::memcpy(copy_, bytes, n);
    benchmark::DoNotOptimize(copy_);
    written = count;
  }
  void WriteBlockWait(const uint8_t*, int32_t count, int32_t& written, IdleProc) override { written = count; }
  void ReadBlock(uint8_t*, int32_t, int32_t& read) override { read = 0; }
  void PurgeOutput() override {}
  void PurgeInput() override {}
  void SetFlowControl(bool, bool, bool) override {}

 private:
  uint8_t copy_[1 << 17];
};

class MemoryLine {
 public:
  MemoryLine() { CommSetPortForTesting(new MemoryPort); }
  ~MemoryLine() { CommClose(); }
};

template <class Line>
void BM_CommSendBytes(benchmark::State& state) {
  const bool utf8 = state.range(0) != 0;
  const std::string& text = state.range(1) != 0 ? ArtText() : PlainText();
  const size_t piece = static_cast<size_t>(state.range(2));
  Line line;
  CommSetUtf8Caller(utf8);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (auto _ : state) {
    for (size_t i = 0; i < text.size(); i += piece) {
      CommSendBytes(bytes + i, static_cast<int32_t>(std::min(piece, text.size() - i)));
    }
  }
  if (!CommCarrier()) state.SkipWithError("the line dropped");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"utf8", "art", "piece"});
  for (int art : {1, 0}) {
    for (int piece : {255, 32640}) {
      for (int utf8 : {0, 1}) b->Args({utf8, art, piece});
    }
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK_TEMPLATE(BM_CommSendBytes, SocketLine)->Apply(Args);
BENCHMARK_TEMPLATE(BM_CommSendBytes, MemoryLine)->Apply(Args);

}  // namespace

BENCHMARK_MAIN();
