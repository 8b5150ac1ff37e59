// DoorMain: the start and end of a whole call around a door's procedure, in
// a child process with the real program end.
#include "quenderby/door_main.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "quenderby/door_console.h"
#include "tests/fakes/child_process.h"

namespace quenderby {

namespace {

ChildResult RunDoorMain(std::vector<std::string> args, void (*door)()) {
  return RunInChild([&] {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    DoorMain(static_cast<int>(args.size()), argv.data(), door);
  });
}

// Local, with a drop file that is not there: no name prompt, no keys needed.
const std::vector<std::string> kLocalCall = {"door", "/L", "/D/nonexistent/door32.sys"};

TEST(DoorMain, RunsTheDoorBetweenStartUpAndTheNormalEnd) {
  ChildResult r = RunDoorMain(kLocalCall, [] {
    DoorWriteLn("drawn");
    ASSERT_EQ(write(STDOUT_FILENO, "<in the door>", 13), 13);
  });
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  size_t drop_file_line = r.out.find("ReadDropFile :: ERROR :: DropFile not found!");
  ASSERT_NE(drop_file_line, std::string::npos) << r.out;
  size_t door_output = r.out.find("<in the door>");
  ASSERT_NE(door_output, std::string::npos) << r.out;
  EXPECT_GT(door_output, drop_file_line) << r.out;
  EXPECT_EQ(r.out.find("error number"), std::string::npos) << r.out;
}

TEST(DoorMain, WithoutParametersTheDoorDoesNotRun) {
  ChildResult r = RunDoorMain({"door"}, [] { _exit(42); });
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("InitDoorDriver :: ERROR :: You didn't tell me what to do!"), std::string::npos);
  EXPECT_NE(r.out.find(" door /l"), std::string::npos) << r.out;
}

TEST(DoorMain, AnExceptionOutOfTheDoorEndsThroughTheExitHandler) {
  ChildResult r = RunDoorMain(kLocalCall, [] { throw std::runtime_error("the dragon ate the score file"); });
  ASSERT_TRUE(r.exited) << "signal " << r.signal;  // not terminate()'s SIGABRT
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("DoorMain :: ERROR :: the dragon ate the score file\r\nAn error number 217 occured!"),
            std::string::npos)
      << r.out;
}

}  // namespace

}  // namespace quenderby
