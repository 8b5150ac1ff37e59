// The Linux serial driver on a real pseudo-terminal pair: the driver opens
// the slave (named by DOOR_COM1), the test is the caller on the master.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/int14.h"

namespace quenderby {

namespace {

class LinuxSerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slave_path = ptsname(master);
    setenv("DOOR_COM1", slave_path.c_str(), 1);
  }
  void TearDown() override {
    Call(0x05);
    if (master >= 0) close(master);
    unsetenv("DOOR_COM1");
    unsetenv("DOOR_COM2");
  }

  Registers Call(uint8_t function, uint8_t port = 0) {
    regs.set_ah(function);
    regs.dx = port;
    LinuxSerialInt14(regs);
    return regs;
  }
  void Open() { ASSERT_EQ(Call(0x04).ax, 0x1954); }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Let the line discipline hand the bytes over to the other side.
    pollfd p{master, 0, 0};
    poll(&p, 1, 20);
  }
  std::string Receive(size_t count) {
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
  uint16_t WriteBlock(const std::string& bytes) {
    uint16_t segment = FarMap(bytes.data(), bytes.size());
    regs.es = segment;
    regs.di = 0;
    regs.cx = static_cast<uint16_t>(bytes.size());
    Call(0x19);
    FarUnmap(segment);
    return regs.ax;
  }
  termios LineSettings() {
    termios t{};
    tcgetattr(master, &t);
    return t;
  }

  int master = -1;
  std::string slave_path;
  Registers regs;
};

TEST_F(LinuxSerialTest, OpenAnswersOnlyForADeviceThatOpens) {
  EXPECT_EQ(Call(0x04).ax, 0x1954);
  setenv("DOOR_COM2", "/nonexistent/tty", 1);
  EXPECT_NE(Call(0x04, 1).ax, 0x1954);
  setenv("DOOR_COM2", "/dev/null", 1);
  EXPECT_NE(Call(0x04, 1).ax, 0x1954) << "not a terminal device";
}

TEST_F(LinuxSerialTest, OpenPutsTheLineInRawModeKeepingItsSpeed) {
  termios t = LineSettings();
  cfsetispeed(&t, B2400);
  cfsetospeed(&t, B2400);
  t.c_cflag |= HUPCL;
  ASSERT_EQ(tcsetattr(master, TCSANOW, &t), 0);
  Open();
  t = LineSettings();
  EXPECT_EQ(cfgetospeed(&t), B2400);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & HUPCL, 0u) << "the line must stay up after the door";
  // Bytes go out as they are.
  EXPECT_EQ(WriteBlock("\n\r\x03\xff"), 4);
  EXPECT_EQ(Receive(4), "\n\r\x03\xff");
}

TEST_F(LinuxSerialTest, StatusReadAndReadBlock) {
  Open();
  uint16_t idle = Call(0x03).ax;
  EXPECT_EQ(idle & 0x0100, 0) << "no input waiting";
  EXPECT_NE(idle & 0x2000, 0) << "room for output";
  EXPECT_NE(idle & 0x4000, 0) << "output empty";
  EXPECT_EQ(idle & 0x00FF, 0x88) << "carrier up";

  Type("hi there");
  EXPECT_NE(Call(0x03).ax & 0x0100, 0);
  EXPECT_EQ(Call(0x02).ax, 'h');
  EXPECT_EQ(Call(0x02).ax, 'i');
  char buffer[16] = {};
  uint16_t segment = FarMap(buffer, sizeof buffer);
  regs.es = segment;
  regs.di = 0;
  regs.cx = sizeof buffer;
  EXPECT_EQ(Call(0x18).ax, 6);
  FarUnmap(segment);
  EXPECT_EQ(std::string(buffer, 6), " there");
  EXPECT_EQ(Call(0x03).ax & 0x0100, 0);
}

