// The log as a sysop of a multi-node board meets it, end to end with
// build/quenderby: a rotation followed, times with their UTC offset, a full
// disk that leaves no fragment, standard error that is the caller's own
// terminal, the start-up lines only the log gets, data files named as they
// were opened with the system's reason, and a door folder the door cannot
// write (named once; a node message there shown once and the call goes on).
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/syslog_catcher.h"
#include "tests/fakes/tmux_session.h"

namespace quenderby {

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string Cwd(const std::string& path) {
  char real[4096];
  return realpath(path.c_str(), real) != nullptr ? real : path;
}

// A caller on a socket pair, the door started on it.
class SocketCall {
 public:
  explicit SocketCall(const TempDir& dir) : dir_(dir) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    door_fd_ = fds[0];
    caller_ = fds[1];
  }
  ~SocketCall() {
    if (caller_ >= 0) close(caller_);
  }
  void Start(DoorOptions o) {
    o.args.insert(o.args.begin(), {"/T", "/P" + std::to_string(door_fd_)});
    o.stdin_null = true;
    o.inherit_fds = {door_fd_};
    door_.Start(dir_, o);
    close(door_fd_);
  }
  bool WaitFor(const std::string& text) {
    return ReadUntil(caller_, wire_, [&] { return Contains(wire_, text); }, 5000);
  }
  void Type(const std::string& bytes) { SendAll(caller_, bytes); }
  DoorResult Finish() {
    Type("Why?\r");
    EXPECT_TRUE(WaitFor("Bye"));
    Type(" ");
    return door_.Wait(10000);
  }
  DoorProcess& door() { return door_; }

 private:
  const TempDir& dir_;
  int door_fd_ = -1;
  int caller_ = -1;
  std::string wire_;
  DoorProcess door_;
};

// The file renamed away while a call runs (logrotate without copytruncate):
// the door's next line goes to the new file at the path, with or without a
// new empty file made for it. Every time carries the zone's UTC offset.
TEST(LogFile, ARotatedLogIsFollowedAndTimesCarryTheirOffset) {
  for (bool create : {true, false}) {
    SCOPED_TRACE(create ? "rotated with create" : "rotated without a new file");
    TempDir dir;
    WriteData(dir);
    SocketCall call(dir);
    DoorOptions o;
    o.env = {{"TZ", "XST-05:30"}};  // UTC+05:30, as the offset must show it
    call.Start(o);
    ASSERT_TRUE(call.WaitFor("Ask"));
    ASSERT_TRUE(Contains(dir.Read("quenderby.log"), ": start "));
    ASSERT_EQ(rename(dir.File("quenderby.log").c_str(), dir.File("quenderby.log.1").c_str()), 0);
    if (create) dir.Write("quenderby.log", "");
    DoorResult r = call.Finish();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string old_log = dir.Read("quenderby.log.1");
    const std::string new_log = dir.Read("quenderby.log");
    EXPECT_TRUE(Contains(old_log, ": start ")) << old_log;
    EXPECT_FALSE(Contains(old_log, ": end: ")) << old_log;
    EXPECT_TRUE(Contains(new_log, ": end: the caller's key;")) << new_log;
    static const std::regex kLine(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+05:30 node 0 pid \d+: \S.*)");
    for (const std::string& line : Lines(old_log + new_log)) EXPECT_TRUE(std::regex_match(line, kLine)) << line;
  }
}

// A full disk (a small tmpfs of the test's own mount namespace): the line
// the file takes only in part is taken back, so the log holds whole lines
// only; the door says so once on standard error and its lines go to the
// system log. A second door on the full disk does the same.
TEST(LogFile, AFullDiskLeavesNoFragmentAndTheLinesGoToSyslog) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  ASSERT_EQ(unshare(CLONE_NEWNS), 0);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  TempDir dir;
  WriteData(dir);
  const std::string disk = dir.File("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k"), 0);
  // The log's page has room for 40 bytes, the disk for nothing more.
  const std::string earlier(4096 - 40 - 1, 'x');
  dir.Write("disk/door.log", earlier + "\n");
  {
    const int fill = open((disk + "/fill").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fill, 0);
    const std::string block(4096, 'f');
    while (write(fill, block.data(), block.size()) > 0) {
    }
    close(fill);
  }
  SyslogCatcher syslog;
  for (int door = 0; door < 2; ++door) {
    DoorOptions o;
    o.args = {"/L", "/LOG:" + disk + "/door.log"};
    o.stdin_bytes = "Sysop\rWhy?\r ";
    o.env.push_back(syslog.Env());
    DoorResult r = RunDoor(dir, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(Contains(r.err, "quenderby: log " + disk + "/door.log: write failed: No space left on device")) << r.err;
    // Taken after each door: the kernel queues only a few datagrams
    // (net.unix.max_dgram_qlen, 10), fewer than two doors' lines.
    syslog.Messages(100);
  }
  EXPECT_EQ(dir.Read("disk/door.log"), earlier + "\n");
  const std::vector<std::string> got = syslog.Messages(2000);
  int starts = 0;
  for (const std::string& m : got) starts += Contains(m, ": node 0: start Quenderby v6.2") ? 1 : 0;
  EXPECT_EQ(starts, 2);
  umount2(disk.c_str(), MNT_DETACH);
}

