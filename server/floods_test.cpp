#include "server/floods.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/fakes/scratch_folder.h"

namespace quenderby::server {

namespace {

TEST(RefusalLog, OneLineAMinuteWithTheCount) {
  RefusalLog log;
  EXPECT_EQ(log.Note("a", "refused a", 1000), "refused a");
  EXPECT_EQ(log.Note("a", "refused a", 2000), "");
  EXPECT_EQ(log.Note("b", "refused b", 2000), "refused b");  // each address its own
  EXPECT_EQ(log.Note("a", "refused a", 30000), "");
  EXPECT_EQ(log.NextDueMs(), 61000);
  EXPECT_TRUE(log.Due(60999).empty());
  const std::vector<std::string> due = log.Due(61000);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0], "refused a (2 more in the last minute)");
  EXPECT_EQ(log.NextDueMs(), -1);
  EXPECT_EQ(log.Note("a", "refused a", 62000), "") << "a minute after the count's line";
  EXPECT_EQ(log.Note("a", "refused a", 122000), "refused a (1 more before this)");
}

// The bound a brute force meets: however many connections ask at once, the
// tries of one name start no closer than the gaps allow.
TEST(LoginGate, TriesOfANameAreSpacedWhateverTheConnections) {
  LoginGate gate;
  std::vector<int64_t> starts;
  for (int i = 0; i < 8; ++i) starts.push_back(gate.Try("tess", "10.0.0." + std::to_string(i), 0));
  const std::vector<int64_t> expected = {0, 0, 0, 2000, 6000, 14000, 30000, 62000};
  EXPECT_EQ(starts, expected);
  // The ceiling: a minute between tries at most.
  EXPECT_EQ(gate.GapAfter(20), 60000);
  // One address trying many names meets the same pace.
  LoginGate other;
  int64_t last = 0;
  for (int i = 0; i < 6; ++i) last = other.Try("name" + std::to_string(i), "10.9.9.9", 0);
  EXPECT_EQ(last, 14000);
}

TEST(LoginGate, ARightPasswordFreesTheNameAndManyFailuresBanTheAddress) {
  LoginGate gate;
  for (int i = 0; i < 4; ++i) gate.Try("tess", "10.0.0.1", 0);
  gate.Succeeded("tess", "10.0.0.2");
  EXPECT_EQ(gate.Try("tess", "10.0.0.2", 100), 0) << "the owner waits after a stranger's tries";
  int64_t now = 0;
  bool banned = false;
  for (int i = 0; i < 10 && !banned; ++i) {
    now += 1000;
    banned = gate.Failed("10.0.0.3", now);
    EXPECT_EQ(banned, i == 9) << i;
  }
  EXPECT_TRUE(gate.Banned("10.0.0.3", now + 1));
  EXPECT_EQ(gate.Try("x", "10.0.0.3", now + 1), -1);
  EXPECT_FALSE(gate.Banned("10.0.0.3", now + 15 * 60000));
  EXPECT_FALSE(gate.Banned("10.0.0.4", now));
}

class BanListTest : public ScratchFolderTest {
 protected:
  void Write(const std::string& text) {
    std::ofstream(Path("banned"), std::ios::trunc) << text;
  }
};

// Read again when it changes; a bad line is named and skipped; a file others
// may write is not read, and the list before it stands.
TEST_F(BanListTest, ReadAgainWhenItChanges) {
  BanList bans(Path("banned"));
  EXPECT_TRUE(bans.Refresh().empty()) << "a missing file is said nothing of";
  Write("192.0.2.0/24  # a flood\nnonsense\n2001:db8::1\n");
  std::vector<std::string> log = bans.Refresh();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("read: 2 address(es)"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("line 2 is no address or range, skipped"), std::string::npos) << log[1];
  EXPECT_TRUE(bans.Contains(*ParseIpAddress("192.0.2.7")));
  EXPECT_TRUE(bans.Refresh().empty()) << "read again unchanged";
  Write("198.51.100.1\n");
  bans.Refresh();
  EXPECT_FALSE(bans.Contains(*ParseIpAddress("192.0.2.7")));
  EXPECT_TRUE(bans.Contains(*ParseIpAddress("198.51.100.1")));
  Write("203.0.113.1\n");
  chmod(Path("banned").c_str(), 0666);
  log = bans.Refresh();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("may be written by others"), std::string::npos) << log[0];
  EXPECT_TRUE(bans.Contains(*ParseIpAddress("198.51.100.1")));
  EXPECT_FALSE(bans.Contains(*ParseIpAddress("203.0.113.1")));
  unlink(Path("banned").c_str());
  symlink("/etc/hosts", Path("banned").c_str());
  log = bans.Refresh();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("is a symbolic link"), std::string::npos) << log[0];
}

}  // namespace

}  // namespace quenderby::server
