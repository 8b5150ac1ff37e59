// The door server's cost: how much later a caller of `quenderby /SERVE`
// meets the door than a caller of a BBS that starts the door itself, and how
// many whole calls a second the server carries.
//
//   first byte  the time from connect() to the door's first byte over rlogin
//               through the server (the header sent at once, the server's
//               NUL not counted), beside the door's own start-up: fork to the
//               first byte of the same door started on the same DOOR32.SYS
//               with one end of a socket pair as descriptor 3, as a BBS
//               starts it. Medians of the runs, taken in turn; the goal is
//               at most 1.5 times the door's own;
//   logins      the time from connect() to the first byte of a telnet call
//               (the server's question for the terminal type) while 8
//               logins from 8 addresses hash their passwords at once, beside
//               the same with no login running. The hashing is the calls'
//               own, never the listener's: a first byte that waited for a
//               hash would take one hash's time (measured here too), so the
//               goal is under a quarter of it;
//   calls/s     whole calls (the header, the charset probe answered, the
//               question, the answer, the key that ends the call, the close)
//               by 8 callers at once on 32 nodes, each calling again as soon as its
//               call has closed, for the measuring time;
//               the goal is at least 200 a second;
//   web first   a second server with /WEBSOCKET: connect() to the door's
//               first byte for a WebSocket caller (the upgrade sent at once,
//               the door's first byte in the first binary frame) beside a
//               telnet caller of the same server (its terminal type refused
//               at once); medians taken in turn, goal at most 1.5 times;
//   web echo    a key to its echo in the question field, WebSocket beside
//               telnet on the same server, medians; goal at most 1.5 times;
//   idle calls  100 WebSocket calls waiting in the door: the listening
//               process's wake-ups (context switches in /proc) over the
//               measuring time, between two pings (every 30 s); goal 0.
//
// The server runs in a scratch copy of sample/ with its log on, as a sysop
// runs it; as root it is given /USER:nobody and the folder. Exits 1 when a
// goal is missed.
//
// Usage: server_bench --door PATH --sample DIR [--runs N] [--seconds N]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "server/accounts.h"

namespace {

std::string door_path;
std::string sample_dir;
int runs = 31;
double seconds = 3;

constexpr double kFirstByteGoal = 1.5;
constexpr double kCallsGoal = 200;
constexpr int kCallers = 8;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "server_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string MakeDir() {
  char tmpl[] = "/tmp/server_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) Fail("mkdtemp");
  const std::string dir = tmpl;
  for (const char* name : {"answers.dat", "language.dat", "splash.ans"}) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << ReadWhole(sample_dir + "/" + name);
  }
  if (geteuid() == 0) {
    std::string command = "chown -R nobody '" + dir + "'";
    if (std::system(command.c_str()) != 0) Fail("chown nobody");
  }
  return dir;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads until wire holds text (from `from` on) or the peer closes; false on a
// close or after 10 s.
bool ReadUntil(int fd, std::string& wire, const std::string& text, size_t from = 0) {
  const double end = Now() + 10;
  while (wire.find(text, from) == std::string::npos) {
    const double left = end - Now();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return text.empty();
    wire.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Starts the door as a server in dir with these parameters (and
// /USER:nobody as root); returns once wait_port takes connections.
pid_t StartServer(const std::string& dir, const std::vector<std::string>& params, int wait_port) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    std::vector<const char*> argv = {door_path.c_str()};
    for (const std::string& p : params) argv.push_back(p.c_str());
    if (geteuid() == 0) argv.push_back("/USER:nobody");
    argv.push_back(nullptr);
    execv(door_path.c_str(), const_cast<char**>(argv.data()));
    _exit(127);
  }
  const double end = Now() + 10;
  while (Now() < end) {
    const int fd = Connect(wait_port);
    if (fd >= 0) {
      close(fd);
      return pid;
    }
    SleepSeconds(0.01);
  }
  Fail("the server did not listen");
}

const std::string kHeader = std::string("\0bbs\0Bench Caller\0ansi/38400\0", 29);
const std::string kProbe = "\x1b[6n";

// Through the server: connect to the door's first byte (after the NUL).
double ServedFirstByte(int port) {
  const double start = Now();
  const int fd = Connect(port);
  // Woken once the door's byte is in too, not by the server's NUL alone.
  const int two = 2;
  setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &two, sizeof two);
  if (fd < 0 || !SendAll(fd, kHeader)) Fail("connect");
  std::string wire;
  // The NUL, then at least one byte of the door.
  const double end = Now() + 10;
  while (wire.size() < 2 && Now() < end) {
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) Fail("the served call closed before its first byte");
    wire.append(buffer, static_cast<size_t>(n));
  }
  const double took = Now() - start;
  if (wire[0] != '\0') Fail("the server refused the call");
  close(fd);
  return took;
}

