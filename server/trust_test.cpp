#include "server/trust.h"

#include <gtest/gtest.h>

namespace quenderby::server {

namespace {

TEST(Trust, LinkedNamesKeepTheTagApart) {
  struct Case {
    const char* field;
    bool ok;
    const char* tag;
    const char* name;
  };
  const Case cases[] = {
      {"[ABC]Tess", true, "ABC", "Tess"},
      {"[abc] Tess Tester ", true, "ABC", "Tess Tester"},
      {"Tess", true, "", "Tess"},
      {"[ABC]", false, "", ""},       // a tag and nobody
      {"[ABC Tess", false, "", ""},   // a bracket left open
      {"[A B]Tess", false, "", ""},   // no tag
      {"[]Tess", false, "", ""},
      {"  ", false, "", ""},
      {"T\x1b[2Jess", true, "", "T[2Jess"},  // control bytes dropped
  };
  for (const Case& c : cases) {
    std::string tag, name;
    EXPECT_EQ(SplitLinkedName(c.field, tag, name), c.ok) << c.field;
    if (c.ok) {
      EXPECT_EQ(tag, c.tag) << c.field;
      EXPECT_EQ(name, c.name) << c.field;
    }
  }
}

TEST(Trust, TheEntriesFileIsCheckedLineByLine) {
  std::vector<BbsEntry> entries;
  std::string error;
  ASSERT_TRUE(ParseBbsEntries("# linking BBSes\n"
                              "abc  s3cret-one   127.0.0.1\r\n"
                              "\n"
                              "XYZ s3cret-two 127.0.0.2,2001:db8::/32  # the other\n"
                              "- no-tag-secret 192.0.2.0/24\n",
                              entries, error))
      << error;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].tag, "ABC");
  EXPECT_EQ(entries[0].secret, "s3cret-one");
  EXPECT_EQ(entries[2].tag, "");
  struct Bad {
    const char* text;
    const char* error;
  };
  for (const Bad& b : {Bad{"ABC short 127.0.0.1\n", "line 1: the secret is shorter"},
                       Bad{"ABC s3cret-one\n", "line 1: write <TAG>"},
                       Bad{"ABC s3cret-one 127.0.0.1 extra\n", "line 1: write <TAG>"},
                       Bad{"\nA/B s3cret-one 127.0.0.1\n", "line 2: a tag is"},
                       Bad{"ABC s3cret-one host.example\n", "line 1: \"host.example\""},
                       Bad{"ABC s3cret-one 127.0.0.1\nabc other-secret 127.0.0.2\n",
                           "line 2: the tag ABC is given twice"}}) {
    EXPECT_FALSE(ParseBbsEntries(b.text, entries, error)) << b.text;
    EXPECT_EQ(error.rfind(b.error, 0), 0u) << error;
  }
}

// Who is taken: a BBS of the file with its secret from its own address; a
// caller named plainly only from a source trusted without a secret.
TEST(Trust, ALinkNeedsTheSecretFromTheBbssAddress) {
  RloginTrust trust;
  std::string error;
  ASSERT_TRUE(trust.from.AddList("127.0.0.1", error));
  ASSERT_TRUE(ParseBbsEntries("ABC secret-abc 127.0.0.2\nXYZ secret-xyz 127.0.0.3\n", trust.bbses, error));
  struct Case {
    const char* from;
    const char* client_user;
    const char* server_user;
    const char* id;  // nullptr: refused
  };
  const Case cases[] = {
      {"127.0.0.2", "secret-abc", "[ABC]Tess", "bbs:ABC:Tess"},
      {"127.0.0.3", "secret-xyz", "[xyz]Tess", "bbs:XYZ:Tess"},
      {"127.0.0.2", "secret-xyz", "[ABC]Tess", nullptr},  // another BBS's secret
      {"127.0.0.2", "secret-ab", "[ABC]Tess", nullptr},
      {"127.0.0.3", "secret-abc", "[ABC]Tess", nullptr},  // the right secret from elsewhere
      {"127.0.0.1", "anything", "[ABC]Tess", nullptr},    // a trusted source cannot claim a BBS
      {"127.0.0.1", "anything", "Tess", "bbs::Tess"},
      {"127.0.0.1", "anything", "[NEW]Tess", "bbs:NEW:Tess"},  // a tag with no secret, from a trusted source
      {"127.0.0.2", "secret-abc", "Tess", nullptr},  // no tag: not the BBS's caller
      {"127.0.0.9", "", "Tess", nullptr},
  };
  for (const Case& c : cases) {
    LinkedCaller caller;
    std::string why;
    const bool taken =
        CheckLinkedCaller(trust, *ParseIpAddress(c.from), c.client_user, c.server_user, caller, why);
    EXPECT_EQ(taken, c.id != nullptr) << c.from << " " << c.server_user << ": " << why;
    if (taken && c.id) {
      EXPECT_EQ(caller.id, c.id);
    }
    if (!taken) {
      EXPECT_FALSE(why.empty());
    }
  }
  EXPECT_TRUE(trust.Heard(*ParseIpAddress("127.0.0.3")));
  EXPECT_FALSE(trust.Heard(*ParseIpAddress("127.0.0.9")));
}

}  // namespace

}  // namespace quenderby::server
