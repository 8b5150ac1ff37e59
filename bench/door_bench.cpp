// End-to-end benchmarks of the door binary, each beside a reference measured
// in the same run, printed as one table (scripts/run_bench.sh runs it; the
// ANSI interpreter's figures come from bench/ansi_bench and are passed in).
// Every figure is the median of three runs. The program ends with exit code
// 1 when any goal is missed.
//
// The door runs as a BBS runs it over telnet: /T /P3 with one end of a
// socket pair as descriptor 3, in a scratch copy of sample/, standard input
// and output on /dev/null. This program is the caller on the other end. CPU
// time is the sum of /proc/<pid>/task/*/schedstat over the process's threads
// (clock ticks cannot resolve a waiting door), wake-ups the sum of voluntary
// and involuntary context switches over its threads.
//
//   idle       CPU and wake-ups of a door waiting at the question for the
//              measuring time, beside `sleep` over the same window;
//   quiet      the same for a door with /Q whose standard input and output
//              are a terminal (a pseudo-terminal): the sysop's screen is
//              kept but never drawn;
//   echo       time from a key sent to the first byte of its echo, 1000 keys
//              (a letter and a backspace in turn), beside `cat` echoing on
//              the same kind of socket pair: median and 99th percentile;
//   start-up   fork to the first byte on the socket, beside a minimal C
//              program that writes one byte (median of the runs);
//   launch     fork to the question's field on the socket, with standard
//              input on /dev/null, on an idle pipe (the BBS holds its write
//              end), and on a terminal (standard input and output a
//              pseudo-terminal: the sysop's screen drawn there), medians;
//   100 doors  the CPU of 100 doors waiting at once, as a share of one core;
//   500 doors  the sum of the proportional set sizes (Pss) of 500 doors
//              waiting at the question, each on a node of its own;
//   400 records  the launch to the field among 400 running doors' records;
//   sends      the door's sends in a short call (strace), and the TCP data
//              segments the caller receives on a loopback connection;
//   socat      the field behind socat (no TCP_NODELAY), beside socat's nodelay;
//   art        1 MB of real ANSI art (the art fixtures without their SAUCE
//              trailers, repeated) as the splash, to a caller reading as fast
//              as it can: the time from the first byte the caller receives
//              to the art's last byte, beside `cat` of the same file into the
//              same kind of socket pair measured the same way; also counted
//              from the fork;
//   text       the same for 1 MiB of plain ASCII text, from the fork;
//   memory     peak resident memory (VmHWM) of a door at its final pause,
//              beside `sleep`.
//
// The best peer's figures are fixed numbers: the door kits that users pick
// instead, measured side by side with this door on this machine before the
// goals were set (three runs, medians). They are not measured here.
//
// Usage: door_bench --door PATH --one-byte PATH --sample DIR --art DIR
//                   [--seconds N] [--ansi-ours MBPS --ansi-vterm MBPS]
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <poll.h>
#include <signal.h>
#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "door/sauce.h"

using namespace quenderby;

namespace {

std::string door_path;
std::string one_byte_path;
std::string sample_dir;
std::string art_dir;
int seconds = 10;
double ansi_ours = 0;
double ansi_vterm = 0;

const std::string kFieldEnd = "\x1b[u";  // the question field is drawn

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "door_bench: %s\n", why.c_str());
  std::exit(1);
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) Fail("cannot write " + path);
}

std::string MakeDir(const std::string& splash) {
  char tmpl[] = "/tmp/door_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) Fail("mkdtemp");
  std::string dir = tmpl;
  for (const char* name : {"answers.dat", "language.dat"}) {
    WriteWhole(dir + "/" + name, ReadWhole(sample_dir + "/" + name));
  }
  WriteWhole(dir + "/splash.ans", splash.empty() ? ReadWhole(sample_dir + "/splash.ans") : splash);
  return dir;
}

void RemoveDir(const std::string& dir) {
  std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "door_bench: could not remove %s\n", dir.c_str());
}

// Forks argv in dir with standard input and output on /dev/null and the
// given descriptor as 3 (or, for `cat`, as standard input and output).
pid_t Spawn(const std::string& dir, const std::vector<std::string>& args, int fd, bool fd_is_stdio) {
  pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    int null_fd = open("/dev/null", O_RDWR);
    if (fd_is_stdio) {
      dup2(fd, 0);
      dup2(fd, 1);
    } else {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      if (fd >= 0) dup2(fd, 3);
    }
    const char* err_path = std::getenv("DOOR_BENCH_STDERR");
    int err_fd = err_path ? open(err_path, O_WRONLY | O_CREAT | O_APPEND, 0644) : null_fd;
    dup2(err_fd, 2);
    for (int i = 4; i < 1024; ++i) close(i);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

struct Door {
  pid_t pid = -1;
  int sock = -1;  // our end
};

Door StartDoor(const std::string& dir) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) Fail("socketpair");
  Door d;
  d.pid = Spawn(dir, {door_path, "/T", "/P3"}, pair[1], false);
  close(pair[1]);
  d.sock = pair[0];
  return d;
}

