// The cost of watching a call: the door's echo latency and CPU, and its
// wake-ups and CPU while it waits, in three columns: a door that offers no
// screen socket (a plain file holds the name, so it runs without), a door
// that offers one with no viewer attached, and a door with twenty viewers
// attached. The three run at once in folders of their own and are measured
// in turn, a block of keys each, so that the machine's load falls on all
// three alike; the last lines give the differences that matter.
//
// Each door runs as a BBS runs it over telnet: /T /P3 with one end of a
// socket pair as descriptor 3, in a scratch copy of sample/, standard input
// and output on /dev/null; this program is the caller on the other end. The
// viewers are connections to the watched door's .quenderby-node0.sock, read by a
// thread of this program as fast as they come and decoded as a viewer
// decodes them; at the end every viewer must show the door's last echo.
//
//   echo   time from a key sent to the first byte of its echo, a letter and a
//          backspace in turn, gap-ms apart (2 ms; a fast typist's keys come
//          some 100 ms apart, and the door sends the viewers their changes
//          after the echo, so back-to-back keys would time the previous
//          key's sends to the viewers instead): median and 99th percentile,
//          and the door's CPU time per key (/proc/<pid>/task/*/schedstat);
//   idle   the door's voluntary context switches (wake-ups) per second and
//          CPU while it waits at the question.
//
// Usage: watch_bench --door PATH --sample DIR [--keys N] [--viewers N]
//                    [--seconds N] [--gap-ms N]
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_clock.h"
#include "watch/screen_wire.h"

using namespace quenderby;

namespace {

std::string door_path;
std::string sample_dir;
int keys = 2000;
int viewer_count = 20;
int seconds = 5;
double gap_ms = 2;

const std::string kFieldEnd = "\x1b[u ";

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "watch_bench: %s\n", why.c_str());
  std::exit(1);
}

std::string MakeDir() {
  char tmpl[] = "/tmp/watch_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) Fail("mkdtemp");
  const std::string dir = tmpl;
  for (const char* name : {"answers.dat", "language.dat", "splash.ans"}) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << ReadWhole(sample_dir + "/" + name);
  }
  return dir;
}

// Summed over the process's threads, as the kernel keeps them.
double CpuNs(pid_t pid) {
  double total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(tasks.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream sched(tasks + "/" + e->d_name + "/schedstat");
      double ns = 0;
      if (sched >> ns) total += ns;
    }
    closedir(d);
  }
  return total;
}

long Wakes(pid_t pid) {
  long total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(tasks.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(tasks + "/" + e->d_name + "/status");
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atol(line.c_str() + 24);
      }
    }
    closedir(d);
  }
  return total;
}

struct Door {
  pid_t pid = -1;
  int sock = -1;
};

std::string SocketPath(const std::string& dir) { return dir + "/.quenderby-node0.sock"; }

Door StartDoor(const std::string& dir) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) Fail("socketpair");
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    dup2(pair[1], 3);
    for (int i = 4; i < 1024; ++i) close(i);
    execl(door_path.c_str(), door_path.c_str(), "/T", "/P3", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pair[1]);
  Door d{pid, pair[0]};
  std::string seen;
  char buf[65536];
  const double deadline = Now() + 10;
  while (seen.find(kFieldEnd) == std::string::npos) {
    pollfd p{d.sock, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      const ssize_t n = recv(d.sock, buf, sizeof buf, 0);
      if (n <= 0) Fail("the door closed before its question");
      seen.append(buf, static_cast<size_t>(n));
    }
    if (Now() > deadline) Fail("the door never asked its question");
  }
  return d;
}

// Hangs up on the door and waits for its end.
void EndDoor(Door& door) {
  close(door.sock);
  int status = 0;
  waitpid(door.pid, &status, 0);
  door = Door{};
}

struct Viewer {
  int fd = -1;
  WireDecoder decoder;
  std::unique_ptr<WatchedScreen> screen = std::make_unique<WatchedScreen>();
  size_t bytes = 0;
};

// Reads every viewer's stream until told to stop.
void DrainViewers(std::vector<Viewer>* viewers, std::atomic<bool>* stop) {
  std::vector<pollfd> fds;
  for (const Viewer& v : *viewers) fds.push_back({v.fd, POLLIN, 0});
  uint8_t buf[65536];
  while (!stop->load()) {
    if (poll(fds.data(), fds.size(), 20) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      const ssize_t n = recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) {
        fds[i].fd = -1;
        continue;
      }
      Viewer& v = (*viewers)[i];
      v.bytes += static_cast<size_t>(n);
      v.decoder.Feed(buf, static_cast<size_t>(n), *v.screen);
    }
  }
}

