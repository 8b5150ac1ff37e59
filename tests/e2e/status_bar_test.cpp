// The status bar on a real terminal: build/quenderby /L runs in a tmux pane
// of 80 by 25 in a temporary folder; the test types a name and reads the
// pane while the door waits for the question.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/door_process.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

bool TmuxAvailable() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

// A tmux server of its own (its socket in the test's folder), with one pane
// of 80 by 25 and no status line of its own, running the door.
class TmuxDoor {
 public:
  TmuxDoor(const TempDir& dir, const std::string& args) : socket_(dir.File("tmux.sock")) {
    dir.Write("tmux.conf", "set -g status off\n");
    const std::string door = "cd " + Quoted(dir.path()) + " && exec " + Quoted(DoorBinary()) + " " + args;
    Tmux("-f " + Quoted(dir.File("tmux.conf")) + " new-session -d -x 80 -y 25 " + Quoted(door));
  }
  ~TmuxDoor() { Tmux("kill-server"); }

  void Type(const std::string& keys) { Tmux("send-keys -t 0 -l " + Quoted(keys)); }
  void Enter() { Tmux("send-keys -t 0 Enter"); }

  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    std::istringstream in(Output("tmux -S " + Quoted(socket_) + " capture-pane -p -t 0 2>/dev/null"));
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
  }
  // One row with tmux's escape sequences for its colours.
  std::string RowWithColours(int row) {
    const std::string n = std::to_string(row - 1);
    std::string out = Output("tmux -S " + Quoted(socket_) + " capture-pane -p -e -t 0 -S " + n + " -E " + n +
                             " 2>/dev/null");
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string Row(int row) {
    std::vector<std::string> rows = Rows();
    return static_cast<int>(rows.size()) >= row ? rows[row - 1] : "";
  }

  // Polls the pane until done says yes, for up to timeout_ms.
  bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }

 private:
  void Tmux(const std::string& command) {
    std::system(("tmux -S " + Quoted(socket_) + " " + command + " >/dev/null 2>&1").c_str());
  }

  std::string socket_;
};

std::string Screen(TmuxDoor& door) {
  std::string text;
  for (const std::string& row : door.Rows()) text += row + "\n";
  return text;
}

TEST(StatusBarEndToEnd, RowTwentyFiveShowsNameTitleAndATickingClock) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  dir.CopySample();
  TmuxDoor door(dir, "/L");
  ASSERT_TRUE(door.WaitFor([&] { return Screen(door).find("Enter your name") != std::string::npos; }, 5000))
      << Screen(door);
  door.Type("Tester");
  door.Enter();

  // Name at column 1, the title from column 40 - 14 div 2 = 33, the clock
  // from column 72: 3000 minutes left in a local call.
  const std::regex bar("Tester {26}Quenderby v6\\.2 {25}(2999:[0-9][0-9])\\s*");
  std::smatch m;
  std::string row;
  ASSERT_TRUE(door.WaitFor([&] { row = door.Row(25); return std::regex_match(row, m, bar); }, 5000))
      << "row 25: [" << row << "]\n" << Screen(door);
  EXPECT_EQ(m[1].str(), "2999:60");
  // White on red: the SGR parameters in front of the name hold 97 (bright
  // white foreground) and 41 (red background).
  const std::string coloured = door.RowWithColours(25);
  const std::string prefix = coloured.substr(0, coloured.find("Tester"));
  std::vector<std::string> params;
  std::smatch p;
  for (auto it = prefix.cbegin(); std::regex_search(it, prefix.cend(), p, std::regex("[0-9]+")); it = p.suffix().first)
    params.push_back(p.str());
  EXPECT_NE(std::find(params.begin(), params.end(), "97"), params.end()) << coloured;
  EXPECT_NE(std::find(params.begin(), params.end(), "41"), params.end()) << coloured;

  // A node message left for node 0 shows at once, and the file goes.
  dir.Write("MSG0.TMP", "Node 3 says hello\r\nChat later?\r\n");
  EXPECT_TRUE(door.WaitFor([&] { return Screen(door).find("Node 3 says hello") != std::string::npos; }, 3000))
      << Screen(door);
  EXPECT_NE(Screen(door).find("Chat later?"), std::string::npos);
  EXPECT_TRUE(door.WaitFor([&] { return !dir.Exists("MSG0.TMP"); }, 1000));

  // Five seconds after the first draw the clock moves on.
  EXPECT_TRUE(door.WaitFor([&] { return door.Row(25).find("2999:55") != std::string::npos; }, 8000))
      << door.Row(25);
  EXPECT_NE(door.Row(25).find("Tester"), std::string::npos);
}

}  // namespace