// Reads until marker has arrived (searching only the new bytes and a little
// before them); returns the bytes read, or fails after timeout_s.
size_t ReadUntil(int fd, const std::string& marker, double timeout_s, std::string* keep = nullptr) {
  std::string tail;
  size_t total = 0;
  char buf[65536];
  double deadline = Now() + timeout_s;
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      total += static_cast<size_t>(n);
      if (keep) keep->append(buf, static_cast<size_t>(n));
      tail.append(buf, static_cast<size_t>(n));
      if (tail.find(marker) != std::string::npos) return total;
      if (tail.size() > marker.size()) tail.erase(0, tail.size() - marker.size());
      continue;
    }
    if (n == 0) Fail("the door closed the connection before \"" + marker + "\"");
    if (Now() > deadline) Fail("timed out waiting for the door");
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, 100000};
    select(fd + 1, &set, nullptr, nullptr, &tv);
  }
}

void Drain(int fd) {
  char buf[4096];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

int WaitExit(pid_t pid, double timeout_s) {
  double deadline = Now() + timeout_s;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    SleepSeconds(0.002);
  }
}

// The process's threads, by /proc/<pid>/task.
std::vector<std::string> Tasks(pid_t pid) {
  std::vector<std::string> tasks;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') tasks.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
  }
  if (tasks.empty()) Fail("no threads under " + dir);
  return tasks;
}

// CPU time in nanoseconds, summed over the threads' schedstat run times.
double CpuNs(pid_t pid) {
  double total = 0;
  for (const std::string& task : Tasks(pid)) {
    std::ifstream sched(task + "/schedstat");
    double ns = 0;
    if (!(sched >> ns)) Fail("cannot read " + task + "/schedstat");
    total += ns;
  }
  return total;
}

// Context switches, voluntary and involuntary, summed over the threads.
long Switches(pid_t pid) {
  long total = 0;
  for (const std::string& task : Tasks(pid)) {
    std::ifstream in(task + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::atol(line.c_str() + line.find(':') + 1);
    }
  }
  return total;
}

long StatusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, name.size() + 1, name + ":") == 0) return std::atol(line.c_str() + name.size() + 1);
  }
  return -1;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

struct Row {
  std::string what, figure, reference, peer, goal;
  bool met;
};
std::vector<Row> rows;

std::string Fmt(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// --- the measurements ---

constexpr int kRuns = 3;

struct IdleFigures {
  double cpu_pct, wakes_per_s;
};

// The CPU share and wake-ups of the processes over one window.
IdleFigures MeasureWindow(const std::vector<pid_t>& pids, double window_s) {
  double c0 = 0, c1 = 0;
  long w0 = 0, w1 = 0;
  for (pid_t pid : pids) {
    c0 += CpuNs(pid);
    w0 += Switches(pid);
  }
  SleepSeconds(window_s);
  for (pid_t pid : pids) {
    c1 += CpuNs(pid);
    w1 += Switches(pid);
  }
  return {100.0 * (c1 - c0) / (window_s * 1e9), static_cast<double>(w1 - w0) / window_s};
}

// Three windows of the measuring time on the processes: the medians.
IdleFigures MeasureIdle(const std::vector<pid_t>& pids) {
  std::vector<double> cpu, wakes;
  for (int run = 0; run < kRuns; ++run) {
    IdleFigures f = MeasureWindow(pids, seconds);
    cpu.push_back(f.cpu_pct);
    wakes.push_back(f.wakes_per_s);
  }
  return {Median(cpu), Median(wakes)};
}

// Sends keys one at a time and times each until the first byte comes back;
// the rest of the echo is read before the next key.
std::vector<double> EchoTimes(int sock, int keys, bool door) {
  std::vector<double> times;
  char buf[64];
  for (int i = 0; i < keys; ++i) {
    const char key = (door && (i % 2) == 1) ? '\b' : 'a';
    const size_t expect = key == '\b' ? 3 : 1;  // a backspace echoes BS, space, BS
    double t0 = Now();
    if (send(sock, &key, 1, MSG_NOSIGNAL) != 1) Fail("send");
    ssize_t n = recv(sock, buf, sizeof buf, 0);
    double t1 = Now();
    if (n <= 0) Fail("no echo");
    size_t got = static_cast<size_t>(n);
    while (got < expect) {
      n = recv(sock, buf, sizeof buf, 0);
      if (n <= 0) Fail("echo cut short");
      got += static_cast<size_t>(n);
    }
    times.push_back((t1 - t0) * 1e6);
  }
  return times;
}

double FirstByteTime(const std::string& dir, const std::vector<std::string>& args) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) Fail("socketpair");
  double t0 = Now();
  pid_t pid = Spawn(dir, args, pair[1], false);
  close(pair[1]);
  char c;
  if (recv(pair[0], &c, 1, 0) != 1) Fail("no first byte from " + args[0]);
  double t = Now() - t0;
  close(pair[0]);  // the door sees the caller gone and ends
  if (WaitExit(pid, 5) != 0) Fail(args[0] + " did not end cleanly");
  return t * 1e6;
}

