// The operations CommPort gives every port kind, run on a FossilPort against
// a scripted driver so that each inner call is seen.
#include "comm/comm_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/fossil_port.h"
#include "tests/fakes/scripted_int14.h"

namespace quenderby {

namespace {

std::vector<std::string> events;

void Idle() { events.push_back("idle"); }

class CommPortTest : public ::testing::Test {
 protected:
  void SetUp() override { events.clear(); }

  // A line whose output buffer (size 100) holds the given counts, one per
  // 1Bh call, the last one repeated, and whose carrier is `carrier`.
  void Output(std::vector<uint16_t> used, bool carrier) {
    driver.Always([this, used, carrier](Registers& r) {
      if (r.ah() == 0x1B) {
        uint16_t u = used[std::min(counts_read++, used.size() - 1)];
        ScriptedInt14::InfoRecord(100, 100, 100, static_cast<uint16_t>(100 - u))(r);
        events.push_back("counts " + std::to_string(u));
      } else if (r.ah() == 0x03) {
        r.ax = carrier ? 0x0080 : 0x0000;
        events.push_back("carrier");
      }
    });
  }

  ScriptedInt14 driver;
  FossilPort port;
  size_t counts_read = 0;
};

TEST_F(CommPortTest, WriteStringIsOneWriteBlockWhateverTheDriverTakes) {
  driver.Always(driver.TakeBytes(10));
  port.WriteString("");
  port.WriteString(Str255(std::string(255, 'w')));
  ASSERT_EQ(driver.Functions(), (std::vector<uint8_t>{0x19, 0x19}));
  EXPECT_EQ(driver.calls()[0].in.cx, 0);
  EXPECT_EQ(driver.calls()[1].in.cx, 255);
  EXPECT_EQ(driver.sent(), std::string(10, 'w'));
}

TEST_F(CommPortTest, DrainOutputReturnsAtOnceWhenDrained) {
  for (uint16_t used : {0, 1}) {
    events.clear();
    counts_read = 0;
    Output({used}, true);
    port.DrainOutput(Idle);
    EXPECT_EQ(events, (std::vector<std::string>{"counts " + std::to_string(used)}));
  }
}

TEST_F(CommPortTest, DrainOutputReturnsAtOnceWithoutCarrier) {
  Output({500}, false);
  port.DrainOutput(Idle);
  EXPECT_EQ(events, (std::vector<std::string>{"counts 500", "carrier"}));
}

TEST_F(CommPortTest, DrainOutputIdlesTwiceAfterEachReading) {
  Output({5, 3, 1}, true);
  port.DrainOutput(Idle);
  EXPECT_EQ(events, (std::vector<std::string>{"counts 5", "carrier", "counts 3", "idle",
                                              "idle", "carrier", "counts 1", "idle", "idle"}));

  events.clear();
  counts_read = 0;
  port.DrainOutput(nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"counts 5", "carrier", "counts 3", "carrier",
                                              "counts 1"}));
}

}  // namespace

}  // namespace quenderby
