// What the sysop sees around a call, end to end with build/quenderby in a
// temporary folder: the log (its start and end lines, a hostile name in
// them, twenty doors appending at once), errors that name what failed, the
// start-up problems of a /D parameter, standard output with no status bar
// when nobody sees the screen, --help / --version, and the installed door
// run from a door folder set up as the README says.
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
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

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every line of a log is whole: the timestamp, node, pid and an event, and
// no control byte or byte 7Fh-9Fh anywhere in it.
void ExpectWholeLogLines(const std::string& log) {
  static const std::regex kLine(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d node \S+ pid \d+: \S.*)");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n');
  for (const std::string& line : Lines(log)) {
    EXPECT_TRUE(std::regex_match(line, kLine)) << line;
    for (unsigned char c : line) {
      EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c <= 0x9F)) << "raw byte " << int(c) << " in " << line;
    }
  }
}

std::string LineWith(const std::string& log, const std::string& part) {
  for (const std::string& line : Lines(log)) {
    if (Contains(line, part)) return line;
  }
  return "";
}

DoorResult RunLocal(const TempDir& dir, std::vector<std::string> args,
                    const std::string& keys = "Sysop\rWhy?\r ") {
  DoorOptions o;
  o.args = std::move(args);
  o.stdin_bytes = keys;
  return RunDoor(dir, o);
}

// A session's start and end lines. The drop file's own name carries ESC,
// CR, LF and 9Bh, the caller's name ESC and 9Bh (a drop-file line cannot hold
// a line end): in the log they are escaped, never raw.
TEST(SysopLog, ASessionLogsItsStartAndEndWithHostileTextEscaped) {
  TempDir dir;
  WriteData(dir, "Splash\r\n");
  const std::string drop = "node\x1b\r\n\x9b" "1door32.sys";
  dir.Write(drop, Door32("0", "0", "Orla\x1b]0;PWNED\x07\x9b" "2J Quennell", "7"));
  DoorResult r = RunLocal(dir, {"/D" + dir.File(drop)}, "Why?\r ");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string log = dir.Read("quenderby.log");
  ExpectWholeLogLines(log);
  const std::string start = LineWith(log, ": start ");
  EXPECT_TRUE(Contains(start, " node 7 pid ")) << start;
  EXPECT_TRUE(Contains(start, "Quenderby v6.2")) << start;
  EXPECT_TRUE(Contains(start, "node\\x1B\\x0D\\x0A\\x9B1door32.sys (DOOR32.SYS)")) << start;
  EXPECT_TRUE(Contains(start, "caller Orla\\x1B]0;PWNED\\x07\\x9B2J Quennell, 45 minutes left"))
      << start;
  EXPECT_TRUE(Contains(start, "connection local")) << start;
  EXPECT_TRUE(Contains(start, "graphics ANSI")) << start;
  const std::string end = LineWith(log, ": end: ");
  EXPECT_TRUE(Contains(end, "end: the caller's key; call length 0:00:0")) << end;
  // The start comes first and the end last, whatever else is logged between.
  ASSERT_FALSE(Lines(log).empty());
  EXPECT_EQ(Lines(log).front(), start);
  EXPECT_EQ(Lines(log).back(), end);
}