// Standard I/O on the BBS's pseudo-terminal, standard error on it too, a
// DOOR32.SYS with handle -1 that is short: nothing meant for the sysop
// reaches the caller; the log has it, and names the line right.
TEST(LogFile, StandardErrorOnTheCallersTerminalGetsNoSysopLine) {
  TempDir dir;
  WriteData(dir);
  dir.Write("door32.sys", "2\r\n-1\r\n38400\r\nHarrow Fen\r\n7\r\nOrla Quennell\r\nOrla\r\n");
  int caller = -1;
  int line = -1;
  ASSERT_EQ(openpty(&caller, &line, nullptr, nullptr, nullptr), 0);
  DoorOptions o;
  o.args = {"/D" + dir.File("door32.sys"), "/N3", "/NOSUCH"};
  o.stdin_fd = line;
  o.stdout_fd = line;
  o.stderr_fd = line;
  DoorProcess door;
  door.Start(dir, o);
  close(line);
  std::string wire;
  ASSERT_TRUE(ReadUntil(caller, wire, [&] { return Contains(wire, "Ask"); }, 5000)) << wire;
  WriteAll(caller, "Why?\r");
  ASSERT_TRUE(ReadUntil(caller, wire, [&] { return Contains(wire, "Bye"); }, 5000)) << wire;
  WriteAll(caller, " ");
  ReadUntil(caller, wire, {}, 3000);
  DoorResult r = door.Wait(5000);
  close(caller);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(Contains(wire, "quenderby:")) << wire;
  EXPECT_FALSE(Contains(wire, "lines where")) << wire;
  const std::string log = dir.Read("quenderby.log");
  EXPECT_TRUE(Contains(log, "connection telnet, standard input and output (handle -1)")) << log;
  EXPECT_TRUE(Contains(log, "start-up problem: drop file " + dir.File("door32.sys") + ": has only 7 lines")) << log;
  EXPECT_TRUE(Contains(log, ": end: the caller's key;")) << log;
}