TEST_F(LinuxSerialTest, WriteBlockTakesWhatTheLineTakes) {
  Open();
  EXPECT_EQ(WriteBlock("hello"), 5);
  EXPECT_EQ(Receive(5), "hello");
  // A caller who does not read: the queue fills and the driver takes less,
  // then nothing, without waiting.
  std::string big(4096, 'x');
  size_t taken = 0;
  bool filled = false;
  for (int i = 0; i < 1000 && !filled; ++i) {
    uint16_t n = WriteBlock(big);
    taken += n;
    filled = n == 0;
  }
  // The pseudo-terminal moves queued bytes on by itself, so room can come
  // back at any moment after a refusal: only the refusal is certain.
  EXPECT_TRUE(filled) << "a caller who does not read fills the queue";
  EXPECT_EQ(Receive(taken).size(), taken);
}

TEST_F(LinuxSerialTest, HangupOfTheOtherSideDropsTheCarrier) {
  Open();
  Type("a");
  close(master);
  master = -1;
  EXPECT_EQ(Call(0x03).ax & 0x0080, 0);
  EXPECT_EQ(WriteBlock("lost"), 0);
  EXPECT_EQ(Call(0x02).ax, 0) << "receive does not wait on a dead line";
}

TEST_F(LinuxSerialTest, DriverInformation) {
  Open();
  Type("12345");
  uint8_t record[21] = {};
  uint16_t segment = FarMap(record, sizeof record);
  regs.es = segment;
  regs.di = 0;
  regs.cx = 21;
  EXPECT_EQ(Call(0x1B).ax, 19);
  FarUnmap(segment);
  auto word = [&](int at) { return record[at] | (record[at + 1] << 8); };
  EXPECT_EQ(record[2], 5);
  const char* id = static_cast<const char*>(FarResolve(word(6), word(4), 1));
  ASSERT_NE(id, nullptr);
  EXPECT_NE(std::strstr(id, "Quenderby"), nullptr);
  EXPECT_GT(word(8), 0);
  EXPECT_EQ(word(8) - word(10), 5) << "five bytes wait";
  EXPECT_GT(word(12), 0);
  EXPECT_EQ(word(14), word(12)) << "nothing waiting to go out";
}

// A pseudo-terminal keeps speed, stop bits and the odd-parity flag, but
// always reads 8 data bits without parity, so only those are checked here.
TEST_F(LinuxSerialTest, LineParametersAndFlowControl) {
  Open();
  regs.set_al(0xE3);  // 9600, no parity, 8 data bits, 1 stop bit
  Call(0x00);
  termios t = LineSettings();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB), 0u);

  regs.set_al(0x0F);  // 19200, odd, 8 data bits, 2 stop bits
  Call(0x00);
  t = LineSettings();
  EXPECT_EQ(cfgetospeed(&t), B19200);
  EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB), static_cast<tcflag_t>(PARODD | CSTOPB));

  regs.set_al(0xBA);  // 2400, even, 7 data bits
  Call(0x00);
  t = LineSettings();
  EXPECT_EQ(cfgetospeed(&t), B2400);
  EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB), 0u);

  regs.set_al(0x09);  // XON/XOFF both ways
  Call(0x0F);
  t = LineSettings();
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
  regs.set_al(0x00);
  Call(0x0F);
  t = LineSettings();
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
}

TEST_F(LinuxSerialTest, PurgeInputAndClose) {
  Open();
  Type("xyz");
  EXPECT_EQ(Call(0x02).ax, 'x');  // the rest waits in the driver's buffer
  Call(0x0A);
  EXPECT_EQ(Call(0x03).ax & 0x0100, 0);

  Call(0x05);
  EXPECT_EQ(Call(0x03).ax, 0x0008) << "a closed port has no carrier";
  Open();
  EXPECT_NE(Call(0x03).ax & 0x0080, 0);
}

TEST_F(LinuxSerialTest, UnknownFunctionLeavesTheRegisters) {
  Open();
  regs.ax = 0x7F12;
  regs.bx = 0x3456;
  regs.cx = 0x789A;
  LinuxSerialInt14(regs);
  EXPECT_EQ(regs.ax, 0x7F12);
  EXPECT_EQ(regs.bx, 0x3456);
  EXPECT_EQ(regs.cx, 0x789A);
}

}  // namespace

}  // namespace quenderby
