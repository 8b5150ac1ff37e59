// The door as its own server, end to end: build/quenderby /SERVE in a
// temporary folder, callers over loopback (scripted rlogin and telnet
// callers, the real telnet and rlogin clients in tmux), systemd's and inetd's
// hand-over of the listening socket, the drop to /USER, SIGTERM.
//
// Run as root (as CI does), every server here is given /USER:nobody and its
// folder is handed to nobody, since the server refuses to serve as root.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"

namespace quenderby {

namespace {

const char kBusy[] = "all nodes are busy, try again later\r\n";

bool Root() { return geteuid() == 0; }

// A port nobody listens on just now.
int FreePort() {
  int port = 0;
  const int fd = Listen(port);
  close(fd);
  return port;
}

int Connect(int port, bool ipv6 = false) {
  const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 addr6{};
  addr6.sin6_family = AF_INET6;
  addr6.sin6_port = htons(static_cast<uint16_t>(port));
  addr6.sin6_addr = in6addr_loopback;
  const int rc = ipv6 ? connect(fd, reinterpret_cast<sockaddr*>(&addr6), sizeof addr6)
                      : connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A connection to the server's loopback port from another loopback address
// (127.0.0.2 stands for a second host).
int ConnectFrom(int port, const std::string& from) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &source.sin_addr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything the peer sends until it closes (or the time is up).
std::string ReadToEnd(int fd, int timeout_ms = 10000) {
  std::string wire;
  ReadUntil(fd, wire, nullptr, timeout_ms);
  return wire;
}

// The folder and everything in it given to the user the server becomes.
void HandToServerUser(const TempDir& dir) {
  if (!Root()) return;
  const passwd* pw = getpwnam("nobody");
  ASSERT_NE(pw, nullptr);
  ShellOutput("chown -R nobody " + ShellQuoted(dir.path()));
}

// The server's parameters with /USER:nobody added when the test runs as root.
std::vector<std::string> ServerArgs(std::vector<std::string> args) {
  if (Root()) args.push_back("/USER:nobody");
  return args;
}

std::string Log(const TempDir& dir) {
  return dir.Exists("quenderby.log") ? dir.Read("quenderby.log") : "";
}

bool WaitForLog(const TempDir& dir, const std::string& text, int timeout_ms = 10000) {
  return WaitUntil([&] { return Contains(Log(dir), text); }, timeout_ms);
}

// The pid of the call on the node, from its log line.
pid_t CallPid(const TempDir& dir, int node) {
  const std::regex line("node " + std::to_string(node) + " pid ([0-9]+): call from");
  std::smatch m;
  const std::string log = Log(dir);
  pid_t pid = -1;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
       ++it) {
    pid = std::stoi((*it)[1]);
  }
  return pid;
}

// True when no running call holds the node's lock.
bool NodeFree(const TempDir& dir, int node) {
  const int fd = open(dir.File("node" + std::to_string(node) + "/lock").c_str(), O_RDWR);
  if (fd < 0) return true;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// An rlogin caller: the header, then the server's NUL; answers the charset
// probe as a code page 437 terminal would.
struct RloginCaller {
  int fd = -1;
  std::string wire;
  ~RloginCaller() {
    if (fd >= 0) close(fd);
  }
  bool Call(int port, const std::string& name, const std::string& terminal = "ansi/38400",
            bool ipv6 = false) {
    fd = Connect(port, ipv6);
    return fd >= 0 && Header("bbs", name, terminal);
  }
  // A linking BBS's call: its secret in the client-user field, from its
  // address.
  bool Link(int port, const std::string& from, const std::string& secret, const std::string& name) {
    fd = ConnectFrom(port, from);
    return fd >= 0 && Header(secret, name, "ansi/38400");
  }
  bool Header(const std::string& client, const std::string& name, const std::string& terminal) {
    const std::string nul(1, '\0');
    SendAll(fd, nul + client + nul + name + nul + terminal + nul);
    return ReadUntil(fd, wire, [&] { return !wire.empty(); }, 10000);
  }
  bool Accepted() const { return !wire.empty() && wire[0] == '\0'; }
  bool WaitFor(const std::string& text, int timeout_ms = 10000) {
    return ReadUntil(fd, wire, [&] { return Contains(wire, text); }, timeout_ms);
  }
  // The door's start: the probe answered, then up to the question's field.
  bool ReachQuestion() {
    if (!WaitFor("\x1b[6n")) return false;
    SendAll(fd, "\x1b[1;4R");
    return WaitFor("Ask");
  }
  void Hangup() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// A telnet caller: it refuses the terminal type, then talks in lines.
struct TelnetCaller {
  int fd = -1;
  std::string wire;
  ~TelnetCaller() {
    if (fd >= 0) close(fd);
  }
  // True when the server greets (asks for the terminal type); wire holds
  // the refusal line otherwise.
  bool Call(int port, const std::string& from = "127.0.0.1") {
    fd = ConnectFrom(port, from);
    if (fd < 0) return false;
    const std::string offer = "\xFF\xFD\x18";
    ReadUntil(fd, wire, [&] { return Contains(wire, offer) || Contains(wire, "\r\n"); }, 10000);
    if (!Contains(wire, offer)) return false;
    SendAll(fd, "\xFF\xFC\x18");  // WONT TERMINAL-TYPE
    return true;
  }
  bool WaitFor(const std::string& text, int timeout_ms = 15000) {
    return ReadUntil(fd, wire, [&] { return Contains(wire, text); }, timeout_ms);
  }
  // Waits for the prompt, then answers it (CR LF, as the telnet client sends
  // a line).
  bool Answer(const std::string& prompt, const std::string& line, int timeout_ms = 15000) {
    if (!WaitFor(prompt, timeout_ms)) return false;
    wire.clear();
    SendAll(fd, line + "\r\n");
    return true;
  }
  void Hangup() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

class Served : public ::testing::Test {
 protected:
  void SetUp() override { WriteData(dir_, "Welcome to the grotto\r\n"); }
  void TearDown() override {
    if (server_.pid() > 0 && !server_.Ended()) {
      server_.Signal(SIGTERM);
      server_.Signal(SIGTERM);  // the second ends the calls at once
      server_.Wait(15000);
    }
  }
  // Starts the server on a free loopback port with these parameters.
  void Serve(std::vector<std::string> args, DoorOptions o = {}) {
    port_ = FreePort();
    args.insert(args.begin(), "/SERVE:127.0.0.1:" + std::to_string(port_));
    StartServer(args, o);
  }
  void StartServer(const std::vector<std::string>& args, DoorOptions o) {
    HandToServerUser(dir_);
    o.args = ServerArgs(args);
    if (o.stdin_fd < 0) o.stdin_null = true;
    o.timeout_ms = 60000;
    server_.Start(dir_, o);
    ASSERT_TRUE(WaitForLog(dir_, "serving on")) << Log(dir_) << server_.Wait(100).err;
  }

  TempDir dir_;
  DoorProcess server_;
  int port_ = 0;
};

TEST_F(Served, RloginCallRunsWholeOnTheLowestNodeAndFreesIt) {
  // An rlogin line is no telnet: FFh goes out once.
  dir_.Write("splash.ans", "Welcome to the grotto \xFF\r\n");
  Serve({"/RLOGIN", "/MINUTES:25"});
  RloginCaller caller;
  ASSERT_TRUE(caller.Call(port_, "Mirela Oakhurst"));
  ASSERT_TRUE(caller.Accepted()) << caller.wire;
  ASSERT_TRUE(caller.ReachQuestion()) << caller.wire;
  EXPECT_TRUE(Contains(caller.wire, "Welcome to the grotto \xFF\r\n")) << caller.wire;
  EXPECT_FALSE(NodeFree(dir_, 1));

  // The drop file the door read: the caller's name, the socket, the minutes.
  const std::string drop = dir_.Read("node1/DOOR32.SYS");
  EXPECT_EQ(drop,
            "2\r\n3\r\n38400\r\nQuenderby v6.2\r\n0\r\nMirela Oakhurst\r\nMirela Oakhurst\r\n10\r\n"
            "25\r\n1\r\n1\r\n");
  struct stat st {};
  ASSERT_EQ(stat(dir_.File("node1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  SendAll(caller.fd, "Why?\r");
  ASSERT_TRUE(caller.WaitFor("The one answer"));
  SendAll(caller.fd, " ");
  ReadToEnd(caller.fd);
  EXPECT_TRUE(WaitForLog(dir_, "end of the connection from 127.0.0.1:")) << Log(dir_);
  EXPECT_TRUE(NodeFree(dir_, 1));
  const std::string log = Log(dir_);
  EXPECT_TRUE(Contains(log, "node server pid")) << log;
  EXPECT_TRUE(Contains(log, "accepted 127.0.0.1:")) << log;
  EXPECT_TRUE(Contains(log, "on node 1: Mirela Oakhurst, terminal ansi (ANSI)")) << log;
  EXPECT_TRUE(Contains(log, "; connection rlogin, socket 3")) << log;
  EXPECT_TRUE(Contains(log, "caller's identity: bbs::Mirela Oakhurst")) << log;
  EXPECT_TRUE(Contains(log, "end: the caller's key")) << log;
}

// Nothing before the port's colon: every address of both families; an IPv6
// address in brackets: that one alone.
TEST_F(Served, ListensOnIpv4AndIpv6) {
  port_ = FreePort();
  StartServer({"/SERVE::" + std::to_string(port_), "/RLOGIN"}, {});
  RloginCaller v4, v6;
  ASSERT_TRUE(v4.Call(port_, "Four"));
  ASSERT_TRUE(v6.Call(port_, "Six", "ansi/38400", true));
  EXPECT_TRUE(v4.Accepted());
  EXPECT_TRUE(v6.Accepted());
  EXPECT_TRUE(WaitForLog(dir_, "call from [::1]:")) << Log(dir_);
  EXPECT_TRUE(WaitForLog(dir_, "call from 127.0.0.1:")) << Log(dir_);
}

TEST_F(Served, ListensOnOneIpv6Address) {
  port_ = FreePort();
  StartServer({"/SERVE:[::1]:" + std::to_string(port_), "/RLOGIN"}, {});
  RloginCaller v6;
  ASSERT_TRUE(v6.Call(port_, "Six", "ansi/38400", true));
  EXPECT_TRUE(v6.Accepted());
  EXPECT_EQ(Connect(port_), -1) << "listening on IPv4 too";
}

TEST_F(Served, TenCallersTakeNodesOneToEightAndTwoAreRefused) {
  Serve({"/RLOGIN"});
  std::vector<RloginCaller> callers(10);
  int accepted = 0;
  int refused = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(callers[i].Call(port_, "Caller " + std::to_string(i)));
    if (callers[i].Accepted()) {
      ++accepted;
      ASSERT_TRUE(callers[i].WaitFor("\x1b[6n")) << i;
    } else {
      callers[i].wire += ReadToEnd(callers[i].fd);
      EXPECT_EQ(callers[i].wire, std::string("\x01") + kBusy);
      ++refused;
    }
  }
  EXPECT_EQ(accepted, 8);
  EXPECT_EQ(refused, 2);
  for (int node = 1; node <= 8; ++node) {
    EXPECT_FALSE(NodeFree(dir_, node)) << node;
    EXPECT_GT(CallPid(dir_, node), 0) << node;
  }
  EXPECT_FALSE(dir_.Exists("node9"));
  EXPECT_TRUE(WaitForLog(dir_, "all nodes are busy")) << Log(dir_);

  // A call that ends frees its node for the next caller.
  callers[3].Hangup();
  ASSERT_TRUE(WaitUntil([&] { return NodeFree(dir_, 4); }, 10000));
  RloginCaller next;
  ASSERT_TRUE(next.Call(port_, "Late Caller"));
  EXPECT_TRUE(next.Accepted());
  EXPECT_TRUE(WaitForLog(dir_, "on node 4: Late Caller")) << Log(dir_);
}

TEST_F(Served, CrashedCallFreesItsNode) {
  Serve({"/RLOGIN", "/SERVENODES:5-5"});
  RloginCaller first;
  ASSERT_TRUE(first.Call(port_, "First"));
  ASSERT_TRUE(first.WaitFor("\x1b[6n"));
  const pid_t pid = CallPid(dir_, 5);
  ASSERT_GT(pid, 0) << Log(dir_);
  RloginCaller busy;
  ASSERT_TRUE(busy.Call(port_, "Second"));
  EXPECT_EQ(busy.wire + ReadToEnd(busy.fd), std::string("\x01") + kBusy);

  kill(pid, SIGKILL);
  EXPECT_TRUE(WaitForLog(dir_, "killed by signal SIGKILL")) << Log(dir_);
  RloginCaller again;
  ASSERT_TRUE(again.Call(port_, "Third"));
  EXPECT_TRUE(again.Accepted()) << again.wire;
  EXPECT_TRUE(WaitForLog(dir_, "on node 5: Third")) << Log(dir_);
}

// /MAXPERIP counts a direct caller's calls; a trusted rlogin source (a
// BBS's many callers) is not held to it.
TEST_F(Served, PerAddressLimitRefusesTheNextCallFromThatAddress) {
  Serve({"/GUESTS", "/MAXPERIP:2"});
  TelnetCaller a, b, c;
  ASSERT_TRUE(a.Call(port_));
  ASSERT_TRUE(a.WaitFor("\xFF\xFB\x01"));  // the door's own start
  ASSERT_TRUE(b.Call(port_));
  ASSERT_TRUE(b.WaitFor("\xFF\xFB\x01"));
  EXPECT_FALSE(c.Call(port_));
  EXPECT_EQ(c.wire + ReadToEnd(c.fd), "too many calls from your address, try again later\r\n");
  EXPECT_TRUE(WaitForLog(dir_, "already 2 call(s) from that address")) << Log(dir_);
  TelnetCaller other;
  EXPECT_TRUE(other.Call(port_, "127.0.0.2")) << "another address held to this one's limit";
  a.Hangup();
  EXPECT_TRUE(WaitForLog(dir_, "end of the connection")) << Log(dir_);
  TelnetCaller d;
  EXPECT_TRUE(d.Call(port_)) << d.wire;
}

// A caller that never finishes its greeting is closed after a few seconds,
// and holds up nobody meanwhile; one that sends something else is closed at
// once.
TEST_F(Served, SlowOrWrongGreetingIsClosedWithoutHoldingOthersUp) {
  Serve({"/RLOGIN"});
  const int silent = Connect(port_);
  ASSERT_GE(silent, 0);
  const int half = Connect(port_);
  SendAll(half, std::string("\0bbs\0Half", 9));
  RloginCaller meanwhile;
  ASSERT_TRUE(meanwhile.Call(port_, "Meanwhile"));
  EXPECT_TRUE(meanwhile.Accepted());

  const int wrong = Connect(port_);
  SendAll(wrong, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(ReadToEnd(wrong, 3000), "\x01not an rlogin header\r\n");
  close(wrong);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadToEnd(silent, 15000), "");
  EXPECT_EQ(ReadToEnd(half, 15000), "");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  EXPECT_LT(seconds, 12);
  close(silent);
  close(half);
  EXPECT_TRUE(WaitForLog(dir_, "no rlogin header within 5 s")) << Log(dir_);
  EXPECT_TRUE(NodeFree(dir_, 2)) << "a greeting took a node";
}

// The telnet start: the server asks for the terminal type; a caller that
// names "dumb" gets an ASCII call, the door offers character mode first. A
// guest (/GUESTS) is "Guest <node>", a name nobody chose.
TEST_F(Served, TelnetStartAsksTerminalTypeAndAGuestIsNamedByTheNode) {
  Serve({"/GUESTS"});
  const int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  std::string wire;
  const std::string offer = "\xFF\xFD\x18";
  ASSERT_TRUE(ReadUntil(fd, wire, [&] { return wire.size() >= offer.size(); }, 5000));
  EXPECT_EQ(wire, offer);
  wire.clear();
  // WILL TTYPE, and an option of its own the server refuses.
  SendAll(fd, "\xFF\xFB\x18\xFF\xFB\x1F");
  ASSERT_TRUE(ReadUntil(fd, wire, [&] { return Contains(wire, "\xFF\xF0"); }, 5000));
  EXPECT_TRUE(Contains(wire, "\xFF\xFA\x18\x01\xFF\xF0")) << wire;  // SEND
  EXPECT_TRUE(Contains(wire, "\xFF\xFE\x1F")) << wire;              // DONT NAWS
  wire.clear();
  SendAll(fd, std::string("\xFF\xFA\x18\x00", 4) + "DUMB\xFF\xF0");
  ASSERT_TRUE(ReadUntil(fd, wire, [&] { return Contains(wire, "Ask"); }, 10000))
      << wire << Log(dir_);
  EXPECT_EQ(wire.find("\xFF\xFB\x01\xFF\xFB\x03"), 0u) << "no character mode first";
  SendAll(fd, "\xFF\xFD\x01\xFF\xFD\x03");
  EXPECT_FALSE(Contains(wire, "\x1b[6n")) << "an ASCII terminal was probed";
  const std::string drop = dir_.Read("node1/DOOR32.SYS");
  EXPECT_TRUE(Contains(drop, "\r\nGuest 1\r\nGuest 1\r\n")) << drop;
  EXPECT_TRUE(Contains(drop, "\r\n0\r\n1\r\n")) << "not ASCII";
  EXPECT_TRUE(WaitForLog(dir_, "caller's identity: guest:1")) << Log(dir_);
  EXPECT_TRUE(Contains(Log(dir_), "on node 1: Guest 1, terminal DUMB (ASCII)")) << Log(dir_);
  EXPECT_TRUE(Contains(Log(dir_), "; connection telnet, socket 3")) << Log(dir_);
  close(fd);
}

// A caller who hangs up at the login's name prompt ends the connection: the
// server neither asks the dead line again nor spins on it, and no node was
// taken.
TEST_F(Served, HangUpAtTheNamePromptEndsTheCall) {
  Serve({});
  TelnetCaller caller;
  ASSERT_TRUE(caller.Call(port_)) << caller.wire;
  ASSERT_TRUE(caller.WaitFor("Name: ")) << caller.wire;
  caller.Hangup();
  EXPECT_TRUE(WaitForLog(dir_, "at the login: gone at the login")) << Log(dir_);
  EXPECT_TRUE(WaitForLog(dir_, "end of the connection from 127.0.0.1:")) << Log(dir_);
  EXPECT_TRUE(NodeFree(dir_, 1));
}

// The real telnet client in tmux: a new account made (the password never
// shown: the client leaves its own echo to the server, which shows stars),
// the whole call, then the account used again. The database holds Argon2id
// hashes only, mode 0600, as the sqlite3 program reads it.
TEST_F(Served, RealTelnetClientMakesAnAccountAndUsesItAgain) {
  REQUIRE_PROGRAM("telnet", "telnet");
  REQUIRE_PROGRAM("tmux", "tmux");
  REQUIRE_PROGRAM("sqlite3", "sqlite3");
  Serve({});
  const std::string telnet =
      "TERM=xterm telnet 127.0.0.1 " + std::to_string(port_) + "; echo telnet ended; sleep 60";
  {
    TmuxSession tmux;
    ASSERT_TRUE(tmux.Start(dir_.path(), telnet, 80, 25));
    ASSERT_TRUE(tmux.WaitForText("Name:", 10000)) << tmux.Capture();
    tmux.Type("new");
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitForText("Name for the account:", 10000)) << tmux.Capture();
    tmux.Type("Tess Tester");
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitForText("Password (8 to 64 characters):", 10000)) << tmux.Capture();
    tmux.Type("tess-pass-1");
    ASSERT_TRUE(tmux.WaitForText("characters): ***********", 10000)) << tmux.Capture();
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitForText("The same again:", 10000)) << tmux.Capture();
    tmux.Type("tess-pass-1");
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitForText("Ask", 10000)) << tmux.Capture() << Log(dir_);
    EXPECT_TRUE(Contains(tmux.Capture(), "Welcome to the grotto"));
    tmux.Type("why?");
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitForText("The one answer", 10000)) << tmux.Capture();
    tmux.Type(" ");
    EXPECT_TRUE(tmux.WaitForText("telnet ended", 10000)) << tmux.Capture();
  }
  EXPECT_TRUE(WaitForLog(dir_, "end of the connection")) << Log(dir_);
  EXPECT_TRUE(Contains(Log(dir_), "made the account Tess Tester")) << Log(dir_);
  EXPECT_TRUE(Contains(Log(dir_), "terminal XTERM (ANSI)")) << Log(dir_);
  {
    TmuxSession tmux;
    ASSERT_TRUE(tmux.Start(dir_.path(), telnet, 80, 25));
    ASSERT_TRUE(tmux.WaitForText("Name:", 10000)) << tmux.Capture();
    tmux.Type("TESS tester");
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitForText("Password:", 10000)) << tmux.Capture();
    tmux.Type("tess-pass-1");
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitForText("Ask", 10000)) << tmux.Capture() << Log(dir_);
    EXPECT_FALSE(Contains(tmux.Capture(), "tess-pass-1")) << tmux.Capture();
  }
  EXPECT_TRUE(WaitForLog(dir_, "logged in as Tess Tester")) << Log(dir_);
  const std::string log = Log(dir_);
  EXPECT_FALSE(Contains(log, "tess-pass-1")) << "a password in the log";
  size_t identities = 0;
  for (size_t at = 0; (at = log.find("caller's identity: account:tess tester", at)) != std::string::npos; ++at) {
    ++identities;
  }
  EXPECT_EQ(identities, 2u) << log;
  EXPECT_TRUE(Contains(dir_.Read("node1/DOOR32.SYS"), "\r\nTess Tester\r\nTess Tester\r\n"));

