#include "platform/user_database.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace quenderby {

namespace {

class UserDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/qb-userdb-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    passwd_ = dir_ + "/passwd";
    group_ = dir_ + "/group";
    Write(passwd_,
          "# a comment:x:1:1\n"
          "root:x:0:0:root:/root:/bin/bash\n"
          "::5:5::/:/bin/false\n"
          "broken:x:12a:3::/:/bin/false\n"
          "huge:x:99999999999:3::/:/bin/false\n"
          "bbs:x:1001:1001:BBS:/srv/bbs:/bin/sh\r\n"
          "nogid:x:1002\n"
          "door:x:1003:100::/:/bin/false");
    Write(group_,
          "users:x:100:door,bbs\n"
          "bbs:x:1001:\n"
          "dialout:x:20:bbsx,bbs\n"
          "doors:x:900:door\n");
  }
  void TearDown() override {
    unlink(passwd_.c_str());
    unlink(group_.c_str());
    rmdir(dir_.c_str());
  }
  static void Write(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  std::string dir_, passwd_, group_;
};

// Names and uids are found as written; comments, blank names, numbers that
// do not parse or do not fit and entries without a group are no users; a
// CR LF line and a last line without its end are read whole.
TEST_F(UserDatabase, UsersAreFoundByNameAndUidAndBrokenLinesAreNoUsers) {
  struct Case {
    const char* name;
    bool found;
    uid_t uid;
    gid_t gid;
  };
  for (const Case& c : {Case{"root", true, 0, 0}, Case{"bbs", true, 1001, 1001}, Case{"door", true, 1003, 100},
                        Case{"broken", false, 0, 0}, Case{"huge", false, 0, 0}, Case{"nogid", false, 0, 0},
                        Case{"", false, 0, 0}, Case{"# a comment", false, 0, 0}, Case{"bb", false, 0, 0}}) {
    const auto user = FindUserByName(c.name, passwd_.c_str());
    ASSERT_EQ(user.has_value(), c.found) << c.name;
    if (!c.found) continue;
    EXPECT_EQ(user->uid, c.uid) << c.name;
    EXPECT_EQ(user->gid, c.gid) << c.name;
    const auto again = FindUserByUid(c.uid, passwd_.c_str());
    ASSERT_TRUE(again.has_value()) << c.name;
    EXPECT_EQ(again->name, c.name);
  }
  EXPECT_FALSE(FindUserByUid(5, passwd_.c_str()).has_value());
  EXPECT_FALSE(FindUserByName("root", (dir_ + "/missing").c_str()).has_value());
}

// The primary group first, then each group that names the user exactly
// (not a member whose name only begins with it), each group once.
TEST_F(UserDatabase, GroupsAreThePrimaryOneAndEveryGroupNamingTheUser) {
  const auto bbs = FindUserByName("bbs", passwd_.c_str());
  ASSERT_TRUE(bbs.has_value());
  EXPECT_EQ(GroupsOfUser(*bbs, group_.c_str()), (std::vector<gid_t>{1001, 100, 20}));
  const auto door = FindUserByName("door", passwd_.c_str());
  ASSERT_TRUE(door.has_value());
  EXPECT_EQ(GroupsOfUser(*door, group_.c_str()), (std::vector<gid_t>{100, 900}));
  EXPECT_EQ(GroupsOfUser(*door, (dir_ + "/missing").c_str()), (std::vector<gid_t>{100}));
}

}  // namespace

}  // namespace quenderby
