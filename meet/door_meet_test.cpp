// Meeting's receiving side on a hostile door folder: an inbox's lines come
// out cleaned of escapes and colour codes, lines not of its shape are
// dropped, lines left for an earlier call are not shown, and anything but
// this user's own regular file at the inbox's name is never read.
#include "quenderby/door_meet.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "quenderby/door_info.h"
#include "tests/fakes/scratch_folder.h"

namespace quenderby {

namespace {

class MeetInboxTest : public ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    ASSERT_NE(getcwd(back_, sizeof back_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    DoorInfo.NodeNumber = Str255("2");
    DoorInfo.Alias = "Wren";
    MeetOnLine([this](const MeetLine& line) { lines_.push_back(line); });
  }
  void TearDown() override {
    MeetOnLine(nullptr);
    ASSERT_EQ(chdir(back_), 0);
    ScratchFolderTest::TearDown();
  }
  static void Plant(const std::string& bytes) { std::ofstream(".quenderby-meet-2.inbox", std::ios::binary) << bytes; }
  char back_[4096];
  std::vector<MeetLine> lines_;
};

TEST_F(MeetInboxTest, LinesComeOutCleanAndTheInboxIsTakenWhole) {
  Plant("left for the caller before\r\n");
  MeetStart();  // empties what an earlier call on the node left
  MeetCheck();
  EXPECT_TRUE(lines_.empty());
  Plant(std::string("A\t1\tOrla\x1b[2J\thi `0Cthere\x07\r\n") + "not a line of ours\r\n" + "X\t1\tOrla\tunknown kind\r\n" +
        "P\t3333\tPip\tjust for you\r\n");
  MeetCheck();
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0].from_node, "1");
  EXPECT_EQ(lines_[0].from_alias, "Orla[2J");
  EXPECT_EQ(lines_[0].text, "hi '0Cthere");
  EXPECT_TRUE(lines_[0].to_all);
  EXPECT_EQ(lines_[1].from_node, "333");
  EXPECT_EQ(lines_[1].text, "just for you");
  EXPECT_FALSE(lines_[1].to_all);
  EXPECT_EQ(Read(".quenderby-meet-2.inbox"), "");
  MeetCheck();
  EXPECT_EQ(lines_.size(), 2u);
}

TEST_F(MeetInboxTest, AnythingButThisUsersOwnFileAtTheInboxIsLeftUnread) {
  MeetStart();
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(geteuid(), 0u) << "the test of another user's file runs as root";
  std::ofstream("elsewhere") << "A\t1\tOrla\tthrough a link\r\n";
  const std::vector<std::pair<const char*, std::function<void()>>> plants = {
      {"a symbolic link", [] { symlink("elsewhere", ".quenderby-meet-2.inbox"); }},
      {"a hard link", [] { link("elsewhere", ".quenderby-meet-2.inbox"); }},
      {"a FIFO", [] { mkfifo(".quenderby-meet-2.inbox", 0666); }},
      {"another user's file",
       [&] {
         Plant("A\t1\tMallory\tspoofed\r\n");
         chown(".quenderby-meet-2.inbox", nobody->pw_uid, nobody->pw_gid);
       }},
  };
  for (const auto& [what, plant] : plants) {
    plant();
    MeetCheck();
    EXPECT_TRUE(lines_.empty()) << what;
    struct stat st {};
    EXPECT_EQ(lstat(".quenderby-meet-2.inbox", &st), 0) << what << " was removed";
    unlink(".quenderby-meet-2.inbox");
  }
  EXPECT_EQ(Read("elsewhere"), "A\t1\tOrla\tthrough a link\r\n");
  // A line to a node nobody is on goes nowhere.
  EXPECT_EQ(MeetSendTo("7", "hello?"), kErrMeetNobody);
}

}  // namespace

}  // namespace quenderby