  // Read as the sqlite3 program reads it, changing nothing (no -shm of root's).
  const std::string db = "'file:" + dir_.File("accounts.db") + "?immutable=1'";
  const std::string hashes = ShellOutput("sqlite3 " + db + " 'SELECT hash FROM accounts'");
  EXPECT_EQ(hashes.rfind("$argon2id$", 0), 0u) << hashes;
  EXPECT_EQ(std::count(hashes.begin(), hashes.end(), '\n'), 1) << hashes;
  EXPECT_FALSE(Contains(ShellOutput("sqlite3 " + db + " .dump"), "tess-pass-1"));
  // The header's read and write versions are 2 in write-ahead-log mode.
  const std::string header = dir_.Read("accounts.db").substr(0, 20);
  ASSERT_EQ(header.size(), 20u);
  EXPECT_EQ(header.substr(18, 2), "\x02\x02") << "not in WAL mode";
  struct stat st {};
  ASSERT_EQ(stat(dir_.File("accounts.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The rlogin clients' name reaches the status bar, as /WATCH shows it: a
// scripted caller, and Debian's rlogin client in tmux.
TEST_F(Served, RloginNameReachesTheStatusBar) {
  REQUIRE_PROGRAM("tmux", "tmux");
  Serve({"/RLOGIN"});
  RloginCaller caller;
  ASSERT_TRUE(caller.Call(port_, "Ysolde Brackenridge"));
  ASSERT_TRUE(caller.ReachQuestion()) << caller.wire;
  TmuxSession watch;
  ASSERT_TRUE(watch.Start(dir_.path(), ShellQuoted(DoorBinary()) + " /WATCH1", 80, 25));
  ASSERT_TRUE(watch.WaitForText("Ysolde Brackenridge", 10000)) << watch.Capture();
  EXPECT_EQ(watch.Row(25).find("Ysolde Brackenridge"), 0u) << watch.Capture();
  // The listing of the folder's calls has it too.
  DoorOptions list;
  list.args = {"/WATCH"};
  list.stdin_null = true;
  const DoorResult listed = RunDoor(dir_, list);
  EXPECT_TRUE(Contains(listed.out, "Ysolde Brackenridge")) << listed.out << listed.err;
}

TEST_F(Served, DebianRloginClientName) {
  REQUIRE_PROGRAM("rlogin", "rsh-redone-client");
  REQUIRE_PROGRAM("tmux", "tmux");
  Serve({"/RLOGIN"});
  TmuxSession tmux;
  ASSERT_TRUE(tmux.Start(dir_.path(),
                         "TERM=xterm rlogin -l Corwin -p " + std::to_string(port_) + " 127.0.0.1",
                         80, 25));
  ASSERT_TRUE(tmux.WaitForText("Ask", 10000)) << tmux.Capture() << Log(dir_);
  EXPECT_TRUE(Contains(Log(dir_), "on node 1: Corwin, terminal xterm (ANSI)")) << Log(dir_);
  EXPECT_TRUE(Contains(dir_.Read("node1/DOOR32.SYS"), "\r\nCorwin\r\nCorwin\r\n"));
  tmux.Type("why?");
  tmux.Keys("Enter");
  ASSERT_TRUE(tmux.WaitForText("The one answer", 10000)) << tmux.Capture();
  tmux.Type(" ");
  EXPECT_TRUE(WaitForLog(dir_, "end of the connection")) << Log(dir_);
}

// systemd's socket activation and inetd's wait mode hand over the listening
// socket; the server takes it instead of listening itself.
TEST_F(Served, TakesTheListeningSocketFromSystemdOrInetd) {
  REQUIRE_PROGRAM("systemd-socket-activate", "systemd");
  port_ = FreePort();
  DoorOptions o;
  o.binary = "/usr/bin/systemd-socket-activate";
  o.argv0 = "systemd-socket-activate";
  // systemd-socket-activate starts the server at the first connection.
  HandToServerUser(dir_);
  o.args = ServerArgs({"-l", "127.0.0.1:" + std::to_string(port_), DoorBinary(), "/SERVE",
                       "/RLOGIN"});
  o.stdin_null = true;
  o.timeout_ms = 60000;
  server_.Start(dir_, o);
  RloginCaller caller;
  ASSERT_TRUE(WaitUntil([&] { return caller.Call(port_, "Socket Caller"); }, 10000));
  EXPECT_TRUE(Contains(Log(dir_), "serving on 1 socket(s) from systemd (LISTEN_FDS)"))
      << Log(dir_);
  EXPECT_TRUE(caller.Accepted());
  ASSERT_TRUE(caller.WaitFor("\x1b[6n"));
  EXPECT_TRUE(WaitForLog(dir_, "on node 1: Socket Caller")) << Log(dir_);
  EXPECT_FALSE(Contains(dir_.Read("node1/DOOR32.SYS"), "LISTEN"));
}

TEST_F(Served, InetdWaitModeListenerOnStandardInput) {
  int port = 0;
  const int listener = Listen(port);
  DoorOptions o;
  o.stdin_fd = listener;
  StartServer({"/SERVE", "/RLOGIN"}, o);
  close(listener);
  EXPECT_TRUE(Contains(Log(dir_), "the socket on descriptor 0 (inetd)")) << Log(dir_);
  RloginCaller caller;
  ASSERT_TRUE(caller.Call(port, "Inetd Caller"));
  EXPECT_TRUE(caller.Accepted());
}

TEST_F(Served, SigtermStopsAcceptingAndLetsTheCallFinish) {
  Serve({"/RLOGIN"});
  RloginCaller caller;
  ASSERT_TRUE(caller.Call(port_, "Drain"));
  ASSERT_TRUE(caller.ReachQuestion());
  server_.Signal(SIGTERM);
  ASSERT_TRUE(WaitForLog(dir_, "no more calls accepted; 1 running call(s) may finish"))
      << Log(dir_);
  ASSERT_TRUE(caller.WaitFor("The door is closing after this call.")) << caller.wire;
  EXPECT_EQ(Connect(port_), -1) << "still accepting";
  EXPECT_FALSE(server_.Ended());
  SendAll(caller.fd, "Why?\r");
  ASSERT_TRUE(caller.WaitFor("The one answer"));
  SendAll(caller.fd, " ");
  const DoorResult r = server_.Wait(15000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(Log(dir_), "end: the caller's key")) << Log(dir_);
  EXPECT_TRUE(Contains(Log(dir_), "stopped")) << Log(dir_);
}

// A copy of the server's listening socket held elsewhere (as a door process
// holds one between its fork and its exec) does not keep it listening: once
// the line says no more calls are accepted, a connect is refused, and a
// connection queued before the stop is not left hanging.
TEST_F(Served, TheStopLineComesOnlyOnceNoCopyOfTheListenerAccepts) {
  Serve({"/RLOGIN"});
  // The test takes a copy of every listening socket of the server.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, server_.pid(), 0));
  ASSERT_GE(pidfd, 0) << std::strerror(errno);
  std::vector<int> copies;
  for (const auto& entry : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(server_.pid()) + "/fd")) {
    const int number = std::atoi(entry.path().filename().c_str());
    const int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, number, 0));
    if (fd < 0) continue;
    int listening = 0;
    socklen_t length = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening) {
      copies.push_back(fd);
    } else {
      close(fd);
    }
  }
  close(pidfd);
  ASSERT_FALSE(copies.empty()) << "no listening socket found in the server";
  // One connection waits in the queue when the stop comes: the server is
  // stopped (SIGSTOP) so that it does not take it first.
  server_.Signal(SIGSTOP);
  const int queued = Connect(port_);
  ASSERT_GE(queued, 0);
  server_.Signal(SIGTERM);
  server_.Signal(SIGCONT);
  ASSERT_TRUE(WaitForLog(dir_, "no more calls accepted")) << Log(dir_);
  EXPECT_EQ(Connect(port_), -1) << "still accepting";
  // The queued connection is closed (reset), not left without an answer.
  pollfd p{queued, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1) << "the queued connection was left hanging";
  char byte;
  EXPECT_LE(recv(queued, &byte, 1, MSG_DONTWAIT), 0);
  close(queued);
  for (int fd : copies) close(fd);
  EXPECT_EQ(server_.Wait(15000).exit_code, 0);
}