void DrainTerminalOf(int master) {
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || read(master, buf, sizeof buf) <= 0) return;
  }
}

// How the door's standard input is given for a launch.
enum class LaunchStdin { kNull, kIdlePipe, kTerminal };

// Fork to the question's field on the socket, in microseconds. A terminal's
// output is read as it comes, as a terminal would, so the door never waits
// on it.
double LaunchToField(const std::string& dir, LaunchStdin kind) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) Fail("socketpair");
  int pipe_fds[2] = {-1, -1};
  int master = -1, slave = -1;
  if (kind == LaunchStdin::kIdlePipe && pipe(pipe_fds) != 0) Fail("pipe");
  winsize size{25, 80, 0, 0};
  if (kind == LaunchStdin::kTerminal && openpty(&master, &slave, nullptr, nullptr, &size) != 0) Fail("openpty");
  const double t0 = Now();
  pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int null_fd = open("/dev/null", O_RDWR);
    if (kind == LaunchStdin::kTerminal) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      setenv("TERM", "xterm", 1);
    } else {
      dup2(kind == LaunchStdin::kIdlePipe ? pipe_fds[0] : null_fd, 0);
      dup2(null_fd, 1);
    }
    dup2(null_fd, 2);
    dup2(pair[1], 3);
    for (int i = 4; i < 1024; ++i) close(i);
    execl(door_path.c_str(), door_path.c_str(), "/T", "/P3", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pair[1]);
  if (slave >= 0) close(slave);
  if (pipe_fds[0] >= 0) close(pipe_fds[0]);
  std::string tail;
  char buf[65536];
  double t = -1;
  while (t < 0) {
    if (Now() - t0 > 10) Fail("the door never drew its field");
    pollfd p[2] = {{pair[0], POLLIN, 0}, {master, POLLIN, 0}};
    poll(p, master >= 0 ? 2 : 1, 100);
    if (master >= 0 && (p[1].revents & POLLIN) != 0 && read(master, buf, sizeof buf) < 0) {
    }
    if ((p[0].revents & (POLLIN | POLLHUP)) == 0) continue;
    ssize_t n = recv(pair[0], buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) Fail("the door closed the connection before its field");
    if (n < 0) continue;
    tail.append(buf, static_cast<size_t>(n));
    if (tail.find(kFieldEnd) != std::string::npos) t = Now() - t0;
    if (tail.size() > kFieldEnd.size()) tail.erase(0, tail.size() - kFieldEnd.size());
  }
  close(pair[0]);  // the door sees the caller gone and ends
  const double end_deadline = Now() + 5;
  while (waitpid(pid, nullptr, WNOHANG) != pid) {
    if (master >= 0) DrainTerminalOf(master);
    if (Now() > end_deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      Fail("the launched door did not end");
    }
    SleepSeconds(0.002);
  }
  if (master >= 0) close(master);
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  return t * 1e6;
}

// The door's start-up bytes in front of the splash: the colour resets and
// the clear.
const std::string kSplashPrefix = "\x1b[0;37m\x1b[0;37m\x1b[2J\x1b[H";

struct Transfer {
  double first_to_last_s;  // the first byte received to the art's last
  double start_to_last_s;  // the fork to the art's last byte
};

// Reads until `until` bytes have come (or the end); the times of the first
// and of the last of them.
void TimeReads(int fd, size_t until, double* first, double* last, std::string* head) {
  char buf[65536];
  size_t total = 0;
  while (total < until) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) Fail("the connection ended after " + std::to_string(total) + " of " + std::to_string(until) + " bytes");
    if (total == 0) *first = Now();
    if (head->size() < 64) head->append(buf, std::min<size_t>(static_cast<size_t>(n), 64));
    total += static_cast<size_t>(n);
  }
  *last = Now();
}

Transfer ArtDoor(const std::string& dir, const std::string& art) {
  const double t0 = Now();
  Door d = StartDoor(dir);
  double first = 0, last = 0;
  std::string head;
  TimeReads(d.sock, kSplashPrefix.size() + art.size(), &first, &last, &head);
  if (head.compare(0, kSplashPrefix.size(), kSplashPrefix) != 0 ||
      head.compare(kSplashPrefix.size(), std::string::npos, art, 0, head.size() - kSplashPrefix.size()) != 0)
    Fail("the door's splash did not begin as expected");
  close(d.sock);
  WaitExit(d.pid, 5);
  return {last - first, last - t0};
}

Transfer ArtCat(const std::string& dir, const std::string& art) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) Fail("socketpair");
  const double t0 = Now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pair[1], 1);
    close(pair[0]);
    close(pair[1]);
    execlp("cat", "cat", (dir + "/splash.ans").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pair[1]);
  double first = 0, last = 0;
  std::string head;
  TimeReads(pair[0], art.size(), &first, &last, &head);
  close(pair[0]);
  WaitExit(pid, 5);
  return {last - first, last - t0};
}

