// End-to-end benchmarks of the door binary, each beside a reference measured
// in the same run, printed as one table (scripts/run_bench.sh runs it; the
// ANSI interpreter's figures come from bench/ansi_bench and are passed in).
//
// The door runs as a BBS runs it over telnet: /T /P3 with one end of a
// socket pair as descriptor 3, in a scratch copy of sample/, standard input
// and output on /dev/null. This program is the caller on the other end.
//
//   idle       CPU time (/proc/<pid>/schedstat) and voluntary context
//              switches (wake-ups) of a door waiting at the question for
//              the measuring time, beside `sleep` over the same window;
//   echo       time from a key sent to the first byte of its echo, 1000 keys
//              (a letter and a backspace in turn), beside `cat` echoing on
//              the same kind of socket pair: median and 99th percentile;
//   start-up   fork to the first byte on the socket, beside a minimal C
//              program that writes one byte (median of the runs);
//   100 doors  total CPU of 100 doors waiting at once;
//   splash     a 1 MB splash.ans to a client reading as fast as it can,
//              beside `cat splash.ans` into the same kind of socket;
//   memory     peak resident memory (VmHWM) of a door at its final pause,
//              beside `sleep`.
//
// Usage: door_bench --door PATH --one-byte PATH --sample DIR [--seconds N]
//                   [--ansi-ours MBPS --ansi-vterm MBPS]
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string door_path;
std::string one_byte_path;
std::string sample_dir;
int seconds = 10;
double ansi_ours = 0;
double ansi_vterm = 0;

