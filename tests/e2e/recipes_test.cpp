// The README's recipes for the BBSes that exist, each run as that BBS runs a
// door, on the drop files that BBS really wrote (tests/fixtures/dropfiles/
// bbs). The command lines are taken from the README itself, so a recipe
// that changes is tried as it now reads.
//   - ENiGMA½ (io: stdio): a pseudo-terminal of its own as standard input,
//     output and error, the door leading its own session on it, the
//     environment replaced whole (here: empty), no shell, the working folder
//     set to the door folder, the drop file in the BBS's own folder;
//   - MagickaBBS: the README's wrapper run as <command> <node> <socket>,
//     the caller's socket on descriptor 4 as its door32.sys says, the BBS's
//     own terminal on the wrapper's standard input and output;
//   - Synchronet: the start-up folder with ./quenderby, the specifiers
//     filled in as Synchronet fills them, the socket handed over on the
//     descriptor its DOOR32.SYS names; Intercept I/O on a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"

namespace quenderby {

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Readme() { return ReadFile(SourceDir() + "/README.md"); }

std::string BbsFile(const std::string& name) {
  return ReadFile(SourceDir() + "/tests/fixtures/dropfiles/bbs/" + name);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The words of a command line (no quoting in these recipes).
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The quoted items of an ENiGMA½ args line: args: [ "/D{dropFilePath}", "/T" ]
std::vector<std::string> ArgsOf(const std::string& line) {
  std::vector<std::string> args;
  for (size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at + 1)) {
    const size_t end = line.find('"', at + 1);
    if (end == std::string::npos) break;
    args.push_back(line.substr(at + 1, end - at - 1));
    at = end;
  }
  return args;
}

// One call: the question, the answer, the key that ends it.
void PlayCall(int caller, std::string& wire) {
  EXPECT_TRUE(ReadUntil(caller, wire, [&] { return Contains(wire, "Ask"); }, 8000)) << wire;
  WriteAll(caller, "Why?\r");
  EXPECT_TRUE(ReadUntil(caller, wire, [&] { return Contains(wire, "Bye"); }, 5000)) << wire;
  WriteAll(caller, " ");
  ReadUntil(caller, wire, {}, 5000);
}

// What every recipe's call leaves in the log: the caller and node the BBS
// meant, the line it set up, a normal end, and nothing for the sysop to mend.
void ExpectGoodCall(const std::string& log, const std::string& caller, const std::string& node,
                    const std::string& connection) {
  EXPECT_TRUE(Contains(log, " node " + node + " pid ")) << log;
  EXPECT_TRUE(Contains(log, "caller " + caller + ",")) << log;
  EXPECT_TRUE(Contains(log, "connection " + connection)) << log;
  EXPECT_TRUE(Contains(log, ", a remote call")) << log;
  EXPECT_TRUE(Contains(log, ": end: the caller's key;")) << log;
  EXPECT_FALSE(Contains(log, "problem")) << log;
  EXPECT_FALSE(Contains(log, "names no node")) << log;
}

// A door run on a pseudo-terminal of its own, as ENiGMA½ (io: stdio) and
// Synchronet's Intercept I/O run it; the whole session reaches the caller
// and nothing meant for the sysop does.
std::string RunOnPty(const TempDir& door_folder, const TempDir& start_in, DoorOptions o) {
  DoorProcess door;
  const int caller = StartOnOwnPty(door, start_in, o);
  EXPECT_GE(caller, 0);
  std::string wire;
  PlayCall(caller, wire);
  DoorResult r = door.Wait(5000);
  close(caller);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Contains(wire, "The one answer")) << wire;
  EXPECT_FALSE(Contains(wire, "quenderby:")) << wire;
  EXPECT_FALSE(Contains(wire, "TERM")) << wire;
  return door_folder.Read("quenderby.log");
}

// ENiGMA½'s DOOR32.SYS as its current releases write it for io: stdio.
std::string CurrentEnigmaDoor32() {
  std::string bytes = BbsFile("enigma/door32.sys");
  EXPECT_EQ(bytes.substr(0, 6), "2\r\n-1\r");
  return "0\r\n0\r\n" + bytes.substr(7);
}