TEST_F(Served, GraceTimeEndsRunningCalls) {
  Serve({"/RLOGIN", "/GRACE:1"});
  RloginCaller caller;
  ASSERT_TRUE(caller.Call(port_, "Lingerer"));
  ASSERT_TRUE(caller.ReachQuestion());
  server_.Signal(SIGTERM);
  ReadToEnd(caller.fd, 15000);
  const DoorResult r = server_.Wait(15000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string log = Log(dir_);
  EXPECT_TRUE(Contains(log, "grace time over: ending the 1 running call(s)")) << log;
  EXPECT_TRUE(Contains(log, "end: the door server's shutdown")) << log;
}

// The server never serves as root: refused without /USER, and with it the
// process is that user, its groups too, before the first call. Only root can
// check this; CI runs as root, so there it must run.
TEST(ServerUser, RootRefusedWithoutUserAndDroppedWithIt) {
  if (!Root()) {
    if (std::getenv("CI") != nullptr) FAIL() << "CI must run the server tests as root";
    TempDir dir;
    DoorOptions o;
    o.args = {"/SERVE:127.0.0.1:" + std::to_string(FreePort()), "/USER:root"};
    DoorResult r = RunDoor(dir, o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Contains(r.err, "/USER:root is root")) << r.err;
    GTEST_SKIP() << "not root: the drop to /USER is checked only as root";
  }
  TempDir dir;
  const int port = FreePort();
  DoorOptions o;
  o.args = {"/SERVE:127.0.0.1:" + std::to_string(port)};
  o.stdin_null = true;
  DoorResult r = RunDoor(dir, o);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.err, "refusing to serve callers as root: name the user to run as with "
                              "/USER:<name>"))
      << r.err;
  EXPECT_EQ(Connect(port), -1) << "listened before refusing";

  HandToServerUser(dir);
  o.args.push_back("/USER:nobody");
  DoorProcess server;
  server.Start(dir, o);
  ASSERT_TRUE(WaitForLog(dir, "serving on")) << server.Wait(100).err;
  std::ifstream status("/proc/" + std::to_string(server.pid()) + "/status");
  std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
  const passwd* pw = getpwnam("nobody");
  ASSERT_NE(pw, nullptr);
  const std::string uid = std::to_string(pw->pw_uid);
  const std::string gid = std::to_string(pw->pw_gid);
  EXPECT_TRUE(Contains(text, "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\n")) << text;
  EXPECT_TRUE(Contains(text, "Gid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid + "\n")) << text;
  EXPECT_FALSE(Contains(text, "Groups:\t0")) << text;
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(10000).exit_code, 0);
}

