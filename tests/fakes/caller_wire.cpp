/*
 * Gives a test the caller's end of a line: it opens loopback sockets or a pseudo-terminal, pushes
 * bytes through in full, gathers what comes back and spells out the exact bytes expected from a
 * session. SessionBytes describes the screen that the files of WriteData lead to, so the two have
 * to change together. The descriptors handed out are the test's to close, except a listener that
 * AcceptOne has already closed.
 */
#include "tests/fakes/caller_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace quenderby {

namespace {

using Clock = std::chrono::steady_clock;

const std::string kEsc = "\x1b";

}  // namespace

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

bool Contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

void SendAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    // ASSERT leaves only this function, so the calling test runs on after a failure unless it
    // checks for one.
    ASSERT_GT(n, 0);
    off += static_cast<size_t>(n);
  }
}

void WriteAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
    ASSERT_GT(n, 0);
    off += static_cast<size_t>(n);
  }
}

// A poll that times out or is interrupted just goes round again until the deadline. On a
// pseudo-terminal the other side's close shows up as a read error rather than as end of file, so
// both count as closed.
bool ReadUntil(int fd, std::string& wire, const std::function<bool()>& done, int timeout_ms,
               int poll_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (done && done()) return true;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, poll_ms) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return !done || done();
    wire.append(buf, static_cast<size_t>(n));
  }
  // One last check, since bytes read in the final round may have satisfied done; with no done,
  // running out of time is false.
  return done && done();
}

void WriteData(const TempDir& dir, const std::string& splash) {
  dir.Write("answers.dat", "The one answer\r\nspare\r\n");
  dir.Write("language.dat", "Ask\r\nHear\r\nBye\r\n");
  dir.Write("splash.ans", splash);
}

std::string SessionBytes(const std::string& splash_on_wire, const std::string& echo) {
  // The 80 blanks paint the whole row, the restore brings the cursor back to its start, and the
  // extra space puts the echo in column 2.
  const std::string field =
      kEsc + "[1;37;44m" + kEsc + "[s" + std::string(80, ' ') + kEsc + "[u" + " ";
  // The columns are 40 minus half the text's length, rounded down: "Ask" 40 - 1 = 39, "Hear" 40 -
  // 2 = 38, "The one answer" 40 - 7 = 33.
  return kEsc + "[0;37m" + kEsc + "[0;37m" + kEsc + "[2J" + kEsc + "[H" + splash_on_wire + kEsc +
         "[2;39HAsk\n\r" + field + echo + kEsc + "[0;37;40m\n\r" + "\n\r\n\r" + kEsc +
         "[6;38HHear\n\r\n\r" + kEsc + "[8;33HThe one answer\n\r\n\r" + kEsc + "[10;39HBye\n\r";
}

std::string SessionBytes(const std::string& echo) { return SessionBytes("S\r\n", echo); }

std::string Door32(const std::string& type, const std::string& handle, const std::string& name,
                   const std::string& node, const std::string& emulation) {
  // Eleven lines, read by position: the emulation is the tenth and the node the eleventh, the
  // reverse of the parameter order.
  return type + "\r\n" + handle + "\r\n38400\r\nHarrow Fen BBS\r\n57\r\n" + name +
         "\r\nWren\r\n110\r\n45\r\n" + emulation + "\r\n" + node + "\r\n";
}

int StartOnOwnPty(DoorProcess& door, const TempDir& dir, DoorOptions o) {
  int caller = -1;
  int line = -1;
  EXPECT_EQ(openpty(&caller, &line, nullptr, nullptr, nullptr), 0);
  if (caller < 0) return -1;
  o.stdin_fd = line;
  o.stdout_fd = line;
  o.stderr_fd = line;
  o.own_session = true;
  door.Start(dir, o);
  // The door holds its own copies; with this one closed, reads on the caller's end fail once the
  // door has gone instead of waiting forever.
  close(line);
  return caller;
}

int Listen(int& port) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(listen(listener, 1), 0);
  // Port 0 in the bind let the kernel choose, so the number has to be asked back.
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return listener;
}

int AcceptOne(int listener) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) return -1;
  int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  return conn;
}

int FreeLoopbackPort() {
  int port = 0;
  close(Listen(port));
  return port;
}

// Looks for the port in hex at the end of the local address, 8080 as ":1F90", in state 0A, which
// is LISTEN. Reading the table opens no connection that the listener would take for a caller.
bool LoopbackListening(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  char want[16];
  std::snprintf(want, sizeof want, ":%04X", port);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local.size() > 5 && local.substr(local.size() - 5) == want && state == "0A") return true;
  }
  return false;
}

DoorOptions SocketActivated(int port, const std::string& binary, const std::vector<std::string>& args) {
  DoorOptions o;
  o.binary = "/usr/bin/systemd-socket-activate";
  o.args = {"-a", "-l", "127.0.0.1:" + std::to_string(port), "--inetd", "--", binary};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.stdin_null = true;
  return o;
}

}  // namespace quenderby
