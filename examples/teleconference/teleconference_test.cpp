// The teleconference's own tests, GoogleTest on the kit's door test
// harness: three callers on three nodes of one door folder, each seeing
// the others' lines, a line to one caller alone, and the typing of a
// caller who is interrupted kept.
//
//   make check     # or: DOOR_UNDER_TEST=./teleconference ./teleconference_test
#include <quenderby/door_test.h>
#include <quenderby/door_test_gtest.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace quenderby;

namespace {

std::string Door() {
  const char* door = std::getenv("DOOR_UNDER_TEST");
  return door != nullptr ? door : "./teleconference";
}

class Teleconference : public testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/teleconference-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  void TearDown() override {
    for (auto& c : callers_) c.reset();
    ASSERT_EQ(std::system(("rm -rf '" + folder_ + "'").c_str()), 0);
  }
  // A caller on a node of the shared folder, at the prompt.
  DoorTest& Join(const std::string& alias, int node) {
    callers_[node] = std::make_unique<DoorTest>(
        DoorTestOptions{.binary = Door(), .folder = folder_, .alias = alias, .user_record = node, .node = node});
    EXPECT_TRUE(DoorStarts(*callers_[node]));
    EXPECT_TRUE(ScreenShows(*callers_[node], "> "));
    return *callers_[node];
  }
  std::string folder_;
  std::unique_ptr<DoorTest> callers_[4];
};

TEST_F(Teleconference, ThreeCallersOnThreeNodesSeeEachOthersLines) {
  DoorTest& orla = Join("Orla", 1);
  DoorTest& wren = Join("Wren", 2);
  ASSERT_TRUE(ScreenShows(orla, "[2] Wren: * Wren joins"));
  DoorTest& pip = Join("Pip", 3);
  ASSERT_TRUE(ScreenShows(orla, "[3] Pip: * Pip joins"));
  ASSERT_TRUE(ScreenShows(wren, "[3] Pip: * Pip joins"));
  // Pip, who came last, sees who was already here.
  EXPECT_TRUE(ScreenShows(pip, "node 1   Orla"));
  EXPECT_TRUE(ScreenShows(pip, "node 2   Wren"));

  orla.Type("hello from orla\r");
  ASSERT_TRUE(ScreenShows(wren, "[1] Orla: hello from orla"));
  ASSERT_TRUE(ScreenShows(pip, "[1] Orla: hello from orla"));

  // Wren is typing when Pip's line comes: it is shown above the field, and
  // the field (after the prompt and the field's own blank) holds what Wren
  // typed, the cursor after it.
  wren.Type("half a");
  ASSERT_TRUE(ScreenShows(wren, ">  half a"));
  pip.Type("hi all\r");
  ASSERT_TRUE(ScreenShows(wren, "[3] Pip: hi all"));
  ASSERT_TRUE(ScreenShows(wren, ">  half a"));
  const int row = wren.CursorRow();
  EXPECT_EQ(wren.Row(row), ">  half a") << wren.Describe();
  EXPECT_EQ(wren.Row(row - 1), "[3] Pip: hi all") << wren.Describe();
  EXPECT_EQ(wren.CursorColumn(), 10);
  wren.Type(" thought\r");
  ASSERT_TRUE(ScreenShows(orla, "[2] Wren: half a thought"));
  ASSERT_TRUE(ScreenShows(pip, "[2] Wren: half a thought"));

  // A word to one caller alone; a name nobody has.
  orla.Type("/to wren just for you\r");
  ASSERT_TRUE(ScreenShows(wren, "[1] Orla to you: just for you"));
  orla.Type("/to Mallory hello?\r");
  ASSERT_TRUE(ScreenShows(orla, "Nobody here answers to Mallory."));
  pip.Type("/who\r");
  ASSERT_TRUE(ScreenShows(pip, "(you)"));
  EXPECT_FALSE(pip.WaitForText("just for you", 0));

  orla.Type("/q\r");
  ASSERT_TRUE(ScreenShows(wren, "[1] Orla: * Orla leaves"));
  ASSERT_TRUE(ScreenShows(pip, "[1] Orla: * Orla leaves"));
  EXPECT_TRUE(DoorEnds(orla, 0));
  wren.HangUp();
  pip.HangUp();
  EXPECT_TRUE(DoorEnds(wren, 0));
  EXPECT_TRUE(DoorEnds(pip, 0));
}

}  // namespace
