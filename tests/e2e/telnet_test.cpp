// The door over a telnet connection, end to end: build/quenderby in a
// temporary folder inherits one end of a socket pair (through DOOR32.SYS or
// /T /P<descriptor>) and the test is the caller on the other end; one test
// puts the caller on the door's standard input and output instead, and one
// runs the real telnet client in tmux against a loopback listener.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"

namespace quenderby {

namespace {

using Clock = std::chrono::steady_clock;

const std::string kEsc = "\x1b";
const std::string kIac = "\xFF";

// DOOR32.SYS for a telnet call on the given handle.
void WriteDoor32(const TempDir& dir, const std::string& handle) {
  dir.Write("door32.sys", Door32("2", handle, "Mirela Oakhurst"));
}

// A caller on a socket pair whose other end the door inherits under the
// same descriptor number.
class TelnetDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    door_fd_ = fds[0];
    caller_ = fds[1];
  }
  void TearDown() override {
    if (door_fd_ >= 0) close(door_fd_);
    if (caller_ >= 0) close(caller_);
  }

  // Starts the door with the drop file on this socket (or the given
  // parameters), then lets go of the door's end.
  void Start(std::vector<std::string> args = {}) {
    if (args.empty()) {
      WriteDoor32(dir_, std::to_string(door_fd_));
      args = {"/D" + dir_.File("door32.sys")};
    }
    DoorOptions o;
    o.args = std::move(args);
    o.stdin_null = true;
    o.inherit_fds = {door_fd_};
    door_.Start(dir_, o);
    close(door_fd_);
    door_fd_ = -1;
  }

  // Reads the wire until the door closes its end; then its result.
  DoorResult Finish() {
    ReadUntil(caller_, wire_, nullptr, 10000);
    return door_.Wait(5000);
  }

  TempDir dir_;
  DoorProcess door_;
  int door_fd_ = -1;
  int caller_ = -1;
  std::string wire_;
};

TEST_F(TelnetDoor, Door32SessionSendsExactlyTheScreenAndTakesTheKeys) {
  WriteData(dir_);
  Start();
  SendAll(caller_, "hi\r ");
  DoorResult r = Finish();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(wire_, SessionBytes("S\r\n", "hi"));
}

TEST_F(TelnetDoor, TheSameSessionWithSwitchesInsteadOfADropFile) {
  WriteData(dir_);
  Start({"/T", "/P" + std::to_string(door_fd_)});
  SendAll(caller_, "hi\r ");
  DoorResult r = Finish();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(wire_, SessionBytes("S\r\n", "hi"));
}

// The door's output between two waits for keys goes out in one send: the
// start-up screen with its field, the echo of keys typed together, the
// answer screen, the end; never one send per byte. Counted on the real
// system calls (strace), the wire unchanged.
TEST_F(TelnetDoor, EachScreenUpdateIsOneSend) {
  REQUIRE_PROGRAM("strace", "strace");
  WriteData(dir_);
  WriteDoor32(dir_, std::to_string(door_fd_));
  const std::string fd = std::to_string(door_fd_);
  DoorOptions o;
  o.binary = "/usr/bin/strace";
  o.args = {"-f", "-qq", "-e", "trace=write,sendto,sendmsg", "-e", "signal=none", "-o", dir_.File("trace.txt"),
            DoorBinary(), "/D" + dir_.File("door32.sys")};
  o.stdin_null = true;
  o.inherit_fds = {door_fd_};
  door_.Start(dir_, o);
  close(door_fd_);
  door_fd_ = -1;
  ASSERT_TRUE(ReadUntil(caller_, wire_, [&] { return Contains(wire_, "\x1b[u "); }, 10000)) << wire_;
  SendAll(caller_, "hi");
  ASSERT_TRUE(ReadUntil(caller_, wire_, [&] { return Contains(wire_, "\x1b[u hi"); }, 5000)) << wire_;
  SendAll(caller_, "\r");
  ASSERT_TRUE(ReadUntil(caller_, wire_, [&] { return Contains(wire_, "answer"); }, 5000)) << wire_;
  SendAll(caller_, " ");
  DoorResult r = Finish();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(wire_, SessionBytes("S\r\n", "hi"));
  std::ifstream trace(dir_.File("trace.txt"));
  const std::regex send_line("^\\d+ +(write|sendto|sendmsg)\\(" + fd + ",.*= (\\d+)$");
  std::vector<int> sends;
  for (std::string line; std::getline(trace, line);) {
    std::smatch m;
    if (std::regex_match(line, m, send_line)) sends.push_back(std::stoi(m[2]));
  }
  // Start-up (with the field), the echo, the answer screen, the end.
  EXPECT_LE(sends.size(), 5u) << testing::PrintToString(sends);
  EXPECT_GE(sends.size(), 3u) << testing::PrintToString(sends);
  for (int bytes : sends) EXPECT_GT(bytes, 1) << testing::PrintToString(sends);
}

