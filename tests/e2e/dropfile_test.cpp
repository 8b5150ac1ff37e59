// The door started by a BBS with /D: the real binary in a temporary folder,
// the drop file next to the data files, the local keyboard on standard input.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"

namespace quenderby {

namespace {

const char kNotFound[] = "ReadDropFile :: ERROR :: DropFile not found!\r\n";
const char kNamePrompt[] = "Enter your name or leave blank for SYSOP";
// A question, then a key for the pause after the answer.
const char kKeys[] = "Will it rain?\r ";

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(QUENDERBY_SOURCE_DIR) + "/tests/fixtures/dropfiles/" + name,
                  std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The bytes with the first from replaced by to.
std::string Replaced(std::string bytes, const std::string& from, const std::string& to) {
  size_t at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

DoorResult RunWith(const TempDir& dir, std::vector<std::string> args) {
  DoorOptions options;
  options.args = std::move(args);
  options.stdin_bytes = kKeys;
  return RunDoor(dir, options);
}

// One local drop file of each kind: the caller's name comes from the file
// (the log's start line names it and the kind) and nobody is asked for a
// name.
TEST(DropFileDoor, LocalDropFileOfEachKindNamesTheCaller) {
  struct Case {
    const char* file_name;
    std::string bytes;
    const char* real_name;
    const char* kind;
  };
  const Case cases[] = {
      {"door32.sys", Fixture("door32_local_lf_no_last_eol.sys"), "Corwin Vale", "DOOR32.SYS"},
      // The fixtures name serial ports; port 0 makes the call local.
      {"DOOR.SYS", Replaced(Fixture("door_sys_52_crlf.sys"), "COM2:", "COM0:"), "Mirela Oakhurst",
       "DOOR.SYS"},
      {"DORINFO1.DEF", Replaced(Fixture("dorinfo1_12_lf.def"), "COM1", "COM0"), "MIRELA OAKHURST",
       "DORINFO"},
      {"chain.txt", Fixture("chain_local_hostile_numbers.txt"), "Mirela Oakhurst", "CHAIN.TXT"},
      // A rate of 0 is a local call.
      {"DOORFILE.SR", Replaced(Fixture("doorfile_8_crlf.sr"), "38400", "0"), "Mirela Oakhurst",
       "DOORFILE.SR"},
      {"SFDOORS.DAT", Replaced(Fixture("sfdoors_local_lf.dat"), "-30", "45"), "Corwin Vale",
       "SFDOORS.DAT"},
      {"CALLINFO.BBS", Fixture("callinfo_local_lf.bbs"), "CORWIN VALE", "CALLINFO.BBS"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.CopySample();
    dir.Write(c.file_name, c.bytes);
    DoorResult r = RunWith(dir, {"/D" + dir.File(c.file_name)});
    SCOPED_TRACE(c.file_name);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    const std::string log = dir.Read("quenderby.log");
    EXPECT_NE(log.find(std::string("caller ") + c.real_name), std::string::npos) << log;
    EXPECT_NE(log.find(dir.File(c.file_name) + " (" + c.kind + ")"), std::string::npos) << log;
    EXPECT_EQ(r.out.find(kNamePrompt), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ReadDropFile"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("occured"), std::string::npos) << r.out;
    EXPECT_EQ(dir.Read(c.file_name), c.bytes) << "the drop file was changed";
  }
}

TEST(DropFileDoor, MissingDropFileIsReportedAndTheDoorGoesOnAsSysop) {
  TempDir dir;
  dir.CopySample();
  DoorResult r = RunWith(dir, {"/D" + dir.File("door32.sys")});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find(kNotFound), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(kNamePrompt), std::string::npos) << r.out;
  EXPECT_NE(dir.Read("quenderby.log").find("caller Sysop,"), std::string::npos)
      << dir.Read("quenderby.log");
  EXPECT_FALSE(dir.Exists("door32.sys"));
}

// /Q hides the message only when it comes before /D.
TEST(DropFileDoor, QuietBeforeTheDropFileHidesTheMessage) {
  TempDir dir;
  dir.CopySample();
  const std::string drop = "/D" + dir.File("door.sys");
  DoorResult before = RunWith(dir, {"/Q", drop});
  EXPECT_EQ(before.exit_code, 0);
  EXPECT_EQ(before.out.find(kNotFound), std::string::npos) << before.out;
  DoorResult after = RunWith(dir, {drop, "/Q"});
  EXPECT_EQ(after.exit_code, 0);
  EXPECT_NE(after.out.find(kNotFound), std::string::npos) << after.out;
}

// --- in a real terminal ---

TEST(DropFileDoor, StatusBarShowsTheDropFileNameInATerminal) {
  REQUIRE_PROGRAM("tmux", "tmux");
  TempDir dir;
  dir.CopySample();
  dir.Write("door32.sys", Fixture("door32_local_lf_no_last_eol.sys"));
  TmuxSession tmux;
  ASSERT_TRUE(tmux.Start(dir.path(),
                         "TERM=xterm-256color " + DoorBinary() + " /D" + dir.File("door32.sys"), 80,
                         25));
  std::string bar;
  WaitUntil(
      [&] {
        bar = tmux.Row(25);
        return bar.rfind("Corwin Vale", 0) == 0 && bar.find("Quenderby v6.2") != std::string::npos;
      },
      5000);
  EXPECT_EQ(bar.rfind("Corwin Vale", 0), 0u) << tmux.Capture();
  EXPECT_NE(bar.find("Quenderby v6.2"), std::string::npos) << bar;
  EXPECT_EQ(tmux.Capture().find(kNamePrompt), std::string::npos);
}

}  // namespace

}  // namespace quenderby