TEST(Recipes, EnigmaRunsTheDoorOnItsPtyWithAnEmptyEnvironment) {
  const std::string readme = Readme();
  for (const char* part : {"dropFileType: DOOR32", "name: Quenderby", "action: @menu:doorQuenderby",
                           "config/menus/<board>-doors.hjson"}) {
    ASSERT_TRUE(Contains(readme, part)) << "the README's ENiGMA½ entry lacks " << part;
  }
  struct Case {
    const char* what;
    const char* args_line;  // as the README gives it
    const char* drop_name;
    std::string drop_bytes;
    const char* caller;
    const char* node;
  };
  const char kDoor32Args[] = "args: [ \"/D{dropFilePath}\", \"/T\", \"/N{node}\" ]";
  const char kOtherArgs[] = "args: [ \"/D{dropFilePath}\", \"/T\", \"/P0\", \"/N{node}\" ]";
  const Case cases[] = {
      {"DOOR32.SYS of the older releases (2, -1)", kDoor32Args, "door32.sys", BbsFile("enigma/door32.sys"),
       "Tess Tester", "1"},
      {"DOOR32.SYS of the current releases (0, 0)", kDoor32Args, "door32.sys", CurrentEnigmaDoor32(),
       "Tess Tester", "1"},
      {"DOOR.SYS", kOtherArgs, "DOOR.SYS", BbsFile("enigma/DOOR.SYS"), "Tess Tester", "1"},
      {"DORINFO", kOtherArgs, "DORINFO1.DEF", BbsFile("enigma/DORINFO1.DEF"), "tester tester", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Contains(readme, c.args_line)) << "the README no longer gives " << c.args_line;
    TempDir door_folder;
    TempDir bbs;
    WriteData(door_folder);
    bbs.Write(c.drop_name, c.drop_bytes);
    DoorOptions o;
    for (std::string arg : ArgsOf(c.args_line)) {
      arg = ReplaceAll(arg, "{dropFilePath}", bbs.File(c.drop_name));
      o.args.push_back(ReplaceAll(arg, "{node}", c.node));
    }
    o.clear_env = true;
    o.cwd = door_folder.path();
    const std::string log = RunOnPty(door_folder, bbs, o);
    ExpectGoodCall(log, c.caller, c.node, "telnet, standard input and output");
  }
}

// ENiGMA½'s io: socket: it listens, the door connects (/CONNECT:{srvPort}).
TEST(Recipes, EnigmaSocketModeConnectsToItsPort) {
  const char kArgs[] = "args: [ \"/D{dropFilePath}\", \"/CONNECT:{srvPort}\", \"/N{node}\" ]";
  ASSERT_TRUE(Contains(Readme(), kArgs));
  TempDir door_folder;
  TempDir bbs;
  WriteData(door_folder);
  bbs.Write("door32.sys", CurrentEnigmaDoor32());
  int port = 0;
  const int listener = Listen(port);
  DoorOptions o;
  for (std::string arg : ArgsOf(kArgs)) {
    arg = ReplaceAll(arg, "{dropFilePath}", bbs.File("door32.sys"));
    arg = ReplaceAll(arg, "{srvPort}", std::to_string(port));
    o.args.push_back(ReplaceAll(arg, "{node}", "1"));
  }
  o.clear_env = true;
  o.cwd = door_folder.path();
  o.stdin_null = true;
  DoorProcess door;
  door.Start(bbs, o);
  const int caller = AcceptOne(listener);
  ASSERT_GE(caller, 0);
  std::string wire;
  PlayCall(caller, wire);
  DoorResult r = door.Wait(5000);
  close(caller);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(wire, "The one answer")) << wire;
  ExpectGoodCall(door_folder.Read("quenderby.log"), "Tess Tester", "1", "telnet, socket");
}

