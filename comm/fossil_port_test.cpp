/*
 * Drives FossilPort against a scripted INT 14h driver and compares registers. A test queues what
 * the driver is to put in the registers, runs a port method, then checks the logged register set
 * that went in and the result that came out. The port keeps its registers between calls, so what
 * one call leaves behind goes into the next. Answers have to be queued before the call they serve,
 * and ClearLog parts the calls under test from the preparation. The last group adds a driver that
 * takes a limited number of bytes per call, for the waiting write.
 */
#include "comm/fossil_port.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/fakes/scripted_int14.h"

namespace quenderby {

namespace {

// Registers a driver leaves behind: every register a distinct value, so a
// later call shows which registers an operation wrote.
Registers Leftovers() {
  Registers r;
  r.ax = 0x1954;  // also the initialise answer
  r.bx = 0xB0B0;
  r.cx = 0xC0C0;
  r.dx = 0xD0D0;
  r.bp = 0xB9B9;
  r.si = 0x5151;
  r.di = 0xD1D1;
  r.ds = 0xD5D5;
  r.es = 0xE5E5;
  r.flags = 0x0246;
  return r;
}

class FossilPortTest : public ::testing::Test {
 protected:
  // Opens port 3 (index 2) against a driver that hands back Leftovers().
  void OpenWithLeftovers() {
    // The answer replaces the whole register set, DX included, so the port has to write its index
    // again on the next call: DX must go in as 2, not D0D0h.
    driver.Then([](Registers& r) { r = Leftovers(); });
    port.Open(3);
    driver.ClearLog();
  }

