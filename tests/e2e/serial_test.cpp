// The door on a serial line: build/quenderby in a temporary folder with
// DOOR_COM1 naming the slave side of a pseudo-terminal pair and a DOOR.SYS
// whose port line is COM1:, the test as the caller on the master side.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/door_process.h"

namespace quenderby {

namespace {

using Clock = std::chrono::steady_clock;

// A file that cannot be opened gives an empty string, not an error. Binary mode keeps every byte,
// so the splash can be compared as sent.
std::string ReadSample(const std::string& name) {
  std::ifstream in(SampleDir() + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The sample's lines without their line ends.
std::vector<std::string> Lines(const std::string& text) {
  // Empty lines stay in the list, so an index is the line's place in the file; a line end at the
  // very end adds no extra entry.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Text as the caller reads it: escape sequences taken out.
std::string WithoutEscapes(const std::string& bytes) {
  // Drops ESC [ up to and including the first byte from @ to ~: "\x1b[0;37mHi" gives "Hi". An ESC
  // without [ stays, and a sequence cut off at the end takes the rest with it.
  std::string plain;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      i += 2;
      while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~')) ++i;
      continue;
    }
    plain += bytes[i];
  }
  return plain;
}

// A line of a data file as shown: its backtick colour codes taken out.
std::string WithoutColourCodes(const std::string& line) {
  // A code is the backtick and the two characters after it, so "`0FHi" gives "Hi". A backtick with
  // fewer than two characters behind it stays as text.
  std::string plain;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '`' && i + 2 < line.size()) {
      i += 2;
      continue;
    }
    plain += line[i];
  }
  return plain;
}

// The caller's end of the line.
class SerialCall : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps the line from becoming the test's own controlling terminal.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The door must not hold the caller's side: closing it is the hangup.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    // The slave side can be opened only after grantpt and unlockpt, so both come before its path
    // is handed out.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slave_path = ptsname(master);
    dir.CopySample();
    std::string door_sys = "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\n"
                           "Ada Caller\r\nLinetown\r\n555-0100\r\n555-0101\r\nSECRET\r\n"
                           "50\r\n12\r\n01/01/26\r\n3600\r\n60\r\nGR\r\n";
    dir.Write("DOOR.SYS", door_sys);
  }
  void TearDown() override {
    // Also runs when SetUp fails or a test has hung up already; master is -1 then.
    if (master >= 0) close(master);
  }

  // Kept apart from SetUp so that a test can change the files in the folder before the door runs.
  void Start() {
    DoorOptions options;
    options.args = {"/D" + dir.File("DOOR.SYS")};
    options.stdin_null = true;
    options.env = {{"DOOR_COM1", slave_path}};
    options.timeout_ms = 20000;
    door.Start(dir, options);
  }

  // Reads what the door sends until `needle` has arrived (true) or the time
  // runs out or the line ends (false).
  bool ReadUntil(const std::string& needle, int timeout_ms = 5000) {
    // One deadline for the whole wait: each poll gets only what is left, so a trickle of bytes
    // cannot stretch it.
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Searches everything since the call began, so text split over two reads is found, and text
    // that came earlier counts at once.
    while (got.find(needle) == std::string::npos) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (left <= 0) return false;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return false;
      char buffer[4096];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return false;
      got.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  void Type(const std::string& keys) {
    // A short write fails the test, but the assertion leaves only this helper; the test body goes
    // on.
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  TempDir dir;
  DoorProcess door;
  int master = -1;
  std::string slave_path;
  // Everything received so far, escapes included; it is never cleared.
  std::string got;
};

TEST_F(SerialCall, ACallerAsksAndIsAnswered) {
  Start();
  const std::vector<std::string> language = Lines(ReadSample("language.dat"));
  // Guards the indexes 0 to 2 used below.
  ASSERT_GE(language.size(), 3u);
  const std::string first = WithoutColourCodes(language[0]);
  ASSERT_TRUE(ReadUntil(first)) << got;

  // rfind from position 0 can match only at the very start.
  EXPECT_EQ(got.rfind("\x1b[0;37m", 0), 0u) << "the colour reset comes first";
  size_t clear = got.find("\x1b[2J");
  ASSERT_NE(clear, std::string::npos);
  size_t splash = got.find(ReadSample("splash.ans"), clear);
  EXPECT_NE(splash, std::string::npos) << "the splash arrives whole after the clear";
  EXPECT_LT(splash, got.find(first));

  Type("Will it rain?\r");
  const std::string second = WithoutColourCodes(language[1]);
  const std::string third = WithoutColourCodes(language[2]);
  ASSERT_TRUE(ReadUntil(third)) << got;
  std::string plain = WithoutEscapes(got);
  EXPECT_NE(plain.find("Will it rain?"), std::string::npos) << "the question is echoed";
  size_t from = plain.find(second);
  size_t to = plain.find(third);
  ASSERT_NE(from, std::string::npos);
  ASSERT_LT(from, to);
  // With second at 10, 5 long, and third at 40, this takes the 25 characters from 15 to 39.
  std::string between = plain.substr(from + second.size(), to - from - second.size());
  bool answered = false;
  for (const std::string& answer : Lines(ReadSample("answers.dat"))) {
    std::string shown = WithoutColourCodes(answer);
    // An empty line would be found in any text and pass the test by itself.
    if (!shown.empty() && between.find(shown) != std::string::npos) answered = true;
  }
  EXPECT_TRUE(answered) << between;

  Type(" ");
  DoorResult result = door.Wait(5000);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(result.timed_out);
}

TEST_F(SerialCall, AHangupInTheQuestionEndsTheDoorWithinASecond) {
  Start();
  ASSERT_TRUE(ReadUntil(WithoutColourCodes(Lines(ReadSample("language.dat"))[0])));
  Type("Will it");
  // Waiting for the echo makes sure the door is inside the question, with no Enter sent, when the
  // line drops.
  ASSERT_TRUE(ReadUntil("Will it"));
  close(master);
  // Keeps TearDown from closing the descriptor a second time.
  master = -1;
  auto hangup = Clock::now();
  DoorResult result = door.Wait(5000);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hangup);
  EXPECT_LT(took.count(), 1000);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(result.timed_out);
}

TEST_F(SerialCall, ALongSplashArrivesWholeAndInOrder) {
  std::string splash;
  // Numbered lines differ from one another, so a lost, doubled or swapped piece breaks the match
  // below.
  for (int line = 0; splash.size() < 65536; ++line) {
    splash += "line " + std::to_string(line) + " of the long splash, every byte counted\r\n";
  }
  // The loop ends at or above 65536, so this only cuts, never pads.
  splash.resize(65536);
  dir.Write("splash.ans", splash);
  Start();
  ASSERT_TRUE(ReadUntil(WithoutColourCodes(Lines(ReadSample("language.dat"))[0]), 10000))
      << got.size() << " bytes arrived";
  EXPECT_NE(got.find(splash), std::string::npos);
  // Enter on an empty question and the closing key go out together, without waiting for the
  // answer.
  Type("\r ");
  DoorResult result = door.Wait(5000);
  EXPECT_EQ(result.exit_code, 0) << result.err;
}

}  // namespace

}  // namespace quenderby