TEST(ServerCommandLine, BadSwitchesAreRefusedWithTheirReason) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"/SERVE:127.0.0.1"}, "names no port"},
      {{"/SERVE:127.0.0.1:70000"}, "is no number from 1 to 65535"},
      {{"/SERVE:example.org:23"}, "is no IPv4 or IPv6 address"},
      {{"/SERVE::23", "/SERVENODES:5-2"}, "first <= last"},
      {{"/SERVE::23", "/MINUTES:0"}, "a number from 1 to 1092"},
      {{"/SERVE::23", "/Dnode1/DOOR32.SYS"}, "has no place beside /SERVE"},
      {{"/SERVE"}, "needs a listening socket from systemd"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    DoorOptions o;
    o.args = ServerArgs(c.args);
    o.stdin_null = true;
    DoorResult r = RunDoor(dir, o);
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    EXPECT_TRUE(Contains(r.err, c.error)) << r.err;
  }
}

// The units as installed: ExecStart and every path of the prefix the door was
// installed under (two prefixes, and DESTDIR as packaging uses it), systemd
// finds no fault in them, and the installed unit's own ExecStart serves a
// caller on systemd's socket.
TEST(ServerUnits, InstalledUnitsNameThePrefixTheyWereInstalledUnder) {
  REQUIRE_PROGRAM("systemd-analyze", "systemd");
  REQUIRE_PROGRAM("systemd-socket-activate", "systemd");
  TempDir work;
  const auto install = [&](const std::string& prefix, const std::string& destdir) {
    const std::string command = (destdir.empty() ? "" : "DESTDIR=" + ShellQuoted(destdir) + " ") +
                                "cmake --install " + ShellQuoted(QUENDERBY_BINARY_DIR) +
                                " --prefix " + ShellQuoted(prefix) + " >" +
                                ShellQuoted(work.File("install.log")) + " 2>&1";
    return std::system(command.c_str()) == 0;
  };
  const auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const std::string units = "/share/doc/quenderby/systemd/";
  std::string exec_start;
  for (const std::string name : {"first", "second"}) {
    const std::string prefix = work.File(name);
    ASSERT_TRUE(install(prefix, "")) << work.Read("install.log");
    const std::string service = read(prefix + units + "quenderby.service");
    const std::smatch m = [&] {
      std::smatch found;
      std::regex_search(service, found, std::regex("\nExecStart=([^\n]*)\n"));
      return found;
    }();
    ASSERT_FALSE(m.empty()) << service;
    exec_start = m[1];
    EXPECT_EQ(exec_start.find(prefix + "/bin/quenderby /SERVE "), 0u) << exec_start;
    for (const std::string& file : {prefix + units + "quenderby.service",
                                   prefix + units + "quenderby.socket",
                                   prefix + "/share/man/man1/quenderby.1"}) {
      const std::string text = read(file);
      EXPECT_FALSE(Contains(text, "/usr/local")) << file;
    }
    EXPECT_TRUE(Contains(service, prefix + "/share/quenderby/* /var/lib/quenderby/")) << service;
    // Documentation=man:quenderby(1) is looked up in the installed pages.
    const std::string verify = "cd " + ShellQuoted(prefix + units) + " && MANPATH=" +
                               ShellQuoted(prefix + "/share/man") +
                               " systemd-analyze verify ./quenderby.socket ./quenderby.service 2>&1";
    FILE* p = popen(verify.c_str(), "r");
    std::string said;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) said.append(buffer, n);
    EXPECT_EQ(pclose(p), 0) << said;
    EXPECT_EQ(said, "");
  }
  // DESTDIR goes in front of where the files land, never into what they say.
  const std::string dest = work.File("dest");
  ASSERT_TRUE(install("/usr", dest)) << work.Read("install.log");
  const std::string service = read(dest + "/usr" + units + "quenderby.service");
  EXPECT_TRUE(Contains(service, "\nExecStart=/usr/bin/quenderby /SERVE ")) << service;
  EXPECT_FALSE(Contains(service, dest)) << service;
  EXPECT_FALSE(Contains(service, "/usr/local")) << service;
  EXPECT_TRUE(Contains(read(dest + "/usr/share/man/man1/quenderby.1"), ".I /usr/share/quenderby/\n"));

  // The second prefix's ExecStart, as systemd would run it on its socket.
  TempDir folder;
  WriteData(folder, "Welcome to the grotto\r\n");
  HandToServerUser(folder);
  const int port = FreePort();
  DoorOptions o;
  o.binary = "/usr/bin/systemd-socket-activate";
  o.argv0 = "systemd-socket-activate";
  std::istringstream words(exec_start);
  std::vector<std::string> args = {"-l", "127.0.0.1:" + std::to_string(port)};
  for (std::string word; words >> word;) args.push_back(word);
  o.args = ServerArgs(args);
  o.stdin_null = true;
  o.timeout_ms = 60000;
  DoorProcess server;
  server.Start(folder, o);
  int fd = -1;
  ASSERT_TRUE(WaitUntil([&] { return (fd = Connect(port)) >= 0; }, 10000));
  std::string wire;
  EXPECT_TRUE(ReadUntil(fd, wire, [&] { return Contains(wire, "\xFF\xFD\x18"); }, 10000)) << wire;
  close(fd);
  EXPECT_TRUE(WaitUntil([&] { return folder.Exists("quenderby.log"); }, 10000));
  EXPECT_TRUE(Contains(folder.Read("quenderby.log"), "serving on 1 socket(s) from systemd"))
      << folder.Read("quenderby.log");
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(15000).exit_code, 0);
}

