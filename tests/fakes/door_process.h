// The end-to-end harness: runs build/quenderby as a BBS would, in a
// temporary folder, with chosen parameters, environment, standard input and
// inherited descriptors, and collects its standard output, standard error
// and exit status.
//
//   TempDir dir;                       // removed at the end of the test
//   dir.CopySample();                  // answers.dat, language.dat, splash.ans
//   DoorOptions o;  o.args = {"/L"};  o.stdin_bytes = "Sysop\rWhy?\r ";
//   DoorResult r = RunDoor(dir, o);    // waits; kills after o.timeout_ms
//   EXPECT_EQ(r.exit_code, 0);
//
// DoorProcess starts the door and leaves it running, for tests that talk to
// it over a socket or a pseudo-terminal while it runs.
#ifndef QUENDERBY_TESTS_FAKES_DOOR_PROCESS_H_
#define QUENDERBY_TESTS_FAKES_DOOR_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace quenderby {

std::string DoorBinary();
std::string SourceDir();
std::string SampleDir();

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // Copies answers.dat, language.dat and splash.ans from sample/.
  void CopySample() const;

 private:
  std::string path_;
};

struct DoorOptions {
  std::vector<std::string> args;
  std::string stdin_bytes;  // piped to standard input, then closed
  bool stdin_null = false;  // standard input from /dev/null instead
  std::vector<std::pair<std::string, std::string>> env;  // added or replaced
  std::vector<int> inherit_fds;  // kept open under the same numbers
  std::vector<std::pair<int, int>> move_fds;  // (from, to): from kept open as to
  int stdin_fd = -1;             // given descriptor as standard input
  int stdout_fd = -1;            // given descriptor as standard output
  int stderr_fd = -1;            // given descriptor as standard error
  bool clear_env = false;        // start from an empty environment (then env)
  bool own_session = false;      // a session of its own, standard input its controlling
                                 // terminal (as a BBS starts a door on a pty of its own)
  std::string cwd;               // default: the TempDir's path
  int run_as_uid = -1;           // root only: the door runs as this user (and group)
  std::vector<int> closed_fds;   // closed in the door (0: no standard input)
  int timeout_ms = 15000;
  std::string argv0;             // default: the binary's path
  std::string binary;            // default: DoorBinary()
};

struct DoorResult {
  int exit_code = -1;     // -1 when killed by a signal or timed out
  int term_signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

class DoorProcess {
 public:
  DoorProcess() = default;
  ~DoorProcess();
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  void Start(const TempDir& dir, const DoorOptions& options);
  pid_t pid() const { return pid_; }
  void Signal(int sig);
  // Waits for the end (kills with SIGKILL after timeout_ms) and collects the
  // output. Returns the result; later calls return it again.
  DoorResult Wait(int timeout_ms);
  // True once the process has ended (non-blocking).
  bool Ended();
  // Output collected so far (drains the pipes without waiting).
  const std::string& OutSoFar();

 private:
  void Drain(int timeout_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int in_fd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  DoorResult result_;
};

DoorResult RunDoor(const TempDir& dir, const DoorOptions& options);

// The two-byte little-endian content of an index.dat holding n.
std::string IndexBytes(int n);

}  // namespace quenderby

#endif  // QUENDERBY_TESTS_FAKES_DOOR_PROCESS_H_
