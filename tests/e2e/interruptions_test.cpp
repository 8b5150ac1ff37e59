// Interruptions during a half-typed question, end to end: a kit door asks a
// question on a telnet call (the real telnet client in tmux is the caller),
// the sysop watches in a viewer in tmux, and a node message, the sysop's
// line, a door key of the sysop's and the time warning arrive while the
// caller types. Each is shown on lines of its own where the field was, the
// field is drawn again below it exactly as it was (prompt, colours, the
// text so far, the cursor after it), the caller types on, and both screens
// agree.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"

namespace quenderby {

namespace {

const std::string kPrompt = "Your question: ";

// The first n rows of a captured screen.
std::string Rows(const std::string& screen, int n) {
  size_t at = 0;
  for (int i = 0; i < n && at != std::string::npos; ++i) at = screen.find('\n', at == 0 ? 0 : at + 1);
  return at == std::string::npos ? screen : screen.substr(0, at + 1);
}

class Interruptions : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("tmux", "tmux");
    REQUIRE_PROGRAM("telnet", "telnet");
    int port = 0;
    const int listener = Listen(port);
    ASSERT_TRUE(caller_.Start(dir_.path(), "telnet 127.0.0.1 " + std::to_string(port) + "; sleep 60", 80, 25));
    const int conn = AcceptOne(listener);
    ASSERT_GE(conn, 0) << "telnet did not connect";
    SendAll(conn, std::string("\xff\xfb\x01\xff\xfb\x03", 6));  // WILL ECHO, WILL SGA, as a BBS does
    dir_.Write("door32.sys", Door32("2", std::to_string(conn), "Mirela Oakhurst", "4"));
    DoorOptions o;
    o.binary = KIT_DOOR;
    o.args = {"ask", "/D" + dir_.File("door32.sys")};
    o.args.insert(o.args.end(), extra_args_.begin(), extra_args_.end());
    o.stdin_null = true;
    o.inherit_fds = {conn};
    o.timeout_ms = 120000;
    door_.Start(dir_, o);
    close(conn);
    ASSERT_TRUE(caller_.WaitForText("Your question:", 5000)) << caller_.Capture();
    ASSERT_TRUE(viewer_.Start(dir_.path(), ShellQuoted(DoorBinary()) + " /WATCH4; sleep 60", 80, 26));
    ASSERT_TRUE(viewer_.WaitForText("Your question:", 5000)) << viewer_.Capture();
  }

  // The caller types text and the field shows it on row.
  void Type(const std::string& text, const std::string& field_text, int row) {
    caller_.Type(text);
    ASSERT_TRUE(WaitUntil([&] { return caller_.Row(row) == kPrompt + " " + field_text; }, 5000))
        << caller_.Capture();
  }

  // After an interruption whose lines are expected on rows from..., the
  // field is on the row below them as it was on its row before: the same
  // characters and colours, the cursor after the text; the viewer shows the
  // same rows.
  void ExpectFieldMovedDown(const std::string& field_before, int from, const std::string& lines, int field_row,
                            const std::string& typed) {
    ASSERT_TRUE(WaitUntil([&] { return caller_.Row(field_row) == kPrompt + " " + typed; }, 5000))
        << caller_.Capture();
    std::string shown;
    for (int r = from; r < field_row; ++r) shown += caller_.Row(r) + "\n";
    EXPECT_EQ(shown, lines) << caller_.Capture();
    EXPECT_EQ(caller_.CaptureWithEscapes(field_row), field_before);
    EXPECT_EQ(caller_.Display("#{cursor_x},#{cursor_y}"),
              std::to_string(kPrompt.size() + 1 + typed.size()) + "," + std::to_string(field_row - 1) + "\n");
    EXPECT_TRUE(WaitUntil([&] { return Rows(viewer_.Capture(), 24) == Rows(caller_.Capture(), 24); }, 5000))
        << viewer_.Capture() << "\nnot\n" << caller_.Capture();
  }