// A server that cannot do what its calls need does not start: exit status 1,
// the folder, the node, the user and the system's reason on standard error,
// before it accepts anyone. (As root, since the server's user is the point.)
TEST(ServerStart, RefusedWhenItsFolderOrLogCannotServeACall) {
  if (!Root()) GTEST_SKIP() << "the server's user and a read-only mount need root";
  const passwd* daemon_user = getpwnam("daemon");
  ASSERT_NE(daemon_user, nullptr);
  const struct {
    const char* what;
    std::function<void(const TempDir&)> prepare;
    std::vector<std::string> args;  // beside /USER:nobody unless they name a user
    std::string error;
  } cases[] = {
      {"a read-only folder",
       [](const TempDir& dir) {
         ASSERT_EQ(mount(dir.path().c_str(), dir.path().c_str(), nullptr, MS_BIND, nullptr), 0);
         ASSERT_EQ(mount(nullptr, dir.path().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                         nullptr),
                   0);
       },
       {"/LOGOFF"},
       "node 1 cannot be used: cannot make node1: Read-only file system"},
      {"a folder its user cannot write",
       [](const TempDir& dir) { chmod(dir.path().c_str(), 0555); },
       {"/LOGOFF"},
       "node 1 cannot be used: cannot make node1: Permission denied"},
      {"the wrong /USER",
       [](const TempDir&) {},
       {"/USER:daemon"},
       "belongs to nobody (uid " + std::to_string(getpwnam("nobody")->pw_uid) +
           "), not to the server's user daemon"},
      {"a node folder of another user",
       [](const TempDir& dir) {
         mkdir(dir.File("node2").c_str(), 0700);
         ShellOutput("chown daemon " + ShellQuoted(dir.File("node2")));
       },
       {},
       "node 2 cannot be used: node2 is no folder of ours: Permission denied"},
      {"a log it cannot write",
       [](const TempDir&) {},
       {"/LOG:/proc/quenderby.log"},
       "cannot write its log /proc/quenderby.log: "},
      {"a folder every user can write",
       [](const TempDir& dir) { chmod(dir.path().c_str(), 0777); },
       {},
       "is writable by every user (mode 0777) without the sticky bit"},
  };
  // The bind mount is this test process's own.
  ASSERT_EQ(unshare(CLONE_NEWNS), 0);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteData(dir);
    HandToServerUser(dir);
    c.prepare(dir);
    const int port = FreePort();
    DoorOptions o;
    o.args = {"/SERVE:127.0.0.1:" + std::to_string(port), "/SERVENODES:1-3"};
    for (const std::string& arg : c.args) o.args.push_back(arg);
    if (c.args.empty() || c.args[0].rfind("/USER:", 0) != 0) o.args.push_back("/USER:nobody");
    o.stdin_null = true;
    const DoorResult r = RunDoor(dir, o);
    umount2(dir.path().c_str(), MNT_DETACH);
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "quenderby server: ")) << r.err;
    EXPECT_TRUE(Contains(r.err, c.error)) << r.err;
    EXPECT_EQ(Connect(port), -1);
  }
  // The same folder with the sticky bit (as /tmp) is safe.
  TempDir sticky;
  WriteData(sticky);
  HandToServerUser(sticky);
  chmod(sticky.path().c_str(), 01777);
  DoorOptions o;
  o.args = {"/SERVE:127.0.0.1:" + std::to_string(FreePort()), "/USER:nobody"};
  o.stdin_null = true;
  DoorProcess server;
  server.Start(sticky, o);
  EXPECT_TRUE(WaitForLog(sticky, "serving on")) << server.Wait(100).err;
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(10000).exit_code, 0);
}

// A node that fails while the server runs: its reason logged once, however
// many callers meet it; a caller told the door is out of order when no node
// is free but some are out of order, and that all nodes are busy only when
// every node is in use.
TEST_F(Served, ANodeFailingAtRunTimeIsLoggedOnceAndCallersAreToldTheDoorIsOutOfOrder) {
  Serve({"/RLOGIN", "/SERVENODES:1-2"});
  RloginCaller first;
  ASSERT_TRUE(first.Call(port_, "First"));
  ASSERT_TRUE(first.WaitFor("\x1b[6n"));
  // node2 turned into a file behind the server's back.
  ASSERT_EQ(rmdir(dir_.File("node2").c_str()), 0);
  dir_.Write("node2", "not a folder");
  for (int i = 0; i < 3; ++i) {
    RloginCaller refused;
    ASSERT_TRUE(refused.Call(port_, "Refused"));
    EXPECT_EQ(refused.wire + ReadToEnd(refused.fd),
              "\x01the door is out of order, try again later\r\n");
  }
  ASSERT_TRUE(WaitForLog(dir_, "the door is out of order: 1 of its 2 node(s) cannot be used"))
      << Log(dir_);
  const std::string log = Log(dir_);
  const std::string fault = "error: node 2 not used: node2 is no folder of ours: Not a directory";
  size_t times = 0;
  for (size_t at = log.find(fault); at != std::string::npos; at = log.find(fault, at + 1)) ++times;
  EXPECT_EQ(times, 1u) << log;
  EXPECT_FALSE(Contains(log, "all nodes are busy")) << log;

  // Both nodes in use: busy, not out of order.
  ASSERT_EQ(unlink(dir_.File("node2").c_str()), 0);
  RloginCaller second;
  ASSERT_TRUE(second.Call(port_, "Second"));
  ASSERT_TRUE(second.Accepted()) << second.wire;
  RloginCaller third;
  ASSERT_TRUE(third.Call(port_, "Third"));
  EXPECT_EQ(third.wire + ReadToEnd(third.fd), std::string("\x01") + kBusy);
}

// The server's children: its spares, and its calls.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != 'Z') children.push_back(std::stoi(name));
  }
  return children;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t times = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++times;
  return times;
}

// Spares killed at random just as callers come: every caller is still taken,
// by another spare.
TEST_F(Served, SparesKilledAsCallersComeLoseNoCaller) {
  Serve({"/RLOGIN", "/SERVENODES:1-2"});
  std::srand(static_cast<unsigned>(getpid()));
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    // No call runs now: every child is a spare waiting for a caller.
    std::vector<pid_t> spares = ChildrenOf(server_.pid());
    if (!spares.empty()) {
      const size_t kills = 1 + static_cast<size_t>(std::rand()) % spares.size();
      for (size_t k = 0; k < kills; ++k) kill(spares[(static_cast<size_t>(std::rand()) + k) % spares.size()], SIGKILL);
    }
    RloginCaller caller;
    ASSERT_TRUE(caller.Call(port_, "Caller " + std::to_string(i))) << Log(dir_);
    ASSERT_TRUE(caller.Accepted()) << caller.wire << Log(dir_);
    caller.Hangup();
    ASSERT_TRUE(WaitUntil([&] { return Count(Log(dir_), "end of the connection") == size_t(i + 1); },
                          15000))
        << Log(dir_);
  }
  EXPECT_EQ(Count(Log(dir_), "accepted 127.0.0.1:"), 100u);
  EXPECT_EQ(Count(Log(dir_), "refused"), 0u) << Log(dir_);
}