// 1 MB of the art fixtures, each without its SAUCE trailer and without
// backticks (none of them holds one), one after the other and repeated.
std::string RealArt() {
  std::string one;
  for (const char* name : {"GOODBYE.ANS", "MAINM.ANS", "MB4K.ans", "alpha-king-moebius-masked.ans", "WELCOME2.ANS"}) {
    std::string file = ReadWhole(art_dir + "/" + name);
    if (file.empty()) Fail("cannot read " + art_dir + "/" + name);
    file.resize(file.size() - SauceTrailerLength(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
    if (file.find('`') != std::string::npos) Fail(std::string(name) + " holds a backtick");
    one += file;
  }
  std::string art;
  while (art.size() < (1u << 20)) art += one;
  art.resize(1u << 20);
  return art;
}

// A door with /Q whose standard input and output are a pseudo-terminal (so
// it has a screen, kept but not drawn), waiting at the question.
struct QuietDoor {
  Door door;
  int master = -1;
};

QuietDoor StartQuietDoor(const std::string& dir) {
  QuietDoor q;
  int slave = -1;
  winsize size{25, 80, 0, 0};
  if (openpty(&q.master, &slave, nullptr, nullptr, &size) != 0) Fail("openpty");
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) Fail("socketpair");
  pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    dup2(pair[1], 3);
    for (int i = 4; i < 1024; ++i) close(i);
    setenv("TERM", "xterm", 1);
    execl(door_path.c_str(), door_path.c_str(), "/T", "/P3", "/Q", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  close(pair[1]);
  q.door = {pid, pair[0]};
  return q;
}

// Reads and forgets what the terminal shows, so that the door never waits on it.
void DrainTerminal(int master) {
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || read(master, buf, sizeof buf) <= 0) return;
  }
}


// Records of running doors planted in the folder, as 400 doors running for a
// while leave them: held (an flock of this program's) and older than the
// ten seconds after which a dead door's record would be swept.
std::vector<int> PlantRunningRecords(const std::string& dir, int count) {
  std::vector<int> held;
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/.quenderby-call-b%05d.status", i);
    const std::string path = dir + name;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, 2048) != 0 || flock(fd, LOCK_EX) != 0) Fail("cannot plant " + path);
    const time_t then = time(nullptr) - 60;
    utimbuf times{then, then};
    utime(path.c_str(), &times);
    held.push_back(fd);
  }
  return held;
}

void RemovePlantedRecords(const std::string& dir, std::vector<int>& held) {
  for (size_t i = 0; i < held.size(); ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/.quenderby-call-b%05zu.status", i);
    unlink((dir + name).c_str());
    close(held[i]);
  }
  held.clear();
}

// A field of /proc/<pid>/smaps_rollup in kB ("Pss:"), 0 when unreadable.
long RollupField(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, field.size(), field) == 0) return std::atol(line.c_str() + field.size());
  }
  return 0;
}

// One short answer-door call on fd (the caller's end): the field, "hi" typed
// at once, Enter, the answer screen, a key at the pause.
void PlayShortCall(int fd, const std::string& pause_text) {
  ReadUntil(fd, kFieldEnd, 10);
  if (send(fd, "hi", 2, MSG_NOSIGNAL) != 2) Fail("send");
  ReadUntil(fd, "hi", 10);
  if (send(fd, "\r", 1, MSG_NOSIGNAL) != 1) Fail("send");
  ReadUntil(fd, pause_text, 10);
  if (send(fd, " ", 1, MSG_NOSIGNAL) != 1) Fail("send");
  char buf[4096];
  const double deadline = Now() + 5;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 100);
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return;
    if (Now() > deadline) Fail("the door did not close the call");
  }
}

struct SendCount {
  int sends = 0;
  int one_byte = 0;
};

// The door's sends on its socket (descriptor 3) in one short call, counted
// by strace on the system calls.
SendCount SendsPerCall(const std::string& dir, const std::string& pause_text) {
  const std::string trace = dir + "/sends.trace";
  unlink(trace.c_str());
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) Fail("socketpair");
  const pid_t pid = Spawn(dir, {"strace", "-f", "-qq", "-e", "trace=write,sendto,sendmsg", "-e", "signal=none", "-o",
                                trace, door_path, "/T", "/P3"},
                          pair[1], false);
  close(pair[1]);
  PlayShortCall(pair[0], pause_text);
  close(pair[0]);
  if (WaitExit(pid, 10) != 0) Fail("the door under strace did not end cleanly");
  SendCount c;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" write(3, ") == std::string::npos && line.find(" sendto(3, ") == std::string::npos &&
        line.find(" sendmsg(3, ") == std::string::npos) {
      continue;
    }
    const size_t eq = line.rfind("= ");
    if (eq == std::string::npos) continue;
    ++c.sends;
    c.one_byte += std::atoi(line.c_str() + eq + 2) == 1;
  }
  unlink(trace.c_str());
  return c;
}

