#include "watch/call_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/event_log.h"
#include "platform/exit_chain.h"
#include "quenderby/door_info.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_console.h"
#include "tests/fakes/fake_program_end.h"

namespace quenderby {

using detail::ResetProgramEndForTesting;

namespace {

CallRecord SampleRecord() {
  CallRecord r;
  r.pid = 4242;
  r.node = "4";
  r.name = "Mirela \x1b[2J\\Oakhurst\n";
  r.seconds_left = 2700;
  r.at_ms = 123456789;
  r.watchable = true;
  r.socket_ino = 991;
  return r;
}

TEST(CallRecordText, ARecordReadsBackAndAnythingButAWholeOneIsRefused) {
  CallRecord r = SampleRecord();
  const std::string text = EncodeCallRecord(r, 7);
  ASSERT_EQ(text.size(), kCallRecordSize);
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "outside text is escaped";
  CallRecord back;
  ASSERT_TRUE(DecodeCallRecord(text, back));
  EXPECT_EQ(back.pid, r.pid);
  EXPECT_EQ(back.node, r.node);
  EXPECT_EQ(back.name, r.name);
  EXPECT_EQ(back.seconds_left, 2700);
  EXPECT_EQ(back.at_ms, r.at_ms);
  EXPECT_TRUE(back.watchable);
  EXPECT_EQ(back.socket_ino, 991u);

  r.watchable = false;
  r.no_socket = "second door on node 4";
  r.seconds_left = -1;
  ASSERT_TRUE(DecodeCallRecord(EncodeCallRecord(r, 8), back));
  EXPECT_FALSE(back.watchable);
  EXPECT_EQ(back.no_socket, "second door on node 4");
  EXPECT_EQ(back.seconds_left, -1);

  // A write met halfway (the sequence numbers differ), a cut record, and
  // records no door writes.
  auto changed = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    t.resize(kCallRecordSize, ' ');
    return t;
  };
  const std::string bad[] = {
      changed("end 7", "end 6"),       changed("QBCALL 1 7", "QBCALL 2 7"), changed("pid 4242", "pid -3"),
      changed("pid 4242", "pid 0"),    changed("\\x1B", "\\x1"),           changed("\\x1B", "\\xZZ"),
      changed("watch socket", "watch all"), changed("left 2700", "left -5"), text.substr(0, kCallRecordSize - 1),
      text + " ",                      std::string(kCallRecordSize, ' '),  changed("node 4", "node" + std::string(40, 'x')),
  };
  for (const std::string& b : bad) EXPECT_FALSE(DecodeCallRecord(b, back)) << b;
}

TEST(CallRecordText, TimeLeftReadsAsTheStatusBarShowsIt) {
  const struct {
    int32_t seconds;
    const char* text;
  } cases[] = {{2700, "44:60 left"}, {2699, "44:59 left"}, {61, "1:01 left"}, {60, "0:60 left"},
               {1, "0:01 left"},     {0, "0:00 left"},     {-1, "no time limit"}};
  for (const auto& c : cases) EXPECT_EQ(TimeLeftText(c.seconds), c.text) << c.seconds;
  CallRecord r = SampleRecord();
  EXPECT_EQ(RecordSecondsLeft(r, r.at_ms + 61500), 2700 - 61);
  EXPECT_EQ(RecordSecondsLeft(r, r.at_ms + 9000000), 0);
  r.seconds_left = -1;
  EXPECT_EQ(RecordSecondsLeft(r, r.at_ms + 5000), -1);
}

// A door's record in a shared folder, among what others may put there.
class CallStatusFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    FakeConsole::Install();
    FakeClock::Install(12, 0, 0);
    ResetProgramEndForTesting();
    InstallThrowingProcessExit();
    DoorInfo = DoorInfoRecord{};
    DoorInfo.NodeNumber = Str255("4");
    DoorInfo.RealName = "Mirela Oakhurst";
    ASSERT_TRUE(EventLogOpen(log_dir_.File("door.log")));
  }
  void TearDown() override {
    CallStatusRemove();
    EventLogClose();
    ResetProgramEndForTesting();
    FakeClock::Uninstall();
    FakeConsole::Uninstall();
    EXPECT_EQ(chdir("/"), 0);
  }
  // A file under a record's name, with the bytes of a whole record.
  void Plant(const std::string& name, time_t age) {
    CallRecord r = SampleRecord();
    r.pid = getpid();
    dir_.Write(name, EncodeCallRecord(r, 1));
    const time_t then = time(nullptr) - age;
    utimbuf times{then, then};
    ASSERT_EQ(utime(dir_.File(name).c_str(), &times), 0);
  }
  // The record the door made: the one name of a record's shape the test
  // did not plant (planted names carry "aaa" or "bbb").
  std::string OwnRecord() const {
    std::string found;
    DIR* d = opendir(".");
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind(".quenderby-call-", 0) == 0 && name.find("aaa") == std::string::npos &&
          name.find("bbb") == std::string::npos) {
        found = name;
      }
    }
    closedir(d);
    return found;
  }

  TempDir dir_;
  TempDir log_dir_;
};

// Only a record a live door holds is listed: not a dead door's, not a FIFO
// (the listing never waits in its open), not a symbolic link, and a hard
// link to the live one only once. A door's start reads none of them; at its
// end it removes a dead door's old record of the user and leaves everything
// else alone: a young one (a door may be between creating and locking it),
// the link, the FIFO.
TEST_F(CallStatusFolder, OnlyLiveRecordsAreListedAndOnlyDeadOnesOfTheUserRemoved) {
  Plant(".quenderby-call-oldaaa.status", 60);
  Plant(".quenderby-call-newaaa.status", 0);
  ASSERT_EQ(mkfifo(dir_.File(".quenderby-call-ffoaaa.status").c_str(), 0644), 0);
  CallStatusPublish("", 77);
  const std::string own = OwnRecord();
  ASSERT_FALSE(own.empty());
  struct stat st {};
  ASSERT_EQ(stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~[] { mode_t m = umask(0); umask(m); return m; }());
  ASSERT_EQ(symlink(own.c_str(), ".quenderby-call-lnkaaa.status"), 0);
  ASSERT_EQ(link(own.c_str(), ".quenderby-call-lnkbbb.status"), 0);

  std::vector<CallRecord> records = ReadCallRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].pid, getpid());
  EXPECT_EQ(records[0].name, "Mirela Oakhurst");
  EXPECT_EQ(records[0].owner, geteuid());
  EXPECT_TRUE(records[0].watchable);
  EXPECT_EQ(records[0].socket_ino, 77u);
  EXPECT_TRUE(dir_.Exists(".quenderby-call-oldaaa.status"));

  // A change of name is written at once; the end removes the record, and
  // only this door's own file.
  DoorInfo.RealName = "Wren";
  CallStatusRefresh();
  records = ReadCallRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "Wren");
  unlink(".quenderby-call-lnkbbb.status");
  CallStatusRemove();
  EXPECT_FALSE(dir_.Exists(own));
  EXPECT_TRUE(ReadCallRecords().empty());
  EXPECT_FALSE(dir_.Exists(".quenderby-call-oldaaa.status"));
  for (const char* kept : {".quenderby-call-newaaa.status", ".quenderby-call-ffoaaa.status",
                           ".quenderby-call-lnkaaa.status"}) {
    struct stat k {};
    EXPECT_EQ(lstat(dir_.File(kept).c_str(), &k), 0) << kept;
  }
}

}  // namespace

}  // namespace quenderby
