/*
 * Plays a typed script through RunLogin against an account database in the scratch folder, then
 * checks the outcome and the text shown. SetUp makes the database, and Login feeds the lines and
 * builds the settings. The accounts and shown_ both last from one Login to the next within a test,
 * so a second call can log in to what the first one made, and shown_ is cleared between calls.
 */
#include "server/login.h"

#include <deque>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "server/accounts.h"
#include "tests/fakes/scratch_folder.h"

namespace quenderby::server {

namespace {

// A caller typing the lines given, with no listener (no pace).
class LoginTest : public ScratchFolderTest {
 protected:
  LoginOutcome Login(std::deque<std::string> lines) {
    LoginIo io;
    io.write = [&](const std::string& text) {
      shown_ += text;
      return true;
    };
    io.read_line = [&lines, this](bool masked, size_t) -> std::optional<std::string> {
      if (lines.empty()) return std::nullopt;
      std::string line = lines.front();
      lines.pop_front();
      // A masked read leaves one asterisk per character, so a password typed at an unmasked prompt
      // would stand here in clear. The search for tess-pass-1 in the first test counts on that.
      shown_ += masked ? std::string(line.size(), '*') + "\n" : line + "\n";
      return line;
    };
    io.pause = [](int64_t) { return true; };
    LoginSettings settings;
    settings.title = "The Grotto";
    settings.sysop_name = "Moss Keeper";
    settings.database = Path("accounts.db");
    settings.deadline_ms = MonotonicMs() + 60000;
    CallReports none(-1);
    return RunLogin(io, none, settings);
  }
  void SetUp() override {
    ScratchFolderTest::SetUp();
    AccountStore store;
    std::string error;
    ASSERT_TRUE(store.Open(Path("accounts.db"), true, error)) << error;
  }
  std::string shown_;
};

TEST_F(LoginTest, ANewAccountIsMadeAndLogsInAgain) {
  // Sysop is refused as a name, "short" has 5 of the 8 characters needed, and the first full pair
  // differs, so the account comes from the last two lines.
  LoginOutcome made = Login({"new", "Sysop", "Tess Tester", "short", "tess-pass-1", "tess-pass-2",
                             "tess-pass-1", "tess-pass-1"});
  ASSERT_TRUE(made.in) << shown_;
  EXPECT_EQ(made.id, "account:tess tester");
  EXPECT_EQ(made.name, "Tess Tester");
  EXPECT_NE(shown_.find("That name is not for a caller."), std::string::npos) << shown_;
  EXPECT_NE(shown_.find("A password is at least 8 characters."), std::string::npos) << shown_;
  EXPECT_NE(shown_.find("The two differ."), std::string::npos) << shown_;
  shown_.clear();
  LoginOutcome again = Login({"TESS TESTER", "tess-pass-1"});
  ASSERT_TRUE(again.in) << shown_;
  EXPECT_EQ(again.id, "account:tess tester");
  EXPECT_EQ(again.name, "Tess Tester");
  EXPECT_EQ(shown_.find("tess-pass-1"), std::string::npos) << "a password shown: " << shown_;
  shown_.clear();
  // The taken name differs from the stored one only in case, and must still be refused.
  EXPECT_FALSE(Login({"new", "tess tester", "Tess", "x"}).in);
  EXPECT_NE(shown_.find("That name is taken."), std::string::npos) << shown_;
}

// No caller is the sysop; a wrong password says nothing of whether the name
// exists; three end the connection.
TEST_F(LoginTest, BlankAndSysopAskAgainAndThreeWrongPasswordsEnd) {
  ASSERT_TRUE(Login({"new", "Wren", "wren-pass-1", "wren-pass-1"}).in);
  shown_.clear();
  // Four refused names come first, then three wrong pairs. The right pair at the end must go
  // unused, because the third failure has already ended the login.
  const LoginOutcome o = Login({"", "  ", "sysop", "moss keeper", "Wren", "bad-one", "Nobody",
                                "bad-two", "Wren", "bad-three", "Wren", "wren-pass-1"});
  EXPECT_FALSE(o.in);
  size_t own = 0, wrong = 0;
  for (size_t at = 0; (at = shown_.find("A name of your own", at)) != std::string::npos; ++at) ++own;
  for (size_t at = 0; (at = shown_.find("Wrong name or password", at)) != std::string::npos; ++at) ++wrong;
  EXPECT_EQ(own, 4u) << shown_;
  EXPECT_EQ(wrong, 3u) << shown_;
  EXPECT_NE(o.log.find("three wrong passwords"), std::string::npos) << o.log;
  EXPECT_EQ(o.log.find("bad-"), std::string::npos) << "a password logged: " << o.log;
}

}  // namespace

}  // namespace quenderby::server