// Under a limit of 32 descriptors, soft and hard, calls are served; a soft
// limit below the hard one is raised and the figure logged.
TEST_F(Served, CallsAreServedUnderALowDescriptorLimit) {
  for (const char* limit : {"ulimit -n 32", "ulimit -Sn 32 && ulimit -Hn 4096"}) {
    SCOPED_TRACE(limit);
    TempDir dir;
    WriteData(dir, "Welcome to the grotto\r\n");
    HandToServerUser(dir);
    const int port = FreePort();
    DoorOptions o;
    o.binary = "/bin/sh";
    o.argv0 = "sh";
    o.args = ServerArgs({"-c", std::string(limit) + " && exec \"$0\" \"$@\"", DoorBinary(),
                         "/SERVE:127.0.0.1:" + std::to_string(port), "/RLOGIN"});
    o.stdin_null = true;
    o.timeout_ms = 60000;
    DoorProcess server;
    server.Start(dir, o);
    ASSERT_TRUE(WaitForLog(dir, "serving on")) << server.Wait(100).err;
    EXPECT_TRUE(Contains(Log(dir), std::string_view(limit).find("Sn") == std::string_view::npos
                                       ? "up to 32 descriptors\n"
                                       : "up to 4096 descriptors (raised from 32)\n"))
        << Log(dir);
    for (int call = 0; call < 2; ++call) {
      RloginCaller caller;
      ASSERT_TRUE(caller.Call(port, "Frugal"));
      ASSERT_TRUE(caller.Accepted()) << caller.wire;
      ASSERT_TRUE(caller.ReachQuestion()) << caller.wire << Log(dir);
      SendAll(caller.fd, "Why?\r");
      ASSERT_TRUE(caller.WaitFor("The one answer")) << caller.wire;
      SendAll(caller.fd, " ");
      ReadToEnd(caller.fd);
    }
    EXPECT_TRUE(WaitUntil([&] { return Count(Log(dir), "end: the caller's key") == 2; }, 10000))
        << Log(dir);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(15000).exit_code, 0);
  }
}

// A kit door's server is that door: its lines carry the door's program name
// and go to the door's own log, with its calls'.
TEST(ServerNames, AKitDoorsServerLogsAsThatDoor) {
  TempDir dir;
  HandToServerUser(dir);
  const int port = FreePort();
  DoorOptions o;
  o.binary = TIME_DOOR;
  o.args = ServerArgs({"/SERVE:127.0.0.1:" + std::to_string(port), "/RLOGIN"});
  o.stdin_null = true;
  o.timeout_ms = 60000;
  DoorProcess server;
  server.Start(dir, o);
  ASSERT_TRUE(WaitUntil([&] { return dir.Exists("time_door.log"); }, 10000)) << server.Wait(100).err;
  RloginCaller caller;
  ASSERT_TRUE(caller.Call(port, "Named"));
  ASSERT_TRUE(caller.Accepted());
  ASSERT_TRUE(WaitUntil([&] { return Contains(dir.Read("time_door.log"), ": start "); }, 10000))
      << dir.Read("time_door.log");
  caller.Hangup();
  ASSERT_TRUE(WaitUntil([&] { return Contains(dir.Read("time_door.log"), "end of the connection"); },
                        10000));
  server.Signal(SIGTERM);
  const DoorResult r = server.Wait(15000);
  EXPECT_EQ(r.exit_code, 0);
  const std::string log = dir.Read("time_door.log");
  EXPECT_TRUE(Contains(log, "node server pid ")) << log;
  EXPECT_TRUE(Contains(log, "call from 127.0.0.1:")) << log;
  EXPECT_TRUE(Contains(r.err, "time_door server: serving on")) << r.err;
  EXPECT_FALSE(Contains(r.err, "quenderby")) << r.err;
  EXPECT_FALSE(dir.Exists("quenderby.log"));
}

// The clients callers use, each in tmux, a whole call: the caller (a guest
// over telnet, the header's name over rlogin), the art in the terminal's charset
// (UTF-8, the type says so, without waiting for an answer to a question),
// the question typed with Backspace and Delete, the answer, the key. No
// character is shown twice: PuTTY's rlogin shows the caller's typing itself
// (its terminal in line mode, Enter a bare LF), so the door does not.
TEST(ServedClients, EveryClientPlaysAWholeCall) {
  REQUIRE_PROGRAM("tmux", "tmux");
  REQUIRE_PROGRAM("plink", "putty-tools");
  REQUIRE_PROGRAM("rlogin", "rsh-redone-client");
  REQUIRE_PROGRAM("telnet", "telnet");
  const struct {
    const char* what;
    bool rlogin;
    std::string command;  // PORT is the server's port
  } clients[] = {
      {"plink -rlogin", true, "plink -rlogin -P PORT -l Corwin 127.0.0.1"},
      {"plink -telnet", false, "plink -telnet -P PORT 127.0.0.1"},
      {"rlogin", true, "rlogin -l Corwin -p PORT 127.0.0.1"},
      {"telnet", false, "telnet 127.0.0.1 PORT"},
  };
  for (const auto& client : clients) {
    SCOPED_TRACE(client.what);
    TempDir dir;
    WriteData(dir, "\xC9\xCD\xBB Welcome to the grotto\r\n");
    HandToServerUser(dir);
    const int port = FreePort();
    DoorOptions o;
    o.args = ServerArgs({"/SERVE:127.0.0.1:" + std::to_string(port)});
    // A telnet caller is a guest here: the login has tests of its own.
    o.args.push_back(client.rlogin ? "/RLOGIN" : "/GUESTS");
    o.stdin_null = true;
    o.timeout_ms = 60000;
    DoorProcess server;
    server.Start(dir, o);
    ASSERT_TRUE(WaitForLog(dir, "serving on")) << server.Wait(100).err;
    std::string command = client.command;
    command.replace(command.find("PORT"), 4, std::to_string(port));
    TmuxSession tmux;
    ASSERT_TRUE(tmux.Start(dir.path(), "TERM=xterm " + command + "; echo client ended; sleep 60",
                           80, 25));
    ASSERT_TRUE(tmux.WaitForText("Ask", 10000)) << tmux.Capture() << Log(dir);
    EXPECT_TRUE(Contains(tmux.Capture(), "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 Welcome to the grotto"))
        << tmux.Capture();
    tmux.Type("abcd");
    tmux.Keys("BSpace");
    tmux.Type("x");
    tmux.Keys("DC");
    tmux.Keys("Enter");
    ASSERT_TRUE(tmux.WaitForText("The one answer", 10000)) << tmux.Capture() << Log(dir);
    const std::string screen = tmux.Capture();
    EXPECT_EQ(Count(screen, "abcx"), 1u) << screen;
    EXPECT_FALSE(Contains(screen, "abcd")) << screen;
    // A client in line mode sends the key with its Enter.
    tmux.Type(" ");
    tmux.Keys("Enter");
    EXPECT_TRUE(tmux.WaitForText("client ended", 10000)) << tmux.Capture();
    EXPECT_TRUE(WaitForLog(dir, "end of the connection")) << Log(dir);
    const std::string log = Log(dir);
    EXPECT_TRUE(Contains(log, "end: the caller's key")) << log;
    EXPECT_TRUE(Contains(log, "caller's charset: UTF-8 (/UTF8)")) << log;
    EXPECT_EQ(Contains(log, "the caller's terminal edits its lines"),
              std::string(client.what) == "plink -rlogin")
        << log;
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(15000).exit_code, 0);
  }
}

