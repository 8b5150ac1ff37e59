/*
 * Checks how TextFile splits bytes into lines, first from memory and then from real files, using
 * one shared table of cases. Each case is read by two loops, one that asks Eof before reading and
 * one that asks after, because they differ on a file without any line. Further tests cover the
 * seams between buffer fills and the run-time errors for files that are missing or not open.
 */
#include "quenderby/text_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/exit_chain.h"
#include "tests/fakes/fake_program_end.h"

namespace quenderby {

using detail::ResetProgramEndForTesting;

namespace {

// Asks Eof before each read, so a file with nothing in it gives no lines at all.
std::vector<std::string> AllLines(TextFile& file) {
  std::vector<std::string> lines;
  while (!file.Eof()) lines.push_back(file.ReadLine().ToString());
  return lines;
}

// The answer door's counting loop: n := 1; repeat ReadLine; n++ until Eof.
int CountLines(TextFile& file) {
  // The loop reads once before it asks Eof, so an empty file counts as 1. For two lines n ends at
  // 3 and 2 is returned.
  int n = 1;
  do {
    file.ReadLine();
    ++n;
  } while (!file.Eof());
  return n - 1;
}

using Lines = std::vector<std::string>;

// lines is what AllLines must give and count what CountLines must give. They disagree only where
// the text ends before its first byte: no lines, but a count of 1.
struct Case {
  const char* name;
  std::string bytes;
  Lines lines;
  int count;
};

std::vector<Case> Cases() {
  const std::string x300(300, 'x');
  // What remains of the 300 bytes of x300; the other 45 must not turn up as a line of their own.
  const std::string x255(255, 'x');
  return {
      {"crlf", "a\r\nb\r\n", {"a", "b"}, 2},
      {"crlf then empty line", "a\r\n\r\n", {"a", ""}, 2},
      {"empty file", "", {}, 1},
      {"no last line end", "a", {"a"}, 1},
      {"lone lf ends a line", "a\nb\n", {"a", "b"}, 2},
      {"lone cr ends a line", "a\rb", {"a", "b"}, 2},
      {"lf cr is two line ends", "a\n\rb", {"a", "", "b"}, 3},
      {"cr cr lf", "a\r\r\nb", {"a", "", "b"}, 3},
      {"1Ah ends the file", "a\r\nb\x1A" "c\r\nd\r\n", {"a", "b"}, 2},
      {"1Ah first", "\x1A" "abc", {}, 1},
      {"long line cut, rest skipped", x300 + "\r\nnext", {x255, "next"}, 2},
      {"long line with lf", x300 + "\nnext\n", {x255, "next"}, 2},
      {"raw bytes kept", std::string("a\0\xFF\x1B[2J", 7) + "\r\n",
       {std::string("a\0\xFF\x1B[2J", 7)}, 1},
  };
}

TEST(TextFile, LineRulesFromMemory) {
  for (const Case& c : Cases()) {
    TextFile lines(c.bytes);
    EXPECT_EQ(AllLines(lines), c.lines) << c.name;
    // A second reader, because the first has been read to its end and TextFile offers no way back
    // to the start here.
    TextFile count(c.bytes);
    EXPECT_EQ(CountLines(count), c.count) << c.name;
  }
}

TEST(TextFile, ReadingPastTheEndGivesEmptyLines) {
  TextFile file("only\r\n");
  EXPECT_EQ(file.ReadLine(), "only");
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(file.Eof());
    EXPECT_EQ(file.ReadLine(), "");
  }
  // The literal is split because a hex escape takes every hex digit that follows, and b is one.
  TextFile stopped("a\x1A" "b");
  stopped.ReadLine();
  EXPECT_EQ(stopped.ReadLine(), "");
}

TEST(TextFile, LineEndsAcrossBufferBoundaries) {
  // The buffer holds 4096 bytes: put the CR last in one fill and its LF
  // first in the next, and a long line across several fills.
  std::string bytes(4095, 'y');
  bytes += "\r\nsecond\r\n";
  bytes += std::string(10000, 'z') + "\r\nthird";
  TextFile file(bytes);
  EXPECT_EQ(AllLines(file), (Lines{std::string(255, 'y'), "second", std::string(255, 'z'), "third"}));

  // 4095 bytes, a CR as the last byte of the first fill, an LF as the first of the second, then
  // 253 more bytes. Taking the pair as two line ends would give 3 instead of 2.
  std::string split_crlf(4096 + 255 - 1, 'q');
  split_crlf[4095] = '\r';
  split_crlf[4096] = '\n';
  TextFile at_boundary(split_crlf);
  EXPECT_EQ(CountLines(at_boundary), 2);
}

class TextFileOnDisk : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qb_text_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0);
    ResetProgramEndForTesting();
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the path is returned. Binary mode keeps the line ends as given.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
    return dir_ + "/" + name;
  }
  std::string dir_;
};

TEST_F(TextFileOnDisk, ReadsTheSameAsFromMemory) {
  for (const Case& c : Cases()) {
    std::string path = Write("t.txt", c.bytes);
    TextFile file;
    ASSERT_EQ(file.TryOpen(path), 0);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(AllLines(file), c.lines) << c.name;
    file.Close();
    EXPECT_FALSE(file.IsOpen());
  }
  std::string big;
  // Nearly 32000 bytes in all, so the count also covers lines that run across several buffer
  // fills.
  for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i) + "\r\n";
  std::string path = Write("big.txt", big);
  TextFile file;
  file.Open(path);
  EXPECT_EQ(CountLines(file), 3000);
  file.Close();
}

TEST_F(TextFileOnDisk, FailuresAreRunTimeErrors) {
  TextFile missing;
  // TryOpen hands the error number back and leaves the reader closed, while Open, used further
  // down, ends the program with it. A missing file gives 2, a missing folder on the way to it 3.
  EXPECT_EQ(missing.TryOpen(dir_ + "/missing.txt"), 2);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(missing.TryOpen(dir_), 5);  // a folder is no text file

  // Keeps what the ended programs write to standard error out of the test's output; the text
  // itself is not compared.
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunToEnd([&] {
              TextFile f;
              f.Open(dir_ + "/nofolder/x.txt");
            }),
            3);
  EXPECT_EQ(RunToEnd([] {
              TextFile never_opened;
              never_opened.ReadLine();
            }),
            103);
  EXPECT_EQ(RunToEnd([] {
              TextFile never_opened;
              never_opened.Eof();
            }),
            103);
  EXPECT_EQ(RunToEnd([&] {
              TextFile f;
              f.Open(Write("c.txt", "x"));
              f.Close();
              // The first Close has already marked the reader as not open, so the second fails
              // just as reading an unopened one does.
              f.Close();
            }),
            103);
  testing::internal::GetCapturedStderr();
}

}  // namespace

}  // namespace quenderby