// The MagickaBBS recipe: the README's wrapper, started with the node and
// the socket, on MagickaBBS's own terminal, reading MagickaBBS's lower-case
// door32.sys from <BBS path>/node1/.
TEST(Recipes, MagickaRunsTheWrapperOnItsOwnTerminal) {
  const std::string readme = Readme();
  for (const char* part : {"[Quenderby]\n    command = /var/lib/quenderby/magicka-door\n    stdio = false",
                           "COMMAND RUNDOOR\n    DATA Quenderby"}) {
    ASSERT_TRUE(Contains(readme, part)) << part;
  }
  const std::string marker = "    #!/bin/sh\n    # /var/lib/quenderby/magicka-door";
  const size_t start = readme.find(marker);
  ASSERT_NE(start, std::string::npos) << "the README's wrapper";
  const size_t end = readme.find("\n\n", start);
  std::string script;
  std::istringstream block(readme.substr(start, end - start));
  for (std::string l; std::getline(block, l);) script += l.substr(4) + "\n";

  TempDir door_folder;
  TempDir bbs;
  WriteData(door_folder);
  ASSERT_EQ(symlink(DoorBinary().c_str(), door_folder.File("quenderby").c_str()), 0);
  ASSERT_EQ(mkdir(bbs.File("node1").c_str(), 0755), 0);
  const std::string door32 = BbsFile("magickabbs/door32.sys");
  ASSERT_EQ(door32.substr(0, 6), "2\r\n4\r\n") << "the socket on descriptor 4";
  bbs.Write("node1/door32.sys", door32);
  script = ReplaceAll(script, "/var/lib/quenderby", door_folder.path());
  script = ReplaceAll(script, "/home/magicka", bbs.path());
  bbs.Write("magicka-door", script);
  ASSERT_EQ(chmod(bbs.File("magicka-door").c_str(), 0755), 0);

  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  int terminal = -1;
  int bbs_side = -1;
  ASSERT_EQ(openpty(&terminal, &bbs_side, nullptr, nullptr, nullptr), 0);
  DoorOptions o;
  o.binary = bbs.File("magicka-door");
  o.args = {"1", "4"};
  o.move_fds = {{fds[0], 4}};
  o.stdin_fd = bbs_side;
  o.stdout_fd = bbs_side;
  o.stderr_fd = bbs_side;
  o.env = {{"PATH", door_folder.path() + ":/usr/bin:/bin"}};
  DoorProcess door;
  door.Start(bbs, o);
  close(fds[0]);
  close(bbs_side);
  std::string wire;
  // /AUTOCHARSET: the caller's terminal answers as a code page 437 one.
  EXPECT_TRUE(ReadUntil(fds[1], wire, [&] { return Contains(wire, "\x1b[6n"); }, 5000)) << wire;
  SendAll(fds[1], "\x1b[1;4R");
  PlayCall(fds[1], wire);
  DoorResult r = door.Wait(5000);
  close(fds[1]);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Contains(wire, "The one answer")) << wire;
  std::string on_terminal;
  ReadUntil(terminal, on_terminal, {}, 200);
  close(terminal);
  EXPECT_EQ(on_terminal, "") << "the door drew on MagickaBBS's terminal";
  const std::string log = door_folder.Read("quenderby.log");
  ExpectGoodCall(log, "Tess Tester", "1", "telnet, socket 4");
  EXPECT_TRUE(Contains(log, "caller's charset: code page 437 (/AUTOCHARSET")) << log;
}

