#include "comm/telnet_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "comm/telnet_port_testing.h"
#include "tests/fakes/caller_wire.h"

namespace quenderby {

namespace {

// What arrives on fd within timeout_ms (stops early once nothing more comes
// for 50 ms after something came).
std::string ReadAvailable(int fd, int timeout_ms = 500) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, got.empty() ? 20 : 50) <= 0) {
      if (!got.empty()) break;
      continue;
    }
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Keys the port gives within a short while.
std::string TakeKeys(TelnetPort& port, size_t want, int timeout_ms = 1000) {
  std::string keys;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (keys.size() < want && std::chrono::steady_clock::now() < deadline) {
    if (port.CharReady()) {
      keys.push_back(static_cast<char>(port.ReadChar()));
    } else {
      poll(nullptr, 0, 5);
    }
  }
  return keys;
}

class TelnetSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    door_ = fds_[0];
    peer_ = fds_[1];
    port_.KeepDriver = true;
    port_.Open(door_);
  }
  void TearDown() override {
    SetTelnetStallLimitForTesting(0);
    if (door_ >= 0) close(door_);
    if (peer_ >= 0) close(peer_);
  }
  int fds_[2];
  int door_ = -1;
  int peer_ = -1;
  TelnetPort port_;
};

TEST_F(TelnetSocketTest, KeysArriveAndRequestsAreRefused) {
  ASSERT_TRUE(port_.OpenOK());
  EXPECT_TRUE(port_.Carrier());
  // A late DO ECHO and WILL NAWS from the BBS's own negotiation go
  // unanswered; requests for options nobody offered are refused.
  WriteAll(peer_, "a" + Bytes({255, 253, 1, 255, 251, 31, 255, 253, 5}) + "b" +
                      Bytes({255, 250, 31, 0, 80, 0, 24, 255, 240}) + Bytes({255, 251, 99}) + "\r\n" +
                      Bytes({255, 255}));
  EXPECT_EQ(TakeKeys(port_, 4), "ab\r" + Bytes({255}));
  EXPECT_FALSE(port_.CharReady());
  EXPECT_EQ(ReadAvailable(peer_), Bytes({255, 252, 5, 255, 254, 99}));
}

// The door's own negotiation over a real socket: character mode, the
// window size and the terminal type asked for, the client's answers taken,
// its reports read, and nothing answered twice.
TEST_F(TelnetSocketTest, TheDoorsOwnNegotiation) {
  static int columns = 0, rows = 0;
  SetTelnetWindowSizeHook([](int c, int r) {
    columns = c;
    rows = r;
  });
  ASSERT_TRUE(port_.StartCharacterMode());
  ASSERT_TRUE(port_.AskWindowSize());
  ASSERT_TRUE(port_.AskTerminalType());
  EXPECT_EQ(ReadAvailable(peer_), Bytes({255, 251, 1, 255, 251, 3, 255, 253, 31, 255, 253, 24}));
  WriteAll(peer_, Bytes({255, 253, 1, 255, 253, 3, 255, 251, 31, 255, 251, 24}) +
                      Bytes({255, 250, 31, 0, 90, 0, 33, 255, 240}) + "k");
  EXPECT_EQ(TakeKeys(port_, 1), "k");
  EXPECT_EQ(columns, 90);
  EXPECT_EQ(rows, 33);
  EXPECT_EQ(ReadAvailable(peer_), Bytes({255, 250, 24, 1, 255, 240}));  // TTYPE SEND, once
  WriteAll(peer_, Bytes({255, 250, 24, 0}) + "VT220" + Bytes({255, 240, 255, 251, 24}) + "j");
  EXPECT_EQ(TakeKeys(port_, 1), "j");
  EXPECT_EQ(port_.TerminalType(), "VT220");
  EXPECT_EQ(ReadAvailable(peer_, 200), "");
  SetTelnetWindowSizeHook(nullptr);
}

TEST_F(TelnetSocketTest, CrAtTheEndOfOneSendIsAKeyAndItsLfIsDropped) {
  WriteAll(peer_, "x\r");
  EXPECT_EQ(TakeKeys(port_, 2), "x\r");
  WriteAll(peer_, "\ny");
  EXPECT_EQ(TakeKeys(port_, 1), "y");
}

TEST_F(TelnetSocketTest, OutputDoublesFFh) {
  port_.WriteString(Str255("A" + Bytes({255}) + "B"));
  int32_t written = 0;
  const std::string more = Bytes({255, 255, 'C'});
  port_.WriteBlockWait(reinterpret_cast<const uint8_t*>(more.data()), 3, written, nullptr);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(ReadAvailable(peer_), "A" + Bytes({255, 255}) + "B" + Bytes({255, 255, 255, 255}) + "C");
}

TEST_F(TelnetSocketTest, CarrierDropsWhenThePeerCloses) {
  WriteAll(peer_, "q");
  close(peer_);
  peer_ = -1;
  // What came before the close is still read.
  EXPECT_EQ(TakeKeys(port_, 1), "q");
  EXPECT_FALSE(port_.CharReady());
  EXPECT_FALSE(port_.Carrier());
  int32_t written = -1;
  const uint8_t byte = 'z';
  port_.WriteBlockWait(&byte, 1, written, nullptr);  // returns, no SIGPIPE
  EXPECT_EQ(written, 0);
}

