// The status bar on a real terminal: build/quenderby /L runs in a tmux pane
// of 80 by 25 in a temporary folder; the test types a name and reads the
// pane while the door waits for the question.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"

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

}  // namespace
