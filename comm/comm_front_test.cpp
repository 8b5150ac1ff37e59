#include "comm/comm_front.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comm/fossil_port.h"
#include "comm/telnet_port.h"
#include "tests/fakes/recording_port.h"
#include "tests/fakes/scripted_int14.h"

namespace quenderby {

namespace {

class CommFrontTest : public ::testing::Test {
 protected:
  void TearDown() override { CommClose(); }

  // A serial line that takes up to `take` bytes per write while the carrier
  // holds for `carrier_calls` status calls.
  void Line(uint16_t take, int carrier_calls) {
    take_answer = driver.TakeBytes(take);
    carrier_left = carrier_calls;
    driver.Always([this](Registers& r) {
      if (r.ah() == 0x04) r.ax = 0x1954;
      if (r.ah() == 0x19) take_answer(r);
      if (r.ah() == 0x03) r.ax = carrier_left-- > 0 ? 0x0080 : 0x0000;
    });
  }

  int Count(uint8_t function) const {
    int n = 0;
    for (uint8_t f : driver.Functions()) n += f == function;
    return n;
  }

  ScriptedInt14 driver;
  ScriptedInt14::Answer take_answer;
  int carrier_left = 0;
};

TEST_F(CommFrontTest, SerialCallOpensTheFirstPortOnIndexZero) {
  driver.Then(ScriptedInt14::Ax(0x1954));
  CommSelect(1);
  auto* port = dynamic_cast<FossilPort*>(CommCurrentPort());
  ASSERT_NE(port, nullptr);
  EXPECT_FALSE(port->KeepDriver);
  EXPECT_FALSE(port->OpenFailed);
  CommKeepDriver(true);
  EXPECT_TRUE(port->KeepDriver);
  EXPECT_TRUE(driver.calls().empty()) << "select and keep-driver call no driver";
  CommOpen(1);
  ASSERT_EQ(driver.Functions(), (std::vector<uint8_t>{0x04}));
  EXPECT_EQ(driver.calls()[0].in.dx, 0);
  EXPECT_TRUE(port->OpenOK());
}

TEST_F(CommFrontTest, OpenWithoutADriverReturnsNormally) {
  driver.Then(ScriptedInt14::Ax(0));
  CommSelect(1);
  CommOpen(1);
  ASSERT_NE(CommCurrentPort(), nullptr);
  EXPECT_FALSE(CommCurrentPort()->OpenOK());
}

TEST_F(CommFrontTest, CloseDestroysWithoutAPortCallAndASecondCallDoesNothing) {
  CommSelect(1);
  CommOpen(1);
  driver.ClearLog();
  CommClose();
  EXPECT_EQ(CommCurrentPort(), nullptr);
  CommClose();
  EXPECT_EQ(CommCurrentPort(), nullptr);
  EXPECT_TRUE(driver.calls().empty()) << "no 05h: the driver stays initialised";
}

TEST_F(CommFrontTest, TelnetTypeMakesATelnetPort) {
  CommSelect(2);
  EXPECT_NE(dynamic_cast<TelnetPort*>(CommCurrentPort()), nullptr);
}

TEST_F(CommFrontTest, OtherTypesMakeNoPortAndTheFrontNeverReachesThroughIt) {
  for (int32_t type : {0, 3, -1, 256}) {
    SCOPED_TRACE(type);
    CommSelect(type);
    EXPECT_EQ(CommCurrentPort(), nullptr);
    CommKeepDriver(true);
    CommOpen(1);
    CommSendString("\x1b[0;37m");
    EXPECT_FALSE(CommCharReady());
    EXPECT_FALSE(CommCarrier());
    EXPECT_EQ(CommReadChar(), 255);
    CommClose();
  }
  EXPECT_TRUE(driver.calls().empty());
}

// CommCharReady takes the byte from the port (status, then receive) to
// decode it; CommReadChar hands over the decoded key.
TEST_F(CommFrontTest, OperationsForwardToThePort) {
  CommSelect(1);
  driver.Then(ScriptedInt14::Ax(0x2180))
      .Then(ScriptedInt14::Ax(0x0041))
      .Then(ScriptedInt14::Ax(0x2080))
      .Then(ScriptedInt14::Ax(0x0008))
      .Then(ScriptedInt14::Ax(0x0008));
  EXPECT_TRUE(CommCharReady());
  EXPECT_TRUE(CommCarrier());
  EXPECT_EQ(CommReadChar(), 'A');
  EXPECT_FALSE(CommCharReady());
  EXPECT_FALSE(CommCarrier());
  EXPECT_EQ(driver.Functions(), (std::vector<uint8_t>{0x03, 0x02, 0x03, 0x03, 0x03}));
}

TEST_F(CommFrontTest, SendStringEmptyIsOneEmptyBlock) {
  Line(255, 1 << 30);
  CommSelect(1);
  CommSendString("");
  ASSERT_EQ(driver.Functions(), (std::vector<uint8_t>{0x19}));
  EXPECT_EQ(driver.calls()[0].in.cx, 0);
}

TEST_F(CommFrontTest, SendStringDeliversWhatTheFirstBlockLeft) {
  Line(40, 1 << 30);
  CommSelect(1);
  std::string text;
  for (int i = 0; i < 255; ++i) text += static_cast<char>('A' + i % 26);
  CommSendString(Str255(text));
  EXPECT_EQ(driver.sent(), text);
  EXPECT_EQ(driver.calls()[0].in.cx, 255) << "the whole text goes first";
  EXPECT_EQ(Count(0x19), 7);
}

// A UTF-8 caller gets every byte 80h to FFh as its glyph (box, block,
// accented letter, the no-break space of FFh), everything else as it stands,
// whatever the byte's place in the run; and the glyphs typed back arrive as
// the same code page 437 bytes (all but FFh, the kit's no-key value).
TEST_F(CommFrontTest, AUtf8CallerGetsGlyphsAndTypesTheSameBytesBack) {
  RecordingPort* port = RecordingPort::Install();
  CommSetUtf8Caller(true);
  CommSendString("\x1b[1;31m\xC9\xCD\xBB\xDB\xB0 Caf\x82\xFF\r\n");
  EXPECT_EQ(port->sent, "\x1b[1;31m╔═╗█░ Café\u00A0\r\n");

  std::string text;
  for (int lead = 0; lead < 9; ++lead) {
    for (int b = 0x80; b < 0xFF; ++b) {
      text += std::string(static_cast<size_t>(lead), 'a') + static_cast<char>(b);
    }
  }
  port->sent.clear();
  CommSendBytes(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  port->Receive(port->sent);
  std::string back;
  while (CommCharReady()) back += static_cast<char>(CommReadChar());
  const auto differ = std::mismatch(back.begin(), back.end(), text.begin(), text.end());
  EXPECT_TRUE(back == text) << "first difference at " << differ.first - back.begin();

  CommSetUtf8Caller(false);
  port->sent.clear();
  CommSendString("\x82\xFF");
  EXPECT_EQ(port->sent, "\x82\xFF");
}

TEST_F(CommFrontTest, SendBytesHandsASerialLineOneTextsWorthAtATime) {
  // A displayed file goes out in large runs; the serial line gets them in
  // pieces of 255, so each piece has the whole attempt limit to drain in.
  Line(255, 1 << 30);
  CommSelect(1);
  std::string bytes(600, 'f');
  CommSendBytes(reinterpret_cast<const uint8_t*>(bytes.data()), 600);
  EXPECT_EQ(driver.sent(), bytes);
  std::vector<uint16_t> counts;
  for (const auto& call : driver.calls())
    if (call.in.ah() == 0x19) counts.push_back(call.in.cx);
  EXPECT_EQ(counts, (std::vector<uint16_t>{255, 255, 90}));
}

TEST_F(CommFrontTest, SendStringStopsAtCarrierLoss) {
  Line(1, 2);
  CommSelect(1);
  CommSendString("hangup");
  EXPECT_EQ(driver.sent(), "hang");
}

// A caller who reads nothing: the first piece uses its attempts, then the
// call counts as without a carrier and nothing more goes to the driver, so
// a long file cannot hold the node for 78 s per piece.
TEST_F(CommFrontTest, APieceTheLineNeverTakesEndsTheCall) {
  Line(0, 1 << 30);
  CommSelect(1);
  std::string bytes(600, 'f');
  CommSendBytes(reinterpret_cast<const uint8_t*>(bytes.data()), 600);
  EXPECT_EQ(Count(0x19), 1 + 14401) << "one piece's attempts, no second piece";
  EXPECT_FALSE(CommCarrier());
  EXPECT_FALSE(CommCharReady());
  driver.ClearLog();
  CommSendString("more");
  EXPECT_EQ(Count(0x19), 0) << "nothing is sent after the stall";

  // A new port of the next call starts afresh.
  Line(255, 1 << 30);
  CommSelect(1);
  CommSendString("next");
  EXPECT_TRUE(CommCarrier());
  EXPECT_EQ(driver.sent(), "next");
}

// What the start-up message rests on: a driver that refuses the port, or a
// line without carrier, and a line that is fine.
TEST_F(CommFrontTest, CallUpTellsWhetherTheSerialLineCanCarryTheCall) {
  struct Case {
    const char* name;
    uint16_t init_ax;
    uint16_t status_ax;
    bool up;
  };
  for (const Case& c : {Case{"no driver", 0x0000, 0x0080, false},
                        Case{"no carrier", 0x1954, 0x0008, false},
                        Case{"carrier", 0x1954, 0x0088, true}}) {
    SCOPED_TRACE(c.name);
    driver.Always([&](Registers& r) {
      if (r.ah() == 0x04) r.ax = c.init_ax;
      if (r.ah() == 0x03) r.ax = c.status_ax;
    });
    CommSelect(1);
    CommOpen(1);
    EXPECT_EQ(CommCallUp(), c.up);
    CommClose();
  }
}

}  // namespace

}  // namespace quenderby
