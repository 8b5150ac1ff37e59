// The kit's everyday API end to end: a door built on the kit
// (tests/e2e/kit_door_main.cpp) run over a socket pair as a BBS starts it,
// and, for the shared-file update, many of it at once; the answer door for
// a caller whose drop file says ASCII.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"

namespace quenderby {

namespace {

const std::string kEsc = "\x1b";

class KitDoor : public testing::Test {
 protected:
  void TearDown() override {
    if (caller_ >= 0) close(caller_);
  }

  // Starts binary with the arguments for a caller on a socket pair.
  void Start(const std::vector<std::string>& args, const std::string& emulation = "1",
             const std::string& binary = KIT_DOOR) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    caller_ = fds[1];
    dir_.Write("door32.sys", Door32("2", std::to_string(fds[0]), "Mirela Oakhurst", "3", emulation));
    DoorOptions o;
    o.binary = binary;
    o.args = args;
    o.args.push_back("/D" + dir_.File("door32.sys"));
    o.stdin_null = true;
    o.inherit_fds = {fds[0]};
    door_.Start(dir_, o);
    close(fds[0]);
  }

  bool SeenOnWire(const std::string& part) {
    return ReadUntil(caller_, wire_, [&] { return Contains(wire_, part); }, 10000);
  }

  // What the door wrote between its << and >> marks, once it has ended.
  std::string Marked() {
    EXPECT_TRUE(SeenOnWire(">>")) << wire_;
    ReadUntil(caller_, wire_, {}, 10000);
    DoorResult r = door_.Wait(10000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const size_t from = wire_.find("<<");
    const size_t to = wire_.rfind(">>");
    if (from == std::string::npos || to == std::string::npos || to < from) return "";
    return wire_.substr(from + 2, to - from - 2);
  }

  TempDir dir_;
  DoorProcess door_;
  int caller_ = -1;
  std::string wire_;
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(KitDoor, DoorPrintfFormatTable) {
  Start({"printf"});
  std::istringstream lines(Marked());
  const std::vector<std::string> expected = {
      "42|   -7|3    |00012",
      "plain and abc",
      "ff FF 10 0xff",
      "3.14 1.234500e+03",
      "ok%",
      kEsc + "[1;33;40myellow" + kEsc + "[0;37;40m",
      kEsc + "[1;37;44mwhite on blue",
      // 300 bytes that translate to 1100: no code cut between two writes.
      Repeat(kEsc + "[1;33;44mx", 100),
      // A code that would straddle the first 255 bytes.
      std::string(254, 'a') + kEsc + "[1;31;40mred",
      std::string(600, 'b') + "|600",
  };
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line, '\n');) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '\r') line.erase(0, 1);
    if (!line.empty()) got.push_back(line);
  }
  ASSERT_EQ(got.size(), expected.size()) << Marked();
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "line " << i;
}

TEST_F(KitDoor, HotKeysYesNoAndMenusTakeEitherCaseAndRefuseExtendedKeys) {
  Start({"keys"});
  ASSERT_TRUE(SeenOnWire("<<"));
  // Y, n, x (not allowed), cursor up (scan code 48h is 'H', which is
  // allowed), H, Enter, Q; then the four yes/no answers, an F1 and an x
  // refused before the last; then menus: 4 refused, 2; d refused, b.
  SendAll(caller_, "Yn" "x" "\x1b[A" "H\rQ");
  ASSERT_TRUE(SeenOnWire("A (Y/n)? "));
  SendAll(caller_, "\ry\r" "\x1bOP" "xn");
  ASSERT_TRUE(SeenOnWire("Pick: "));
  SendAll(caller_, "42");
  ASSERT_TRUE(SeenOnWire("Letter: "));
  SendAll(caller_, "db");
  const std::string out = Marked();
  EXPECT_TRUE(Contains(out, "<y><N><h><E><q>\n\r")) << out;
  EXPECT_TRUE(Contains(out, "A (Y/n)? Yes\n\rB (y/N)? Yes\n\rC (y/N)? No\n\rD (Y/n)? No\n\r[1100]")) << out;
  EXPECT_TRUE(Contains(out, kEsc + "[1;33;40m1" + kEsc + "[0;37;40m) Alpha\n\r")) << out;
  EXPECT_TRUE(Contains(out, "Pick: 2\n\r")) << out;
  EXPECT_TRUE(Contains(out, kEsc + "[1;33;40mC" + kEsc + "[0;37;40m) Gamma\n\rLetter: B\n\r[11]")) << out;
}

TEST_F(KitDoor, ReadLineStartsFromAValueMasksAPasswordAndKeepsTheFieldOnTheScreen) {
  Start({"readline"});
  ASSERT_TRUE(SeenOnWire("abc"));
  SendAll(caller_, "\bd\r");
  ASSERT_TRUE(SeenOnWire("\n\r"));
  SendAll(caller_, "pw1\r");
  SendAll(caller_, std::string(100, 'x') + "\r");
  const std::string out = Marked();
  EXPECT_TRUE(Contains(out, "[abd][ok][78]")) << out;
  // The initial value in the field, the mask for the password, and a field
  // of 80 columns at most from the first column.
  EXPECT_TRUE(Contains(out, kEsc + "[u abc\b \bd")) << out;
  EXPECT_TRUE(Contains(out, kEsc + "[u ***")) << out;
  EXPECT_FALSE(Contains(out.substr(0, out.find('[', out.rfind("\n\r"))), "pw1")) << out;
  EXPECT_TRUE(Contains(out, kEsc + "[s" + std::string(80, ' ') + kEsc + "[u")) << out;
  EXPECT_FALSE(Contains(out, std::string(81, ' '))) << out;
}