// The door's own start-up on the same drop file, as a BBS starts it.
double OwnFirstByte(const std::string& dir) {
  const std::string drop = dir + "/own/DOOR32.SYS";
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    dup2(pair[1], 3);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    const std::string d = "/D" + drop;
    execl(door_path.c_str(), door_path.c_str(), "/AUTOCHARSET", d.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pair[1]);
  char c;
  if (read(pair[0], &c, 1) != 1) Fail("the door sent nothing");
  const double took = Now() - start;
  close(pair[0]);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return took;
}

// A connection from another loopback address (each login its own, so the
// server's pace of tries holds none of them back).
int ConnectFrom(int port, const std::string& from) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &source.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// connect() to the telnet call's first byte.
double TelnetFirstByte(int port) {
  const double start = Now();
  const int fd = Connect(port);
  if (fd < 0) Fail("connect");
  char c;
  if (recv(fd, &c, 1, 0) != 1) Fail("the telnet call sent nothing");
  const double took = Now() - start;
  close(fd);
  return took;
}

// Eight logins, each from an address of its own, brought to the moment
// their passwords are in: their calls are hashing. The connections are
// returned open; closed, each call ends.
std::vector<int> HashingLogins(int port, int round) {
  std::vector<int> fds;
  for (int i = 0; i < kCallers; ++i) {
    const int n = round * kCallers + i;
    const std::string from = "127.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
    const int fd = ConnectFrom(port, from);
    std::string wire;
    if (fd < 0 || !ReadUntil(fd, wire, "\xFF\xFD\x18") || !SendAll(fd, "\xFF\xFC\x18") ||
        !ReadUntil(fd, wire, "Name: ")) {
      Fail("a login did not start");
    }
    fds.push_back(fd);
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    SendAll(fds[i], "bench " + std::to_string(round) + "-" + std::to_string(i) + "\r\nnot-the-password\r\n");
  }
  // The server's star echo of the password: the call has it and hashes.
  for (int fd : fds) {
    std::string wire;
    ReadUntil(fd, wire, "****************\r\n");
  }
  return fds;
}

std::atomic<bool> failure_shown{false};

enum class Outcome { kWhole, kRefused, kFailed };

Outcome WholeCall(int port) {
  const int fd = Connect(port);
  if (fd < 0) {
    if (!failure_shown.exchange(true)) {
      std::fprintf(stderr, "server_bench: connect: %s\n", std::strerror(errno));
    }
    return Outcome::kFailed;
  }
  std::string wire;
  bool ok = SendAll(fd, kHeader) && ReadUntil(fd, wire, kProbe) && SendAll(fd, "\x1b[1;4R") &&
            ReadUntil(fd, wire, "\x1b[u ");
  const size_t asked = wire.size();
  ok = ok && SendAll(fd, "Why?\r") && ReadUntil(fd, wire, "(press", asked) && SendAll(fd, " ") &&
       ReadUntil(fd, wire, "");
  close(fd);
  if (ok) return Outcome::kWhole;
  if (wire.rfind("\x01" "all nodes are busy", 0) == 0) return Outcome::kRefused;
  if (!failure_shown.exchange(true)) {
    std::fprintf(stderr, "server_bench: a call failed after %zu bytes: %.80s\n", wire.size(),
                 wire.c_str());
  }
  return Outcome::kFailed;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}