std::vector<Viewer> AttachViewers(const std::string& dir, int count) {
  std::vector<Viewer> viewers(static_cast<size_t>(count));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = SocketPath(dir);
  std::memcpy(addr.sun_path, path.data(), path.size());
  for (Viewer& v : viewers) {
    v.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(v.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      Fail("cannot connect a viewer: " + std::string(std::strerror(errno)));
    }
  }
  return viewers;
}

// The echo times of one door's keys, and the CPU they took.
struct EchoRecord {
  std::vector<double> times_us;
  double cpu_ns = 0;
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Types count keys at the door, a letter and a backspace in turn.
void MeasureEcho(const Door& door, int count, EchoRecord& record) {
  char buf[64];
  const double cpu0 = CpuNs(door.pid);
  for (int i = 0; i < count; ++i) {
    const char key = (i % 2) == 1 ? '\b' : 'a';
    const size_t expect = key == '\b' ? 3 : 1;
    const double t0 = Now();
    if (send(door.sock, &key, 1, MSG_NOSIGNAL) != 1) Fail("send");
    ssize_t n = recv(door.sock, buf, sizeof buf, 0);
    const double t1 = Now();
    if (n <= 0) Fail("no echo");
    size_t got = static_cast<size_t>(n);
    while (got < expect) {
      n = recv(door.sock, buf, sizeof buf, 0);
      if (n <= 0) Fail("echo cut short");
      got += static_cast<size_t>(n);
    }
    record.times_us.push_back((t1 - t0) * 1e6);
    if (gap_ms > 0) SleepSeconds(gap_ms / 1000);
  }
  record.cpu_ns += CpuNs(door.pid) - cpu0;
}

struct IdleFigures {
  double wakes_per_s = 0, cpu_pct = 0;
};

// The doors' wake-ups and CPU over one and the same window.
void MeasureIdle(const Door* doors, int count, IdleFigures* out) {
  SleepSeconds(0.3);
  std::vector<double> c0;
  std::vector<long> w0;
  for (int d = 0; d < count; ++d) {
    c0.push_back(CpuNs(doors[d].pid));
    w0.push_back(Wakes(doors[d].pid));
  }
  SleepSeconds(seconds);
  for (int d = 0; d < count; ++d) {
    out[d].wakes_per_s = static_cast<double>(Wakes(doors[d].pid) - w0[d]) / seconds;
    out[d].cpu_pct = 100.0 * (CpuNs(doors[d].pid) - c0[d]) / (seconds * 1e9);
  }
}

void ParseArgs(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--door") door_path = v;
    else if (k == "--sample") sample_dir = v;
    else if (k == "--keys") keys = std::max(10, std::atoi(v.c_str()));
    else if (k == "--viewers") viewer_count = std::max(1, std::atoi(v.c_str()));
    else if (k == "--seconds") seconds = std::max(1, std::atoi(v.c_str()));
    else if (k == "--gap-ms") gap_ms = std::max(0.0, std::atof(v.c_str()));
    else Fail("unknown option " + k);
  }
  if (door_path.empty() || sample_dir.empty()) {
    Fail("usage: watch_bench --door PATH --sample DIR [--keys N] [--viewers N] [--seconds N] [--gap-ms N]");
  }
  // The door runs in a scratch folder: its path must not depend on ours.
  char* full = realpath(door_path.c_str(), nullptr);
  if (full == nullptr) Fail("no door at " + door_path);
  door_path = full;
  std::free(full);
}

}  // namespace

