// One server for many doors, end to end: build/quenderby /SERVE with
// /HOSTDOORS and a doors file of three doors, the answer door, the kit's
// guestbook example and a door of no kit (tests/e2e/door32_door.sh, which
// reads only DOOR32.SYS): rlogin callers sent to a door by the terminal type
// xtrn=<CODE>, a tagged header sent to the default door, a telnet caller's
// menu and the return to it, a web caller sent by the page's address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"
#include "tests/fakes/web_server.h"

namespace quenderby {

namespace {

bool Root() { return geteuid() == 0; }

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class Hosted : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellOutput("mkdir -p " + ShellQuoted(dir_.File("answer")) + " " +
                ShellQuoted(dir_.File("guest")) + " " + ShellQuoted(dir_.File("tiny")));
    WriteData(dir_, "");
    for (const char* f : {"answers.dat", "language.dat", "splash.ans"}) {
      ShellOutput("mv " + ShellQuoted(dir_.File(f)) + " " + ShellQuoted(dir_.File("answer")));
    }
    // Code page 437 art: box corners and lines, shades and a block, é.
    dir_.Write("answer/splash.ans",
               "The answer door\r\n\xc9\xcd\xcd\xbb \xb0\xb1\xb2\xdb\r\nWelcome to the grotto \x82\r\n");
    dir_.Write("doors.conf",
               "# three doors\n"
               "default = TINY\n"
               "[ANSWER]\n"
               "title = The answer door\n"
               "command = " + DoorBinary() + " /AUTOCHARSET /D{drop}\n"
               "folder = " + dir_.File("answer") + "\n"
               "nodes = 1-2\n"
               "[GUEST]\n"
               "title = The guestbook\n"
               "command = " GUESTBOOK_DOOR " /D{drop}\n"
               "folder = " + dir_.File("guest") + "\n"
               "[TINY]\n"
               "title = A door of another kit\n"
               "command = " + SourceDir() + "/tests/e2e/door32_door.sh {drop}\n"
               "folder = " + dir_.File("tiny") + "\n"
               "nodes = 5-6\n"
               "minutes = 25\n"
               "dropfiles = DOOR32.SYS DOOR.SYS\n"
               "[KEYS]\n"
               "title = The keys you type\n"
               "command = " + SourceDir() + "/tests/e2e/keys_door.sh {drop}\n"
               "folder = " + dir_.File("tiny") + "\n");
  }
  void Serve(std::vector<std::string> args) {
    args.push_back("/HOSTDOORS:" + dir_.File("doors.conf"));
    std::string why;
    ASSERT_TRUE(server_.Start(dir_, args, why)) << why;
    port_ = server_.port();
    web_port_ = server_.web_port();
  }

  std::string Log() const { return server_.Log(); }
  bool WaitForLog(const std::string& text, int timeout_ms = 20000) {
    return server_.WaitForLog(text, timeout_ms);
  }

  // An rlogin caller with this header's server user and terminal type;
  // the wire so far in wire.
  int Rlogin(const std::string& name, const std::string& terminal, std::string& wire) {
    const int fd = Connect(port_);
    if (fd < 0) return -1;
    SendAll(fd, std::string("\0bbs\0", 5) + name + std::string(1, '\0') + terminal +
                    std::string(1, '\0'));
    ReadUntil(fd, wire, [&] { return !wire.empty(); }, 10000);
    return fd;
  }

  bool WaitFor(int fd, std::string& wire, const std::string& text) {
    return ReadUntil(fd, wire, [&] { return Contains(wire, text); }, 15000);
  }

  TempDir dir_;
  WebServer server_;
  int port_ = 0;
  int web_port_ = 0;
};