const std::string kFieldEnd = "\x1b[u";  // the question field is drawn

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "door_bench: %s\n", why.c_str());
  std::exit(1);
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void SleepSeconds(double s) {
  timespec t{static_cast<time_t>(s), static_cast<long>((s - static_cast<double>(static_cast<time_t>(s))) * 1e9)};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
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

// CPU time in nanoseconds: schedstat's run time where the kernel keeps it,
// else utime + stime in clock ticks.
double CpuNs(pid_t pid) {
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  if (sched >> ns) return ns;
  std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
  size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close_paren + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  return (utime + stime) * 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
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

struct Row {
  std::string what, figure, reference, goal;
  bool met;
};
std::vector<Row> rows;

std::string Fmt(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// --- the measurements ---

struct IdleFigures {
  double cpu_pct, wakes_per_s, ref_cpu_pct, ref_wakes_per_s;
};

IdleFigures MeasureIdle(const Door& door) {
  pid_t ref = Spawn("", {"sleep", "600"}, -1, false);
  SleepSeconds(0.5);
  double c0 = CpuNs(door.pid), r0 = CpuNs(ref);
  long w0 = StatusField(door.pid, "voluntary_ctxt_switches");
  long rw0 = StatusField(ref, "voluntary_ctxt_switches");
  SleepSeconds(seconds);
  double c1 = CpuNs(door.pid), r1 = CpuNs(ref);
  long w1 = StatusField(door.pid, "voluntary_ctxt_switches");
  long rw1 = StatusField(ref, "voluntary_ctxt_switches");
  kill(ref, SIGKILL);
  waitpid(ref, nullptr, 0);
  double window_ns = seconds * 1e9;
  return {100.0 * (c1 - c0) / window_ns, static_cast<double>(w1 - w0) / seconds,
          100.0 * (r1 - r0) / window_ns, static_cast<double>(rw1 - rw0) / seconds};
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

double SplashDoorSeconds(const std::string& dir, size_t* bytes) {
  double t0 = Now();
  Door d = StartDoor(dir);
  *bytes = ReadUntil(d.sock, kFieldEnd, 60);
  double t = Now() - t0;
  close(d.sock);
  WaitExit(d.pid, 5);
  return t;
}

double SplashCatSeconds(const std::string& dir, size_t* bytes) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) Fail("socketpair");
  double t0 = Now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pair[1], 1);
    close(pair[0]);
    close(pair[1]);
    execlp("cat", "cat", (dir + "/splash.ans").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pair[1]);
  char buf[65536];
  size_t total = 0;
  ssize_t n;
  while ((n = recv(pair[0], buf, sizeof buf, 0)) > 0) total += static_cast<size_t>(n);
  double t = Now() - t0;
  close(pair[0]);
  WaitExit(pid, 5);
  *bytes = total;
  return t;
}

void ParseArgs(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--door") door_path = v;
    else if (k == "--one-byte") one_byte_path = v;
    else if (k == "--sample") sample_dir = v;
    else if (k == "--seconds") seconds = std::max(1, std::atoi(v.c_str()));
    else if (k == "--ansi-ours") ansi_ours = std::atof(v.c_str());
    else if (k == "--ansi-vterm") ansi_vterm = std::atof(v.c_str());
    else Fail("unknown option " + k);
  }
  if (door_path.empty() || one_byte_path.empty() || sample_dir.empty()) {
    Fail("usage: door_bench --door PATH --one-byte PATH --sample DIR [--seconds N] "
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
  std::fprintf(stderr, "door_bench: idle door, %d s\n", seconds);
  Door door = StartDoor(dir);
  ReadUntil(door.sock, kFieldEnd, 10);
  IdleFigures idle = MeasureIdle(door);
  rows.push_back({"idle CPU, door waiting for a key", Fmt("%.4f%% of a core", idle.cpu_pct),
                  Fmt("sleep: %.4f%%", idle.ref_cpu_pct), "<= 0.05%", idle.cpu_pct <= 0.05});
  rows.push_back({"idle wake-ups", Fmt("%.1f /s", idle.wakes_per_s),
                  Fmt("sleep: %.1f /s", idle.ref_wakes_per_s), "<= 10 /s", idle.wakes_per_s <= 10});

  std::fprintf(stderr, "door_bench: echo, 1000 keys\n");
  Drain(door.sock);
  std::vector<double> door_echo = EchoTimes(door.sock, 1000, true);
  int cat_pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, cat_pair) != 0) Fail("socketpair");
  pid_t cat = Spawn("", {"cat"}, cat_pair[1], true);
  close(cat_pair[1]);
  EchoTimes(cat_pair[0], 20, false);  // warm up
  std::vector<double> cat_echo = EchoTimes(cat_pair[0], 1000, false);
  close(cat_pair[0]);
  WaitExit(cat, 5);
  double dm = Percentile(door_echo, 0.5), d99 = Percentile(door_echo, 0.99);
  double cm = Percentile(cat_echo, 0.5), c99 = Percentile(cat_echo, 0.99);
  rows.push_back({"key echo, median", Fmt("%.1f us", dm), Fmt("cat: %.1f us", cm),
                  "<= 1.5x cat (" + Fmt("%.2fx", dm / cm) + ")", dm <= 1.5 * cm});
  rows.push_back({"key echo, 99th percentile", Fmt("%.1f us", d99), Fmt("cat: %.1f us", c99),
                  "<= 1.5x cat (" + Fmt("%.2fx", d99 / c99) + ")", d99 <= 1.5 * c99});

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
                  Fmt("sleep: %.2f MB", ref_hwm / 1024.0), "<= 1.8 MB", hwm <= 1.8 * 1024});
  if (send(door.sock, " ", 1, MSG_NOSIGNAL) != 1) Fail("send");
  int code = WaitExit(door.pid, 5);
  close(door.sock);
  if (code != 0) Fail("the door ended with " + std::to_string(code));

  std::fprintf(stderr, "door_bench: start-up\n");
  std::vector<double> door_start, c_start;
  for (int i = 0; i < 40; ++i) {
    door_start.push_back(FirstByteTime(dir, {door_path, "/T", "/P3"}));
    c_start.push_back(FirstByteTime(dir, {one_byte_path}));
  }
  double ds = Percentile(door_start, 0.5), cs = Percentile(c_start, 0.5);
  rows.push_back({"start-up to first byte, median", Fmt("%.0f us", ds), Fmt("C program: %.0f us", cs),
                  "<= 1.5x C (" + Fmt("%.2fx", ds / cs) + ")", ds <= 1.5 * cs});

  std::fprintf(stderr, "door_bench: 100 doors waiting, %d s\n", seconds);
  std::vector<Door> doors;
  for (int i = 0; i < 100; ++i) doors.push_back(StartDoor(dir));
  for (const Door& d : doors) ReadUntil(d.sock, kFieldEnd, 30);
  SleepSeconds(0.5);
  double total0 = 0, total1 = 0;
  long wakes0 = 0, wakes1 = 0;
  for (const Door& d : doors) {
    total0 += CpuNs(d.pid);
    wakes0 += StatusField(d.pid, "voluntary_ctxt_switches");
  }
  SleepSeconds(seconds);
  for (const Door& d : doors) {
    total1 += CpuNs(d.pid);
    wakes1 += StatusField(d.pid, "voluntary_ctxt_switches");
  }
  int bad_ends = 0;
  for (const Door& d : doors) close(d.sock);
  for (const Door& d : doors) bad_ends += WaitExit(d.pid, 5) != 0;
  if (bad_ends != 0) Fail(std::to_string(bad_ends) + " of the 100 doors did not end cleanly");
  double hundred_pct = 100.0 * (total1 - total0) / (seconds * 1e9);
  rows.push_back({"100 doors waiting, total CPU", Fmt("%.3f%% of a core", hundred_pct),
                  Fmt("%.0f wake-ups/s in all", static_cast<double>(wakes1 - wakes0) / seconds),
                  "< 5%", hundred_pct < 5});

  std::fprintf(stderr, "door_bench: 1 MB splash\n");
  std::string art = ReadWhole(sample_dir + "/splash.ans");
  std::string big;
  while (big.size() < (1u << 20)) big += art;
  big.resize(1u << 20);
  const std::string big_dir = MakeDir(big);
  std::vector<double> door_rates, cat_rates;
  for (int i = 0; i < 3; ++i) {
    size_t bytes = 0;
    double t = SplashDoorSeconds(big_dir, &bytes);
    door_rates.push_back(static_cast<double>(bytes) / t / 1e6);
    t = SplashCatSeconds(big_dir, &bytes);
    cat_rates.push_back(static_cast<double>(bytes) / t / 1e6);
  }
  double dr = Percentile(door_rates, 0.5), cr = Percentile(cat_rates, 0.5);
  rows.push_back({"1 MB splash to a reading client", Fmt("%.1f MB/s", dr), Fmt("cat: %.1f MB/s", cr),
                  ">= 0.5x cat (" + Fmt("%.2fx", dr / cr) + ")", dr >= 0.5 * cr});

  if (ansi_ours > 0 && ansi_vterm > 0) {
    rows.push_back({"AnsiLocalWrite, ANSI art", Fmt("%.1f MB/s", ansi_ours),
                    Fmt("libvterm: %.1f MB/s", ansi_vterm),
                    ">= libvterm (" + Fmt("%.2fx", ansi_ours / ansi_vterm) + ")", ansi_ours >= ansi_vterm});
  } else {
    rows.push_back({"AnsiLocalWrite, ANSI art", "not measured", "bench/ansi_bench not built", ">= libvterm", false});
  }

  RemoveDir(dir);
  RemoveDir(big_dir);

  std::printf("| %-34s | %-22s | %-24s | %-26s | %-4s |\n", "measure", "figure", "reference", "goal", "met");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(24, '-').c_str(),
              std::string(26, '-').c_str(), std::string(28, '-').c_str(), std::string(6, '-').c_str());
  int missed = 0;
  for (const Row& r : rows) {
    std::printf("| %-34s | %-22s | %-24s | %-26s | %-4s |\n", r.what.c_str(), r.figure.c_str(),
                r.reference.c_str(), r.goal.c_str(), r.met ? "yes" : "NO");
    missed += !r.met;
  }
  std::printf("\n%d of %zu goals met.\n", static_cast<int>(rows.size()) - missed, rows.size());
  return 0;
}
