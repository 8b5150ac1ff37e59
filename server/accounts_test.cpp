/*
 * Checks the rules for names and passwords, the password hashes, and the store on real files. The
 * first two groups need no database; the store's tests get their paths from the scratch folder's
 * fixture. They store short made-up hash texts, which works because the store hands the text back
 * as it was given and leaves hashing to its callers.
 */
#include "server/accounts.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/fakes/scratch_folder.h"

namespace quenderby::server {

namespace {

TEST(AccountRules, NamesAndPasswords) {
  struct Case {
    const char* name;
    bool good;
  };
  // The single T is one character under the least length and the row of digits, at 31, one over
  // the greatest. The bytes C3 A4 are a letter in UTF-8 but not in ASCII. Moss Keeper is refused
  // only because it is passed below as the sysop's name, and Guesthouse shows that guest is
  // reserved as a word, not as a beginning.
  const Case names[] = {
      {"Tess", true},          {"Tess Tester", true}, {"O'Brien-Smith_2.", true}, {"T", false},
      {"1234567890123456789012345678901", false},      {" Tess", false},         {"Tess ", false},
      {"Tess  Tester", false}, {"Tess\tT", false},     {"T\xC3\xA4ss", false},   {"-Tess", false},
      {"new", false},          {"NEW", false},         {"Guest", false},         {"guest 4", false},
      {"Sysop", false},        {"sYsOp", false},       {"Root", false},          {"Moss Keeper", false},
      {"Guesthouse", true},
  };
  for (const Case& c : names) {
    std::string why;
    EXPECT_EQ(GoodAccountName(c.name, "Moss Keeper", why), c.good) << c.name << ": " << why;
    // A reason must be given exactly when the name is refused; why is new for each case, so no
    // earlier text can fill it.
    EXPECT_EQ(why.empty(), c.good) << c.name;
  }
  std::string why;
  EXPECT_FALSE(GoodPassword("short", "Tess", why));
  EXPECT_FALSE(GoodPassword(std::string(65, 'x'), "Tess", why));
  // The length is fine at 11 characters; it is refused for being the name, in another case.
  EXPECT_FALSE(GoodPassword("Tess Tester", "tess tester", why));
  EXPECT_TRUE(GoodPassword("correct horse", "Tess", why));
}

TEST(AccountHashes, Argon2idComparedByTheLibrary) {
  std::string hash;
  ASSERT_TRUE(HashPassword("correct horse", hash));
  // rfind from position 0 can match only at the start, so this is a test of the prefix.
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_EQ(hash.find("correct horse"), std::string::npos);
  EXPECT_TRUE(PasswordMatches(hash, "correct horse"));
  EXPECT_FALSE(PasswordMatches(hash, "correct horsE"));
  EXPECT_FALSE(PasswordMatches(hash, ""));
  EXPECT_FALSE(HashNeedsRehash(hash));
  // A hash made at lower limits than today's is made again at a login.
  EXPECT_TRUE(HashNeedsRehash("$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaA"));
  std::string other;
  ASSERT_TRUE(HashPassword("correct horse", other));
  // The library draws a random salt for each hash, so one password must give two different texts.
  EXPECT_NE(hash, other) << "no salt";
}

class AccountStoreTest : public ScratchFolderTest {};

TEST_F(AccountStoreTest, NamesAreOneAccountWhateverTheirCase) {
  AccountStore store;
  std::string error;
  ASSERT_TRUE(store.Open(Path("accounts.db"), true, error)) << error;
  bool taken = false;
  ASSERT_TRUE(store.Create("Tess Tester", "$argon2id$one", taken, error)) << error;
  EXPECT_FALSE(store.Create("tess TESTER", "$argon2id$two", taken, error));
  EXPECT_TRUE(taken);
  std::optional<Account> found = store.Find("TESS tester", error);
  // An ASSERT, because the lines below dereference found.
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Tess Tester");
  // Still the first hash: the refused Create must not have touched the account that was there.
  EXPECT_EQ(found->hash, "$argon2id$one");
  EXPECT_TRUE(store.SetLocked("tess tester", true, error));
  EXPECT_TRUE(store.Find("Tess Tester", error)->locked);
  EXPECT_FALSE(store.SetLocked("nobody", true, error));
  // False without an error is how the store says that there is no such account.
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_TRUE(store.SetHash("Tess Tester", "$argon2id$three", error));
  EXPECT_EQ(store.Find("Tess Tester", error)->hash, "$argon2id$three");
  EXPECT_TRUE(store.Delete("TESS TESTER", error));
  EXPECT_FALSE(store.Find("Tess Tester", error));
  EXPECT_TRUE(error.empty());
  struct stat st {};
  ASSERT_EQ(stat(Path("accounts.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AccountStoreTest, AFileThatIsNotTheServersOwnIsNotOpened) {
  std::string error;
  AccountStore missing;
  // With create false, a missing file is an error and is not made.
  EXPECT_FALSE(missing.Open(Path("accounts.db"), false, error));
  EXPECT_NE(error.find("no accounts yet"), std::string::npos) << error;
  ASSERT_EQ(symlink("/etc/passwd", Path("accounts.db").c_str()), 0);
  AccountStore link;
  // create is true here and for the FIFO, so the refusal comes from what stands at the path and
  // not from a missing file.
  EXPECT_FALSE(link.Open(Path("accounts.db"), true, error));
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  unlink(Path("accounts.db").c_str());
  ASSERT_EQ(mkfifo(Path("accounts.db").c_str(), 0600), 0);
  AccountStore fifo;
  EXPECT_FALSE(fifo.Open(Path("accounts.db"), true, error));
  EXPECT_NE(error.find("no regular file"), std::string::npos) << error;
  unlink(Path("accounts.db").c_str());
  // A companion of the database, a link: refused too.
  ASSERT_EQ(symlink("/tmp/elsewhere", Path("accounts.db-wal").c_str()), 0);
  // accounts.db itself was removed above, so the companion alone can be the reason for the
  // refusal.
  AccountStore wal;
  EXPECT_FALSE(wal.Open(Path("accounts.db"), true, error));
  EXPECT_NE(error.find("accounts.db-wal is a symbolic link"), std::string::npos) << error;
  unlink(Path("accounts.db-wal").c_str());
  // A file too open is closed up.
  AccountStore loose;
  ASSERT_TRUE(loose.Open(Path("accounts.db"), true, error)) << error;
  // Widens the mode of the existing database while the first store still has it open; the second
  // Open must set it back to 0600 although it creates nothing.
  chmod(Path("accounts.db").c_str(), 0644);
  AccountStore again;
  ASSERT_TRUE(again.Open(Path("accounts.db"), false, error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(Path("accounts.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace

}  // namespace quenderby::server