// The end line says why the call ended.
TEST(SysopLog, TheEndLineGivesTheCause) {
  struct Case {
    const char* what;
    const char* remove;       // a data file taken away
    const char* index_bytes;  // index.dat written first
    int signal;               // sent while the door waits for the question
    const char* cause;
  };
  const Case cases[] = {
      {"missing splash", "splash.ans", nullptr, 0, "end: missing data file SPLASH.ANS;"},
      {"short index.dat", nullptr, "\x07", 0, "end: run-time error 100;"},
      {"SIGTERM", nullptr, nullptr, SIGTERM, "end: signal SIGTERM;"},
      {"SIGHUP", nullptr, nullptr, SIGHUP, "end: signal SIGHUP;"},
      {"SIGINT", nullptr, nullptr, SIGINT, "end: signal SIGINT;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteData(dir, "Splash\r\n");
    if (c.remove) fs::remove(dir.File(c.remove));
    if (c.index_bytes) dir.Write("index.dat", c.index_bytes);
    if (c.signal == 0) {
      DoorResult r = RunLocal(dir, {"/L"}, "Sysop\r  ");
      EXPECT_EQ(r.exit_code, 0);
    } else {
      // Standard input stays open and empty: the door waits for the name.
      int keys[2];
      ASSERT_EQ(pipe(keys), 0);
      DoorOptions o;
      o.args = {"/L"};
      o.stdin_fd = keys[0];
      DoorProcess door;
      door.Start(dir, o);
      close(keys[0]);
      for (int i = 0; i < 200 && !Contains(dir.Read("quenderby.log"), "start "); ++i) {
        usleep(10000);
      }
      door.Signal(c.signal);
      DoorResult r = door.Wait(5000);
      close(keys[1]);
      EXPECT_EQ(r.exit_code, 0);
    }
    const std::string log = dir.Read("quenderby.log");
    ExpectWholeLogLines(log);
    EXPECT_TRUE(Contains(log, c.cause)) << log;
  }
}

// A caller who hangs up in the question: the end is the carrier lost, not
// the key of the final pause that the call then runs through.
TEST(SysopLog, AHangUpEndsTheCallWithTheCarrierLost) {
  TempDir dir;
  WriteData(dir, "Splash\r\n");
  int pair[2];  // the caller's end must not stay open in the door
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  dir.Write("door32.sys", Door32("2", std::to_string(pair[1]), "Wren"));
  DoorOptions o;
  o.args = {"/D" + dir.File("door32.sys")};
  o.inherit_fds = {pair[1]};
  DoorProcess door;
  door.Start(dir, o);
  close(pair[1]);
  std::string wire;
  ASSERT_TRUE(ReadUntil(pair[0], wire, [&] { return Contains(wire, "\x1b[u"); }, 5000)) << wire;
  SendAll(pair[0], "half a qu");
  close(pair[0]);
  DoorResult r = door.Wait(5000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string log = dir.Read("quenderby.log");
  ExpectWholeLogLines(log);
  EXPECT_TRUE(Contains(log, ": the carrier is lost\n")) << log;
  EXPECT_TRUE(Contains(log, "end: the carrier lost;")) << log;
}

// A node message shown to the caller is logged with its node's file and its
// two lines, escaped.
TEST(SysopLog, ANodeMessageShownIsLogged) {
  TempDir dir;
  WriteData(dir, "Splash\r\n");
  dir.Write("MSG5.TMP", "From node 2:\r\nLunch \x1b[2J at one\r\n");
  DoorResult r = RunLocal(dir, {"/L", "/N5"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(dir.Exists("MSG5.TMP"));
  const std::string log = dir.Read("quenderby.log");
  ExpectWholeLogLines(log);
  EXPECT_TRUE(Contains(log, " node 5 pid ")) << log;
  EXPECT_TRUE(Contains(log, ": node message MSG5.TMP shown: From node 2: / Lunch \\x1B[2J at one\n"))
      << log;
}

// Twenty doors of twenty nodes append to one log at once: every line whole,
// and each door's start and end there.
TEST(SysopLog, TwentyDoorsAtOnceLeaveEveryLineWhole) {
  TempDir dir;
  WriteData(dir, "Splash\r\n");
  dir.Write("index.dat", IndexBytes(3));
  constexpr int kDoors = 20;
  // Long parameters make long start lines.
  const std::string filler = "/X" + std::string(200, 'x');
  std::vector<std::unique_ptr<DoorProcess>> doors;
  for (int i = 0; i < kDoors; ++i) {
    DoorOptions o;
    o.args = {"/L", "/N" + std::to_string(i + 1), filler, filler, filler};
    o.stdin_bytes = "Sysop\rWhy?\r ";
    doors.push_back(std::make_unique<DoorProcess>());
    doors.back()->Start(dir, o);
  }
  std::set<std::string> ended_nodes;
  for (auto& door : doors) EXPECT_EQ(door->Wait(15000).exit_code, 0);
  const std::string log = dir.Read("quenderby.log");
  ExpectWholeLogLines(log);
  std::map<std::string, int> starts;
  for (const std::string& line : Lines(log)) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex(R"( node (\d+) pid \d+: start )"))) ++starts[m[1]];
    if (std::regex_search(line, m, std::regex(R"( node (\d+) pid \d+: end: the caller's key)"))) {
      ended_nodes.insert(m[1]);
    }
  }
  EXPECT_EQ(starts.size(), static_cast<size_t>(kDoors)) << log;
  EXPECT_EQ(ended_nodes.size(), static_cast<size_t>(kDoors)) << log;
}

// A log the door cannot write costs the call nothing: one line on standard
// error naming the log, then the session as always, its lines in the system
// log (ident quenderby, facility LOG_USER, the same text).
TEST(SysopLog, AReadOnlyLogIsNamedOnStandardErrorAndItsLinesGoToSyslog) {
  TempDir dir;
  WriteData(dir, "Splash\r\n");
  dir.Write("door.log", "");
  const std::string log = dir.File("door.log");
  bool mounted = false;
  if (geteuid() == 0) {
    // Root writes through a mode of 0444: the log is made read-only by a
    // read-only bind mount in a mount namespace of this test process.
    ASSERT_EQ(unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(mount(log.c_str(), log.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, log.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    mounted = true;
  } else {
    ASSERT_EQ(chmod(log.c_str(), 0444), 0);
  }
  SyslogCatcher syslog;
  DoorOptions o;
  o.args = {"/L", "/LOG:" + log};
  o.stdin_bytes = "Sysop\rWhy?\r ";
  o.env.push_back(syslog.Env());
  DoorResult r = RunDoor(dir, o);
  if (mounted) umount2(log.c_str(), MNT_DETACH);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Contains(r.err, "quenderby: log " + log + ": cannot open it: ")) << r.err;
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_TRUE(dir.Exists("index.dat")) << "the session did not run";
  EXPECT_FALSE(dir.Exists("quenderby.log"));
  const std::vector<std::string> got = syslog.Messages(2000);
  ASSERT_GE(got.size(), 3u);
  static const std::regex kSyslog(R"(<(\d+)>[A-Z][a-z][a-z] [ \d]\d \d\d:\d\d:\d\d quenderby\[\d+\]: node 0: (.*))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(got[0], m, kSyslog)) << got[0];
  EXPECT_EQ(m[1], "12") << "LOG_USER, warning";
  EXPECT_TRUE(Contains(got[0], "log " + log + ": cannot open it: ")) << got[0];
  ASSERT_TRUE(std::regex_match(got[1], m, kSyslog)) << got[1];
  EXPECT_EQ(m[1], "14") << "LOG_USER, info";
  EXPECT_TRUE(Contains(m[2].str(), "start Quenderby v6.2")) << got[1];
  EXPECT_TRUE(Contains(got.back(), ": end: the caller's key; call length ")) << got.back();

  // With no system log either, the lines go to standard error, and the door
  // says so.
  if (mounted) {
    ASSERT_EQ(mount(log.c_str(), log.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, log.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  }
  o.env = {{"QUENDERBY_SYSLOG_SOCKET", dir.File("no-syslog")}};
  r = RunDoor(dir, o);
  if (mounted) umount2(log.c_str(), MNT_DETACH);
  EXPECT_TRUE(Contains(r.err, "quenderby: log " + log + ": cannot open it: ")) << r.err;
  EXPECT_TRUE(Contains(r.err, "; there is no system log (" + dir.File("no-syslog") +
                                  "), so the log goes to standard error for the rest of this call\n"))
      << r.err;
  EXPECT_FALSE(Contains(r.err, "goes to the system log")) << r.err;
  EXPECT_TRUE(Contains(r.err, "quenderby: node 0: start Quenderby v6.2")) << r.err;
}

// A fatal file error: what failed on standard error and in the log, in front
// of the error number's line on standard output.
TEST(SysopErrors, ErrorHundredOnIndexDatNamesTheFile) {
  TempDir dir;
  WriteData(dir, "Splash\r\n");
  dir.Write("index.dat", "\x07");
  DoorResult r = RunLocal(dir, {"/L"}, "\r");
  EXPECT_EQ(r.exit_code, 0);
  const std::string what = "index.dat: read failed: the file is too short (1 of 2 bytes) (error 100)";
  EXPECT_EQ(r.err, what + "\n");
  EXPECT_TRUE(Contains(r.out, "An error number 100 occured!\r\n")) << r.out;
  EXPECT_TRUE(Contains(dir.Read("quenderby.log"), ": error: " + what + "\n"));
}

// A /D that a sysop can mend: one line on standard error and in the log,
// and the door goes on as before (here: a local call, so the name prompt
// when no drop file was read by kind).
TEST(SysopErrors, DropFileProblemsGetOneClearLineEach) {
  struct Case {
    const char* what;
    std::string file;     // written in the folder under this name, if any
    std::string bytes;
    std::string param;    // the /D parameter, relative to the folder
    std::string message;  // on standard error
    bool prompt;          // the name prompt still runs
  };
  const Case cases[] = {
      {"unknown kind", "caller.txt", "whatever\r\n", "caller.txt",
       "caller.txt: the name gives no kind, so nothing is read from it; understood are names "
       "holding DOOR.SYS, DOOR32.SYS, DORINFO (as DORINFO1.DEF), CHAIN.TXT, DOORFILE.SR, "
       "SFDOORS.DAT or CALLINFO.BBS, in any case",
       true},
      {"a folder", "", "", "door.sys", "door.sys: is a folder, not a file", false},
      {"nothing after /D", "", "", "", "/D names no drop file: write its path right after /D",
       true},
      {"empty file", "door32.sys", "", "door32.sys", "door32.sys: is empty", false},
      {"far too short", "DOOR.SYS", "COM0:\r\n2400\r\n\r\n1\r\n", "DOOR.SYS",
       "DOOR.SYS: has only 4 lines where DOOR.SYS has 20", false},
      {"far too short, a later kind", "chain.txt", "7\n\nWren\n", "chain.txt",
       "chain.txt: has only 3 lines where CHAIN.TXT has 32", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteData(dir, "Splash\r\n");
    if (!c.file.empty()) dir.Write(c.file, c.bytes);
    if (c.what == std::string("a folder")) fs::create_directory(dir.File("door.sys"));
    const std::string param = c.param.empty() ? "/D" : "/D" + dir.File(c.param);
    DoorResult r = RunLocal(dir, {param}, "Sysop\rWhy?\r ");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(Contains(r.err, "quenderby: ")) << r.err;
    EXPECT_EQ(Contains(r.out, "Enter your name or leave blank for SYSOP"), c.prompt) << r.out;
    EXPECT_TRUE(Contains(dir.Read("quenderby.log"), ": start-up problem: ")) << dir.Read("quenderby.log");
    EXPECT_TRUE(dir.Exists("index.dat")) << "the session did not run";
  }
}

// A remote call with no terminal: nothing of the status bar (name, title,
// clock) reaches standard output, which holds whole lines only.
TEST(SysopOutput, ARemoteCallWithoutATerminalKeepsTheStatusBarOffStandardOutput) {
  TempDir dir;
  WriteData(dir, "Splash\r\n");
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  dir.Write("door32.sys", Door32("2", std::to_string(fds[0]), "Mirela Oakhurst"));
  DoorOptions o;
  o.args = {"/D" + dir.File("door32.sys")};
  o.stdin_null = true;
  o.inherit_fds = {fds[0]};
  DoorProcess door;
  door.Start(dir, o);
  close(fds[0]);
  // Long enough for the clock to be drawn again.
  std::this_thread::sleep_for(std::chrono::milliseconds(5600));
  const std::string keys = "hi\r ";
  ASSERT_EQ(send(fds[1], keys.data(), keys.size(), MSG_NOSIGNAL), static_cast<ssize_t>(keys.size()));
  char buf[4096];
  while (read(fds[1], buf, sizeof buf) > 0) {
  }
  close(fds[1]);
  DoorResult r = door.Wait(5000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (const char* bar_text : {"Mirela", "Quenderby", "44:"}) {
    EXPECT_FALSE(Contains(r.out, bar_text)) << bar_text << " in " << r.out;
  }
  if (!r.out.empty()) {
    EXPECT_EQ(r.out.back(), '\n') << r.out;
  }
  const std::string log = dir.Read("quenderby.log");
  EXPECT_TRUE(Contains(log, ": port opened: telnet, socket " + std::to_string(fds[0]))) << log;
  EXPECT_TRUE(Contains(log, "connection telnet, socket")) << log;
}

// --help, -h, /? and --version answer and end at once: exit 0, no name
// prompt, nothing read from standard input, no file made.
TEST(SysopHelp, HelpAndVersionStartNoCall) {
  const std::vector<std::string> switches = {
      "/L", "/Q", "/STATBAROFF", "/D<path>", "/T", "/N<node>", "/P<port>", "/LOG:<path>",
      "/LOGOFF", "/UTF8", "/CP437", "/AUTOCHARSET", "/WATCH<node>", "--help", "--version",
      "quenderby(1)"};
  for (const std::string asked : {"--help", "-h", "/?", "--HELP", "--version"}) {
    SCOPED_TRACE(asked);
    TempDir dir;
    DoorResult r = RunLocal(dir, {"/L", asked}, "Sysop\r");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Contains(r.out, "Quenderby v6.2 (quenderby ")) << r.out;
    EXPECT_FALSE(Contains(r.out, "Enter your name")) << r.out;
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a file was made";
    if (asked == std::string("--version")) {
      EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
    } else {
      for (const std::string& s : switches) EXPECT_TRUE(Contains(r.out, s)) << s;
    }
  }
}

// Without any parameter: the usage lines exactly as always, and no log.
TEST(SysopHelp, NoParameterShowsTheOldUsageLinesOnly) {
  TempDir dir;
  DoorOptions o;
  o.argv0 = "/bbs/doors/quenderby";
  DoorResult r = RunDoor(dir, o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "InitDoorDriver :: ERROR :: You didn't tell me what to do!\r\nExiting.\r\n"
            " If you're trying to load this program locally, you should do a\r\n\r\n"
            " /bbs/doors/quenderby /l\r\n");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The install as a sysop does it: what `make install DESTDIR=... PREFIX=/usr`
// runs (cmake --install of this build), then a door folder filled from
// share/quenderby and the installed door started there for a local call
// with piped keys.
// make install-strip: the door without its debug information, a man page
// of that prefix.
TEST(SysopInstall, AStrippedInstallHasNoDebugInformation) {
  TempDir work;
  const std::string dest = work.File("dest");
  const std::string command = "DESTDIR=" + ShellQuoted(dest) + " cmake --install " +
                              ShellQuoted(QUENDERBY_BINARY_DIR) + " --prefix /opt/qb --strip >" +
                              ShellQuoted(work.File("install.log")) + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << work.Read("install.log");
  const std::string door = dest + "/opt/qb/bin/quenderby";
  const std::string sections = ShellOutput("readelf -S " + ShellQuoted(door));
  EXPECT_TRUE(Contains(sections, ".text")) << sections;
  EXPECT_FALSE(Contains(sections, ".debug_info")) << sections;
  EXPECT_FALSE(Contains(sections, ".symtab")) << sections;
  EXPECT_LT(fs::file_size(door), fs::file_size(DoorBinary()));
  std::ifstream man(dest + "/opt/qb/share/man/man1/quenderby.1");
  std::stringstream man_text;
  man_text << man.rdbuf();
  EXPECT_TRUE(Contains(man_text.str(), ".I /opt/qb/share/quenderby/\n")) << man_text.str();
  DoorOptions o;
  o.binary = door;
  o.args = {"--version"};
  EXPECT_TRUE(Contains(RunDoor(work, o).out, "Quenderby v6.2")) << "the stripped door runs";
}

TEST(SysopInstall, TheInstalledDoorRunsFromADoorFolderSetUpFromShare) {
  TempDir work;
  const std::string dest = work.File("dest");
  const std::string command = "DESTDIR=" + ShellQuoted(dest) + " cmake --install " +
                              ShellQuoted(QUENDERBY_BINARY_DIR) + " --prefix /usr >" +
                              ShellQuoted(work.File("install.log")) + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << work.Read("install.log");

  const std::string usr = dest + "/usr";
  for (const char* file : {"bin/quenderby", "share/man/man1/quenderby.1", "share/quenderby/answers.dat",
                           "share/quenderby/language.dat", "share/quenderby/splash.ans",
                           "include/quenderby/door_kit.h"}) {
    EXPECT_TRUE(fs::is_regular_file(usr + "/" + file)) << file;
  }
  EXPECT_EQ(access((usr + "/bin/quenderby").c_str(), X_OK), 0);
  // The kit's library, pkg-config file and CMake package, wherever the
  // library folder is (lib/ or lib/<triplet>/).
  std::set<std::string> kit;
  for (const auto& entry : fs::recursive_directory_iterator(usr + "/lib")) {
    kit.insert(entry.path().filename().string());
  }
  for (const char* file : {"libquenderby-doorkit.a", "quenderby-doorkit.pc", "QuenderbyDoorKitConfig.cmake"}) {
    EXPECT_EQ(kit.count(file), 1u) << file;
  }
  std::ifstream pc_file;
  for (const auto& entry : fs::recursive_directory_iterator(usr + "/lib")) {
    if (entry.path().filename() == "quenderby-doorkit.pc") pc_file.open(entry.path());
  }
  std::string pc_first;
  std::getline(pc_file, pc_first);
  EXPECT_EQ(pc_first, "prefix=/usr");
  std::ifstream man(usr + "/share/man/man1/quenderby.1");
  std::stringstream man_text;
  man_text << man.rdbuf();
  EXPECT_TRUE(Contains(man_text.str(), ".TH QUENDERBY 1")) << "the man page";
  // The man page names the paths of this prefix.
  EXPECT_TRUE(Contains(man_text.str(), ".I /usr/share/quenderby/\n")) << "the man page's sample folder";
  EXPECT_FALSE(Contains(man_text.str(), "/usr/local/")) << "a path of another prefix";

  // The door folder: the sample data copied from share/quenderby, writable
  // by the door's user (index.dat, the log and node message files are
  // made or deleted there).
  TempDir folder;
  for (const auto& entry : fs::directory_iterator(usr + "/share/quenderby")) {
    fs::copy_file(entry.path(), folder.File(entry.path().filename().string()));
  }
  DoorOptions o;
  o.binary = usr + "/bin/quenderby";
  o.args = {"/L", "/N2"};
  o.stdin_bytes = "Installer\rWill it work?\r ";
  DoorResult r = RunDoor(folder, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Contains(r.out, "Enter your name or leave blank for SYSOP")) << r.out;
  EXPECT_TRUE(folder.Exists("index.dat"));
  const std::string log = folder.Read("quenderby.log");
  ExpectWholeLogLines(log);
  EXPECT_TRUE(Contains(LineWith(log, ": start "), "Quenderby v6.2")) << log;
  EXPECT_TRUE(Contains(log, ": caller named at the prompt: Installer\n")) << log;
  EXPECT_TRUE(Contains(log, " node 2 pid ")) << log;
  EXPECT_TRUE(Contains(Lines(log).back(), ": end: the caller's key; call length ")) << log;

  // The installed door answers --version as the built one does.
  DoorOptions version;
  version.binary = o.binary;
  version.args = {"--version"};
  DoorOptions built = version;
  built.binary.clear();
  TempDir empty;
  EXPECT_EQ(RunDoor(empty, version).out, RunDoor(empty, built).out);
}

}  // namespace

}  // namespace quenderby
