#include "platform/file_errors.h"
#include "quenderby/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "platform/event_log.h"
#include "platform/exit_chain.h"
#include "quenderby/program_end.h"
#include "tests/fakes/child_process.h"
#include "tests/fakes/fake_program_end.h"

namespace quenderby {

using detail::ErrorNumberFromErrno;
using detail::InstallSignalHandlers;
using detail::ResetProgramEndForTesting;

namespace {

class FileOpsTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qb_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    testing::internal::CaptureStderr();  // the "Runtime error" lines
  }
  void TearDown() override {
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(system(("chmod -R u+rwx " + dir_ + " && rm -rf " + dir_).c_str()), 0);
    ResetProgramEndForTesting();
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST_F(FileOpsTest, OpenErrorNumbersFromRealFiles) {
  Write("plain", "x");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  struct Case {
    std::string name;
    int expected;
  };
  const Case cases[] = {
      {Path("plain"), 0},
      {Path("missing"), 2},
      {Path("nofolder/x"), 3},             // Linux says ENOENT; DOS says path
      {Path("nofolder/deeper/x"), 3},
      {Path("plain/x"), 3},                // through a regular file: ENOTDIR
      {Path("folder"), 5},                 // a folder is no file
      {std::string("pl\0ain", 6), 2},      // a NUL byte names no file
      {"", 2},
  };
  for (const Case& c : cases) {
    BinaryFile f;
    EXPECT_EQ(FileTryOpenRead(f, Str255(c.name)), c.expected) << c.name;
    EXPECT_EQ(f.IsOpen(), c.expected == 0) << c.name;
  }
  EXPECT_EQ(ErrorNumberFromErrno(EMFILE), 4);
  EXPECT_EQ(ErrorNumberFromErrno(ENOSPC), 101);
  EXPECT_EQ(ErrorNumberFromErrno(EROFS), 5);
}

TEST_F(FileOpsTest, AccessDeniedWithoutPermission) {
  std::string locked = Write("locked", "x");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  if (geteuid() != 0) {
    BinaryFile f;
    EXPECT_EQ(FileTryOpenRead(f, locked), 5);
    return;
  }
  // Root reads any file: the open is tried by a child that has given up root.
  ASSERT_EQ(chmod(Path("").c_str(), 0755), 0);
  ChildResult child = RunInChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
    BinaryFile f;
    _exit(FileTryOpenRead(f, locked));
  });
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.exit_code, 5);
}

