// How the door starts on what a BBS gives it, end to end: a drop file that
// cannot be read on a remote call, a name in the wrong case, a file that
// names no node, and a BBS that listens for the door to connect (/CONNECT).
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"

namespace quenderby {

namespace {

std::string ReadFixture(const std::string& name) {
  std::string bytes;
  FILE* f = std::fopen((SourceDir() + "/tests/fixtures/dropfiles/" + name).c_str(), "rb");
  EXPECT_NE(f, nullptr) << name;
  if (f == nullptr) return bytes;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

const char kNotSetUp[] = "This door is not set up right; the sysop has been told.";

// A remote call (the caller on a socket, /T /P<socket> after /D) whose /D
// gives nothing usable ends at once: the one line to the caller, the reason
// in the log and on standard error, nobody run as "Sysop".
TEST(BbsStart, RemoteCallWithoutItsDropFileEndsWithOneLine) {
  struct Case {
    const char* what;
    const char* typed;  // the /D path, in the BBS folder
    std::vector<std::string> present;
    const char* reason;  // in the log and on standard error
  };
  const Case cases[] = {
      {"missing", "node1/door.sys", {}, "No such file or directory"},
      {"a FIFO", "node1/DOOR.SYS", {"FIFO"}, "FIFO"},
      // The BBS's slip: a name that gives no kind.
      {"no kind", "node1/XTRN.DAT", {"XTRN.DAT"}, "its name gives no kind"},
      // Two files of the name in other cases: neither is guessed.
      {"two cases", "node1/DOOR32.SYS", {"door32.sys", "Door32.Sys"}, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir door;
    TempDir bbs;
    WriteData(door);
    ASSERT_EQ(mkdir(bbs.File("node1").c_str(), 0755), 0);
    for (const std::string& name : c.present) {
      if (name == "FIFO") {
        ASSERT_EQ(mkfifo(bbs.File(c.typed).c_str(), 0644), 0);
      } else {
        bbs.Write("node1/" + name, Door32("2", "5", "Tess Tester", "1"));
      }
    }
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    DoorOptions o;
    o.args = {"/D" + bbs.File(c.typed), "/T", "/P" + std::to_string(fds[0]), "/N1"};
    o.inherit_fds = {fds[0]};
    o.stdin_null = true;
    o.timeout_ms = 10000;
    DoorProcess process;
    process.Start(door, o);
    close(fds[0]);
    std::string wire;
    ReadUntil(fds[1], wire, {}, 8000);
    DoorResult r = process.Wait(5000);
    close(fds[1]);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(wire, std::string("\n\r") + kNotSetUp + "\n\r");
    EXPECT_TRUE(Contains(r.err, "cannot be read")) << r.err;
    EXPECT_TRUE(Contains(r.err, c.reason)) << r.err;
    const std::string log = door.Read("quenderby.log");
    EXPECT_TRUE(Contains(log, "caller unknown (no drop file)")) << log;
    EXPECT_TRUE(Contains(log, std::string("error: drop file ") + bbs.File(c.typed) + " cannot be read: "))
        << log;
    EXPECT_TRUE(Contains(log, c.reason)) << log;
    EXPECT_TRUE(Contains(log, "end: no drop file for a remote call")) << log;
    EXPECT_FALSE(Contains(log, "Sysop")) << log;
  }
}

// A local call without its file goes on as before: the sysop at the
// keyboard is the sysop.
TEST(BbsStart, LocalCallWithoutItsDropFileStillRuns) {
  TempDir door;
  WriteData(door);
  DoorOptions o;
  o.args = {"/D" + door.File("nowhere/door32.sys")};
  o.stdin_bytes = "Why?\r ";
  DoorResult r = RunDoor(door, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Contains(door.Read("quenderby.log"), "caller Sysop,"));
  EXPECT_TRUE(Contains(door.Read("quenderby.log"), ": end: the caller's key;"));
}

// The one file of the /D name in another case is read, and the log says
// so; a drop file with no node and no /N is said once; with /N it is not.
TEST(BbsStart, OtherCaseIsReadAndAMissingNodeIsSaid) {
  struct Case {
    const char* written;  // MagickaBBS's own file, in its own case
    const char* typed;
    std::vector<std::string> extra;
    bool other_case;
    bool node_note;
  };
  const Case cases[] = {
      {"door.sys", "DOOR.SYS", {}, true, false},
      {"dorinfo1.def", "DORINFO1.DEF", {}, true, true},
      {"dorinfo1.def", "dorinfo1.def", {"/N2"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TempDir door;
    WriteData(door);
    // The fixture's serial port made local: the call runs on the keyboard.
    std::string bytes = ReadFixture(std::string("bbs/magickabbs/") + c.written);
    bytes.replace(bytes.find("COM1"), 4, "COM0");
    door.Write(c.written, bytes);
    DoorOptions o;
    o.args = {"/D" + door.File(c.typed)};
    for (const std::string& a : c.extra) o.args.push_back(a);
    o.stdin_bytes = "Why?\r ";
    DoorResult r = RunDoor(door, o);
    EXPECT_EQ(r.exit_code, 0);
    const std::string log = door.Read("quenderby.log");
    EXPECT_TRUE(Contains(log, "caller Tess Tester, 240 minutes left")) << log;
    EXPECT_EQ(Contains(log, "does not exist; read " + door.File(c.written)), c.other_case) << log;
    const size_t note = log.find("names no node, and no /N was given");
    EXPECT_EQ(note != std::string::npos, c.node_note) << log;
    if (note != std::string::npos) {
      EXPECT_EQ(log.find("names no node", note + 1), std::string::npos) << "said once";
    }
    EXPECT_FALSE(Contains(log, "not found")) << log;
  }
}

// /CONNECT: the BBS listens (on loopback) and the door connects to it and
// takes that connection for the caller's line, bytes as they are (the BBS
// speaks to the caller's client itself): a whole call on it, with a
// current ENiGMA½'s DOOR32.SYS, which says a local call (0, 0).
TEST(BbsStart, ConnectTakesTheBbsListeningPortForTheCallersLine) {
  for (const std::string form : {"/CONNECT:", "/connect:127.0.0.1:"}) {
    SCOPED_TRACE(form);
    TempDir door;
    TempDir bbs;
    WriteData(door);
    bbs.Write("door32.sys", Door32("0", "0", "Tess Tester", "1"));
    int port = 0;
    const int listener = Listen(port);
    DoorOptions o;
    o.args = {"/D" + bbs.File("door32.sys"), form + std::to_string(port)};
    o.stdin_null = true;
    DoorProcess process;
    process.Start(door, o);
    const int caller = AcceptOne(listener);
    ASSERT_GE(caller, 0);
    std::string wire;
    EXPECT_TRUE(ReadUntil(caller, wire, [&] { return Contains(wire, "Ask"); }, 5000)) << wire;
    SendAll(caller, "Why?\r ");
    ReadUntil(caller, wire, {}, 5000);
    DoorResult r = process.Wait(5000);
    close(caller);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(wire, SessionBytes("Why?"));
    EXPECT_EQ(r.out, "");
    const std::string log = door.Read("quenderby.log");
    EXPECT_TRUE(Contains(log, "caller Tess Tester,")) << log;
    EXPECT_TRUE(Contains(log, "a remote call")) << log;
    EXPECT_TRUE(Contains(log, ": end: the caller's key;")) << log;
  }
}

// Nothing listening, or no port: the door says so to the sysop and ends.
TEST(BbsStart, ConnectThatFailsEndsTheStartAndSaysWhy) {
  struct Case {
    std::string arg;
    const char* said;
  };
  const Case cases[] = {
      {"/CONNECT:" + std::to_string(FreeLoopbackPort()), "Connection refused"},
      {"/CONNECT:localhost:23", "is no IPv4 or IPv6 address"},
      {"/CONNECT:", "is no number from 1 to 65535"},
      {"/CONNECT:127.0.0.1:99999", "is no number from 1 to 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    TempDir door;
    WriteData(door);
    DoorOptions o;
    o.args = {c.arg};
    o.stdin_null = true;
    DoorResult r = RunDoor(door, o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(Contains(r.err, c.said)) << r.err;
    const std::string log = door.Read("quenderby.log");
    EXPECT_TRUE(Contains(log, "end: no connection to the BBS (/CONNECT)")) << log;
    EXPECT_FALSE(Contains(log, "Ask")) << log;
  }
}

// A BBS that runs the door on a pseudo-terminal of its own (its caller at
// the other end) with a DOOR.SYS that names COM1: and no /T: the serial port
// fails, and its error goes to the log, never to that caller's screen.
TEST(BbsStart, ASerialMistakeOnABbsPtyShowsTheCallerNothing) {
  TempDir door;
  TempDir bbs;
  WriteData(door);
  bbs.Write("DOOR.SYS", ReadFixture("bbs/enigma/DOOR.SYS"));
  DoorOptions o;
  o.args = {"/D" + bbs.File("DOOR.SYS")};
  o.clear_env = true;
  o.env = {{"DOOR_COM1", bbs.File("no-such-device")}};
  DoorProcess process;
  const int caller = StartOnOwnPty(process, door, o);
  ASSERT_GE(caller, 0);
  std::string wire;
  ReadUntil(caller, wire, {}, 8000);
  DoorResult r = process.Wait(5000);
  close(caller);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(Contains(wire, "FossilPort")) << wire;
  EXPECT_TRUE(Contains(door.Read("quenderby.log"), "serial port COM1")) << door.Read("quenderby.log");
}

}  // namespace

}  // namespace quenderby
