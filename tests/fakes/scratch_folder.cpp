/*
 * Gives each test a new directory and undoes its side effects afterwards.
 */
#include "tests/fakes/scratch_folder.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "platform/exit_chain.h"

namespace quenderby {

using detail::ResetProgramEndForTesting;

void ScratchFolderTest::SetUp() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/qb_files_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  testing::internal::CaptureStderr();
}

void ScratchFolderTest::TearDown() {
  testing::internal::GetCapturedStderr();
  // chmod goes first, since rm cannot empty a directory whose write permission a test removed.
  ASSERT_EQ(system(("chmod -R u+rwx " + dir_ + " && rm -rf " + dir_).c_str()), 0);
  ResetProgramEndForTesting();
}

std::string ScratchFolderTest::Read(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace quenderby