TEST_F(FileOpsTest, CheckedFormsEndTheProgramWithTheNumber) {
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  std::string one_byte = Write("one", "x");
  const struct {
    const char* what;
    std::function<void()> body;
    int expected;
  } cases[] = {
      {"open missing", [&] { BinaryFile f; FileOpenRead(f, Path("missing")); }, 2},
      {"create in missing folder", [&] { BinaryFile f; FileCreate(f, Path("no/x")); }, 3},
      {"create over a folder", [&] { BinaryFile f; FileCreate(f, Path("folder")); }, 5},
      {"short record", [&] {
         BinaryFile f;
         FileOpenRead(f, one_byte);
         char record[2];
         FileReadRecord(f, record, 2);
       }, 100},
      {"read not open", [] { BinaryFile f; char b; FileReadBlock(f, &b, 1); }, 103},
      {"record not open", [] { BinaryFile f; char b; FileReadRecord(f, &b, 1); }, 103},
      {"write not open", [] { BinaryFile f; FileWrite(f, "x", 1); }, 103},
      {"sync not open", [] { BinaryFile f; FileSync(f); }, 103},
      {"close not open", [] { BinaryFile f; FileClose(f); }, 103},
      {"close twice", [&] { BinaryFile f; FileOpenRead(f, one_byte); FileClose(f); FileClose(f); }, 103},
      {"write on a read-only open", [&] { BinaryFile f; FileOpenRead(f, one_byte); FileWrite(f, "x", 1); }, 101},
      {"erase missing", [&] { FileErase(Path("missing")); }, 2},
      {"erase a folder", [&] { FileErase(Path("folder")); }, 5},
      {"rename missing", [&] { FileRename(Path("missing"), Path("other")); }, 2},
      {"rename into missing folder", [&] { FileRename(one_byte, Path("no/other")); }, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(RunToEnd(c.body), c.expected) << c.what;
}

TEST_F(FileOpsTest, WriteReadRenameErase) {
  EXPECT_EQ(RunToEnd([&] {
              BinaryFile f;
              FileCreate(f, Path("data.tmp"));
              FileWrite(f, "\x0A\x00", 2);
              FileSync(f);
              FileClose(f);
              Write("data", "old contents");
              FileRename(Path("data.tmp"), Path("data"));
            }),
            -1);
  EXPECT_EQ(Read("data"), std::string("\x0A\x00", 2));
  EXPECT_FALSE(FileExists(Path("data.tmp")));

  BinaryFile f;
  FileOpenRead(f, Path("data"));
  char record[2];
  FileReadRecord(f, record, 2);
  EXPECT_EQ(record[0], 0x0A);
  char more[8];
  EXPECT_EQ(FileReadBlock(f, more, sizeof more), 0u);
  FileClose(f);

  // Create empties an existing file.
  BinaryFile again;
  FileCreate(again, Path("data"));
  FileClose(again);
  EXPECT_EQ(Read("data"), "");

  EXPECT_EQ(FileTryErase(Path("data")), 0);
  EXPECT_EQ(FileTryErase(Path("data")), 2);
  EXPECT_FALSE(FileExists(Path("data")));
}

TEST_F(FileOpsTest, FileExistsOnlyForARegularFileThatOpens) {
  Write("plain", "");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", Path("zero").c_str()), 0);
  ASSERT_EQ(symlink(Path("plain").c_str(), Path("shared").c_str()), 0);
  EXPECT_TRUE(FileExists(Path("plain")));
  EXPECT_TRUE(FileExists(Path("shared")));  // a link to a regular file is fine
  EXPECT_FALSE(FileExists(Path("missing")));
  EXPECT_FALSE(FileExists(Path("folder")));
  EXPECT_FALSE(FileExists(Path("folder/")));
  EXPECT_FALSE(FileExists(Path("plain/x")));
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists(Path("fifo")));  // and does not wait for a writer
  EXPECT_FALSE(FileExists(Path("zero")));
}

// Whatever stands under the name, the open returns at once: a regular file
// opens, anything else counts as missing (a folder as access denied), and
// the no-link form refuses a link even to a regular file.
TEST_F(FileOpsTest, OpensTakeOnlyRegularFiles) {
  Write("plain", "text\r\n");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", Path("zero").c_str()), 0);
  ASSERT_EQ(symlink(Path("plain").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(symlink(Path("fifo").c_str(), Path("fifo-link").c_str()), 0);
  struct Case {
    const char* name;
    int follow;
    int no_link;
  };
  const Case cases[] = {
      {"plain", 0, 0},   {"link", 0, 2},       {"fifo", 2, 2},      {"fifo-link", 2, 2},
      {"zero", 2, 2},    {"folder", 5, 5},     {"missing", 2, 2},
  };
  for (const Case& c : cases) {
    BinaryFile a;
    BinaryFile b;
    EXPECT_EQ(FileTryOpenRead(a, Path(c.name)), c.follow) << c.name;
    EXPECT_EQ(FileTryOpenReadNoLink(b, Path(c.name)), c.no_link) << c.name;
    EXPECT_EQ(a.IsOpen(), c.follow == 0) << c.name;
    EXPECT_EQ(b.IsOpen(), c.no_link == 0) << c.name;
  }
  // A regular file opened this way reads as usual (no non-blocking reads).
  BinaryFile f;
  ASSERT_EQ(FileTryOpenRead(f, Path("plain")), 0);
  EXPECT_EQ(fcntl(f.fd, F_GETFL) & O_NONBLOCK, 0);
  // Nothing was removed or changed.
  struct stat st {};
  EXPECT_EQ(lstat(Path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Read("plain"), "text\r\n");
}

// A refused node message file is logged once, however often it is looked
// for; a new one in its place is logged again.
TEST_F(FileOpsTest, ARefusedFileIsLoggedOncePerFile) {
  ASSERT_TRUE(EventLogOpen(Path("door.log")));
  Write("target", "secret\r\n");
  ASSERT_EQ(symlink(Path("target").c_str(), Path("MSG1.TMP").c_str()), 0);
  for (int pass = 0; pass < 5; ++pass) {
    BinaryFile f;
    EXPECT_EQ(FileTryOpenReadNoLink(f, Path("MSG1.TMP")), 2);
  }
  ASSERT_EQ(unlink(Path("MSG1.TMP").c_str()), 0);
  BinaryFile none;
  EXPECT_EQ(FileTryOpenReadNoLink(none, Path("MSG1.TMP")), 2);
  ASSERT_EQ(mkfifo(Path("MSG1.TMP").c_str(), 0644), 0);
  for (int pass = 0; pass < 5; ++pass) {
    BinaryFile f;
    EXPECT_EQ(FileTryOpenReadNoLink(f, Path("MSG1.TMP")), 2);
  }
  EventLogClose();
  const std::string log = Read("door.log");
  size_t lines = 0;
  for (char ch : log) lines += ch == '\n';
  EXPECT_EQ(lines, 2u) << log;
  EXPECT_NE(log.find("MSG1.TMP is a symbolic link, not a regular file"), std::string::npos) << log;
  EXPECT_NE(log.find("MSG1.TMP is a FIFO, not a regular file"), std::string::npos) << log;
}

// A signal that arrives while a long file is being read ends the program at
// the next block, through the exit chain, with the normal end.
TEST_F(FileOpsTest, APendingSignalEndsALongRead) {
  const std::string path = Path("long");
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(1 << 20, 'x');
  }
  ChildResult r = RunInChild([path] {
    InstallSignalHandlers();
    BinaryFile f;
    FileOpenRead(f, Str255(path));
    char block[4096];
    FileReadBlock(f, block, sizeof block);
    kill(getpid(), SIGTERM);
    for (;;) {
      if (FileReadBlock(f, block, sizeof block) == 0) _exit(70);  // read to the end: not ended
    }
  });
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(FileOpsTest, FullDiskOrFileSizeLimitIsWriteError101) {
  std::string path = Path("big");
  ChildResult r = RunInChild([path] {
    InstallSignalHandlers();  // SIGXFSZ must not kill
    struct rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    BinaryFile f;
    FileCreate(f, path);
    std::string bytes(4000, 'b');
    FileWrite(f, bytes.data(), bytes.size());
    Halt(0);
  });
  ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.err, "Runtime error 101\n");
}

TEST_F(FileOpsTest, ReplaceWritesWholeOrLeavesNothingBehind) {
  ASSERT_EQ(mkdir(Path("target-is-a-folder").c_str(), 0755), 0);
  std::string path = Path("index.dat");
  EXPECT_EQ(RunToEnd([&] { FileReplace(Str255(path), "\x0a\x00", 2); }), -1);
  EXPECT_EQ(Read("index.dat"), std::string("\x0a\x00", 2));
  // A rename onto a folder fails after the write: no temporary file stays.
  EXPECT_EQ(RunToEnd([&] { FileReplace(Str255(Path("target-is-a-folder")), "x", 1); }), 5);
  // A write beyond the file-size limit fails: nothing stays either.
  std::string limited = Path("limited");
  ChildResult r = RunInChild([limited] {
    InstallSignalHandlers();
    struct rlimit limit = {1, 1};
    setrlimit(RLIMIT_FSIZE, &limit);
    FileReplace(Str255(limited), "ab", 2);
    Halt(0);
  });
  EXPECT_EQ(r.exit_code, 101);
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "index.dat" || name == "target-is-a-folder") << name;
    ++entries;
  }
  EXPECT_EQ(entries, 2);
}

// Temporary files of index.dat that a killed door left behind are removed by
// the next replace; those of a living writer (locked), those too young to
// tell, links and other names are not.
TEST_F(FileOpsTest, ReplaceRemovesOnlyTemporariesOfDoorsThatAreGone) {
  auto age = [&](const std::string& name, int seconds) {
    struct timeval then[2];
    gettimeofday(&then[0], nullptr);
    then[0].tv_sec -= seconds;
    then[1] = then[0];
    ASSERT_EQ(utimes(Path(name).c_str(), then), 0);
  };
  Write("outside", "keep me");
  Write("index.dat.aB3xYz.tmp", "x");   // killed long ago: removed
  age("index.dat.aB3xYz.tmp", 60);
  Write("index.dat.Locked.tmp", "x");   // a writer still at work: kept
  age("index.dat.Locked.tmp", 60);
  int held = open(Path("index.dat.Locked.tmp").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  Write("index.dat.young1.tmp", "x");   // just created: kept
  Write("index.dat.12345.tmp", "x");    // not this shape: kept
  age("index.dat.12345.tmp", 60);
  Write("answers.dat.aB3xYz.tmp", "x");  // another file's: kept
  age("answers.dat.aB3xYz.tmp", 60);
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("index.dat.Linked.tmp").c_str()), 0);
  // A hard link to the sysop's own file: the name fits, the file is not ours.
  Write("sysop.txt", "the sysop's notes");
  ASSERT_EQ(link(Path("sysop.txt").c_str(), Path("index.dat.HardLk.tmp").c_str()), 0);
  age("index.dat.HardLk.tmp", 60);
  // Another user's file of the shape (only root can make one here).
  const bool as_root = geteuid() == 0;
  if (as_root) {
    Write("index.dat.Other1.tmp", "x");
    ASSERT_EQ(chown(Path("index.dat.Other1.tmp").c_str(), 4242, 4242), 0);
    age("index.dat.Other1.tmp", 60);
  }
  ASSERT_TRUE(EventLogOpen(Path("door.log")));

  mode_t before = umask(022);
  EXPECT_EQ(RunToEnd([&] { FileReplace(Str255(Path("index.dat")), "\x07\x00", 2); }), -1);
  umask(before);
  close(held);
  EventLogClose();
  const std::string log = Read("door.log");
  EXPECT_NE(log.find("left " + dir_ + "/index.dat.HardLk.tmp alone: it is named like a temporary file of the door but has 2 links"),
            std::string::npos) << log;
  if (as_root) {
    EXPECT_NE(log.find("index.dat.Other1.tmp alone: it is named like a temporary file of the door but belongs to uid 4242"),
              std::string::npos) << log;
  }
  EXPECT_NE(log.find("removed " + dir_ + "/index.dat.aB3xYz.tmp, left behind"), std::string::npos) << log;

  EXPECT_EQ(Read("index.dat"), std::string("\x07\x00", 2));
  struct stat st {};
  ASSERT_EQ(stat(Path("index.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    names.insert(entry.path().filename().string());
  std::set<std::string> expected = {"index.dat",           "outside",
                                    "index.dat.Locked.tmp", "index.dat.young1.tmp",
                                    "index.dat.12345.tmp",  "answers.dat.aB3xYz.tmp",
                                    "index.dat.Linked.tmp", "sysop.txt",
                                    "index.dat.HardLk.tmp", "door.log"};
  if (as_root) expected.insert("index.dat.Other1.tmp");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(Read("outside"), "keep me");
  EXPECT_EQ(Read("sysop.txt"), "the sysop's notes");
}

TEST_F(FileOpsTest, TooManyOpenFilesIs4) {
  std::string path = Write("plain", "x");
  ChildResult r = RunInChild([path] {
    struct rlimit limit = {16, 16};
    setrlimit(RLIMIT_NOFILE, &limit);
    static BinaryFile files[32];
    for (BinaryFile& f : files) FileOpenRead(f, path);
    Halt(0);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 4) << r.err;
}

void OnAlarm(int) {}

TEST_F(FileOpsTest, WritesSurviveInterruptionsAndPartialWrites) {
  // A pipe with a slow reader, and a timer signal without SA_RESTART: the
  // write is cut short and interrupted again and again.
  ChildResult r = RunInChild([] {
    struct sigaction action {};
    action.sa_handler = OnAlarm;
    sigaction(SIGALRM, &action, nullptr);
    int fds[2];
    if (pipe(fds) != 0) _exit(70);
    const size_t total = 2 << 20;
    size_t received = 0;
    bool in_order = true;
    std::thread reader([&] {
      sigset_t block;
      sigemptyset(&block);
      sigaddset(&block, SIGALRM);
      pthread_sigmask(SIG_BLOCK, &block, nullptr);
      unsigned char chunk[1000];
      ssize_t n;
      while ((n = read(fds[0], chunk, sizeof chunk)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
          if (chunk[i] != static_cast<unsigned char>((received + i) % 251)) in_order = false;
        received += static_cast<size_t>(n);
      }
    });
    struct itimerval every_ms = {{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every_ms, nullptr);
    std::string bytes(total, '\0');
    for (size_t i = 0; i < total; ++i) bytes[i] = static_cast<char>(i % 251);
    BinaryFile f;
    f.fd = fds[1];
    FileWrite(f, bytes.data(), bytes.size());
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    FileClose(f);
    reader.join();
    Halt(received == total && in_order ? 0 : 71);
  });
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace

}  // namespace quenderby
