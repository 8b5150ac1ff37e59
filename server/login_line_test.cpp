/*
 * Feeds byte strings to LoginLineEditor and compares the line kept and the echo sent back. One
 * test runs a table of single lines, the other follows one editor across several lines, where
 * parser state and leftover bytes carry over.
 */
#include "server/login_line.h"

#include <gtest/gtest.h>

namespace quenderby::server {

namespace {

TEST(LoginLine, EditsEchoesAndDropsWhatIsNoText) {
  struct Case {
    const char* what;
    std::string bytes;
    bool masked;
    std::string line;
    std::string echo;
  };
  // Strings with a NUL inside need their length given, or they would end at it. One literal is
  // split after \x01 because the e would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"CR NUL", std::string("Tess\r\0", 6), false, "Tess", "Tess\r\n"},
      {"LF alone", "Tess\n", false, "Tess", "Tess\r\n"},
      {"masked", "s3cret\r\n", true, "s3cret", "******\r\n"},
      {"backspace and delete", "Tez\x08s\x7Fss\r", false, "Tess", "Tez\b \bs\b \bss\r\n"},
      {"backspace on nothing", "\x08\x08T\r", false, "T", "T\r\n"},
      {"Ctrl-U", "wrong\x15right\r", true, "right", "*****\b \b\b \b\b \b\b \b\b \b*****\r\n"},
      {"telnet commands", std::string("T\xFF\xFD\x01" "e\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0ss\r", 17), false, "Tess",
       "Tess\r\n"},
      {"IAC IAC", "T\xFF\xFFx\r", false, "Tx", "Tx\r\n"},
      {"a cursor key", "Te\x1b[Dss\x1bOA\r", false, "Tess", "Tess\r\n"},
      {"the limit", "abcdefgh\r", false, "abcde", "abcde\r\n"},
      {"UTF-8 masked: a star a character", "p\xC3\xA4ss\x7F\x7F\r", true, "p\xC3\xA4", "****\b \b\b \b\r\n"},
  };
  for (const Case& c : cases) {
    // A fresh editor for each case, since Start resets neither the parser nor the leftover bytes.
    LoginLineEditor editor;
    editor.Start(c.masked, std::string(c.what) == "the limit" ? 5 : 30);
    const std::string echo = editor.Feed(c.bytes);
    EXPECT_TRUE(editor.Done()) << c.what;
    EXPECT_EQ(editor.Line(), c.line) << c.what;
    EXPECT_EQ(echo, c.echo) << c.what;
  }
}

// A line's end cut from its LF by the network, and bytes typed ahead for the
// next line, come out right.
TEST(LoginLine, KeepsWhatFollowsALineForTheNext) {
  LoginLineEditor editor;
  editor.Start(false, 30);
  EXPECT_EQ(editor.Feed("Te"), "Te");
  EXPECT_FALSE(editor.Done());
  editor.Feed("ss\r");
  ASSERT_TRUE(editor.Done());
  EXPECT_EQ(editor.Line(), "Tess");
  editor.Start(true, 30);
  EXPECT_EQ(editor.Feed("\npw\rnext"), "**\r\n") << "the LF of the CR before counted as a line";
  EXPECT_EQ(editor.Line(), "pw");
  editor.Start(false, 30);
  // No new bytes are needed: the four left over after the CR come from the Feed before.
  EXPECT_EQ(editor.Feed(""), "next");
  editor.Start(false, 30);
  editor.Feed("\x03");
  EXPECT_TRUE(editor.Cancelled());
}

}  // namespace

}  // namespace quenderby::server