TEST_F(Hosted, RloginXtrnGoesStraightToEachDoorAndClosesWhenItEnds) {
  Serve({"/RLOGIN", "/MINUTES:40"});
  {
    // The answer door, a whole call; the connection ends with the door.
    std::string wire;
    const int fd = Rlogin("Mirela Oakhurst", "xtrn=answer/19200", wire);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(wire.substr(0, 1), std::string(1, '\0'));
    // The charset probe the doors file asks for, answered as a code page
    // 437 terminal would.
    ASSERT_TRUE(WaitFor(fd, wire, "\x1b[6n")) << wire;
    SendAll(fd, "\x1b[1;4R");
    ASSERT_TRUE(WaitFor(fd, wire, "Ask")) << wire;
    EXPECT_TRUE(Contains(wire, "The answer door\r\n")) << wire;
    SendAll(fd, "Why?\r");
    ASSERT_TRUE(WaitFor(fd, wire, "The one answer")) << wire;
    SendAll(fd, " ");
    EXPECT_TRUE(ReadUntil(fd, wire, nullptr, 15000)) << "the connection closes";
    close(fd);
    const std::string drop = dir_.Read("doors/ANSWER/node1/DOOR32.SYS");
    EXPECT_EQ(drop, "2\r\n3\r\n19200\r\nThe answer door\r\n0\r\nMirela Oakhurst\r\nMirela "
                    "Oakhurst\r\n10\r\n40\r\n1\r\n1\r\n");
    EXPECT_TRUE(WaitForLog("door ANSWER on node 1 ended")) << Log();
  }
  {
    // The kit's guestbook example: the caller's line is kept under its name.
    std::string wire;
    const int fd = Rlogin("Mirela Oakhurst", "XTRN=Guest", wire);
    ASSERT_TRUE(WaitFor(fd, wire, "Welcome to the guestbook")) << wire;
    EXPECT_TRUE(Contains(wire, "Mirela Oakhurst")) << wire;
    ASSERT_TRUE(WaitFor(fd, wire, "Write a line")) << wire;
    SendAll(fd, "A fine door\r");
    ASSERT_TRUE(WaitFor(fd, wire, "press any key")) << wire;
    SendAll(fd, " ");
    EXPECT_TRUE(ReadUntil(fd, wire, nullptr, 15000));
    close(fd);
    EXPECT_TRUE(Contains(dir_.Read("guest/guestbook.txt"), "Mirela Oakhurst: A fine door"));
  }
  {
    // The door of no kit: DOOR32.SYS names the socket, DOOR.SYS lies beside
    // it, the door's own nodes and minutes.
    std::string wire;
    const int fd = Rlogin("Mirela Oakhurst", "xtrn=TINY", wire);
    ASSERT_TRUE(WaitFor(fd, wire, "Your word: ")) << wire;
    EXPECT_TRUE(Contains(wire, "Tiny door: hello Mirela Oakhurst on node 5; DOOR.SYS(52 lines)"))
        << wire;
    SendAll(fd, "plum\r\n");
    ASSERT_TRUE(WaitFor(fd, wire, "You said plum. Goodbye")) << wire;
    EXPECT_TRUE(ReadUntil(fd, wire, nullptr, 15000));
    close(fd);
    const std::string drop = dir_.Read("doors/TINY/node5/DOOR32.SYS");
    EXPECT_TRUE(Contains(drop, "\r\n10\r\n25\r\n1\r\n5\r\n")) << drop;
  }
  // A code no door has: the rlogin error byte and a line.
  std::string wire;
  const int fd = Rlogin("Mirela Oakhurst", "xtrn=NOPE", wire);
  ReadUntil(fd, wire, nullptr, 10000);
  close(fd);
  EXPECT_EQ(wire, "\x01no door NOPE here\r\n");
}

TEST_F(Hosted, TaggedHeaderWithoutACodeGoesToTheDefaultDoor) {
  Serve({"/RLOGIN"});
  std::string wire;
  const int fd = Rlogin("[ABC]Tess", "ansi/38400", wire);
  ASSERT_TRUE(WaitFor(fd, wire, "Tiny door: hello Tess on node 5")) << wire;
  SendAll(fd, "fig\r\n");
  ASSERT_TRUE(WaitFor(fd, wire, "You said fig.")) << wire;
  EXPECT_TRUE(ReadUntil(fd, wire, nullptr, 15000));
  close(fd);
  EXPECT_TRUE(WaitForLog(": Tess of BBS ABC, door TINY")) << Log();
}