  // Declared before the port, so it is built first and destroyed last.
  ScriptedInt14 driver;
  FossilPort port;
};

// The extra port lives on the heap so that its destructor has run before the log is checked.
TEST_F(FossilPortTest, ConstructionAndDestructionCallNoDriver) {
  auto* other = new FossilPort;
  EXPECT_TRUE(other->OpenOK());
  EXPECT_FALSE(other->KeepDriver);
  EXPECT_TRUE(other->ReservedText.Empty());
  EXPECT_FALSE(other->ReservedFlag);
  delete other;
  EXPECT_TRUE(driver.calls().empty());
}

// Every driver call: AH is the function, DX the port index, the registers the
// call names hold their values, and every other register goes in as the
// previous call left it.
struct RegisterRow {
  const char* name;
  std::function<void(FossilPort&)> operation;
  uint8_t function;
  std::function<void(Registers&)> named;  // sets the named registers of the expected set
  // Set when the call passes a buffer. The segment is picked at run time, so the table cannot hold
  // it; the offset is expected to be 0 and is set in named.
  bool carries_es_di = false;
};

// The expected set starts as Leftovers() and gets AH, DX and the row's named registers. For SetDTR
// on, AX 1954h becomes 0601h; CharReady names no AL, so the old 54h stays and 0354h goes in.
TEST_F(FossilPortTest, EachCallWritesOnlyItsRegisters) {
  static const uint8_t kBytes[8] = {};
  static uint8_t buffer[8];
  const std::vector<RegisterRow> rows = {
      {"Open", [](FossilPort& p) { p.Open(3); }, 0x04, [](Registers& r) { r.bx = 0; }},
      {"TryOpen", [](FossilPort& p) { p.TryOpen(3); }, 0x04, [](Registers& r) { r.bx = 0; }},
      {"GetStatus", [](FossilPort& p) { uint8_t a, b; p.GetStatus(a, b); }, 0x03, nullptr},
      {"SetLineParams", [](FossilPort& p) { p.SetLineParams(9600, 'N', 8, 1); }, 0x00,
       [](Registers& r) { r.set_al(0xE3); }},
      {"GetBufferCounts",
       [](FossilPort& p) { int32_t a, b, c, d; p.GetBufferCounts(a, b, c, d); }, 0x1B,
       [](Registers& r) { r.cx = 21; r.di = 0; }, true},
      {"SetDTR on", [](FossilPort& p) { p.SetDTR(true); }, 0x06,
       [](Registers& r) { r.set_al(1); }},
      {"SetDTR off", [](FossilPort& p) { p.SetDTR(false); }, 0x06,
       [](Registers& r) { r.set_al(0); }},
      {"CharReady", [](FossilPort& p) { p.CharReady(); }, 0x03, nullptr},
      {"Carrier", [](FossilPort& p) { p.Carrier(); }, 0x03, nullptr},
      {"CanWrite", [](FossilPort& p) { p.CanWrite(99); }, 0x03, nullptr},
      {"ReadChar", [](FossilPort& p) { p.ReadChar(); }, 0x02, nullptr},
      {"GetDriverName", [](FossilPort& p) { p.GetDriverName(); }, 0x1B,
       [](Registers& r) { r.cx = 21; r.di = 0; }, true},
      {"Release", [](FossilPort& p) { p.Release(); }, 0x05, nullptr},
      {"WriteBlock", [](FossilPort& p) { int32_t w; p.WriteBlock(kBytes, 8, w); }, 0x19,
       [](Registers& r) { r.cx = 8; r.di = 0; }, true},
      {"ReadBlock", [](FossilPort& p) { int32_t n; p.ReadBlock(buffer, 8, n); }, 0x18,
       [](Registers& r) { r.cx = 8; r.di = 0; }, true},
      {"PurgeOutput", [](FossilPort& p) { p.PurgeOutput(); }, 0x09, nullptr},
      {"PurgeInput", [](FossilPort& p) { p.PurgeInput(); }, 0x0A, nullptr},
      {"SetFlowControl", [](FossilPort& p) { p.SetFlowControl(true, true, true); }, 0x0F,
       [](Registers& r) { r.set_al(0x0B); }},
  };
  for (const RegisterRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Opened again for each row, because the row before has changed the port's registers and the
    // expected set starts from Leftovers().
    OpenWithLeftovers();
    row.operation(port);
    ASSERT_EQ(driver.calls().size(), 1u);
    const Registers& in = driver.calls()[0].in;
    Registers expected = Leftovers();
    expected.set_ah(row.function);
    expected.dx = 2;
    if (row.named) row.named(expected);
    if (row.carries_es_di) {
      EXPECT_NE(in.es, 0) << "no buffer mapped";
      expected.es = in.es;
    }
    EXPECT_EQ(in.ax, expected.ax);
    EXPECT_EQ(in.bx, expected.bx);
    EXPECT_EQ(in.cx, expected.cx);
    EXPECT_EQ(in.dx, expected.dx);
    EXPECT_EQ(in.bp, expected.bp);
    EXPECT_EQ(in.si, expected.si);
    EXPECT_EQ(in.di, expected.di);
    EXPECT_EQ(in.ds, expected.ds);
    EXPECT_EQ(in.es, expected.es);
    EXPECT_EQ(in.flags, expected.flags);
  }
}

TEST_F(FossilPortTest, RegistersComeBackWholeFlagsIncluded) {
  driver.Then([](Registers& r) { r = Leftovers(); r.flags = 0x0A93; });
  port.Open(1);
  EXPECT_EQ(port.Regs.flags, 0x0A93);
  EXPECT_EQ(port.Regs.bp, 0xB9B9);
  EXPECT_EQ(port.Regs.es, 0xE5E5);
}

// The index is the low byte of the port number minus one: 0 gives -1, hence FFh, and 257 gives
// 256, hence 0. Success takes exactly 1954h. One port serves all the cases, so those after a
// failure also show that a good answer clears OpenFailed.
TEST_F(FossilPortTest, OpenTakesPortNumberMinusOneAndTheAnswer) {
  struct Case {
    int32_t port_number;
    uint16_t answer;
    uint16_t dx;
    bool failed;
  };
  for (const Case& c : {Case{1, 0x1954, 0, false}, Case{1, 0x0000, 0, true},
                        Case{2, 0x1955, 1, true}, Case{0, 0x1954, 0xFF, false},
                        Case{257, 0x1954, 0, false}}) {
    SCOPED_TRACE(c.port_number);
    driver.ClearLog();
    driver.Then(ScriptedInt14::Ax(c.answer));
    port.Open(c.port_number);
    ASSERT_EQ(driver.calls().size(), 1u);
    EXPECT_EQ(driver.calls()[0].in.ah(), 0x04);
    EXPECT_EQ(driver.calls()[0].in.dx, c.dx);
    EXPECT_NE(driver.calls()[0].in.bx, 0x4F50) << "no Ctrl-C flag is announced";
    EXPECT_EQ(port.OpenFailed, c.failed);
    EXPECT_EQ(port.OpenOK(), !c.failed);
    EXPECT_EQ(port.GetPortIndex(), c.dx);
  }
}

TEST_F(FossilPortTest, TryOpenAndOpenAndSetLineAnswerTheInitialise) {
  driver.Then(ScriptedInt14::Ax(0x1954));
  EXPECT_TRUE(port.TryOpen(1));
  driver.Then(ScriptedInt14::Ax(0));
  EXPECT_FALSE(port.TryOpen(1));
  EXPECT_TRUE(port.OpenFailed);

  // The line is set whatever the driver answered; data bits before parity.
  for (uint16_t answer : {0x1954, 0x0000}) {
    driver.ClearLog();
    // The second answer belongs to the line setting. Its 0 must not be taken for a failed
    // initialise, so OpenFailed still follows the first answer.
    driver.Then(ScriptedInt14::Ax(answer)).Then(ScriptedInt14::Ax(0));
    EXPECT_EQ(port.OpenAndSetLine(2, 2400, 7, 'E', 1), answer == 0x1954);
    EXPECT_EQ(port.OpenFailed, answer != 0x1954);
    EXPECT_EQ(driver.Functions(), (std::vector<uint8_t>{0x04, 0x00}));
    EXPECT_EQ(driver.calls()[1].in.al(), 0xBA);
    EXPECT_EQ(driver.calls()[1].in.dx, 1);
  }
}

// The byte holds the rate in bits 7-5, parity in bits 4-3, the second stop bit in bit 2 and the
// data bits in bits 1-0. So 9600 N 8 1 is 111 00 0 11, E3h, and 19200 O 8 2 is 000 01 1 11, 0Fh.
TEST_F(FossilPortTest, LineByte) {
  struct Case {
    int32_t rate;
    char parity;
    uint8_t data_bits, stop_bits, byte;
  };
  // Some values share a code instead of failing: rates 115200, 300 and 0 get 001 like 38400,
  // parity e, o and X get 00 like N, 9 data bits get 00 like 5, and 3 stop bits leave bit 2 clear
  // like 1.
  const Case cases[] = {
      {9600, 'N', 8, 1, 0xE3},   {19200, 'O', 8, 2, 0x0F}, {2400, 'E', 7, 1, 0xBA},
      {38400, 'N', 8, 1, 0x23},  {115200, 'N', 8, 1, 0x23}, {1200, 'e', 8, 1, 0x83},
      {1200, 'o', 8, 1, 0x83},   {4800, 'N', 5, 1, 0xC0},  {4800, 'N', 9, 1, 0xC0},
      {4800, 'N', 6, 3, 0xC1},   {300, 'E', 6, 2, 0x3D},   {0, 'X', 0, 0, 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.parity << " " << int{c.data_bits}
                                    << " " << int{c.stop_bits});
    driver.ClearLog();
    port.SetLineParams(c.rate, c.parity, c.data_bits, c.stop_bits);
    ASSERT_EQ(driver.calls().size(), 1u);
    EXPECT_EQ(driver.calls()[0].in.al(), c.byte);
  }
}

TEST_F(FossilPortTest, FlowMask) {
  struct Case {
    bool soft_transmit, soft_receive, hardware;
    uint8_t mask;
  };
  for (const Case& c : {Case{false, false, false, 0x00}, Case{true, false, false, 0x01},
                        Case{false, true, false, 0x08}, Case{false, false, true, 0x02},
                        Case{true, true, true, 0x0B}}) {
    driver.ClearLog();
    port.SetFlowControl(c.soft_transmit, c.soft_receive, c.hardware);
    EXPECT_EQ(driver.calls()[0].in.al(), c.mask);
  }
}

// CharReady tests bit 8 of AX, CanWrite bit 13 and Carrier bit 7. 2180h sets just these three;
// DE7Fh is its complement and shows that no other bit is mistaken for one of them.
TEST_F(FossilPortTest, StatusBitsEachFromACallOfTheirOwn) {
  struct Case {
    uint16_t ax;
    bool ready, carrier, can_write;
  };
  for (const Case& c : {Case{0x2180, true, true, true}, Case{0x0008, false, false, false},
                        Case{0x0100, true, false, false}, Case{0x0080, false, true, false},
                        Case{0x2000, false, false, true}, Case{0xDE7F, false, false, false}}) {
    SCOPED_TRACE(c.ax);
    driver.ClearLog();
    driver.Always(ScriptedInt14::Ax(c.ax));
    EXPECT_EQ(port.CharReady(), c.ready);
    EXPECT_EQ(port.Carrier(), c.carrier);
    EXPECT_EQ(port.CanWrite(0), c.can_write);
    EXPECT_EQ(driver.Functions(), (std::vector<uint8_t>{0x03, 0x03, 0x03}));
    uint8_t line = 0, modem = 0;
    port.GetStatus(line, modem);
    EXPECT_EQ(line, c.ax >> 8);
    EXPECT_EQ(modem, c.ax & 0xFF);
  }
}

TEST_F(FossilPortTest, ReadCharIsAL) {
  driver.Then(ScriptedInt14::Ax(0x12C4));
  EXPECT_EQ(port.ReadChar(), 0xC4);
  EXPECT_EQ(driver.calls()[0].in.ah(), 0x02);
}

// The script runs during the call, while the buffer is mapped, and resolves ES:DI there. It saves
// the segment so that the test can resolve it again after the call, when the mapping must be gone.
// Five of the array's six bytes are mapped, so resolving six must fail.
TEST_F(FossilPortTest, WriteBlockHandsTheBytesForTheCallOnly) {
  const uint8_t text[] = "hello";
  uint16_t segment = 0;
  driver.Then([&](Registers& r) {
    segment = r.es;
    const char* bytes = static_cast<const char*>(FarResolve(r.es, r.di, r.cx));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(bytes, r.cx), "hello");
    EXPECT_EQ(FarResolve(r.es, r.di, r.cx + 1u), nullptr) << "mapped beyond the count";
    // Tells zero extension from sign extension: the result must be 65535, not -1.
    r.ax = 0xFFFF;
  });
  int32_t written = -1;
  port.WriteBlock(text, 5, written);
  EXPECT_EQ(written, 65535) << "AX extended with zeros";
  EXPECT_EQ(FarResolve(segment, 0, 1), nullptr) << "mapping outlived the call";

