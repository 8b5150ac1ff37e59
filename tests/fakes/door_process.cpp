/*
 * Runs the door as a child process in a scratch folder and collects its output and exit status.
 * Start forks, arranges descriptors, session, user and environment in the child, and feeds the
 * standard input. Wait then alternates between Ended, which reaps the process, and Drain, which
 * moves pipe contents into the stored result. The reaped flag links these with Signal and the
 * destructor: once it is set the pid may belong to another process and must not be signalled.
 */
#include "tests/fakes/door_process.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quenderby {

namespace fs = std::filesystem;

std::string DoorBinary() {
  // The environment wins over the path built in, which wins over the relative default.
  if (const char* env = std::getenv("QUENDERBY_BINARY")) return env;
#ifdef QUENDERBY_BINARY
  return QUENDERBY_BINARY;
#else
  return "build/quenderby";
#endif
}

std::string SourceDir() {
#ifdef QUENDERBY_SOURCE_DIR
  return QUENDERBY_SOURCE_DIR;
#else
  return ".";
#endif
}

std::string SampleDir() { return SourceDir() + "/sample"; }

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "quenderby-XXXXXX").string();
  // mkdtemp fills in the X's inside the string itself, so tmpl is the real path afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again so a test that made a read-only folder
  // still cleans up.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it); ++it)
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream f(File(name), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that is missing reads as an empty string; Exists tells the two apart.
std::string TempDir::Read(const std::string& name) const {
  std::ifstream f(File(name), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool TempDir::Exists(const std::string& name) const { return fs::exists(File(name)); }

void TempDir::CopySample() const {
  for (const char* name : {"answers.dat", "language.dat", "splash.ans"})
    fs::copy_file(SampleDir() + "/" + name, File(name), fs::copy_options::overwrite_existing);
}

// A test that leaves early must not leave a running door or a zombie behind.
DoorProcess::~DoorProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  for (int fd : {out_fd_, err_fd_, in_fd_})
    if (fd >= 0) close(fd);
}

void DoorProcess::Start(const TempDir& dir, const DoorOptions& o) {
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  // Close-on-exec keeps the original pipe ends out of the door; the copies dup2 makes on 0 to 2
  // don't carry the flag and stay open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  bool piped_in = o.stdin_fd < 0 && !o.stdin_null;
  if (piped_in && pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  std::string binary = o.binary.empty() ? DoorBinary() : o.binary;
  std::vector<std::string> argv_s;
  argv_s.push_back(o.argv0.empty() ? binary : o.argv0);
  for (const auto& a : o.args) argv_s.push_back(a);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Each failed step of the set-up has its own exit code, so a test can tell them apart: 126
    // folder, 125 user, 124 session, 127 exec.
    if (chdir(o.cwd.empty() ? dir.path().c_str() : o.cwd.c_str()) != 0) _exit(126);
    int in = piped_in ? in_pipe[0] : o.stdin_fd;
    if (o.stdin_null) in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(o.stdout_fd >= 0 ? o.stdout_fd : out_pipe[1], 1);
    dup2(o.stderr_fd >= 0 ? o.stderr_fd : err_pipe[1], 2);
    // Has to follow the dup2 calls, because the terminal is taken from descriptor 0. A freshly
    // forked child leads no process group, which setsid requires.
    if (o.own_session && (setsid() < 0 || ioctl(0, TIOCSCTTY, 0) != 0)) _exit(124);
    for (int fd : o.inherit_fds) {
      int flags = fcntl(fd, F_GETFD);
      if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    for (const auto& [from, to] : o.move_fds) {
      if (from == to) {
        fcntl(to, F_SETFD, fcntl(to, F_GETFD) & ~FD_CLOEXEC);  // dup2 onto itself keeps the flag
      } else {
        dup2(from, to);  // the copy is open across exec
      }
    }
    // Comes after the moves, so that even 0 to 2 or a moved descriptor can be taken away again.
    for (int fd : o.closed_fds) close(fd);
    if (o.run_as_uid >= 0) {
      // The user is changed last: after setuid the process no longer has the right to change its
      // groups.
      if (setgroups(0, nullptr) != 0 || setgid(o.run_as_uid) != 0 || setuid(o.run_as_uid) != 0) _exit(125);
    }
    if (o.clear_env) clearenv();
    for (const auto& [k, v] : o.env) setenv(k.c_str(), v.c_str(), 1);
    // The pointers lead into argv_s, which must stay untouched until execv; the null ends the
    // list.
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    // An ignored signal stays ignored across exec, and the parent ignores SIGPIPE after its first
    // piped start, so later doors would inherit that.
    signal(SIGPIPE, SIG_DFL);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held a write end, the pipes would never report end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  // Drain reads until nothing is left, which on a blocking pipe would hang as long as the door
  // runs.
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
  if (piped_in) {
    close(in_pipe[0]);
    // A door that ends without reading its input (--help) closes the pipe
    // under the write: that is an answer, not the end of the test.
    signal(SIGPIPE, SIG_IGN);
    // Small inputs fit the pipe; write all, then close so the door sees EOF.
    size_t off = 0;
    while (off < o.stdin_bytes.size()) {
      ssize_t n = write(in_pipe[1], o.stdin_bytes.data() + off, o.stdin_bytes.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(in_pipe[1]);
  }
}

void DoorProcess::Signal(int sig) {
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

// Waits until either pipe has something, then empties both that do. A pipe whose writers have gone
// may report only POLLHUP, hence the wider test.
void DoorProcess::Drain(int timeout_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  int n = poll(fds, 2, timeout_ms);
  if (n <= 0) return;
  char buf[65536];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t r;
    while ((r = read(fds[i].fd, buf, sizeof buf)) > 0)
      (i == 0 ? result_.out : result_.err).append(buf, static_cast<size_t>(r));
  }
}

bool DoorProcess::Ended() {
  if (reaped_) return true;
  // With WNOHANG the call gives 0 while the door runs; the pid comes back just once, so status_
  // and the flag are kept for later calls.
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return reaped_;
}

// The reference is to the stored result and sees whatever later calls add.
const std::string& DoorProcess::OutSoFar() {
  Drain(0);
  return result_.out;
}

DoorResult DoorProcess::Wait(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!Ended()) {
    // Draining while waiting matters: a door that filled a pipe would block in its write and never
    // end. The 20 ms also paces the loop.
    Drain(20);
    if (std::chrono::steady_clock::now() > deadline) {
      result_.timed_out = true;
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      reaped_ = true;
    }
  }
  // Collect what is left in the pipes (a grandchild could keep them open, so
  // stop when nothing more comes).
  for (int i = 0; i < 5; ++i) Drain(10);
  if (WIFEXITED(status_)) result_.exit_code = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) result_.term_signal = WTERMSIG(status_);
  // The door may have exited by itself just before the kill; its code is dropped so that a timeout
  // reads the same each time.
  if (result_.timed_out) result_.exit_code = -1;
  return result_;
}

DoorResult RunDoor(const TempDir& dir, const DoorOptions& options) {
  DoorProcess p;
  p.Start(dir, options);
  return p.Wait(options.timeout_ms);
}

// Low byte first: 300 is 0x012C and gives 2C 01. Higher bits are dropped, so 65536 gives two zero
// bytes.
std::string IndexBytes(int n) {
  std::string s(2, '\0');
  s[0] = static_cast<char>(n & 0xFF);
  s[1] = static_cast<char>((n >> 8) & 0xFF);
  return s;
}

}  // namespace quenderby