TEST_F(KitDoor, ShowFilePagedAsksEveryScreenfulAndStopsOnNo) {
  std::string text;
  for (int i = 1; i <= 60; ++i) text += "line " + std::to_string(i) + "\r\n";
  dir_.Write("long.txt", text);
  Start({"paged"});
  ASSERT_TRUE(SeenOnWire("More (Y/n)? "));
  EXPECT_TRUE(Contains(wire_, "line 23\r\n")) << wire_;
  EXPECT_FALSE(Contains(wire_, "line 24")) << wire_;
  SendAll(caller_, "x ");  // x refused, space goes on
  ASSERT_TRUE(SeenOnWire("line 46\r\n"));
  SendAll(caller_, "n");
  const std::string out = Marked();
  EXPECT_FALSE(Contains(out, "line 47")) << out;
  EXPECT_TRUE(Contains(out, "line 23\r\n\r" + kEsc + "[0;37;40mMore (Y/n)? \r" + kEsc + "[Kline 24\r\n")) << out;
  EXPECT_TRUE(Contains(out, "[0]")) << out;
}

// Everything the caller gets, escape bytes counted; no more bytes come.
std::string WholeWire(int fd, std::string& wire) {
  ReadUntil(fd, wire, {}, 10000);
  return wire;
}

TEST_F(KitDoor, AnAsciiCallerGetsNoEscapeByte) {
  dir_.Write("art.ans", kEsc + "[1;31mANSI ART" + kEsc + "[0m\r\n");
  dir_.Write("art.asc", "ASC ART\r\n");
  dir_.Write("only.ans", kEsc + "[2J" + kEsc + "[1;34mjust ansi `1Fcoded\r\n");
  // The terminal is not probed either, /AUTOCHARSET or not.
  Start({"ascii", "/AUTOCHARSET"}, "0");
  ASSERT_TRUE(SeenOnWire(std::string(60, 'G')));
  SendAll(caller_, "abc\r");
  ASSERT_TRUE(SeenOnWire("Sure"));
  SendAll(caller_, "y");
  ASSERT_TRUE(SeenOnWire(">>"));
  const std::string wire = WholeWire(caller_, wire_);
  EXPECT_EQ(door_.Wait(10000).exit_code, 0);
  EXPECT_EQ(wire.find('\x1b'), std::string::npos) << wire;
  EXPECT_TRUE(Contains(wire, "\fhello there\n\r")) << wire;
  EXPECT_TRUE(Contains(wire, std::string(36, ' ') + "centred")) << wire;
  EXPECT_TRUE(Contains(wire, "ASC ART")) << wire;
  EXPECT_FALSE(Contains(wire, "ANSI ART")) << wire;
  EXPECT_TRUE(Contains(wire, "just ansi coded")) << wire;
  EXPECT_TRUE(Contains(wire, "\r  +----+\n\r\r  |    |\n\r\r  +----+\n\r")) << wire;
  EXPECT_TRUE(Contains(wire, std::string(60, 'G'))) << wire;
  EXPECT_TRUE(Contains(wire, "abc\n\rSure (y/N)? Yes\n\r")) << wire;
  EXPECT_TRUE(Contains(wire, "[abc][1]>>")) << wire;
}

TEST_F(KitDoor, TheAnswerDoorSendsAnAsciiCallerNoEscapeByte) {
  WriteData(dir_, kEsc + "[1;33mSPLASH" + kEsc + "[0m\r\n");
  dir_.Write("splash.asc", "plain splash\r\n");
  Start({}, "0", DoorBinary());
  ASSERT_TRUE(SeenOnWire("Ask"));
  SendAll(caller_, "Why?\r");
  ASSERT_TRUE(SeenOnWire("Bye"));
  SendAll(caller_, " ");
  const std::string wire = WholeWire(caller_, wire_);
  EXPECT_EQ(door_.Wait(10000).exit_code, 0);
  EXPECT_EQ(wire.find('\x1b'), std::string::npos) << wire;
  EXPECT_EQ(wire.rfind("\fplain splash\r\n", 0), 0u) << wire;
  EXPECT_TRUE(Contains(wire, "Why?")) << wire;
}

TEST(KitDoorUpdate, TwelveDoorsUpdatingOneFileAtOnceKeepEveryUpdate) {
  TempDir dir;
  dir.Write("door32.sys", "0\r\n0\r\n38400\r\nHarrow Fen BBS\r\n57\r\nMirela Oakhurst\r\nWren\r\n110\r\n45\r\n1\r\n1\r\n");
  constexpr int kDoors = 12;
  std::vector<std::unique_ptr<DoorProcess>> doors;
  for (int n = 1; n <= kDoors; ++n) {
    DoorOptions o;
    o.binary = KIT_DOOR;
    o.args = {"update", "/D" + dir.File("door32.sys"), "/N" + std::to_string(n)};
    o.stdin_null = true;
    o.timeout_ms = 60000;
    doors.push_back(std::make_unique<DoorProcess>());
    doors.back()->Start(dir, o);
  }
  for (auto& d : doors) {
    DoorResult r = d->Wait(60000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  std::map<std::string, int> seen;
  std::istringstream lines(dir.Read("shared.txt"));
  for (std::string line; std::getline(lines, line);) ++seen[line];
  EXPECT_EQ(seen.size(), static_cast<size_t>(kDoors * 20));
  for (int n = 1; n <= kDoors; ++n) {
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(seen[std::to_string(n) + "-" + std::to_string(i)], 1) << n << "-" << i;
    }
  }
}

}  // namespace

}  // namespace quenderby
