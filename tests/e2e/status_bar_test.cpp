// The sysop's screen on a real terminal: build/quenderby /L runs in a tmux
// pane of 80 by 25 in a temporary folder; the test types a name and reads the
// pane while the door waits for the question. The status bar, and real art
// with a SAUCE trailer.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"

namespace quenderby {

namespace {

TEST(StatusBarEndToEnd, RowTwentyFiveShowsNameTitleAndATickingClock) {
  REQUIRE_PROGRAM("tmux", "tmux");
  TempDir dir;
  dir.CopySample();
  TmuxSession door;
  door.Start(dir.path(), "exec " + ShellQuoted(DoorBinary()) + " /L", 80, 25);
  ASSERT_TRUE(door.WaitForText("Enter your name", 5000)) << door.Capture();
  door.Type("Tester");
  door.Keys("Enter");

  // Name at column 1, the title from column 40 - 14 div 2 = 33, the clock
  // from column 72: 3000 minutes left in a local call.
  const std::regex bar("Tester {26}Quenderby v6\\.2 {25}(2999:[0-9][0-9])\\s*");
  std::smatch m;
  std::string row;
  ASSERT_TRUE(WaitUntil([&] { row = door.Row(25); return std::regex_match(row, m, bar); }, 5000))
      << "row 25: [" << row << "]\n" << door.Capture();
  EXPECT_EQ(m[1].str(), "2999:60");
  // White on red: the SGR parameters in front of the name hold 97 (bright
  // white foreground) and 41 (red background).
  const std::string coloured = door.CaptureWithEscapes(25);
  const std::string prefix = coloured.substr(0, coloured.find("Tester"));
  std::vector<std::string> params;
  std::smatch p;
  for (auto it = prefix.cbegin(); std::regex_search(it, prefix.cend(), p, std::regex("[0-9]+")); it = p.suffix().first)
    params.push_back(p.str());
  EXPECT_NE(std::find(params.begin(), params.end(), "97"), params.end()) << coloured;
  EXPECT_NE(std::find(params.begin(), params.end(), "41"), params.end()) << coloured;

  // A node message left for node 0 shows at once, and the file goes.
  dir.Write("MSG0.TMP", "Node 3 says hello\r\nChat later?\r\n");
  EXPECT_TRUE(door.WaitForText("Node 3 says hello", 3000)) << door.Capture();
  EXPECT_NE(door.Capture().find("Chat later?"), std::string::npos);
  EXPECT_TRUE(WaitUntil([&] { return !dir.Exists("MSG0.TMP"); }, 1000));

  // Five seconds after the first draw the clock moves on.
  EXPECT_TRUE(WaitUntil([&] { return door.Row(25).find("2999:55") != std::string::npos; }, 8000))
      << door.Row(25);
  EXPECT_NE(door.Row(25).find("Tester"), std::string::npos);
}

// A terminal smaller than the screen shows its top left and, on its last
// row, the size the door needs; grown to 80 by 25 it shows the whole screen
// and the line goes.
TEST(StatusBarEndToEnd, ATerminalTooSmallForTheScreenSaysTheSizeTheDoorNeeds) {
  REQUIRE_PROGRAM("tmux", "tmux");
  TempDir dir;
  dir.CopySample();
  TmuxSession door;
  door.Start(dir.path(), "exec " + ShellQuoted(DoorBinary()) + " /L", 40, 12);
  ASSERT_TRUE(door.WaitForText("Enter your name", 5000)) << door.Capture();
  EXPECT_TRUE(WaitUntil([&] { return door.Row(12) == "terminal 40x12: the door needs 80x25"; }, 3000))
      << door.Capture();
  door.Type("Tester");
  door.Keys("Enter");
  door.Resize(80, 25);
  EXPECT_TRUE(WaitUntil([&] { return door.Row(25).rfind("Tester", 0) == 0; }, 5000)) << door.Capture();
  EXPECT_EQ(door.Capture().find("the door needs"), std::string::npos) << door.Capture();
}

// The pane of a local call whose splash is the given art, once the question
// is asked: rows 1 to 24, the status bar left out (its clock ticks).
std::string ArtScreen(const std::string& art) {
  TempDir dir;
  dir.Write("answers.dat", "The one answer\r\nspare\r\n");
  dir.Write("language.dat", "Ask away\r\nHear\r\nBye\r\n");
  dir.Write("splash.ans", art);
  TmuxSession door;
  door.Start(dir.path(), "exec " + ShellQuoted(DoorBinary()) + " /L", 80, 25);
  if (!door.WaitForText("Enter your name", 5000)) return "no name prompt:\n" + door.Capture();
  door.Type("Tester");
  door.Keys("Enter");
  if (!door.WaitForText("Ask away", 5000)) return "no question:\n" + door.Capture();
  std::string rows;
  for (int row = 1; row <= 24; ++row) rows += door.Row(row) + "\n";
  return rows;
}

// Real art from an editor, its SAUCE record behind a 1Ah: the sysop sees the
// art exactly as the same file without its trailer shows, and nothing of the
// record (its title, its author).
TEST(ArtOnTheSysopScreen, ASauceTrailerIsNotDrawn) {
  ASSERT_TRUE(ProgramInstalled("tmux"));
  std::ifstream in(SourceDir() + "/tests/fixtures/ansi/MB4K.ans", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string art = bytes.str();
  ASSERT_EQ(art.size(), 7234u);
  const std::string with_trailer = ArtScreen(art);
  const std::string without = ArtScreen(art.substr(0, 7105));
  EXPECT_EQ(with_trailer, without);
  EXPECT_EQ(with_trailer.find("SAUCE"), std::string::npos) << with_trailer;
  EXPECT_EQ(with_trailer.find("Alpha King"), std::string::npos) << with_trailer;
  // The art is there: most rows hold something besides spaces.
  int drawn = 0;
  std::istringstream lines(with_trailer);
  for (std::string line; std::getline(lines, line);) drawn += line.find_first_not_of(' ') != std::string::npos;
  EXPECT_GE(drawn, 20) << with_trailer;
}

}  // namespace

}  // namespace quenderby