// A server's stop as its callers meet it, on a kit door (which logs its
// DoorOnEnd cause in ended.txt): a line at SIGTERM, again a minute before
// the end, and at the end, where the door's DoorOnEnd hears of the shutdown;
// a second SIGTERM ends the calls at once with the last line.
TEST(ServerShutdown, CallersAreToldWhenTheDoorClosesAndTheCallEndsInOrder) {
  const struct {
    const char* grace;
    bool second_sigterm;  // sent once the second line has come
    std::vector<std::string> lines;
  } cases[] = {
      {"/GRACE:5", false, {"The door is closing in 5 seconds.", "The door is closing now."}},
      {"/GRACE:62", true,
       {"The door is closing in 2 minutes.", "The door is closing in 1 minute.",
        "The door is closing now."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grace);
    TempDir dir;
    HandToServerUser(dir);
    const int port = FreePort();
    DoorOptions o;
    o.binary = TIME_DOOR;
    o.args = ServerArgs({"/SERVE:127.0.0.1:" + std::to_string(port), "/RLOGIN", c.grace});
    o.stdin_null = true;
    o.timeout_ms = 90000;
    DoorProcess server;
    server.Start(dir, o);
    ASSERT_TRUE(WaitUntil([&] { return dir.Exists("time_door.log"); }, 10000)) << server.Wait(100).err;
    RloginCaller caller;
    ASSERT_TRUE(caller.Call(port, "Lingerer"));
    ASSERT_TRUE(caller.WaitFor("ready")) << caller.wire;
    const auto start = std::chrono::steady_clock::now();
    server.Signal(SIGTERM);
    ASSERT_TRUE(caller.WaitFor(c.lines[0])) << caller.wire;
    if (c.second_sigterm) {
      ASSERT_TRUE(caller.WaitFor(c.lines[1], 10000)) << caller.wire;
      server.Signal(SIGTERM);
    }
    caller.wire += ReadToEnd(caller.fd, 20000);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lines in their order, each once, and nothing after the last.
    size_t at = 0;
    for (const std::string& line : c.lines) {
      const size_t found = caller.wire.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << caller.wire;
      EXPECT_EQ(Count(caller.wire, line), 1u) << caller.wire;
      at = found + line.size();
    }
    EXPECT_EQ(Count(caller.wire, "The door is closing"), c.lines.size()) << caller.wire;
    if (!c.second_sigterm) {
      EXPECT_GE(took, std::chrono::seconds(4));
    }
    EXPECT_LT(took, std::chrono::seconds(30));
    const DoorResult r = server.Wait(20000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.Read("ended.txt"), "end Shutdown\n");
    const std::string log = dir.Read("time_door.log");
    EXPECT_TRUE(Contains(log, "end: the door server's shutdown")) << log;
    EXPECT_FALSE(Contains(log, "killed")) << log;
  }
}

// rlogin is heard only from the sources named: another address gets one
// line and is closed, and its refusals are logged once, not once a try.
TEST_F(Served, RloginFromAnAddressNotNamedIsRefusedAndLoggedOnce) {
  Serve({"/RLOGIN", "/RLOGINFROM:127.0.0.2"});
  EXPECT_TRUE(Contains(Log(dir_), "rlogin taken as named from 127.0.0.2")) << Log(dir_);
  for (int i = 0; i < 3; ++i) {
    RloginCaller stranger;
    ASSERT_TRUE(stranger.Link(port_, "127.0.0.1", "bbs", "Mallory"));
    EXPECT_EQ(stranger.wire + ReadToEnd(stranger.fd), "\x01rlogin is not open to your address\r\n");
  }
  RloginCaller named;
  ASSERT_TRUE(named.Link(port_, "127.0.0.2", "bbs", "Corwin"));
  EXPECT_TRUE(named.Accepted()) << named.wire;
  ASSERT_TRUE(WaitForLog(dir_, "caller's identity: bbs::Corwin")) << Log(dir_);
  const std::string log = Log(dir_);
  size_t lines = 0;
  for (size_t at = 0; (at = log.find("refused 127.0.0.1: not a trusted rlogin source", at)) != std::string::npos;
       ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_FALSE(Contains(log, "Mallory")) << "a refused caller's bytes were read";
}

// A linking BBS proves itself with its secret, from its own address; a
// refusal says the same whatever was wrong. Two BBSes' "Tess" are two
// callers.
TEST_F(Served, ABbsSecretIsCheckedWithoutSayingWhichPartWasWrong) {
  dir_.Write("bbses", "ABC secret-of-abc 127.0.0.2\nXYZ secret-of-xyz 127.0.0.3\n");
  chmod(dir_.File("bbses").c_str(), 0600);
  Serve({"/RLOGIN", "/RLOGINFROM:none", "/BBSLINKS:bbses"});
  EXPECT_TRUE(Contains(Log(dir_), "2 linking BBS(es) with secrets in bbses")) << Log(dir_);
  struct Try {
    const char* from;
    const char* secret;
    const char* name;
  };
  for (const Try& t : {Try{"127.0.0.2", "secret-of-xyz", "[ABC]Tess"},   // another BBS's secret
                       Try{"127.0.0.3", "secret-of-abc", "[ABC]Tess"},   // the secret from elsewhere
                       Try{"127.0.0.2", "secret-of-abc", "Tess"},        // no tag
                       Try{"127.0.0.2", "secret-of-abc", "[QQQ]Tess"}}) {  // a tag nobody has
    RloginCaller caller;
    ASSERT_TRUE(caller.Link(port_, t.from, t.secret, t.name));
    EXPECT_EQ(caller.wire + ReadToEnd(caller.fd), "\x01the link was refused\r\n") << t.from << " " << t.name;
  }
  EXPECT_TRUE(WaitForLog(dir_, "link refused: the secret for BBS ABC is wrong from 127.0.0.2")) << Log(dir_);
  RloginCaller abc, xyz;
  ASSERT_TRUE(abc.Link(port_, "127.0.0.2", "secret-of-abc", "[ABC]Tess"));
  ASSERT_TRUE(xyz.Link(port_, "127.0.0.3", "secret-of-xyz", "[XYZ]Tess"));
  EXPECT_TRUE(abc.Accepted()) << abc.wire;
  EXPECT_TRUE(xyz.Accepted()) << xyz.wire;
  EXPECT_TRUE(WaitForLog(dir_, "caller's identity: bbs:ABC:Tess")) << Log(dir_);
  EXPECT_TRUE(WaitForLog(dir_, "caller's identity: bbs:XYZ:Tess")) << Log(dir_);
  EXPECT_TRUE(Contains(dir_.Read("node1/DOOR32.SYS"), "\r\nTess\r\nTess\r\n"));
  EXPECT_FALSE(Contains(Log(dir_), "secret-of")) << "a secret in the log";
}

// The kit's guess example keeps a game per caller identity: [ABC]Tess
// leaves a game, [XYZ]Tess (another BBS's Tess) finds none and leaves one of
// her own, and each gets her own back.
TEST_F(Served, TwoBbssTessesKeepTwoSavedGames) {
  dir_.Write("bbses", "ABC secret-of-abc 127.0.0.2\nXYZ secret-of-xyz 127.0.0.3\n");
  chmod(dir_.File("bbses").c_str(), 0600);
  DoorOptions o;
  o.binary = GUESS_DOOR;
  Serve({"/RLOGIN", "/RLOGINFROM:none", "/BBSLINKS:bbses", "/LOG:quenderby.log"}, o);
  // Calls, says whether a game was waiting, and leaves one in the middle.
  size_t calls = 0;
  const auto call = [&](const char* from, const char* secret, const char* name) {
    RloginCaller caller;
    EXPECT_TRUE(caller.Link(port_, from, secret, name));
    EXPECT_TRUE(caller.Accepted()) << caller.wire;
    EXPECT_TRUE(ReadUntil(caller.fd, caller.wire, [&] {
      return Contains(caller.wire, "uit? ") || Contains(caller.wire, "in progress");
    }, 15000)) << caller.wire;
    const bool waiting = Contains(caller.wire, "in progress");
    SendAll(caller.fd, waiting ? "Y" : "P");
    EXPECT_TRUE(caller.WaitFor("Guess 1 of 7")) << caller.wire;
    caller.Hangup();  // mid-game: the game is kept
    ++calls;
    EXPECT_TRUE(WaitUntil([&] { return Count(Log(dir_), "end of the connection from") >= calls; }, 15000))
        << Log(dir_);
    return waiting;
  };
  EXPECT_FALSE(call("127.0.0.2", "secret-of-abc", "[ABC]Tess"));
  EXPECT_FALSE(call("127.0.0.3", "secret-of-xyz", "[XYZ]Tess")) << "another BBS's Tess got ABC's game";
  EXPECT_TRUE(call("127.0.0.2", "secret-of-abc", "[ABC]Tess"));
  EXPECT_TRUE(call("127.0.0.3", "secret-of-xyz", "[XYZ]Tess"));
  EXPECT_TRUE(Contains(Log(dir_), "caller's identity: bbs:XYZ:Tess")) << Log(dir_);
}

// Makes an account over a scripted telnet caller from that address.
void MakeAccount(int port, const std::string& from, const std::string& name, const std::string& password) {
  TelnetCaller caller;
  ASSERT_TRUE(caller.Call(port, from)) << caller.wire;
  ASSERT_TRUE(caller.Answer("Name: ", "new")) << caller.wire;
  ASSERT_TRUE(caller.Answer("Name for the account: ", name)) << caller.wire;
  ASSERT_TRUE(caller.Answer("characters): ", password)) << caller.wire;
  ASSERT_TRUE(caller.Answer("The same again: ", password)) << caller.wire;
  ASSERT_TRUE(caller.WaitFor("is yours")) << caller.wire;
}

// No caller is the sysop: a blank name, "Sysop" and the sysop's own name ask
// again. Three wrong passwords end the connection; the next try, on a new
// connection, waits: measured from the third try's sending, it comes no
// sooner than the pace allows (the address's fourth try, 4 s).
TEST_F(Served, ThreeWrongPasswordsEndTheLoginAndTheNextTryWaits) {
  Serve({"/SYSOPNAME:Moss Keeper"});
  MakeAccount(port_, "127.0.0.1", "Wren", "wren-pass-1");
  TelnetCaller caller;
  ASSERT_TRUE(caller.Call(port_));
  ASSERT_TRUE(caller.Answer("Name: ", ""));
  ASSERT_TRUE(caller.Answer("Name: ", "Sysop"));
  ASSERT_TRUE(caller.Answer("Name: ", "moss keeper"));
  ASSERT_TRUE(caller.Answer("Name: ", "Wren"));
  ASSERT_TRUE(caller.Answer("Password: ", "wrong-one"));
  ASSERT_TRUE(caller.Answer("Name: ", "Wren"));
  ASSERT_TRUE(caller.Answer("Password: ", "wrong-two"));
  ASSERT_TRUE(caller.Answer("Name: ", "Wren"));
  ASSERT_TRUE(caller.WaitFor("Password: "));
  const auto third = std::chrono::steady_clock::now();
  SendAll(caller.fd, "wrong-three\r\n");
  caller.wire += ReadToEnd(caller.fd, 20000);
  EXPECT_TRUE(Contains(caller.wire, "Wrong name or password, three times: goodbye.")) << caller.wire;
  TelnetCaller next;
  ASSERT_TRUE(next.Call(port_));
  ASSERT_TRUE(next.Answer("Name: ", "Wren"));
  ASSERT_TRUE(next.Answer("Password: ", "wren-pass-1"));
  ASSERT_TRUE(next.WaitFor("Ask", 30000)) << next.wire << Log(dir_);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - third);
  EXPECT_GE(waited.count(), 4000) << "the fourth try came too soon";
  EXPECT_TRUE(Contains(next.wire, "after failed tries")) << next.wire;
  const std::string log = Log(dir_);
  EXPECT_TRUE(Contains(log, "failed login as wren from 127.0.0.1")) << log;
  EXPECT_TRUE(Contains(log, "three wrong passwords")) << log;
  for (const char* secret : {"wrong-one", "wrong-two", "wrong-three", "wren-pass-1"}) {
    EXPECT_FALSE(Contains(log, secret)) << "a password in the log: " << secret;
  }
}

// A brute force over many connections at once is held to the pace of its
// name: 20 connections from 20 addresses, each sending three tries at a time
// again and again, get no more answers in 10 s than the gaps allow (tries
// at 0, 0, 0, 2 and 6 s: five), and the log has a line a minute per address.
TEST_F(Served, TwoHundredTriesByTwentyConnectionsAreBoundedByThePace) {
  Serve({});
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(10);
  std::vector<TelnetCaller> callers(20);
  std::vector<std::string> from(20);
  int sent = 0;
  int answered = 0;
  const auto connect = [&](size_t i) {
    callers[i].Hangup();
    callers[i].wire.clear();
    if (!callers[i].Call(port_, from[i]) || !callers[i].WaitFor("Name: ")) return;
    callers[i].wire.clear();
    std::string tries;
    for (int t = 0; t < 3 && sent < 200; ++t, ++sent) tries += "tess\r\nguess-" + std::to_string(sent) + "\r\n";
    SendAll(callers[i].fd, tries);
  };
  for (size_t i = 0; i < callers.size(); ++i) {
    from[i] = "127.0.1." + std::to_string(i + 1);
    connect(i);
  }
  while (std::chrono::steady_clock::now() < end) {
    std::vector<pollfd> fds;
    for (const TelnetCaller& c : callers) fds.push_back({c.fd, POLLIN, 0});
    poll(fds.data(), fds.size(), 100);
    for (size_t i = 0; i < callers.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = recv(callers[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        callers[i].wire.append(buffer, static_cast<size_t>(n));
        continue;
      }
      // Closed after its three tries: counted, and another connection.
      for (size_t at = 0; (at = callers[i].wire.find("Wrong name or password", at)) != std::string::npos; ++at) {
        ++answered;
      }
      callers[i].wire.clear();
      callers[i].Hangup();
      if (sent < 200 && std::chrono::steady_clock::now() < end) connect(i);
    }
  }
  for (TelnetCaller& c : callers) {
    for (size_t at = 0; (at = c.wire.find("Wrong name or password", at)) != std::string::npos; ++at) ++answered;
  }
  EXPECT_LE(answered, 5) << "more tries answered than the pace allows";
  EXPECT_GE(answered, 1) << "no try answered at all";
  EXPECT_GE(sent, 60) << "the attack never got going";
  const std::string log = Log(dir_);
  size_t failed_lines = 0;
  for (size_t at = 0; (at = log.find("failed login as tess from", at)) != std::string::npos; ++at) ++failed_lines;
  EXPECT_LE(failed_lines, 20u) << log;
  // Meanwhile the listener takes another caller at once.
  TelnetCaller other;
  EXPECT_TRUE(other.Call(port_, "127.0.0.2")) << other.wire;
  EXPECT_TRUE(other.WaitFor("Name: ")) << other.wire;
}

// Under the defaults, 50 silent connections from one address hold only its
// share of the login stage; a caller from another address gets in.
TEST_F(Served, FiftySilentConnectionsDoNotKeepAnotherAddressOut) {
  Serve({});
  std::vector<int> silent;
  int refused = 0;
  for (int i = 0; i < 50; ++i) {
    const int fd = ConnectFrom(port_, "127.0.0.1");
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  for (int fd : silent) {
    std::string wire;
    ReadUntil(fd, wire, [&] { return Contains(wire, "\xFF\xFD\x18") || Contains(wire, "\r\n"); }, 10000);
    if (wire == "too many connections from your address are logging in, try again later\r\n") ++refused;
  }
  EXPECT_EQ(refused, 46);
  TelnetCaller caller;
  ASSERT_TRUE(caller.Call(port_, "127.0.0.2")) << caller.wire;
  EXPECT_TRUE(caller.WaitFor("Name: ")) << caller.wire;
  const std::string log = Log(dir_);
  size_t lines = 0;
  for (size_t at = 0; (at = log.find("refused 127.0.0.1: already 4 connection(s)", at)) != std::string::npos; ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log;
  for (int fd : silent) close(fd);
}

// The ban list is read again when it changes, with no restart.
TEST_F(Served, ABanListEditedDuringARunTakesEffect) {
  dir_.Write("banned", "# nobody yet\n");
  Serve({"/GUESTS", "/BANLIST:banned"});
  TelnetCaller before;
  EXPECT_TRUE(before.Call(port_, "127.0.0.2")) << before.wire;
  dir_.Write("banned", "127.0.0.2  # a flood\n");
  TelnetCaller banned;
  EXPECT_FALSE(banned.Call(port_, "127.0.0.2"));
  EXPECT_EQ(banned.wire + ReadToEnd(banned.fd), "connections from your address are refused\r\n");
  TelnetCaller other;
  EXPECT_TRUE(other.Call(port_, "127.0.0.3")) << other.wire;
  dir_.Write("banned", "127.0.0.0/8\n");
  TelnetCaller range;
  EXPECT_FALSE(range.Call(port_, "127.0.0.3"));
  unlink(dir_.File("banned").c_str());
  TelnetCaller after;
  EXPECT_TRUE(after.Call(port_, "127.0.0.2")) << after.wire;
  const std::string log = Log(dir_);
  EXPECT_TRUE(Contains(log, "refused 127.0.0.2: on the ban list")) << log;
  EXPECT_TRUE(Contains(log, "ban list banned read: 1 address(es) or range(s)")) << log;
  EXPECT_TRUE(Contains(log, "ban list banned is gone")) << log;
}

// The sysop's commands on the accounts, as root becoming the database's
// owner: list, lock (the right password then says so), unlock, a new
// password from standard input, delete.
TEST_F(Served, SysopAccountsCommandsListLockAndChange) {
  Serve({});
  MakeAccount(port_, "127.0.0.2", "Ysolde", "ysolde-pass-1");
  const auto accounts = [&](std::vector<std::string> args, const std::string& input = "") {
    DoorOptions o;
    o.args = {"/ACCOUNTS"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.stdin_bytes = input;
    if (input.empty()) o.stdin_null = true;
    return RunDoor(dir_, o);
  };
  DoorResult r = accounts({"list"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Ysolde")) << r.out;
  EXPECT_TRUE(Contains(r.out, "1 account(s)")) << r.out;
  r = accounts({"lock", "ysolde"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto login = [&](const std::string& password) {
    TelnetCaller caller;
    EXPECT_TRUE(caller.Call(port_, "127.0.0.2")) << caller.wire;
    EXPECT_TRUE(caller.Answer("Name: ", "Ysolde"));
    EXPECT_TRUE(caller.Answer("Password: ", password));
    caller.WaitFor(password == "ysolde-pass-1" ? "locked" : "Ask");
    return caller.wire;
  };
  EXPECT_TRUE(Contains(login("ysolde-pass-1"), "This account is locked: ask the sysop.")) << Log(dir_);
  EXPECT_EQ(accounts({"unlock", "Ysolde"}).exit_code, 0);
  r = accounts({"password", "Ysolde"}, "ysolde-pass-2\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Contains(login("ysolde-pass-2"), "Ask")) << Log(dir_);
  r = accounts({"password", "Ysolde"}, "short\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.err, "at least 8 characters")) << r.err;
  EXPECT_EQ(accounts({"delete", "YSOLDE"}).exit_code, 0);
  r = accounts({"lock", "Ysolde"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.err, "no account Ysolde")) << r.err;
  EXPECT_EQ(accounts({"frobnicate"}).exit_code, 2);
  // Nothing of root's beside the database.
  struct stat st {};
  for (const char* name : {"accounts.db", "accounts.db-wal", "accounts.db-shm"}) {
    if (stat(dir_.File(name).c_str(), &st) == 0 && Root()) {
      EXPECT_NE(st.st_uid, 0u) << name << " is root's";
    }
  }
}

}  // namespace

}  // namespace quenderby