// Synchronet's External Program fields: the start-up folder holding
// ./quenderby, each drop file's command line from the README's table with
// %f, %n, %h and %# filled in, the socket handed over on descriptor 16 (as
// its DOOR32.SYS says), node 4.
TEST(Recipes, SynchronetRunsEachDropFileOverItsSocket) {
  const std::string readme = Readme();
  struct Case {
    const char* fixture;  // under synchronet/
    const char* file;
    const char* command;  // the README's Command Line
    const char* caller;
  };
  const Case cases[] = {
      {"socket-door32", "DOOR32.SYS", "./quenderby /D%f /N%#", "Tess Tester"},
      {"socket-doorsys", "DOOR.SYS", "./quenderby /D%f /T /P%h /N%#", "Tester"},
      {"socket-dorinfo", "DORINFO1.DEF", "./quenderby /D%f /T /P%h /N%#", "TESTER"},
      {"socket-chain", "CHAIN.TXT", "./quenderby /D%f /T /P%h /N%#", "TESS TESTER"},
      {"socket-doorfile", "DOORFILE.SR", "./quenderby /D%f /T /P%h /N%#", "Tess Tester"},
      {"socket-sfdoors", "SFDOORS.DAT", "./quenderby /D%nSFDOORS.DAT /T /P%h /N%#", "Tester"},
      {"socket-callinfo", "CALLINFO.BBS", "./quenderby /D%f /T /P%h /N%#", "Tester"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    ASSERT_TRUE(Contains(readme, std::string("| `") + c.file + "` | `" + c.command + "` |"))
        << "the README's line for " << c.file;
    TempDir door_folder;
    TempDir sbbs;
    WriteData(door_folder);
    ASSERT_EQ(symlink(DoorBinary().c_str(), door_folder.File("quenderby").c_str()), 0);
    ASSERT_EQ(mkdir(sbbs.File("node4").c_str(), 0755), 0);
    sbbs.Write(std::string("node4/") + c.file, BbsFile(std::string("synchronet/") + c.fixture + "/" + c.file));
    // Synchronet's own slip for SFDOORS.DAT: %f names XTRN.DAT.
    const std::string f = std::string(c.file) == "SFDOORS.DAT" ? sbbs.File("node4/XTRN.DAT")
                                                               : sbbs.File(std::string("node4/") + c.file);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    DoorOptions o;
    std::vector<std::string> words = Words(c.command);
    o.binary = door_folder.File("quenderby");
    o.argv0 = words[0];
    for (size_t i = 1; i < words.size(); ++i) {
      std::string w = ReplaceAll(words[i], "%f", f);
      w = ReplaceAll(w, "%n", sbbs.File("node4/"));
      w = ReplaceAll(w, "%h", "16");
      o.args.push_back(ReplaceAll(w, "%#", "4"));
    }
    o.move_fds = {{fds[0], 16}};
    o.stdin_null = true;
    o.clear_env = true;
    o.cwd = door_folder.path();
    DoorProcess door;
    door.Start(sbbs, o);
    close(fds[0]);
    std::string wire;
    PlayCall(fds[1], wire);
    DoorResult r = door.Wait(5000);
    close(fds[1]);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(Contains(wire, "The one answer")) << wire;
    ExpectGoodCall(door_folder.Read("quenderby.log"), c.caller, "4", "telnet, socket 16");
  }
}

// Intercept I/O: Synchronet's DOOR32.SYS says 0 and -1, the door runs on
// the BBS's pseudo-terminal with Synchronet's TERM, and neither a local
// call nor anything for the sysop reaches the caller.
TEST(Recipes, SynchronetInterceptIoIsAStandardIoCall) {
  const char kCommand[] = "./quenderby /D%f /T /N%#";
  ASSERT_TRUE(Contains(Readme(), std::string("| `DOOR32.SYS` | `") + kCommand + "` |"));
  TempDir door_folder;
  TempDir sbbs;
  WriteData(door_folder);
  ASSERT_EQ(symlink(DoorBinary().c_str(), door_folder.File("quenderby").c_str()), 0);
  ASSERT_EQ(mkdir(sbbs.File("node4").c_str(), 0755), 0);
  sbbs.Write("node4/DOOR32.SYS", BbsFile("synchronet/intercept-io-door32/DOOR32.SYS"));
  DoorOptions o;
  const std::vector<std::string> words = Words(kCommand);
  o.binary = door_folder.File("quenderby");
  o.argv0 = words[0];
  for (size_t i = 1; i < words.size(); ++i) {
    o.args.push_back(ReplaceAll(ReplaceAll(words[i], "%f", sbbs.File("node4/DOOR32.SYS")), "%#", "4"));
  }
  o.clear_env = true;
  o.env = {{"TERM", "pc3"}};
  o.cwd = door_folder.path();
  const std::string log = RunOnPty(door_folder, sbbs, o);
  ExpectGoodCall(log, "Tess Tester", "4", "telnet, standard input and output");
}

}  // namespace

}  // namespace quenderby