TEST_F(Hosted, TelnetCallerChoosesFromTheMenuAndComesBackToIt) {
  Serve({});
  const int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  std::string wire;
  // The telnet start: no terminal type from this client.
  ASSERT_TRUE(WaitFor(fd, wire, Bytes({255, 253, 24})));
  SendAll(fd, Bytes({255, 252, 24}));
  // The login: a new account.
  for (const auto& [prompt, answer] : {std::pair<const char*, const char*>{"Name: ", "new"},
                                       {"Name for the account: ", "Wren"},
                                       {"characters): ", "wren-pass-1"},
                                       {"The same again: ", "wren-pass-1"}}) {
    ASSERT_TRUE(WaitFor(fd, wire, prompt)) << wire;
    wire.clear();
    SendAll(fd, std::string(answer) + "\r\n");
  }
  ASSERT_TRUE(WaitFor(fd, wire, "Your choice: ")) << wire;
  EXPECT_FALSE(Contains(wire, "Your name: ")) << "the name asked again after the login";
  for (const char* line : {"    1  ANSWER   The answer door\r\n", "    2  GUEST    The guestbook\r\n",
                           "    3  TINY     A door of another kit\r\n", "    Q  Leave\r\n"}) {
    EXPECT_TRUE(Contains(wire, line)) << line << "\n" << wire;
  }
  wire.clear();
  SendAll(fd, "3\r\n");
  ASSERT_TRUE(WaitFor(fd, wire, "hello Wren on node 5")) << wire;
  SendAll(fd, "pear\r\n");
  ASSERT_TRUE(WaitFor(fd, wire, "You said pear.")) << wire;
  // The door ended: the menu again, and a door chosen by its code.
  ASSERT_TRUE(WaitFor(fd, wire, "Your choice: ")) << wire;
  wire.clear();
  SendAll(fd, "tiny\r\n");
  ASSERT_TRUE(WaitFor(fd, wire, "hello Wren on node 5")) << wire;
  SendAll(fd, "fig\r\n");
  ASSERT_TRUE(WaitFor(fd, wire, "Your choice: ")) << wire;
  wire.clear();
  SendAll(fd, "q\r\n");
  EXPECT_TRUE(ReadUntil(fd, wire, nullptr, 15000));
  EXPECT_TRUE(Contains(wire, "Goodbye.")) << wire;
  close(fd);
  EXPECT_TRUE(Contains(Log(), ": Wren, the menu")) << Log();
}

TEST_F(Hosted, WebCallerGoesToTheDoorItsPageNamesThenTheMenu) {
  Serve({});
  TempDir scratch;
  const DoorResult r =
      RunWebScript(scratch, {"ws_caller.py", server_.WebUrl("/?door=tiny"), "expect=Name: ",
                             "send=new\\r", "expect=account: ", "send=Web Wren\\r",
                             "expect=characters): ", "send=wren-pass-1\\r", "expect=again: ",
                             "send=wren-pass-1\\r", "expect=Your word: ", "send=kiwi\\r\\n",
                             "expect=You said kiwi.", "expect=Your choice: ", "send=q\\r",
                             "wait_close"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "close 1000 ")) << r.out;
  EXPECT_TRUE(Contains(Log(), ": Web Wren, door TINY")) << Log();
}

TEST_F(Hosted, ThePagePlaysAWholeCallInChromium) {
  // With /GUESTS the page's caller is a guest named after its node, never
  // asked a name of its own.
  Serve({"/GUESTS"});
  TempDir profile;
  const DoorResult r = RunWebScript(
      profile, {"browser_call.py", server_.WebUrl("/?door=answer", "http"), profile.path()}, 120000);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "ok: the call ends with close code 1000")) << r.out << r.err;
  // The door found that the page's terminal draws UTF-8.
  EXPECT_TRUE(Contains(dir_.Read("answer/quenderby.log"), "caller's charset: UTF-8"))
      << dir_.Read("answer/quenderby.log");
  EXPECT_TRUE(Contains(Log(), ": a guest, door ANSWER")) << Log();
  EXPECT_TRUE(Contains(Log(), "(Guest 1)")) << Log();
}

TEST(HostedDoorsFile, AFaultyDoorsFileKeepsTheServerFromStartingAndNamesTheLine) {
  TempDir dir;
  dir.Write("doors.conf", "[A]\ncommand = /bin/true\nfolder = /\nnodes = 9-1\n[B]\nfolder = /\n");
  DoorOptions o;
  o.args = {"/SERVE:127.0.0.1:" + std::to_string(FreeLoopbackPort()),
            "/HOSTDOORS:" + dir.File("doors.conf")};
  if (Root()) {
    o.args.push_back("/USER:nobody");
    ShellOutput("chown -R nobody " + ShellQuoted(dir.path()));
  }
  o.stdin_null = true;
  const DoorResult r = RunDoor(dir, o);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.err, dir.File("doors.conf") + ":4: write nodes = <first>-<last>")) << r.err;
  EXPECT_TRUE(Contains(r.err, dir.File("doors.conf") + ":5: door B has no command line")) << r.err;
}

}  // namespace

}  // namespace quenderby