  // CX is the low 16 bits of the count; a negative count maps nothing.
  driver.Then([](Registers& r) {
    EXPECT_EQ(r.cx, 0xFFFF);
    EXPECT_EQ(FarResolve(r.es, r.di, 1), nullptr);
    r.ax = 0;
  });
  port.WriteBlock(text, -1, written);
  EXPECT_EQ(written, 0);
}

TEST_F(FossilPortTest, ReadBlockFillsTheBuffer) {
  uint8_t buffer[8] = {};
  uint16_t segment = 0;
  driver.Then([&](Registers& r) {
    segment = r.es;
    EXPECT_EQ(r.cx, 8);
    auto* into = static_cast<uint8_t*>(FarResolve(r.es, r.di, r.cx));
    ASSERT_NE(into, nullptr);
    std::memcpy(into, "abc", 3);
    r.ax = 3;
  });
  int32_t read = -1;
  port.ReadBlock(buffer, 8, read);
  EXPECT_EQ(read, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
  EXPECT_EQ(FarResolve(segment, 0, 1), nullptr);
}

TEST_F(FossilPortTest, BufferCounts) {
  struct Case {
    uint16_t in_size, in_free, out_size, out_free;
    int32_t in_used, out_used;
  };
  // Used is size minus free in 16 bits, widened afterwards: 10 - 20 is -10 and becomes 65526, so
  // no count comes out negative.
  for (const Case& c : {Case{1024, 1000, 2048, 2048, 24, 0},
                        Case{10, 20, 0, 1, 65526, 65535},  // free above size wraps in 16 bits
                        Case{0xFFFF, 0, 0, 0, 0xFFFF, 0}}) {
    driver.Then(ScriptedInt14::InfoRecord(c.in_size, c.in_free, c.out_size, c.out_free));
    int32_t in_free = -1, out_free = -1, in_used = -1, out_used = -1;
    port.GetBufferCounts(in_free, out_free, in_used, out_used);
    EXPECT_EQ(in_free, c.in_free);
    EXPECT_EQ(out_free, c.out_free);
    EXPECT_EQ(in_used, c.in_used);
    EXPECT_EQ(out_used, c.out_used);
  }
}

TEST_F(FossilPortTest, DriverName) {
  static const char kId[] = "X00 serial driver";
  uint16_t id_segment = FarMap(kId, sizeof kId);
  // The record goes to the driver all zero.
  driver.Then([&](Registers& r) {
    auto* record = static_cast<uint8_t*>(FarResolve(r.es, r.di, 21));
    ASSERT_NE(record, nullptr);
    for (int i = 0; i < 21; ++i) EXPECT_EQ(record[i], 0) << i;
    // Offset 4 skips the first word and its blank, so the pointer's offset must be honoured as
    // well as its segment.
    ScriptedInt14::InfoRecord(0, 0, 0, 0, id_segment, 4)(r);
  });
  EXPECT_EQ(port.GetDriverName(), "serial driver");

  // A driver that leaves the pointer zero: the empty text.
  driver.Then(ScriptedInt14::Ax(0));
  EXPECT_TRUE(port.GetDriverName().Empty());

  // A text with no end: at most 255 characters, and none beyond its block.
  std::string endless(300, 'n');
  // Mapped without the string's own NUL, so the block ends after 300 characters. From offset 0 the
  // limit of 255 is met first; from offset 100 the end of the block is, after 200.
  uint16_t endless_segment = FarMap(endless.data(), endless.size());
  driver.Then(ScriptedInt14::InfoRecord(0, 0, 0, 0, endless_segment, 0));
  EXPECT_EQ(port.GetDriverName().Length(), 255u);
  driver.Then(ScriptedInt14::InfoRecord(0, 0, 0, 0, endless_segment, 100));
  EXPECT_EQ(port.GetDriverName().Length(), 200u);
  FarUnmap(endless_segment);
  FarUnmap(id_segment);
}

// KeepDriver is looked at when Release is called, and a port that was never opened still makes the
// call.
TEST_F(FossilPortTest, ReleaseOnlyWithoutKeepDriver) {
  port.KeepDriver = true;
  port.Release();
  EXPECT_TRUE(driver.calls().empty());
  port.KeepDriver = false;
  port.Release();
  EXPECT_EQ(driver.Functions(), (std::vector<uint8_t>{0x05}));
}

// OpenOK holds on a port that was never opened: it tells that no initialise has failed, not that
// one has succeeded.
TEST_F(FossilPortTest, NoDriverCallOfTheirOwn) {
  EXPECT_EQ(port.GetMaxRate(), 115200);
  port.GetPortIndex();
  EXPECT_TRUE(port.OpenOK());
  port.ReservedA(1);
  port.ReservedB(2);
  port.ReservedC(3);
  EXPECT_TRUE(driver.calls().empty());
}

// WriteBlockWait against a driver that takes up to `take` bytes per call and
// reports the carrier while `carrier_calls` status calls remain.
class WriteBlockWaitTest : public FossilPortTest {
 protected:
  // The script goes by AH. 19h is passed to the byte taker; 03h answers 2080h, room and carrier,
  // while the counter lasts, then 2000h, room alone. With carrier_calls 1 the first status has the
  // carrier and the second has not.
  void Line(uint16_t take, int carrier_calls) {
    take_answer = driver.TakeBytes(take);
    carrier_left = carrier_calls;
    driver.Always([this](Registers& r) {
      if (r.ah() == 0x19) take_answer(r);
      if (r.ah() == 0x03) r.ax = carrier_left-- > 0 ? 0x2080 : 0x2000;
    });
  }
  static void Idle() { ++idle_calls; }

  // A member, not a local of Line, because the script captures this and runs after Line has
  // returned.
  ScriptedInt14::Answer take_answer;
  int carrier_left = 0;
  // Static, since Idle is passed without an object. The count therefore survives from test to
  // test, and a test that checks it sets it to 0 first.
  static int idle_calls;
};
int WriteBlockWaitTest::idle_calls = 0;

TEST_F(WriteBlockWaitTest, CountZeroIsOneEmptyBlock) {
  Line(100, 1 << 30);
  idle_calls = 0;
  int32_t written = -1;
  port.WriteBlockWait(reinterpret_cast<const uint8_t*>("x"), 0, written, Idle);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(idle_calls, 0);
  ASSERT_EQ(driver.Functions(), (std::vector<uint8_t>{0x19}));
  EXPECT_EQ(driver.calls()[0].in.cx, 0);
}

// The carrier outlasts the test, so the attempt limit alone ends the loop. Idle runs after each
// attempt, the last included, hence the equal counts.
TEST_F(WriteBlockWaitTest, DriverTakingNothingGetsTheAttemptLimit) {
  Line(0, 1 << 30);
  idle_calls = 0;
  int32_t written = -1;
  port.WriteBlockWait(reinterpret_cast<const uint8_t*>("abc"), 3, written, Idle);
  EXPECT_EQ(written, 0);
  int blocks = 0;
  for (uint8_t f : driver.Functions()) blocks += f == 0x19;
  EXPECT_EQ(blocks, 14401);
  EXPECT_EQ(idle_calls, 14401);
}

// At three bytes per call the driver is offered 10, 7, 4 and 1. The fourth call finishes the text,
// so idle follows just the first three.
TEST_F(WriteBlockWaitTest, RestGoesOnFromWhereTheDriverStopped) {
  Line(3, 1 << 30);
  idle_calls = 0;
  int32_t written = -1;
  port.WriteBlockWait(reinterpret_cast<const uint8_t*>("0123456789"), 10, written, Idle);
  EXPECT_EQ(written, 10);
  EXPECT_EQ(driver.sent(), "0123456789");
  EXPECT_EQ(idle_calls, 3) << "idle only while something is left";
  const auto& calls = driver.calls();
  std::vector<uint16_t> counts;
  for (const auto& call : calls) {
    if (call.in.ah() == 0x19) counts.push_back(call.in.cx);
  }
  EXPECT_EQ(counts, (std::vector<uint16_t>{10, 7, 4, 1}));
}

// Two bytes go, the status with carrier allows another attempt, two more go, and the next status
// ends it with 4 reported. A null idle function is accepted.
TEST_F(WriteBlockWaitTest, CarrierLossStopsAfterTheAttempt) {
  Line(2, 1);
  int32_t written = -1;
  port.WriteBlockWait(reinterpret_cast<const uint8_t*>("0123456789"), 10, written, nullptr);
  EXPECT_EQ(written, 4);
  EXPECT_EQ(driver.Functions(), (std::vector<uint8_t>{0x19, 0x03, 0x19, 0x03}));
}

TEST_F(WriteBlockWaitTest, WriteChar) {
  Line(1, 1 << 30);
  EXPECT_TRUE(port.WriteChar('Q'));
  EXPECT_EQ(driver.sent(), "Q");

  driver.ClearLog();
  // Nothing is taken and the first status already lacks the carrier, so one attempt decides the
  // result.
  Line(0, 0);
  EXPECT_FALSE(port.WriteChar('Q'));
  EXPECT_EQ(driver.Functions(), (std::vector<uint8_t>{0x19, 0x03}));
}

}  // namespace

}  // namespace quenderby
