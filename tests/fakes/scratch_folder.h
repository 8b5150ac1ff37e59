// A test fixture with a scratch folder of its own under /tmp, removed with
// everything in it (modes put back first) when the test ends, and the
// throwing program end reset, for tests of the kit's file operations.
//
//   class FileLockTest : public ScratchFolderTest {};
//   TEST_F(FileLockTest, ...) { FileUpdate(Path("scores.txt"), ...); Read("scores.txt"); }
#ifndef QUENDERBY_TESTS_FAKES_SCRATCH_FOLDER_H_
#define QUENDERBY_TESTS_FAKES_SCRATCH_FOLDER_H_

#include <gtest/gtest.h>

#include <string>

namespace quenderby {

class ScratchFolderTest : public testing::Test {
 protected:
  // Makes the folder and captures standard error (the "Runtime error" lines
  // of the operations that end the program).
  void SetUp() override;
  void TearDown() override;
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The whole file, empty when it cannot be read.
  std::string Read(const std::string& name) const;
  std::string dir_;
};

}  // namespace quenderby

#endif  // QUENDERBY_TESTS_FAKES_SCRATCH_FOLDER_H_