// A loopback TCP connection: the door gets the accepted end as descriptor 3
// (as a BBS hands its socket over, nobody having set TCP_NODELAY); the TCP
// data segments the caller received in one short call, from its TCP_INFO.
int TcpSegmentsPerCall(const std::string& dir, const std::string& pause_text) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Fail("loopback listener");
  }
  const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (caller < 0 || connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Fail("connect");
  const int door_end = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  if (door_end < 0) Fail("accept");
  const pid_t pid = Spawn(dir, {door_path, "/T", "/P3"}, door_end, false);
  close(door_end);
  PlayShortCall(caller, pause_text);
  if (WaitExit(pid, 10) != 0) Fail("the door on TCP did not end cleanly");
  tcp_info info{};
  socklen_t info_len = sizeof info;
  if (getsockopt(caller, IPPROTO_TCP, TCP_INFO, &info, &info_len) != 0) Fail("TCP_INFO");
  close(caller);
  return static_cast<int>(info.tcpi_data_segs_in);
}

// socat between a TCP caller and the door on its standard input and output
// (socat's EXEC), with or without socat's own nodelay: from the connection
// to the question's field, in milliseconds.
double FieldBehindSocat(const std::string& dir, bool nodelay) {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (probe < 0 || bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Fail("a free port");
  }
  const int port = ntohs(addr.sin_port);
  close(probe);
  const std::string listen_spec = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr" +
                                  (nodelay ? ",nodelay" : "");
  const pid_t socat = Spawn(dir, {"socat", listen_spec, "EXEC:" + door_path + " /T /P0"}, -1, false);
  int caller = -1;
  for (const double deadline = Now() + 5; caller < 0; SleepSeconds(0.005)) {
    if (Now() > deadline) Fail("socat did not listen");
    caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const double t0 = Now();
    if (connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      ReadUntil(caller, kFieldEnd, 10);
      const double t = (Now() - t0) * 1e3;
      close(caller);
      WaitExit(socat, 5);
      return t;
    }
    close(caller);
    caller = -1;
  }
  return -1;
}

void ParseArgs(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--door") door_path = v;
    else if (k == "--one-byte") one_byte_path = v;
    else if (k == "--sample") sample_dir = v;
    else if (k == "--art") art_dir = v;
    else if (k == "--seconds") seconds = std::max(1, std::atoi(v.c_str()));
    else if (k == "--ansi-ours") ansi_ours = std::atof(v.c_str());
    else if (k == "--ansi-vterm") ansi_vterm = std::atof(v.c_str());
    else Fail("unknown option " + k);
  }
  if (door_path.empty() || one_byte_path.empty() || sample_dir.empty() || art_dir.empty()) {
    Fail("usage: door_bench --door PATH --one-byte PATH --sample DIR --art DIR [--seconds N] "
         "[--ansi-ours MBPS --ansi-vterm MBPS]");
  }
}

}  // namespace

