// Callers meeting in a door, for real: the teleconference example on three
// nodes of one door folder, each node's door started by
// systemd-socket-activate for its connection (inetd mode, the call on
// standard input and output, its own DOOR32.SYS), each caller the real
// telnet client in a tmux pane; every caller sees the others' lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"

namespace quenderby {

namespace {

TEST(Meeting, ThreeTelnetCallersOnThreeNodesSeeEachOthersLines) {
  REQUIRE_PROGRAM("tmux", "tmux");
  REQUIRE_PROGRAM("telnet", "telnet");
  REQUIRE_PROGRAM("systemd-socket-activate", "systemd");
  TempDir dir;
  const char* const names[] = {"", "Orla", "Wren", "Pip"};
  DoorProcess activators[4];
  std::unique_ptr<TmuxSession> callers[4];
  for (int node = 1; node <= 3; ++node) {
    const std::string folder = "node" + std::to_string(node);
    ASSERT_EQ(mkdir(dir.File(folder).c_str(), 0755), 0);
    dir.Write(folder + "/DOOR32.SYS", "2\r\n0\r\n38400\r\nHarrow Fen BBS\r\n" + std::to_string(50 + node) + "\r\n" +
                                          names[node] + " Oakhurst\r\n" + names[node] + "\r\n110\r\n45\r\n1\r\n" +
                                          std::to_string(node) + "\r\n");
    const int port = FreeLoopbackPort();
    activators[node].Start(dir, SocketActivated(port, TELECONFERENCE_DOOR,
                                                {"/D" + dir.File(folder + "/DOOR32.SYS"), "/CHARMODE"}));
    ASSERT_TRUE(WaitUntil([&] { return LoopbackListening(port); }, 10000)) << "no listener on " << port;
    callers[node] = std::make_unique<TmuxSession>();
    ASSERT_TRUE(callers[node]->Start(dir.path(), "telnet 127.0.0.1 " + std::to_string(port), 80, 25));
    ASSERT_TRUE(callers[node]->WaitForText("Who is here:", 10000)) << callers[node]->Capture();
    ASSERT_TRUE(callers[node]->WaitForText("(you)", 10000)) << callers[node]->Capture();
  }
  TmuxSession& orla = *callers[1];
  TmuxSession& wren = *callers[2];
  TmuxSession& pip = *callers[3];
  ASSERT_TRUE(orla.WaitForText("[3] Pip: * Pip joins", 10000)) << orla.Capture();
  ASSERT_TRUE(wren.WaitForText("[3] Pip: * Pip joins", 10000)) << wren.Capture();

  orla.Type("hello from orla");
  orla.Keys("Enter");
  ASSERT_TRUE(wren.WaitForText("[1] Orla: hello from orla", 10000)) << wren.Capture();
  ASSERT_TRUE(pip.WaitForText("[1] Orla: hello from orla", 10000)) << pip.Capture();
  // Wren's half-typed line is kept below Pip's line.
  wren.Type("half a");
  ASSERT_TRUE(wren.WaitForText(">  half a", 10000)) << wren.Capture();
  pip.Type("hi all");
  pip.Keys("Enter");
  ASSERT_TRUE(wren.WaitForText("[3] Pip: hi all", 10000)) << wren.Capture();
  ASSERT_TRUE(orla.WaitForText("[3] Pip: hi all", 10000)) << orla.Capture();
  wren.Type(" thought");
  wren.Keys("Enter");
  ASSERT_TRUE(orla.WaitForText("[2] Wren: half a thought", 10000)) << orla.Capture();
  ASSERT_TRUE(pip.WaitForText("[2] Wren: half a thought", 10000)) << pip.Capture();
  const std::string screen = wren.Capture();
  EXPECT_NE(screen.find("[3] Pip: hi all\n>  half a thought"), std::string::npos) << screen;

  for (int node = 1; node <= 3; ++node) {
    callers[node]->Type("/q");
    callers[node]->Keys("Enter");
  }
  EXPECT_TRUE(WaitUntil([&] { return Contains(dir.Read("teleconference.log"), "end: normal end"); }, 10000))
      << dir.Read("teleconference.log");
  for (int node = 1; node <= 3; ++node) {
    activators[node].Signal(SIGTERM);
    activators[node].Wait(5000);
  }
}

}  // namespace

}  // namespace quenderby