int main(int argc, char** argv) {
  ParseArgs(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  // Three doors at once, each in a folder of its own: one that offers no
  // socket (a plain file holds the name), one that offers it with no viewer,
  // one watched by the viewers. They are measured in turn, a block of keys
  // each, and idle over the same window, so that the machine's moods fall on
  // all three alike.
  constexpr int kDoors = 3;
  constexpr int kBare = 0, kAlone = 1, kWatched = 2;
  std::string dirs[kDoors];
  Door doors[kDoors];
  for (int d = 0; d < kDoors; ++d) {
    dirs[d] = MakeDir();
    if (d == kBare) std::ofstream(SocketPath(dirs[d])) << "not a socket";
    doors[d] = StartDoor(dirs[d]);
  }
  struct stat st {};
  if (lstat(SocketPath(dirs[kBare]).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Fail("the plain file in the way of the first door's socket is gone");
  }
  if (lstat(SocketPath(dirs[kAlone]).c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    Fail("the door offers no screen socket");
  }

  std::vector<Viewer> viewers = AttachViewers(dirs[kWatched], viewer_count);
  std::atomic<bool> stop{false};
  std::thread reader(DrainViewers, &viewers, &stop);
  SleepSeconds(0.3);  // every viewer has its whole screen

  IdleFigures idle[kDoors];
  MeasureIdle(doors, kDoors, idle);
  constexpr int kBlocks = 20;
  EchoRecord echo[kDoors];
  for (int block = 0; block < kBlocks; ++block) {
    for (int d = 0; d < kDoors; ++d) {
      // Each door starts the turn at its own block of the order, so none is
      // always the first after another's keys.
      const int which = (d + block) % kDoors;
      MeasureEcho(doors[which], std::max(2, keys / kBlocks / 2 * 2), echo[which]);
    }
  }
  SleepSeconds(0.3);  // the viewers have the last echo
  stop = true;
  reader.join();

  // Every viewer saw the last echo: the field's row as the door has it.
  int in_step = 0;
  size_t bytes_min = static_cast<size_t>(-1), bytes_max = 0;
  for (const Viewer& v : viewers) {
    bytes_min = std::min(bytes_min, v.bytes);
    bytes_max = std::max(bytes_max, v.bytes);
    const WatchedScreen& s = *v.screen;
    const bool same = std::memcmp(s.cells, viewers[0].screen->cells, sizeof s.cells) == 0 &&
                      s.cursor_col == viewers[0].screen->cursor_col && s.screen_seen && !v.decoder.Failed();
    if (same) ++in_step;
  }

  double median[kDoors], p99[kDoors], cpu_per_key[kDoors];
  for (int d = 0; d < kDoors; ++d) {
    median[d] = Percentile(echo[d].times_us, 0.5);
    p99[d] = Percentile(echo[d].times_us, 0.99);
    cpu_per_key[d] = echo[d].cpu_ns / 1e3 / static_cast<double>(echo[d].times_us.size());
  }
  const std::string with = std::to_string(viewer_count) + " viewers";
  std::printf("%-44s %13s %13s %13s\n", "watching a call (door /T /P3, socket pair)", "no socket", "no viewer",
              with.c_str());
  const auto row = [&](const char* what, const double* v, const char* unit) {
    std::printf("%-44s %10.1f %s %10.1f %s %10.1f %s\n", what, v[0], unit, v[1], unit, v[2], unit);
  };
  row("echo, median", median, "us");
  row("echo, 99th percentile", p99, "us");
  row("door CPU per key", cpu_per_key, "us");
  const double wakes[kDoors] = {idle[0].wakes_per_s, idle[1].wakes_per_s, idle[2].wakes_per_s};
  row("idle wake-ups", wakes, "/s");
  std::printf("%-44s %11.3f %% %11.3f %% %11.3f %%\n", "idle CPU", idle[0].cpu_pct, idle[1].cpu_pct,
              idle[2].cpu_pct);
  std::printf("%-44s %41d/%d\n", "viewers in step with the door at the end", in_step, viewer_count);
  std::printf("%-44s %35zu-%zu B\n", "bytes each viewer received", bytes_min, bytes_max);
  const auto change = [](double from, double to) { return from > 0 ? 100.0 * (to - from) / from : 0.0; };
  std::printf("echo with %s against no socket: median %+.1f us (%+.0f %%), 99th percentile %+.1f us (%+.0f %%)\n",
              with.c_str(), median[kWatched] - median[kBare], change(median[kBare], median[kWatched]),
              p99[kWatched] - p99[kBare], change(p99[kBare], p99[kWatched]));
  std::printf("idle with the socket and no viewer against no socket: %+.1f wake-ups/s, %+.3f %% CPU\n",
              idle[kAlone].wakes_per_s - idle[kBare].wakes_per_s, idle[kAlone].cpu_pct - idle[kBare].cpu_pct);

  for (Viewer& v : viewers) close(v.fd);
  for (int d = 0; d < kDoors; ++d) {
    EndDoor(doors[d]);
    std::system(("rm -rf '" + dirs[d] + "'").c_str());
  }
  return in_step == viewer_count ? 0 : 1;
}