// --- web callers ---

const std::string kUpgrade =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Protocol: binary\r\n\r\n";

// A masked binary frame of the caller's bytes.
std::string ClientFrame(const std::string& bytes) {
  std::string out = "\x82";
  out += static_cast<char>(0x80 | bytes.size());
  const char mask[4] = {1, 2, 3, 4};
  out.append(mask, 4);
  for (size_t i = 0; i < bytes.size(); ++i) out += static_cast<char>(bytes[i] ^ mask[i % 4]);
  return out;
}

// The payload bytes of the server's frames in wire (from the first frame
// after the 101's head), as the door sent them.
std::string Payloads(const std::string& wire) {
  size_t at = wire.find("\r\n\r\n");
  if (at == std::string::npos) return "";
  at += 4;
  std::string out;
  while (at + 2 <= wire.size()) {
    size_t length = static_cast<unsigned char>(wire[at + 1]) & 0x7F;
    size_t head = 2;
    if (length == 126) {
      if (at + 4 > wire.size()) break;
      length = (static_cast<unsigned char>(wire[at + 2]) << 8) | static_cast<unsigned char>(wire[at + 3]);
      head = 4;
    } else if (length == 127) {
      break;  // no door frame here is that long
    }
    if (at + head + length > wire.size()) break;
    if ((wire[at] & 0x0F) == 2) out.append(wire, at + head, length);
    at += head + length;
  }
  return out;
}

// A caller of the web listener or of telnet, driven to the question field.
struct Caller {
  int fd = -1;
  bool web = false;
  std::string wire;
  std::string Seen() const { return web ? Payloads(wire) : wire; }
  bool Send(const std::string& bytes) { return SendAll(fd, web ? ClientFrame(bytes) : bytes); }
  bool WaitSeen(const std::string& text, size_t from = 0) {
    const double end = Now() + 10;
    while (Seen().find(text, from) == std::string::npos) {
      const double left = end - Now();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
      char buffer[65536];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      wire.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  // Connects; returns the time to the door's first byte.
  double Open(int port, bool as_web) {
    web = as_web;
    const double start = Now();
    fd = Connect(port);
    if (fd < 0) Fail("connect");
    if (web) {
      if (!SendAll(fd, kUpgrade)) Fail("send");
      if (!WaitSeen(std::string(1, '\xff'))) Fail("no first byte from the web call");
    } else {
      // The server's DO TERMINAL-TYPE, refused at once; then the door's
      // first byte (its offer of character mode).
      if (!WaitSeen("\xff\xfd\x18")) Fail("no telnet start");
      const size_t after = wire.size();
      if (!SendAll(fd, "\xff\xfc\x18")) Fail("send");
      const double end = Now() + 10;
      while (wire.size() == after && Now() < end) {
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) Fail("the telnet call closed");
        wire.append(buffer, static_cast<size_t>(n));
      }
    }
    return Now() - start;
  }
  // The probe answered (a guest of /GUESTS is asked no name): at the
  // question's field.
  void ToField() {
    if (!WaitSeen(kProbe) || !Send("\x1b[1;4R") || !WaitSeen("\x1b[u ")) {
      Fail("the call did not reach the question");
    }
  }
  // One key to its echo.
  double Echo(char key) {
    const size_t from = Seen().size();
    const double start = Now();
    if (!Send(std::string(1, key)) || !WaitSeen(std::string(1, key), from)) Fail("no echo");
    return Now() - start;
  }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

long Wakeups(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  long total = 0;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
        line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      total += std::atol(line.substr(line.find(':') + 1).c_str());
    }
  }
  return total;
}

struct WebFigures {
  double web_first_ms, telnet_first_ms, web_echo_ms, telnet_echo_ms;
  long idle_wakeups;
  double idle_seconds;
};

