// Character mode on a line the door answers itself (/CHARMODE), end to end:
// build/quenderby with the caller on a socket pair, on a pipe, and the real
// telnet client in tmux behind systemd-socket-activate in inetd mode, where
// nobody but the door negotiates telnet options.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"

namespace quenderby {

namespace {

const std::string kOffer = Bytes({255, 251, 1, 255, 251, 3});  // WILL ECHO, WILL SGA

// On a telnet socket the offer is the first six bytes, and the client's
// answers, agreement repeated and a late refusal among them, make the door
// send nothing more than the session: no answer, no loop. Without the switch
// the socket carries the session alone.
TEST(CharacterMode, TheOfferComesFirstAndTheAnswersAreTakenSilently) {
  for (const bool switched : {true, false}) {
    SCOPED_TRACE(switched ? "/CHARMODE" : "no switch");
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    TempDir dir;
    WriteData(dir);
    DoorOptions o;
    o.args = {"/T", "/P" + std::to_string(fds[0]), "/N2"};
    if (switched) o.args.push_back("/CHARMODE");
    o.stdin_null = true;
    o.inherit_fds = {fds[0]};
    DoorProcess door;
    door.Start(dir, o);
    close(fds[0]);
    std::string wire;
    if (switched) {
      ASSERT_TRUE(ReadUntil(fds[1], wire, [&] { return wire.size() >= 6; }, 5000)) << wire;
      EXPECT_EQ(wire.substr(0, 6), kOffer);
      // DO ECHO, DO SGA, both again, then DONT SGA (the option was on: its
      // end is confirmed once) and DONT SGA again (off already: nothing).
      SendAll(fds[1], Bytes({255, 253, 1, 255, 253, 3, 255, 253, 1, 255, 253, 3, 255, 254, 3,
                         255, 254, 3}));
    }
    SendAll(fds[1], "hi\r ");
    ReadUntil(fds[1], wire, nullptr, 10000);
    DoorResult r = door.Wait(5000);
    close(fds[1]);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string expected = SessionBytes("S\r\n", "hi");
    if (switched) {
      ASSERT_GE(wire.size(), 6u);
      std::string rest = wire.substr(6);
      const std::string confirm = Bytes({255, 252, 3});  // WONT SGA, once
      const size_t at = rest.find(confirm);
      ASSERT_NE(at, std::string::npos) << rest;
      rest.erase(at, confirm.size());
      EXPECT_EQ(rest, expected);
      EXPECT_TRUE(Contains(dir.Read("quenderby.log"), "telnet: offered WILL ECHO and WILL SGA"));
    } else {
      EXPECT_EQ(wire, expected);
    }
  }
}

// Standard input and output that are not a socket carry no telnet: the
// switch sends nothing and says so in the log.
TEST(CharacterMode, NotATelnetSocketSendsNothing) {
  TempDir dir;
  WriteData(dir);
  DoorOptions o;
  o.args = {"/T", "/P0", "/CHARMODE"};
  o.stdin_bytes = "hi\r ";
  DoorResult r = RunDoor(dir, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, SessionBytes("S\r\n", "hi"));
  EXPECT_TRUE(Contains(dir.Read("quenderby.log"),
                       "telnet: character mode not negotiated: the line is not a telnet socket"));
}

// The real telnet client against the door run by systemd-socket-activate in
// inetd mode (the connection on standard input and output). With /CHARMODE
// the client leaves line mode: the question shows once as typed (the door's
// echo, no local echo), and the pause ends on a space without Enter. Without
// it the client stays in line mode and echoes the question itself too.
TEST(CharacterMode, TheTelnetClientBehindSocketActivation) {
  REQUIRE_PROGRAM("tmux", "tmux");
  REQUIRE_PROGRAM("telnet", "telnet");
  REQUIRE_PROGRAM("systemd-socket-activate", "systemd");
  for (const bool switched : {true, false}) {
    SCOPED_TRACE(switched ? "/CHARMODE" : "no switch");
    TempDir dir;
    WriteData(dir, "Welcome to the grotto\r\n");
    const int port = FreeLoopbackPort();
    std::vector<std::string> args = {"/T", "/P0", "/N1"};
    if (switched) args.push_back("/CHARMODE");
    const DoorOptions o = SocketActivated(port, DoorBinary(), args);
    DoorProcess activator;
    activator.Start(dir, o);
    ASSERT_TRUE(WaitUntil([&] { return LoopbackListening(port); }, 5000)) << "no listener on " << port;

    TmuxSession tmux;
    ASSERT_TRUE(tmux.Start(dir.path(), "telnet 127.0.0.1 " + std::to_string(port), 80, 25));
    ASSERT_TRUE(tmux.WaitForText("Ask", 5000)) << tmux.Capture();
    tmux.Type("why?");
    if (switched) {
      // Echoed by the door alone, before any Enter.
      ASSERT_TRUE(tmux.WaitForText("why?", 5000)) << tmux.Capture();
      tmux.Keys("Enter");
      ASSERT_TRUE(tmux.WaitForText("The one answer", 5000)) << tmux.Capture();
      const std::string screen = tmux.Capture();
      EXPECT_EQ(screen.find("why?"), screen.rfind("why?")) << screen;
      tmux.Type(" ");  // the pause: one key, no Enter
      EXPECT_TRUE(WaitUntil([&] { return Contains(dir.Read("quenderby.log"), "end: "); }, 5000))
          << tmux.Capture();
    } else {
      tmux.Keys("Enter");
      ASSERT_TRUE(tmux.WaitForText("The one answer", 5000)) << tmux.Capture();
      const std::string screen = tmux.Capture();
      EXPECT_NE(screen.find("why?"), screen.rfind("why?")) << screen;  // shown twice
      tmux.Keys("Enter");
      EXPECT_TRUE(WaitUntil([&] { return Contains(dir.Read("quenderby.log"), "end: "); }, 5000))
          << tmux.Capture();
    }
    activator.Signal(SIGTERM);
    activator.Wait(5000);
  }
}

}  // namespace

}  // namespace quenderby