// The caller on standard input and output, standard error apart: the
// sysop's lines of the start (a drop file not found) go to standard error,
// never to the caller's line, though the port is opened only after them.
TEST(LogFile, StartUpLinesWaitUntilStandardOutputIsKnownToBeTheCallers) {
  TempDir dir;
  WriteData(dir);
  DoorOptions o;
  o.args = {"/D" + dir.File("nothere/DOOR.SYS"), "/T", "/P0"};
  o.stdin_bytes = "Why?\r ";
  DoorResult r = RunDoor(dir, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // A remote call without its drop file ends with one line to the caller.
  EXPECT_TRUE(Contains(r.out, "This door is not set up right")) << r.out;
  EXPECT_FALSE(Contains(r.out, "ReadDropFile")) << r.out;
  EXPECT_TRUE(Contains(r.err, "ReadDropFile :: ERROR :: DropFile not found!")) << r.err;
}

// What a sysop can fix at start but that does not stop the call: a
// parameter the door does not know and a node number cut are logged once
// each; a /D path too long is named with its length and the limit.
TEST(LogFile, StartUpLinesForParametersAndATooLongDropPath) {
  TempDir dir;
  WriteData(dir);
  const std::string long_path = "/" + std::string(299, 'p') + "/door.sys";
  DoorOptions o;
  o.args = {"/L", "/FROBNICATE", "/N12345", "/FROBNICATE", "/D" + long_path};
  o.stdin_bytes = "Sysop\rWhy?\r ";
  DoorResult r = RunDoor(dir, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string log = dir.Read("quenderby.log");
  EXPECT_EQ(CountOf(log, "start-up note: parameter /FROBNICATE is not one the door knows: ignored\n"), 1) << log;
  EXPECT_EQ(CountOf(log, "start-up note: node number \"12345\" is cut to three characters: \"123\"\n"), 1) << log;
  const std::string too_long = "drop file path is too long: " + std::to_string(long_path.size()) +
                               " characters, the limit is 255; nothing is read from it";
  EXPECT_TRUE(Contains(r.err, "quenderby: " + too_long)) << r.err;
  EXPECT_TRUE(Contains(log, "start-up problem: " + too_long)) << log;
  EXPECT_FALSE(Contains(r.err, "not found")) << r.err;
  EXPECT_FALSE(Contains(r.err, "FROBNICATE")) << "only the log gets it: " << r.err;
}

// A data file that cannot be used is logged under the name the door opened,
// in its folder, with the system's reason; the caller sees the old text.
TEST(LogFile, ADataFileIsNamedAsOpenedWithTheReason) {
  struct Case {
    const char* what;
    const char* file;
    const char* shown;
    const char* reason;
  };
  const Case cases[] = {
      {"missing", "splash.ans", "SPLASH.ANS", "No such file or directory"},
      {"a FIFO", "language.dat", "LANGUAGE.DAT", "it is a FIFO, not a regular file"},
      {"a folder", "splash.ans", "SPLASH.ANS", "it is a folder, not a regular file"},
      {"unreadable", "language.dat", "LANGUAGE.DAT", "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Root reads a file of any mode.
    if (std::string(c.what) == "unreadable" && geteuid() == 0) continue;
    TempDir dir;
    WriteData(dir);
    unlink(dir.File(c.file).c_str());
    if (std::string(c.what) == "a FIFO") {
      ASSERT_EQ(mkfifo(dir.File(c.file).c_str(), 0644), 0);
    }
    if (std::string(c.what) == "a folder") {
      ASSERT_EQ(mkdir(dir.File(c.file).c_str(), 0755), 0);
    }
    if (std::string(c.what) == "unreadable") {
      dir.Write(c.file, "x\r\n");
      ASSERT_EQ(chmod(dir.File(c.file).c_str(), 0), 0);
    }
    SocketCall call(dir);
    call.Start({});
    EXPECT_TRUE(call.WaitFor(std::string("ERROR: ") + c.shown + " doesn't exist."));
    call.Type(" ");
    DoorResult r = call.door().Wait(10000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string log = dir.Read("quenderby.log");
    EXPECT_TRUE(Contains(log, std::string("error: data file ") + c.file + " in " + Cwd(dir.path()) + ": " +
                                  c.reason + "\n"))
        << log;
    // Only a file that is not there is missing; the others cannot be read.
    const std::string end = std::string(c.what) == "missing"
                                ? std::string("end: missing data file ") + c.shown + ";"
                                : std::string("end: data file ") + c.shown + " cannot be read: " + c.reason + ";";
    EXPECT_TRUE(Contains(log, end)) << log;
  }
}

// A door folder the door cannot write (a read-only view of it, or a folder
// of mode 0555 for a user who is not root): named once at the start with
// the user and what needs writing; a node message there is shown once, its
// failed delete logged with the reason, and the call goes on to its end.
TEST(LogFile, AnUnwritableFolderIsNamedOnceAndItsNodeMessageShownOnce) {
  TempDir dir;
  TempDir logs;
  WriteData(dir);
  dir.Write("index.dat", IndexBytes(2));
  dir.Write("MSG3.TMP", "Hello from node 1\r\nSee you\r\n");
  std::string view = dir.path();
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    view = logs.File("view");
    ASSERT_EQ(mkdir(view.c_str(), 0755), 0);
    ASSERT_EQ(mount(dir.path().c_str(), view.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, view.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  } else {
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  }
  SocketCall call(dir);
  DoorOptions o;
  o.args = {"/N3", "/LOG:" + logs.File("door.log")};
  o.cwd = view;
  call.Start(o);
  ASSERT_TRUE(call.WaitFor("See you"));
  ASSERT_TRUE(call.WaitFor("Ask"));
  // The file is written to and closed again, unchanged: the door looks
  // again, and must find the message it has shown.
  for (int i = 0; i < 3; ++i) {
    const int fd = open(dir.File("MSG3.TMP").c_str(), O_WRONLY);
    if (fd >= 0) close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  DoorResult r = call.Finish();
  if (as_root) umount2(view.c_str(), MNT_DETACH);
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string log = logs.Read("door.log");
  EXPECT_EQ(CountOf(log, "node message MSG3.TMP shown: "), 1) << log;
  EXPECT_EQ(CountOf(log, std::string("node message MSG3.TMP could not be deleted: ") +
                             (as_root ? "Read-only file system" : "Permission denied") +
                             "; it is not shown again in this call\n"),
            1)
      << log;
  EXPECT_EQ(CountOf(log, "the door folder " + view + " is not writable for "), 1) << log;
  EXPECT_TRUE(Contains(log, "the door writes index.dat, the node message files (to delete them once shown), "
                            "the call's record .quenderby-call-*.status and the watch socket "
                            ".quenderby-node3.sock there\n"))
      << log;
  EXPECT_TRUE(Contains(log, ": end: the caller's key;")) << log;
  EXPECT_TRUE(dir.Exists("MSG3.TMP"));
}

// Ctrl-C on the sysop's keyboard ends the call as it always did; the log
// says the sysop broke it off, not that a run-time error happened.
TEST(LogFile, TheSysopsCtrlCIsLoggedAsTheSysopsBreak) {
  REQUIRE_PROGRAM("tmux", "tmux");
  TempDir dir;
  WriteData(dir);
  TmuxSession tmux;
  ASSERT_TRUE(tmux.Start(dir.path(), ShellQuoted(DoorBinary()) + " /L", 80, 25));
  ASSERT_TRUE(tmux.WaitForText("Enter your name", 5000)) << tmux.Capture();
  tmux.Keys("C-c");
  ASSERT_TRUE(WaitUntil([&] { return Contains(dir.Read("quenderby.log"), ": end: "); }, 5000));
  const std::string log = dir.Read("quenderby.log");
  EXPECT_TRUE(Contains(log, ": end: the sysop's break (Ctrl-C on the local keyboard); call length ")) << log;
  EXPECT_FALSE(Contains(log, "error")) << log;
}

// A shared folder with the sticky bit (mode 1777), and a node message
// written there by another user: the door, running as a user of its own,
// reads it but may not delete it. Shown once, the failed delete logged with
// the system's reason, and the call goes on.
TEST(LogFile, AnotherUsersMessageInAStickyFolderIsShownOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's file needs root to make";
  constexpr int kDoorUser = 65534;  // nobody
  TempDir dir;
  WriteData(dir);
  dir.Write("MSG3.TMP", "From the sysop\r\nKeep it short\r\n");
  ASSERT_EQ(chmod(dir.File("MSG3.TMP").c_str(), 0644), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
  SocketCall call(dir);
  DoorOptions o;
  o.args = {"/N3"};
  o.run_as_uid = kDoorUser;
  call.Start(o);
  ASSERT_TRUE(call.WaitFor("Keep it short"));
  ASSERT_TRUE(call.WaitFor("Ask"));
  const int fd = open(dir.File("MSG3.TMP").c_str(), O_WRONLY);  // looked at again, unchanged
  if (fd >= 0) close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  DoorResult r = call.Finish();
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string log = dir.Read("quenderby.log");
  EXPECT_EQ(CountOf(log, "node message MSG3.TMP shown: "), 1) << log;
  EXPECT_EQ(CountOf(log, "node message MSG3.TMP could not be deleted: Operation not permitted; "
                         "it is not shown again in this call\n"),
            1)
      << log;
  EXPECT_TRUE(Contains(log, ": end: the caller's key;")) << log;
  EXPECT_TRUE(dir.Exists("MSG3.TMP"));
}

// index.dat deleted over and over while doors start (as the README tells a
// sysop to do after editing answers.dat): never an error, always counted.
TEST(LogFile, IndexDatDeletedWhileDoorsStartIsCountedAgain) {
  TempDir dir;
  WriteData(dir);
  std::atomic<bool> stop{false};
  std::thread remover([&] {
    while (!stop) unlink(dir.File("index.dat").c_str());
  });
  for (int i = 0; i < 30; ++i) {
    DoorOptions o;
    o.args = {"/L"};
    o.stdin_bytes = "Sysop\rWhy?\r ";
    DoorResult r = RunDoor(dir, o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(Contains(r.err, "error")) << r.err;
  }
  stop = true;
  remover.join();
  EXPECT_FALSE(Contains(dir.Read("quenderby.log"), ": error: ")) << dir.Read("quenderby.log");
}

}  // namespace

}  // namespace quenderby
