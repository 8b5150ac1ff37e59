// FileLock and FileUpdate: one holder at a time, nothing planted in the
// folder followed or waited on, and the read-change-write whole.
#include "quenderby/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/event_log.h"
#include "quenderby/program_end.h"
#include "tests/fakes/fake_program_end.h"
#include "tests/fakes/scratch_folder.h"

namespace quenderby {

namespace {

class FileLockTest : public ScratchFolderTest {};

TEST_F(FileLockTest, OneHolderAtATimeUntilItReleases) {
  const Str255 name = Path("scores.txt");
  FileLock first;
  ASSERT_EQ(FileTryLock(first, name, 0), 0);
  EXPECT_TRUE(first.Held());
  // A second open of the lock file is another holder, as another node is.
  FileLock second;
  EXPECT_EQ(FileTryLock(second, name, 50), kErrLockTimeout);
  EXPECT_FALSE(second.Held());
  EXPECT_EQ(RunToEnd([&] { FileLock checked(name, 0); }), kErrLockTimeout);
  first.Release();
  EXPECT_EQ(FileTryLock(second, name, 0), 0);
  // The lock is a file of its own beside the file, which is left alone.
  struct stat st {};
  EXPECT_EQ(stat(Path("scores.txt.lock").c_str(), &st), 0);
  EXPECT_NE(stat(Path("scores.txt").c_str(), &st), 0);
}

TEST_F(FileLockTest, APlantedLockFileIsRefusedNeverFollowedOrWaitedOn) {
  std::ofstream(Path("target")) << "precious";
  ASSERT_EQ(symlink("target", Path("link.lock").c_str()), 0);
  ASSERT_EQ(symlink("missing", Path("dangling.lock").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("fifo.lock").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(Path("folder.lock").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/null", Path("device.lock").c_str()), 0);
  for (const char* name : {"link", "dangling", "fifo", "folder", "device"}) {
    FileLock lock;
    EXPECT_EQ(FileTryLock(lock, Path(name), 0), kErrAccessDenied) << name;
    EXPECT_EQ(FileTryUpdate(Path(name), [](std::string& b) { b += "x"; }, 0), kErrAccessDenied) << name;
  }
  EXPECT_EQ(Read("target"), "precious");
  struct stat st {};
  EXPECT_NE(lstat(Path("missing").c_str(), &st), 0);
}

// Another user must not be able to hold a lock for ever: lock files are
// made 0600 (an older one of ours is made so), and a lock file of another
// user, held by them, is refused at once with its owner named, not waited on.
TEST_F(FileLockTest, ALockFileIsPrivateAndAnotherUsersIsRefused) {
  std::ofstream(Path("old.txt.lock")) << "";
  ASSERT_EQ(chmod(Path("old.txt.lock").c_str(), 0644), 0);
  for (const char* name : {"bank.dat", "old.txt"}) {
    FileLock lock;
    ASSERT_EQ(FileTryLock(lock, Path(name), 0), 0) << name;
    struct stat st {};
    ASSERT_EQ(stat(Path(std::string(name) + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  if (geteuid() != 0) GTEST_SKIP() << "another user's lock file needs root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // Another user can open none of ours.
  const pid_t probe = fork();
  if (probe == 0) {
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(2);
    _exit(open(Path("bank.dat.lock").c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(probe, &status, 0), probe);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "nobody opened the door's lock file";

  // nobody makes a lock file of their own in the folder and holds its flock.
  ASSERT_EQ(chmod(Path("").c_str(), 01777), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(2);
    const int fd = open(Path("scores.txt.lock").c_str(), O_RDONLY | O_CREAT, 0644);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(3);
    if (write(ready[1], "x", 1) != 1) _exit(4);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  ASSERT_TRUE(EventLogOpen(Path("door.log")));
  FileLock lock;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FileTryLock(lock, Path("scores.txt"), 10000), kErrAccessDenied);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "waited on it";
  EventLogClose();
  kill(holder, SIGKILL);
  waitpid(holder, &status, 0);
  EXPECT_NE(Read("door.log").find("scores.txt.lock belongs to nobody (uid " +
                                  std::to_string(nobody->pw_uid) + "), not to the door's user root "
                                  "(uid 0): refused as a lock file"),
            std::string::npos)
      << Read("door.log");
}

TEST_F(FileLockTest, UpdateReadsChangesAndWritesWholeOnlyARegularFile) {
  const Str255 name = Path("wall.txt");
  // A missing file reads as empty and is created.
  FileUpdate(name, [](std::string& b) {
    EXPECT_EQ(b, "");
    b = "one\r\n";
  });
  FileUpdate(name, [](std::string& b) { b += "two\r\n"; });
  EXPECT_EQ(Read("wall.txt"), "one\r\ntwo\r\n");
  // Left unchanged, the file is not written again.
  struct stat before {};
  struct stat after {};
  ASSERT_EQ(stat(Path("wall.txt").c_str(), &before), 0);
  FileUpdate(name, [](std::string&) {});
  ASSERT_EQ(stat(Path("wall.txt").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  // Under the name, a link or a FIFO is neither read nor replaced.
  std::ofstream(Path("secret")) << "secret";
  ASSERT_EQ(symlink("secret", Path("linked.txt").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("fifo.txt").c_str(), 0644), 0);
  bool called = false;
  EXPECT_EQ(FileTryUpdate(Path("linked.txt"), [&](std::string&) { called = true; }), kErrAccessDenied);
  EXPECT_EQ(FileTryUpdate(Path("fifo.txt"), [&](std::string&) { called = true; }), kErrAccessDenied);
  EXPECT_FALSE(called);
  EXPECT_EQ(RunToEnd([&] { FileUpdate(Path("fifo.txt"), [](std::string&) {}); }), kErrAccessDenied);
  struct stat st {};
  ASSERT_EQ(lstat(Path("linked.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace

}  // namespace quenderby