WebFigures WebBench(const std::string& dir) {
  const int port = FreePort();
  const int web_port = FreePort();
  const pid_t server = StartServer(dir,
                                   {"/SERVE:127.0.0.1:" + std::to_string(port),
                                    "/WEBSOCKET:127.0.0.1:" + std::to_string(web_port),
                                    "/SERVENODES:1-120", "/GUESTS", "/MAXPERIP:200", "/LOGINPERIP:200"},
                                   web_port);
  WebFigures f{};
  std::vector<double> web_first, telnet_first;
  for (int i = 0; i < runs; ++i) {
    Caller t;
    telnet_first.push_back(t.Open(port, false));
    t.Close();
    Caller w;
    web_first.push_back(w.Open(web_port, true));
    w.Close();
    SleepSeconds(0.02);
  }
  f.web_first_ms = Median(web_first) * 1000;
  f.telnet_first_ms = Median(telnet_first) * 1000;

  Caller t, w;
  t.Open(port, false);
  w.Open(web_port, true);
  t.ToField();
  w.ToField();
  std::vector<double> web_echo, telnet_echo;
  for (int i = 0; i < runs; ++i) {
    const char key = static_cast<char>('a' + i % 26);
    telnet_echo.push_back(t.Echo(key));
    web_echo.push_back(w.Echo(key));
  }
  f.web_echo_ms = Median(web_echo) * 1000;
  f.telnet_echo_ms = Median(telnet_echo) * 1000;
  t.Close();
  w.Close();

  // 100 web calls waiting at the question; the listener sleeps through them.
  std::vector<Caller> idle(100);
  for (Caller& c : idle) {
    c.Open(web_port, true);
    c.ToField();
  }
  SleepSeconds(0.5);  // the last spares started, the last hand-over done
  const long before = Wakeups(server);
  const double start = Now();
  SleepSeconds(seconds);
  f.idle_wakeups = Wakeups(server) - before;
  f.idle_seconds = Now() - start;
  for (Caller& c : idle) c.Close();
  kill(server, SIGTERM);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--door") door_path = argv[i + 1];
    if (flag == "--sample") sample_dir = argv[i + 1];
    if (flag == "--runs") runs = std::atoi(argv[i + 1]);
    if (flag == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  if (door_path.empty() || sample_dir.empty()) {
    Fail("usage: server_bench --door PATH --sample DIR [--runs N] [--seconds N]");
  }
  char* absolute = realpath(door_path.c_str(), nullptr);
  if (absolute == nullptr) Fail("no door at " + door_path);
  door_path = absolute;
  std::free(absolute);
  signal(SIGPIPE, SIG_IGN);
  const std::string dir = MakeDir();
  mkdir((dir + "/own").c_str(), 0755);
  {
    std::ofstream out(dir + "/own/DOOR32.SYS", std::ios::binary);
    out << "2\r\n3\r\n38400\r\nBench\r\n0\r\nBench Caller\r\nBench Caller\r\n10\r\n60\r\n1\r\n99"
           "\r\n";
  }
  const int port = FreePort();
  const pid_t server =
      StartServer(dir, {"/SERVE:127.0.0.1:" + std::to_string(port), "/RLOGIN", "/SERVENODES:1-32"},
                  port);

  std::vector<double> served, own;
  for (int i = 0; i < runs; ++i) {
    own.push_back(OwnFirstByte(dir));
    served.push_back(ServedFirstByte(port));
    SleepSeconds(0.02);  // the call just left frees its node
  }
  const double own_ms = Median(own) * 1000;
  const double served_ms = Median(served) * 1000;

  // Telnet callers log in: the first byte with and without 8 logins hashing.
  const int telnet_port = FreePort();
  const pid_t telnet_server =
      StartServer(dir, {"/SERVE:127.0.0.1:" + std::to_string(telnet_port), "/SERVENODES:1-32"}, telnet_port);
  std::vector<double> idle, hashing;
  const int login_runs = std::min(runs, 15);
  for (int i = 0; i < login_runs; ++i) {
    idle.push_back(TelnetFirstByte(telnet_port));
    const std::vector<int> logins = HashingLogins(telnet_port, i);
    hashing.push_back(TelnetFirstByte(telnet_port));
    for (int fd : logins) close(fd);
    SleepSeconds(0.2);  // the hashes end, the calls with them
  }
  kill(telnet_server, SIGTERM);
  waitpid(telnet_server, nullptr, 0);
  const double idle_ms = Median(idle) * 1000;
  const double hashing_ms = Median(hashing) * 1000;
  std::vector<double> hashes;
  for (int i = 0; i < 5; ++i) {
    std::string hash;
    const double at = Now();
    quenderby::server::HashPassword("not-the-password", hash);
    hashes.push_back(Now() - at);
  }
  const double hash_ms = Median(hashes) * 1000;

  std::atomic<bool> stop{false};
  std::atomic<long> done{0}, refused{0}, failed{0};
  std::vector<std::thread> callers;
  const double start = Now();
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      while (!stop) {
        switch (WholeCall(port)) {
          case Outcome::kWhole:
            ++done;
            break;
          case Outcome::kRefused:
            // Every node still held by a call that is ending: a caller
            // would try again later.
            ++refused;
            SleepSeconds(0.005);
            break;
          case Outcome::kFailed:
            ++failed;
            SleepSeconds(0.005);
            break;
        }
      }
    });
  }
  SleepSeconds(seconds);
  stop = true;
  for (std::thread& t : callers) t.join();
  const double calls_per_second = static_cast<double>(done) / (Now() - start);

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  const WebFigures web = WebBench(dir);
  std::string command = "rm -rf '" + dir + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "server_bench: %s left\n", dir.c_str());

  const double ratio = served_ms / own_ms;
  const bool first_ok = ratio <= kFirstByteGoal;
  const bool calls_ok = calls_per_second >= kCallsGoal && failed == 0;
  const bool logins_ok = hashing_ms < hash_ms / 4;
  std::printf("%-44s %12s %12s %10s %s\n", "door server", "served", "reference", "goal", "");
  std::printf("%-44s %9.2f ms %9.2f ms %9.1fx %s\n",
              "accept to first byte (vs the door's start-up)", served_ms, own_ms, kFirstByteGoal,
              first_ok ? "ok" : "MISSED");
  std::printf("%-44s %9.2f ms %9.2f ms %7.1f ms %s\n", "telnet first byte, 8 logins hashing (vs none)",
              hashing_ms, idle_ms, hash_ms / 4, logins_ok ? "ok" : "MISSED");
  std::printf("  one login's Argon2id hash: %.1f ms\n", hash_ms);
  std::printf("%-44s %12.0f %12s %10.0f %s\n", "whole calls a second (8 callers, rlogin)",
              calls_per_second, "-", kCallsGoal, calls_ok ? "ok" : "MISSED");
  if (refused > 0 || failed > 0) {
    std::printf("  %ld calls refused (all nodes busy), %ld failed\n", static_cast<long>(refused),
                static_cast<long>(failed));
  }
  const double web_first = web.web_first_ms / web.telnet_first_ms;
  const double web_echo = web.web_echo_ms / web.telnet_echo_ms;
  const bool web_first_ok = web_first <= kFirstByteGoal;
  const bool web_echo_ok = web_echo <= kFirstByteGoal;
  const bool idle_ok = web.idle_wakeups == 0;
  std::printf("%-44s %12s %12s %10s %s\n", "web callers", "WebSocket", "telnet", "goal", "");
  std::printf("%-44s %9.2f ms %9.2f ms %9.1fx %s (%.2fx)\n", "connect to the door's first byte",
              web.web_first_ms, web.telnet_first_ms, kFirstByteGoal, web_first_ok ? "ok" : "MISSED",
              web_first);
  std::printf("%-44s %9.3f ms %9.3f ms %9.1fx %s (%.2fx)\n", "key to echo", web.web_echo_ms,
              web.telnet_echo_ms, kFirstByteGoal, web_echo_ok ? "ok" : "MISSED", web_echo);
  std::printf("%-44s %12ld %12s %10d %s (%.1f s)\n", "listener wake-ups, 100 idle WebSocket calls",
              web.idle_wakeups, "-", 0, idle_ok ? "ok" : "MISSED", web.idle_seconds);
  return first_ok && calls_ok && logins_ok && web_first_ok && web_echo_ok && idle_ok ? 0 : 1;
}
