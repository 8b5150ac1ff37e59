// FileLock and FileUpdate: one holder at a time, nothing planted in the
// folder followed or waited on, and the read-change-write whole.
#include "quenderby/file_lock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/program_end.h"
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