// Commands, a subnegotiation, an acknowledgement and a request among the
// keys: only the keys reach the line, the request is refused once, and
// nothing else is answered.
TEST_F(TelnetDoor, TelnetCommandsInTheTypingDoNotReachTheLine) {
  WriteData(dir_);
  Start();
  SendAll(caller_, "h" + Bytes({255, 241}) + "i" + Bytes({255, 250, 31, 0, 80, 0, 24, 255, 240}) +
                       Bytes({255, 253, 1, 255, 253, 5, 255, 252, 3}) + "!" + Bytes({13, 0}) + " ");
  DoorResult r = Finish();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string refusal = Bytes({255, 252, 5});
  size_t at = wire_.find(refusal);
  ASSERT_NE(at, std::string::npos) << wire_;
  wire_.erase(at, refusal.size());
  EXPECT_EQ(wire_, SessionBytes("S\r\n", "hi!"));
}

TEST_F(TelnetDoor, ASplashHoldingFFhArrivesDoubled) {
  WriteData(dir_, "S" + Bytes({255}) + "\r\n");
  Start();
  SendAll(caller_, "hi\r ");
  DoorResult r = Finish();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(wire_, SessionBytes("S" + Bytes({255, 255}) + "\r\n", "hi"));
}

std::string Fixture(const std::string& name) {
  std::ifstream in(SourceDir() + "/tests/fixtures/ansi/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A SAUCE record with the given comment count, its fields blank.
std::string SauceRecord(int comments) {
  std::string record = "SAUCE00" + std::string(121, ' ');
  record[104] = static_cast<char>(comments);
  return record;
}

// Art as editors save it: the SAUCE trailer (the record, the comment block
// it names, the 1Ah in front) reaches the caller of none of them; everything
// in front of it does, exactly; a file without a record is sent whole, 1Ah
// bytes and all.
struct SauceCase {
  const char* what;
  std::string file;
  size_t shown;  // how many of its first bytes the caller gets
};

TEST_F(TelnetDoor, ASauceTrailerIsNotSentAndEverythingInFrontOfItIs) {
  const std::string mb4k = Fixture("MB4K.ans");
  const std::string alpha = Fixture("alpha-king-moebius-masked.ans");
  const std::string welcome = Fixture("WELCOME2.ANS");
  ASSERT_EQ(mb4k.size(), 7234u);
  ASSERT_EQ(alpha.size(), 4141u);
  ASSERT_EQ(welcome.size(), 2661u);
  const std::string art = "\x1b[1;31mArt\r\n";
  const std::vector<SauceCase> cases = {
      // 1Ah and the record, no comments: the art ends where SAUCE's file size says.
      {"MB4K.ans", mb4k, 7105},
      // One comment line; in front of "COMNT" an ESC, not 1Ah, which stays.
      {"alpha-king-moebius-masked.ans", alpha, 4141 - 128 - 69},
      {"WELCOME2.ANS", welcome, 2661 - 129},
      {"two comment lines", art + "\x1a" + "COMNT" + std::string(128, 'c') + SauceRecord(2),
       art.size()},
      // A count whose block is not there takes the record (and the 1Ah) alone.
      {"a comment count without its block", art + "\x1a" + SauceRecord(3), art.size()},
      {"1Ah without a record", art + "\x1a" + art + "\x1a", 2 * art.size() + 2},
      {"a record that is not the last 128 bytes", art + "\x1a" + SauceRecord(0) + "\r\n",
       art.size() + 1 + 128 + 2},
      {"a record of a version not 00", art + "\x1a" + "SAUCE01" + SauceRecord(0).substr(7),
       art.size() + 1 + 128},
  };
  for (const SauceCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("answers.dat", "The one answer\r\nspare\r\n");
    dir.Write("language.dat", "Ask\r\nHear\r\nBye\r\n");
    dir.Write("splash.ans", c.file);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    DoorOptions o;
    o.args = {"/T", "/P" + std::to_string(fds[0])};
    o.stdin_null = true;
    o.inherit_fds = {fds[0]};
    DoorProcess door;
    door.Start(dir, o);
    close(fds[0]);
    SendAll(fds[1], "hi\r ");
    std::string wire;
    ReadUntil(fds[1], wire, nullptr, 10000);
    close(fds[1]);
    DoorResult r = door.Wait(5000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The start-up's colour resets and the clear, the file, then the centred
    // line on whatever row the file left the cursor.
    const std::string before = kEsc + "[0;37m" + kEsc + "[0;37m" + kEsc + "[2J" + kEsc + "[H";
    ASSERT_EQ(wire.substr(0, before.size()), before);
    EXPECT_EQ(wire.substr(before.size(), c.shown), c.file.substr(0, c.shown));
    const std::string after = wire.substr(before.size() + c.shown, 12);
    EXPECT_TRUE(std::regex_search(after, std::regex("^\x1b\\[[0-9]+;39HAsk"))) << after;
  }
}

// CR LF is one Enter: it ends the question, and its LF does not end the
// pause after the answer.
TEST_F(TelnetDoor, CrLfEndsTheQuestionAndNotThePause) {
  WriteData(dir_);
  Start();
  SendAll(caller_, "hi\r\n");
  EXPECT_TRUE(ReadUntil(caller_, wire_, [&] { return Contains(wire_, "[10;39HBye"); }, 5000))
      << wire_;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(door_.Ended()) << "the LF ended the pause";
  SendAll(caller_, " ");
  DoorResult r = Finish();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(wire_, SessionBytes("S\r\n", "hi"));
}

TEST_F(TelnetDoor, HangingUpMidQuestionEndsTheDoorWithinASecond) {
  WriteData(dir_);
  Start();
  SendAll(caller_, "hi");
  ASSERT_TRUE(ReadUntil(caller_, wire_, [&] { return Contains(wire_, " hi"); }, 5000)) << wire_;
  close(caller_);
  caller_ = -1;
  const auto hung_up = Clock::now();
  while (!door_.Ended() && Clock::now() - hung_up < std::chrono::seconds(3))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LT(Clock::now() - hung_up, std::chrono::seconds(1));
  DoorResult r = door_.Wait(5000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(TelnetDoor, AHandleThatIsNotOpenEndsTheCallAtOnce) {
  WriteData(dir_);
  WriteDoor32(dir_, "987");
  DoorOptions o;
  o.args = {"/D" + dir_.File("door32.sys")};
  o.stdin_null = true;
  o.timeout_ms = 5000;
  const auto start = Clock::now();
  DoorResult r = RunDoor(dir_, o);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Contains(r.err, "TelnetPort :: ERROR :: handle 987 is not open\n")) << r.err;
}

// The BBS puts the caller on the door's standard input and output and writes
// handle -1: raw bytes both ways, and nothing for the sysop on standard
// output.
TEST(TelnetStdioDoor, TheCallerOnStandardInputAndOutput) {
  TempDir dir;
  WriteData(dir);
  WriteDoor32(dir, "-1");
  DoorOptions o;
  o.args = {"/D" + dir.File("door32.sys")};
  o.stdin_bytes = "hi\r ";
  DoorResult r = RunDoor(dir, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, SessionBytes("S\r\n", "hi"));
}

// --- the real telnet client ---

// The BBS's part: listen on loopback, take the client's connection, offer
// echo and character mode as a BBS does, and hand the socket to the door.
TEST(TelnetClientDoor, TheTelnetClientShowsTheSplashAndTheAnswer) {
  REQUIRE_PROGRAM("tmux", "tmux");
  REQUIRE_PROGRAM("telnet", "telnet");
  TempDir dir;
  WriteData(dir, "Welcome to the grotto\r\n");

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  TmuxSession tmux;
  tmux.Start(dir.path(), "telnet 127.0.0.1 " + std::to_string(port), 80, 25);

  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1) << "telnet did not connect";
  int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(conn, 0);
  close(listener);
  SendAll(conn, Bytes({255, 251, 1, 255, 251, 3}));  // WILL ECHO, WILL SGA

  WriteDoor32(dir, std::to_string(conn));
  DoorOptions o;
  o.args = {"/D" + dir.File("door32.sys")};
  o.stdin_null = true;
  o.inherit_fds = {conn};
  DoorProcess door;
  door.Start(dir, o);
  close(conn);

  EXPECT_TRUE(tmux.WaitForText("Welcome to the grotto", 5000)) << tmux.Capture();
  EXPECT_TRUE(tmux.WaitForText("Ask", 5000));
  tmux.Type("why?");
  tmux.Keys("Enter");
  EXPECT_TRUE(tmux.WaitForText("The one answer", 5000)) << tmux.Capture();
  const std::string screen = tmux.Capture();
  EXPECT_TRUE(Contains(screen, "why?")) << screen;
  EXPECT_TRUE(Contains(screen, "Welcome to the grotto")) << screen;
  tmux.Type(" ");
  DoorResult r = door.Wait(5000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(r.timed_out);
}

}  // namespace

}  // namespace quenderby