int main(int argc, char** argv) {
  ParseArgs(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  const std::string pause_text = [] {
    // The door's last line is language.dat's third line; its end marks the pause.
    std::string lang = ReadWhole(sample_dir + "/language.dat");
    std::vector<std::string> lines;
    std::string line;
    for (char c : lang) {
      if (c == '\r' || c == '\n') {
        if (!line.empty()) lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    if (!line.empty()) lines.push_back(line);
    std::string last = lines.size() >= 3 ? lines[2] : "";
    return last.substr(last.size() > 12 ? last.size() - 12 : 0);
  }();

  const std::string dir = MakeDir("");

  // One door: idle at the question, then the echo, then the final pause.
  std::fprintf(stderr, "door_bench: idle door, %d x %d s\n", kRuns, seconds);
  Door door = StartDoor(dir);
  ReadUntil(door.sock, kFieldEnd, 10);
  pid_t sleeper = Spawn("", {"sleep", "600"}, -1, false);
  SleepSeconds(0.5);
  IdleFigures idle = MeasureIdle({door.pid});
  IdleFigures sleep_idle = MeasureWindow({sleeper}, seconds);
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);
  rows.push_back({"idle CPU while waiting for a key", Fmt("%.5f%% of a core", idle.cpu_pct),
                  Fmt("sleep: %.5f%%", sleep_idle.cpu_pct), "0.007%", "<= 0.005%", idle.cpu_pct <= 0.005});
  rows.push_back({"wake-ups a second, all threads", Fmt("%.2f /s", idle.wakes_per_s),
                  Fmt("sleep: %.2f /s", sleep_idle.wakes_per_s), "2.0 /s", "<= 0.3 /s", idle.wakes_per_s <= 0.3});

  std::fprintf(stderr, "door_bench: echo, %d x 1000 keys\n", kRuns);
  Drain(door.sock);
  int cat_pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, cat_pair) != 0) Fail("socketpair");
  pid_t cat = Spawn("", {"cat"}, cat_pair[1], true);
  close(cat_pair[1]);
  EchoTimes(cat_pair[0], 20, false);  // warm up
  std::vector<double> dm_runs, d99_runs, cm_runs, c99_runs;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<double> door_echo = EchoTimes(door.sock, 1000, true);
    std::vector<double> cat_echo = EchoTimes(cat_pair[0], 1000, false);
    dm_runs.push_back(Percentile(door_echo, 0.5));
    d99_runs.push_back(Percentile(door_echo, 0.99));
    cm_runs.push_back(Percentile(cat_echo, 0.5));
    c99_runs.push_back(Percentile(cat_echo, 0.99));
  }
  close(cat_pair[0]);
  WaitExit(cat, 5);
  const double dm = Median(dm_runs), d99 = Median(d99_runs), cm = Median(cm_runs), c99 = Median(c99_runs);
  rows.push_back({"key echo, median, ratio to cat", Fmt("%.2fx", dm / cm) + Fmt(" (%.1f us)", dm),
                  Fmt("cat: %.1f us", cm), "1.18x", "<= 1.2x", dm <= 1.2 * cm});
  rows.push_back({"key echo, 99th percentile", Fmt("%.2fx", d99 / c99) + Fmt(" (%.1f us)", d99),
                  Fmt("cat: %.1f us", c99), "-", "<= 1.5x", d99 <= 1.5 * c99});

  if (send(door.sock, "\r", 1, MSG_NOSIGNAL) != 1) Fail("send");
  ReadUntil(door.sock, pause_text, 10);
  SleepSeconds(0.1);
  long hwm = StatusField(door.pid, "VmHWM");
  pid_t ref = Spawn("", {"sleep", "600"}, -1, false);
  SleepSeconds(0.1);
  long ref_hwm = StatusField(ref, "VmHWM");
  kill(ref, SIGKILL);
  waitpid(ref, nullptr, 0);
  rows.push_back({"peak resident memory (VmHWM)", Fmt("%.2f MB", hwm / 1024.0),
                  Fmt("sleep: %.2f MB", ref_hwm / 1024.0), "-", "<= 1.8 MB", hwm <= 1.8 * 1024});
  if (send(door.sock, " ", 1, MSG_NOSIGNAL) != 1) Fail("send");
  int code = WaitExit(door.pid, 5);
  close(door.sock);
  if (code != 0) Fail("the door ended with " + std::to_string(code));

  std::fprintf(stderr, "door_bench: quiet door on a terminal, %d x %d s\n", kRuns, seconds);
  {
    QuietDoor q = StartQuietDoor(dir);
    ReadUntil(q.door.sock, kFieldEnd, 10);
    DrainTerminal(q.master);
    IdleFigures quiet = MeasureIdle({q.door.pid});
    DrainTerminal(q.master);
    rows.push_back({"quiet (/Q) on a terminal: idle CPU", Fmt("%.5f%% of a core", quiet.cpu_pct),
                    Fmt("sleep: %.5f%%", sleep_idle.cpu_pct), "-", "<= 0.005%", quiet.cpu_pct <= 0.005});
    rows.push_back({"quiet (/Q) on a terminal: wake-ups", Fmt("%.2f /s", quiet.wakes_per_s),
                    Fmt("sleep: %.2f /s", sleep_idle.wakes_per_s), "-", "<= 0.3 /s", quiet.wakes_per_s <= 0.3});
    close(q.door.sock);
    const int quiet_code = WaitExit(q.door.pid, 5);
    close(q.master);
    if (quiet_code != 0) Fail("the quiet door ended with " + std::to_string(quiet_code));
  }

  std::fprintf(stderr, "door_bench: start-up\n");
  std::vector<double> door_start, c_start;
  for (int i = 0; i < 40; ++i) {
    door_start.push_back(FirstByteTime(dir, {door_path, "/T", "/P3"}));
    c_start.push_back(FirstByteTime(dir, {one_byte_path}));
  }
  double ds = Percentile(door_start, 0.5), cs = Percentile(c_start, 0.5);
  rows.push_back({"start-up to first byte, median", Fmt("%.0f us", ds), Fmt("C program: %.0f us", cs), "-",
                  "<= 1.5x C (" + Fmt("%.2fx", ds / cs) + ")", ds <= 1.5 * cs});

  std::fprintf(stderr, "door_bench: launch to the field\n");
  std::vector<double> launch_null, launch_pipe, launch_tty;
  for (int i = 0; i < 20; ++i) {
    launch_null.push_back(LaunchToField(dir, LaunchStdin::kNull));
    launch_pipe.push_back(LaunchToField(dir, LaunchStdin::kIdlePipe));
    launch_tty.push_back(LaunchToField(dir, LaunchStdin::kTerminal));
  }
  const double ln = Median(launch_null), lp = Median(launch_pipe), lt = Median(launch_tty);
  rows.push_back({"launch to the field, standard input /dev/null", Fmt("%.2f ms", ln / 1e3), "-",
                  "3.6 to 5.6 ms", "<= 5 ms", ln <= 5000});
  rows.push_back({"launch to the field, an idle pipe", Fmt("%.2f ms", lp / 1e3),
                  Fmt("/dev/null: %.2f ms", ln / 1e3), "3.6 to 5.6 ms",
                  "<= 1.1x /dev/null, 5 ms (" + Fmt("%.2fx", lp / ln) + ")", lp <= 1.1 * ln && lp <= 5000});
  rows.push_back({"launch to the field, a terminal", Fmt("%.2f ms", lt / 1e3),
                  Fmt("/dev/null: %.2f ms", ln / 1e3), "3.6 to 5.6 ms",
                  "<= 1.1x /dev/null, 5 ms (" + Fmt("%.2fx", lt / ln) + ")", lt <= 1.1 * ln && lt <= 5000});

  std::fprintf(stderr, "door_bench: launch to the field with 400 doors running\n");
  {
    std::vector<int> held = PlantRunningRecords(dir, 400);
    std::vector<double> launch_busy;
    for (int i = 0; i < 20; ++i) launch_busy.push_back(LaunchToField(dir, LaunchStdin::kNull));
    RemovePlantedRecords(dir, held);
    const double lb = Median(launch_busy);
    rows.push_back({"launch to the field, 400 doors running", Fmt("%.2f ms", lb / 1e3),
                    Fmt("none running: %.2f ms", ln / 1e3), "2.61 ms before (0: 1.35)",
                    "<= 1.1x none (" + Fmt("%.2fx", lb / ln) + ")", lb <= 1.1 * ln});
  }

  std::fprintf(stderr, "door_bench: sends and TCP segments per call\n");
  {
    std::vector<double> sends, ones, segments;
    for (int run = 0; run < kRuns; ++run) {
      const SendCount c = SendsPerCall(dir, pause_text);
      sends.push_back(c.sends);
      ones.push_back(c.one_byte);
      segments.push_back(TcpSegmentsPerCall(dir, pause_text));
    }
    const double sm = Median(sends), om = Median(ones), tm = Median(segments);
    rows.push_back({"sends per short call (strace)", Fmt("%.0f", sm) + Fmt(" (%.0f of 1 byte)", om),
                    "before: about 110, 81 of 1 byte", "peers: 14, 23, a few", "<= 6, none of 1 byte",
                    sm <= 6 && om == 0});
    rows.push_back({"TCP data segments per short call", Fmt("%.0f", tm), "before: 156 under /SERVE",
                    "peers: 3 to 5", "<= 5", tm <= 5});
  }

  std::fprintf(stderr, "door_bench: the field behind socat\n");
  {
    std::vector<double> plain, nodelay;
    for (int i = 0; i < 10; ++i) {
      plain.push_back(FieldBehindSocat(dir, false));
      nodelay.push_back(FieldBehindSocat(dir, true));
    }
    const double fp = Median(plain), fn = Median(nodelay);
    rows.push_back({"the field behind socat, no nodelay", Fmt("%.2f ms", fp), Fmt("socat nodelay: %.2f ms", fn),
                    "peers 3.5 to 5.3 ms; before 44", "<= 1.2x nodelay, no 40 ms (" + Fmt("%.2fx", fp / fn) + ")",
                    fp <= 1.2 * fn || fp <= fn + 2});
  }

  std::fprintf(stderr, "door_bench: 100 doors waiting, %d x %d s\n", kRuns, seconds);
  std::vector<Door> doors;
  for (int i = 0; i < 100; ++i) doors.push_back(StartDoor(dir));
  for (const Door& d : doors) ReadUntil(d.sock, kFieldEnd, 30);
  SleepSeconds(0.5);
  std::vector<pid_t> pids;
  for (const Door& d : doors) pids.push_back(d.pid);
  IdleFigures hundred = MeasureIdle(pids);
  int bad_ends = 0;
  for (const Door& d : doors) close(d.sock);
  for (const Door& d : doors) bad_ends += WaitExit(d.pid, 5) != 0;
  if (bad_ends != 0) Fail(std::to_string(bad_ends) + " of the 100 doors did not end cleanly");
  rows.push_back({"100 waiting doors, share of one core", Fmt("%.3f%%", hundred.cpu_pct),
                  Fmt("%.1f wake-ups/s in all", hundred.wakes_per_s), "0.51%", "<= 0.2%",
                  hundred.cpu_pct <= 0.2});

  std::fprintf(stderr, "door_bench: 500 doors waiting, their memory\n");
  {
    // Each on a node of its own, as a server's calls are.
    std::vector<Door> many;
    for (int i = 0; i < 500; ++i) {
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) Fail("socketpair");
      Door d;
      d.pid = Spawn(dir, {door_path, "/T", "/P3", "/N" + std::to_string(i + 1)}, pair[1], false);
      close(pair[1]);
      d.sock = pair[0];
      many.push_back(d);
    }
    for (const Door& d : many) ReadUntil(d.sock, kFieldEnd, 60);
    SleepSeconds(0.5);
    long pss_kb = 0;
    for (const Door& d : many) pss_kb += RollupField(d.pid, "Pss:");
    for (const Door& d : many) close(d.sock);
    int bad = 0;
    for (const Door& d : many) bad += WaitExit(d.pid, 10) != 0;
    if (bad != 0) Fail(std::to_string(bad) + " of the 500 doors did not end cleanly");
    rows.push_back({"500 waiting doors, proportional memory (Pss)", Fmt("%.1f MB", pss_kb / 1024.0),
                    Fmt("%.0f kB a door", pss_kb / 500.0), "OpenDoors: 61 MB; before: 83", "-", true});
  }

  std::fprintf(stderr, "door_bench: 1 MB of ANSI art, %d runs\n", kRuns);
  const std::string art = RealArt();
  const std::string art_dir_run = MakeDir(art);
  std::vector<double> door_ftl, door_stl, cat_ftl, cat_stl;
  for (int run = 0; run < kRuns; ++run) {
    // Each run the median of five transfers each way, taken in turn.
    std::vector<double> df, dsl, cf, csl;
    for (int i = 0; i < 5; ++i) {
      Transfer d = ArtDoor(art_dir_run, art);
      Transfer c = ArtCat(art_dir_run, art);
      df.push_back(d.first_to_last_s);
      dsl.push_back(d.start_to_last_s);
      cf.push_back(c.first_to_last_s);
      csl.push_back(c.start_to_last_s);
    }
    door_ftl.push_back(Median(df));
    door_stl.push_back(Median(dsl));
    cat_ftl.push_back(Median(cf));
    cat_stl.push_back(Median(csl));
  }
  const double aft = Median(door_ftl), cft = Median(cat_ftl);
  const double ast = Median(door_stl), cst = Median(cat_stl);
  rows.push_back({"1 MB ANSI art, first byte to last, ratio to cat",
                  Fmt("%.2fx", aft / cft) + Fmt(" (%.2f ms)", aft * 1e3), Fmt("cat: %.2f ms", cft * 1e3),
                  "-", "<= 2x", aft <= 2 * cft});
  rows.push_back({"1 MB ANSI art, from the fork, ratio to cat", Fmt("%.2fx", ast / cst) + Fmt(" (%.2f ms)", ast * 1e3),
                  Fmt("cat: %.2f ms", cst * 1e3), "3.75x (C kit: 2490x)", "-", true});

  std::fprintf(stderr, "door_bench: 1 MiB of plain text, %d runs\n", kRuns);
  std::string text;
  for (int line = 0; text.size() < (1u << 20); ++line)
    text += "Line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog, again and again.\r\n";
  text.resize(1u << 20);
  const std::string text_dir = MakeDir(text);
  std::vector<double> text_door, text_cat;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<double> d, c;
    for (int i = 0; i < 5; ++i) {
      d.push_back(ArtDoor(text_dir, text).start_to_last_s);
      c.push_back(ArtCat(text_dir, text).start_to_last_s);
    }
    text_door.push_back(Median(d));
    text_cat.push_back(Median(c));
  }
  const double tdoor = Median(text_door), tcat = Median(text_cat);
  rows.push_back({"1 MiB plain text, from the fork, ratio to cat", Fmt("%.2fx", tdoor / tcat) + Fmt(" (%.2f ms)", tdoor * 1e3),
                  Fmt("cat: %.2f ms", tcat * 1e3), "1.13x", "<= 1.15x", tdoor <= 1.15 * tcat});
  RemoveDir(text_dir);

  if (ansi_ours > 0 && ansi_vterm > 0) {
    rows.push_back({"AnsiLocalWrite, ANSI art", Fmt("%.1f MB/s", ansi_ours),
                    Fmt("libvterm: %.1f MB/s", ansi_vterm), "-",
                    ">= libvterm (" + Fmt("%.2fx", ansi_ours / ansi_vterm) + ")", ansi_ours >= ansi_vterm});
  } else {
    rows.push_back({"AnsiLocalWrite, ANSI art", "not measured", "bench/ansi_bench not built", "-", ">= libvterm", false});
  }

  RemoveDir(dir);
  RemoveDir(art_dir_run);

  std::printf("| %-46s | %-24s | %-24s | %-20s | %-26s | %-4s |\n", "figure", "ours", "reference, same run",
              "best peer (fixed)", "goal", "met");
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(48, '-').c_str(), std::string(26, '-').c_str(),
              std::string(26, '-').c_str(), std::string(22, '-').c_str(), std::string(28, '-').c_str(),
              std::string(6, '-').c_str());
  int missed = 0, goals = 0;
  for (const Row& r : rows) {
    goals += r.goal != "-";
    std::printf("| %-46s | %-24s | %-24s | %-20s | %-26s | %-4s |\n", r.what.c_str(), r.figure.c_str(),
                r.reference.c_str(), r.peer.c_str(), r.goal.c_str(), r.goal == "-" ? "" : r.met ? "yes" : "NO");
    missed += !r.met;
  }
  std::printf("\nMedians of %d runs; CPU from /proc/<pid>/task/*/schedstat, wake-ups the voluntary and\n"
              "involuntary context switches of all threads. The best peer's figures are fixed: measured\n"
              "side by side with this door on this machine before the goals were set, not here.\n",
              kRuns);
  std::printf("\n%d of %d goals met.\n", goals - missed, goals);
  if (missed > 0) {
    std::fprintf(stderr, "door_bench: %d goal%s missed\n", missed, missed == 1 ? "" : "s");
    return 1;
  }
  return 0;
}