TEST_F(TelnetSocketTest, CarrierDropsWhenThePeerResetsWhileOutputIsSent) {
  close(peer_);
  peer_ = -1;
  std::string big(100000, 'x');
  int32_t written = 0;
  port_.WriteBlockWait(reinterpret_cast<const uint8_t*>(big.data()), 100000, written, nullptr);
  EXPECT_FALSE(port_.Carrier());
}

// A reader that takes small bites with pauses: every byte arrives, in order,
// FFh doubled, and IAC pairs split by a partial send are completed.
TEST_F(TelnetSocketTest, PartialSendsAreCompletedForASlowReader) {
  int small = 4096;
  setsockopt(door_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // One byte, then FFh: every pair of the encoding starts at an odd offset,
  // so a send that ends at an even offset splits one.
  std::string block = "a" + std::string(100000, '\xFF');
  for (int i = 0; i < 100000; ++i) block.push_back(static_cast<char>(i % 251));
  std::string want;
  for (char c : block) {
    want.push_back(c);
    if (static_cast<uint8_t>(c) == 255) want.push_back(c);
  }
  std::string got;
  std::thread reader([&] {
    char buf[777];
    while (got.size() < want.size()) {
      pollfd p{peer_, POLLIN, 0};
      if (poll(&p, 1, 3000) <= 0) break;
      ssize_t n = read(peer_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      if (got.size() % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  int idle_calls = 0;
  static int* idle_counter;
  idle_counter = &idle_calls;
  // Hand it over as the comm front does: one WriteBlock, then the rest with
  // WriteBlockWait.
  int32_t first = 0;
  port_.WriteBlock(reinterpret_cast<const uint8_t*>(block.data()),
                   static_cast<int32_t>(block.size()), first);
  EXPECT_LT(first, static_cast<int32_t>(block.size()));
  int32_t rest = 0;
  port_.WriteBlockWait(reinterpret_cast<const uint8_t*>(block.data()) + first,
                       static_cast<int32_t>(block.size()) - first, rest,
                       [] { ++*idle_counter; });
  reader.join();
  EXPECT_EQ(first + rest, static_cast<int32_t>(block.size()));
  EXPECT_TRUE(port_.Carrier());
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

TEST_F(TelnetSocketTest, ACallerWhoStopsReadingCountsAsGone) {
  SetTelnetStallLimitForTesting(300);
  std::string big(4 << 20, 'x');
  int32_t written = 0;
  auto start = std::chrono::steady_clock::now();
  port_.WriteBlockWait(reinterpret_cast<const uint8_t*>(big.data()),
                       static_cast<int32_t>(big.size()), written, nullptr);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(written, static_cast<int32_t>(big.size()));
  EXPECT_FALSE(port_.Carrier());
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(TelnetSocketTest, ReleaseLeavesTheSocketOpenWhenKeepDriverIsSet) {
  port_.Release();
  EXPECT_GE(fcntl(door_, F_GETFD), 0);
  TelnetPort other;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  other.Open(pair[0]);
  other.Release();  // KeepDriver false: closed
  EXPECT_LT(fcntl(pair[0], F_GETFD), 0);
  close(pair[1]);
}

TEST_F(TelnetSocketTest, TheSocketsFlagsAreLeftAlone) {
  EXPECT_EQ(fcntl(door_, F_GETFL) & O_NONBLOCK, 0);
}

// A pipe carries raw bytes: no telnet processing, and its end is a hang-up.
TEST(TelnetRawPort, PipeInputIsRawAndEndsTheCarrier) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const int flags_before = fcntl(p[0], F_GETFL);
  {
    TelnetPort port;
    port.KeepDriver = true;
    port.Open(p[0]);
    ASSERT_TRUE(port.OpenOK());
    WriteAll(p[1], Bytes({'a', 255, 253, 5, 255, 255, '\r', '\n'}));
    EXPECT_EQ(TakeKeys(port, 8), Bytes({'a', 255, 253, 5, 255, 255, '\r', '\n'}));
    close(p[1]);
    EXPECT_FALSE(port.CharReady());
    EXPECT_FALSE(port.Carrier());
  }
  // The descriptor goes back to the BBS as it was given.
  EXPECT_EQ(fcntl(p[0], F_GETFL), flags_before);
  close(p[0]);
}

TEST(TelnetRawPort, PtyOutputIsRaw) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  TelnetPort port;
  port.KeepDriver = true;
  port.Open(slave);
  ASSERT_TRUE(port.OpenOK());
  port.WriteString(Str255(Bytes({'o', 255, 'k'})));
  EXPECT_EQ(ReadAvailable(master), Bytes({'o', 255, 'k'}));
  WriteAll(master, Bytes({255, 'z'}));
  EXPECT_EQ(TakeKeys(port, 2), Bytes({255, 'z'}));
  close(master);
  close(slave);
}

TEST(TelnetBadHandle, OpenFailsWithALineOnStandardError) {
  constexpr int32_t kClosed = 987;
  ASSERT_LT(fcntl(kClosed, F_GETFD), 0);
  for (int32_t handle : {kClosed, -7}) {
    TelnetPort port;
    testing::internal::CaptureStderr();
    port.Open(handle);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(port.OpenOK());
    EXPECT_FALSE(port.Carrier());
    EXPECT_FALSE(port.CharReady());
    EXPECT_EQ(err, "TelnetPort :: ERROR :: handle " + std::to_string(handle) + " is not open\n");
    int32_t written = -1;
    port.WriteBlock(reinterpret_cast<const uint8_t*>("x"), 1, written);
    EXPECT_EQ(written, 0);
  }
}

}  // namespace

}  // namespace quenderby
