// The README's recipes for the BBSes that exist, run as those BBSes run a
// door: the command lines are taken from the README itself, so a recipe
// that changes is tried as it now reads.
//   - ENiGMA½: a pseudo-terminal as standard input, output and error, the
//     environment replaced whole (here: empty), no shell, the working folder
//     set to the door folder, the drop file in the BBS's own folder;
//   - MagickaBBS: the caller's socket handed over, the README's wrapper run
//     as <command> <node> <socket> from the BBS's folder, detached (standard
//     input /dev/null).
#include <fcntl.h>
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
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Readme() { return ReadFile(SourceDir() + "/README.md"); }

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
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

struct EnigmaCase {
  const char* what;
  const char* args_line;  // as the README gives it
  const char* drop_name;
  std::string drop_bytes;
  const char* caller;
  const char* node;
};

// One call through each ENiGMA½ recipe: the whole session reaches the
// caller, nothing meant for the sysop does, and the log says who and where.
TEST(Recipes, EnigmaRunsTheDoorOnItsPtyWithAnEmptyEnvironment) {
  const std::string readme = Readme();
  const EnigmaCase cases[] = {
      {"DOOR32.SYS", "args: [ \"/D{dropFilePath}\" ]", "door32.sys", Door32("2", "-1", "Orla Quennell", "4"),
       "Orla Quennell", "4"},
      {"DOOR.SYS", "args: [ \"/D{dropFilePath}\", \"/T\", \"/P0\" ]", "DOOR.SYS",
       ReadFile(SourceDir() + "/tests/fixtures/dropfiles/door_sys_52_crlf.sys"), "Mirela Oakhurst", "7"},
      {"DORINFO", "args: [ \"/D{dropFilePath}\", \"/T\", \"/P0\", \"/N{node}\" ]", "DORINFO1.DEF",
       ReadFile(SourceDir() + "/tests/fixtures/dropfiles/dorinfo1_13_crlf.def"), "MIRELA OAKHURST", "2"},
  };
  for (const EnigmaCase& c : cases) {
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
    int caller = -1;
    int line = -1;
    ASSERT_EQ(openpty(&caller, &line, nullptr, nullptr, nullptr), 0);
    o.stdin_fd = line;
    o.stdout_fd = line;
    o.stderr_fd = line;
    DoorProcess door;
    door.Start(bbs, o);
    close(line);
    std::string wire;
    EXPECT_TRUE(ReadUntil(caller, wire, [&] { return Contains(wire, "Ask"); }, 5000)) << wire;
    WriteAll(caller, "Why?\r");
    EXPECT_TRUE(ReadUntil(caller, wire, [&] { return Contains(wire, "Bye"); }, 5000)) << wire;
    WriteAll(caller, " ");
    ReadUntil(caller, wire, {}, 3000);
    DoorResult r = door.Wait(5000);
    close(caller);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(Contains(wire, "The one answer")) << wire;
    EXPECT_FALSE(Contains(wire, "quenderby:")) << wire;
    const std::string log = door_folder.Read("quenderby.log");
    EXPECT_TRUE(Contains(log, std::string(" node ") + c.node + " pid ")) << log;
    EXPECT_TRUE(Contains(log, std::string("caller ") + c.caller + ",")) << log;
    EXPECT_TRUE(Contains(log, "connection telnet, standard input and output")) << log;
    EXPECT_TRUE(Contains(log, ": end: the caller's key;")) << log;
    EXPECT_FALSE(Contains(log, "problem")) << log;
  }
}

// The MagickaBBS recipe: the README's wrapper, started from the BBS's folder
// with the node and the socket, the door detached from any console.
TEST(Recipes, MagickaRunsTheWrapperWithNodeAndSocket) {
  const std::string readme = Readme();
  const std::string marker = "    #!/bin/sh\n    # /var/lib/quenderby/door-node";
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
  ASSERT_EQ(mkdir(bbs.File("temp").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(bbs.File("temp/node3").c_str(), 0755), 0);
  bbs.Write("temp/node3/DOOR.SYS", ReadFile(SourceDir() + "/tests/fixtures/dropfiles/door_sys_52_crlf.sys"));
  script = ReplaceAll(script, "/var/lib/quenderby", door_folder.path());
  script = ReplaceAll(script, "/bbs/temp", bbs.File("temp"));
  bbs.Write("door-node", script);
  ASSERT_EQ(chmod(bbs.File("door-node").c_str(), 0755), 0);

  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  DoorOptions o;
  o.binary = bbs.File("door-node");
  o.args = {"3", std::to_string(fds[0])};
  // The wrapper runs the installed door from the PATH.
  o.env = {{"PATH", door_folder.path() + ":/usr/bin:/bin"}};
  o.inherit_fds = {fds[0]};
  o.stdin_null = true;
  DoorProcess door;
  door.Start(bbs, o);
  close(fds[0]);
  std::string wire;
  EXPECT_TRUE(ReadUntil(fds[1], wire, [&] { return Contains(wire, "Ask"); }, 5000)) << wire;
  SendAll(fds[1], "Why?\r");
  EXPECT_TRUE(ReadUntil(fds[1], wire, [&] { return Contains(wire, "Bye"); }, 5000)) << wire;
  SendAll(fds[1], " ");
  DoorResult r = door.Wait(5000);
  close(fds[1]);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "") << "a detached door draws nothing on standard output";
  const std::string log = door_folder.Read("quenderby.log");
  EXPECT_TRUE(Contains(log, " node 3 pid ")) << log;
  EXPECT_TRUE(Contains(log, "caller Mirela Oakhurst,")) << log;
  EXPECT_TRUE(Contains(log, "connection telnet, socket " + std::to_string(fds[0]))) << log;
  EXPECT_TRUE(Contains(log, ": end: the caller's key;")) << log;
}

}  // namespace

}  // namespace quenderby