  std::vector<std::string> extra_args_;  // more of the door's parameters
  TempDir dir_;
  TmuxSession caller_;
  TmuxSession viewer_;
  DoorProcess door_;
};

// A node message, then the sysop's line, the door's own sysop key and the
// time warning (the sysop takes time below its five minutes), each in the
// middle of the question, which the caller goes on typing; Enter gives the
// whole question, backtick and all.
TEST_F(Interruptions, EachInterruptionKeepsTheHalfTypedQuestion) {
  ASSERT_EQ(caller_.Row(3), "Your question:");
  Type("Will `it", "Will `it", 3);
  const std::string field = caller_.CaptureWithEscapes(3);

  dir_.Write("MSG4.TMP", "Hello from node 2\r\nCome to chat\r\n");
  ExpectFieldMovedDown(field, 3, "Hello from node 2\nCome to chat\n\n", 6, "Will `it");
  Type(" rain", "Will `it rain", 6);
  const std::string field2 = caller_.CaptureWithEscapes(6);

  viewer_.Type("m");
  ASSERT_TRUE(WaitUntil([&] { return Contains(viewer_.Row(26), "Line to the caller"); }, 3000)) << viewer_.Capture();
  viewer_.Type("Back in five");
  viewer_.Keys("Enter");
  ExpectFieldMovedDown(field2, 6, "Back in five\n\n\n", 9, "Will `it rain");
  Type(" on", "Will `it rain on", 9);
  const std::string field3 = caller_.CaptureWithEscapes(9);

  viewer_.Type("x");
  ExpectFieldMovedDown(field3, 9, "The sysop says hello\n", 10, "Will `it rain on");
  Type(" Tuesday", "Will `it rain on Tuesday", 10);
  const std::string field4 = caller_.CaptureWithEscapes(10);

  viewer_.Type("t");
  ASSERT_TRUE(WaitUntil([&] { return Contains(viewer_.Row(26), "Minutes to give"); }, 3000)) << viewer_.Capture();
  viewer_.Type("-");
  viewer_.Type("41");
  viewer_.Keys("Enter");
  ExpectFieldMovedDown(field4, 10, "You have 4 minutes left.\n", 11, "Will `it rain on Tuesday");
  Type("?", "Will `it rain on Tuesday?", 11);

  caller_.Keys("Enter");
  EXPECT_TRUE(caller_.WaitForText("[Will (bt)it rain on Tuesday?]", 5000)) << caller_.Capture();
  EXPECT_TRUE(caller_.WaitForText("done>>", 5000)) << caller_.Capture();
  caller_.Type(" ");
  EXPECT_EQ(door_.Wait(10000).exit_code, 0);
}

// The sysop's /IDLE:1: a minute after the caller's last key the call ends
// with "User Inactive." on a line of its own below the half-typed question,
// on both screens.
class IdleCall : public Interruptions {
 protected:
  void SetUp() override {
    extra_args_ = {"/IDLE:1"};
    Interruptions::SetUp();
  }
};

TEST_F(IdleCall, AMinuteWithoutAKeyEndsTheCallBelowTheField) {
  Type("Will it", "Will it", 3);
  const auto typed = std::chrono::steady_clock::now();
  ASSERT_TRUE(caller_.WaitForText("User Inactive.", 90000)) << caller_.Capture();
  const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - typed);
  EXPECT_GE(idle.count(), 59000);
  EXPECT_LE(idle.count(), 75000);
  EXPECT_EQ(caller_.Row(3), kPrompt + " Will it");
  EXPECT_TRUE(Contains(caller_.Row(4) + caller_.Row(5), "User Inactive.")) << caller_.Capture();
  EXPECT_EQ(door_.Wait(10000).exit_code, 0);
  EXPECT_TRUE(viewer_.WaitForText("the call has ended", 5000)) << viewer_.Capture();
}

}  // namespace

}  // namespace quenderby
