// FileAppendLine: whole lines, one write each, on regular files only.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quenderby/file_ops.h"
#include "quenderby/program_end.h"
#include "quenderby/text_file.h"
#include "tests/fakes/fake_program_end.h"
#include "tests/fakes/scratch_folder.h"

namespace quenderby {

namespace {

// Exercises FileAppendLine in a scratch folder, from the bytes it leaves to its error numbers and
// its behaviour under concurrent writers. Calls that may end the program go through RunToEnd,
// whose result is the run-time error number, or -1 when the append returned normally. The last
// test forks real processes instead, and checks the shared file only after all of them have
// exited.
class FileAppendTest : public ScratchFolderTest {};

TEST_F(FileAppendTest, EachCallIsOneWholeLineThatTextFileReadsBack) {
  const Str255 book = Path("book.txt");
  const std::string longest(255, 'x');
  EXPECT_EQ(RunToEnd([&] {
              FileAppendLine(book, "Orla: first");
              // An empty text still makes a line, just CR LF.
              FileAppendLine(book, "");
              // A line end or an end-of-file byte inside would split the line
              // or hide every later one from a reader.
              FileAppendLine(book, "a\rb\nc\x1a" "d");
              FileAppendLine(book, Str255(longest));
            }),
            -1);
  // CR, LF and 0x1A each turn into one space. The longest text keeps all 255 characters, so its
  // line takes 257 bytes with the CR LF.
  EXPECT_EQ(Read("book.txt"), "Orla: first\r\n\r\na b c d\r\n" + longest + "\r\n");
  TextFile in;
  in.Open(book);
  std::vector<std::string> lines;
  while (!in.Eof()) lines.push_back(in.ReadLine().ToString());
  in.Close();
  EXPECT_EQ(lines, (std::vector<std::string>{"Orla: first", "", "a b c d", longest}));
}

TEST_F(FileAppendTest, OnlyARegularFileIsWrittenAndNothingHangs) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/null", Path("to-device").c_str()), 0);
  std::ofstream(Path("real.txt")) << "kept\r\n";
  ASSERT_EQ(symlink("real.txt", Path("to-file").c_str()), 0);
  struct Case {
    std::string name;
    int expected;  // -1: appended
  };
  // The explicit length 8 (3 + 1 + 4) keeps the bytes after the NUL, where a plain literal would
  // stop at "nul".
  const Case cases[] = {
      {"fifo", kErrFileNotFound},  // no reader: a blocking open would wait for ever
      {"folder", kErrAccessDenied},
      {"to-device", kErrFileNotFound},
      {"to-file", -1},  // a sysop's link to a shared file is followed
      {"missing/book.txt", kErrPathNotFound},
      {std::string("nul\0name", 8), kErrFileNotFound},
  };
  for (const Case& c : cases) {
    // Only the NUL case is passed without the scratch folder, picked by its first letter; a new
    // case starting with 'n' would bypass the folder too.
    const Str255 name = c.name[0] == 'n' ? Str255(c.name) : Str255(Path(c.name));
    EXPECT_EQ(RunToEnd([&] { FileAppendLine(name, "line"); }), c.expected) << c.name;
  }
  EXPECT_EQ(Read("real.txt"), "kept\r\nline\r\n");
}

TEST_F(FileAppendTest, NodesAppendingAtOnceNeverMixALine) {
  const Str255 book = Path("shared.txt");
  constexpr int kNodes = 6;
  constexpr int kLines = 400;
  std::vector<pid_t> children;
  for (int node = 0; node < kNodes; ++node) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string text = "node " + std::to_string(node) + " ";
      text.append(200, static_cast<char>('a' + node));
      for (int i = 0; i < kLines; ++i) FileAppendLine(book, Str255(text));
      // _exit keeps the child from going on with the parent's tests and exit handlers.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream in(Read("shared.txt"));
  std::string line;
  int per_node[kNodes] = {};
  int total = 0;
  while (std::getline(in, line)) {
    ++total;
    // 7 characters of "node N ", 200 letters and the CR make 208; getline has taken the LF.
    ASSERT_EQ(line.size(), 208u) << "line " << total;
    // The digit follows "node " at index 5, so kNodes must stay at 10 or below.
    int node = line[5] - '0';
    ASSERT_TRUE(node >= 0 && node < kNodes) << line;
    std::string expected = "node " + std::to_string(node) + " " +
                           std::string(200, static_cast<char>('a' + node)) + "\r";
    ASSERT_EQ(line, expected) << "line " << total;
    ++per_node[node];
  }
  EXPECT_EQ(total, kNodes * kLines);
  // The total alone would miss one node's lost line made up by another's duplicate.
  for (int n : per_node) EXPECT_EQ(n, kLines);
}

}  // namespace

}  // namespace quenderby
