/*
 * Runs the doors file's parser on text held in the tests, and its loader on real files made
 * through TempDir. One test follows a good text from its fields to the finished command line, one
 * checks bad texts for the faults they must give, and one covers the system checks. Faults are
 * compared as whole strings, so a reworded message in the parser fails here too.
 */
#include "server/doors_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/door_process.h"

namespace quenderby::server {

namespace {

TEST(DoorsFile, ReadsEveryFieldAndTheDefaults) {
  // Mixes the forms the parser must level out: a CRLF line, a blank line, names in either case, a
  // quoted parameter with a space. The second door gives only what is required, to show the
  // defaults.
  const std::string text =
      "# doors\r\n"
      "default = answer\n"
      "\n"
      "[ANSWER]\n"
      "title = The answer door\n"
      "command = /usr/bin/quenderby /D{drop} \"/LOG:a b.log\"\n"
      "folder = /opt/answer\n"
      "nodes = 2-4\n"
      "minutes = 30\n"
      "dropfiles = door32.sys DOOR.SYS dorinfo1.def\n"
      "[lord]\n"
      "command = /opt/lord/start {node} {socket}\n"
      "folder = /opt/lord\n";
  DoorsFile doors;
  std::vector<std::string> errors;
  // errors[0] is evaluated only when the assertion fails, so the empty list of a good read is not
  // indexed.
  ASSERT_TRUE(ParseDoorsFile(text, "doors.conf", doors, errors)) << errors[0];
  EXPECT_EQ(doors.default_code, "ANSWER");
  ASSERT_EQ(doors.doors.size(), 2u);
  const DoorEntry& answer = doors.doors[0];
  EXPECT_EQ(answer.title, "The answer door");
  // The quotes are gone, the space is kept, and {drop} still stands as written until DoorCommand
  // fills it in for a call.
  EXPECT_EQ(answer.command, (std::vector<std::string>{"/usr/bin/quenderby", "/D{drop}", "/LOG:a b.log"}));
  EXPECT_EQ(answer.first_node, 2);
  EXPECT_EQ(answer.last_node, 4);
  EXPECT_EQ(answer.minutes, 30);
  EXPECT_EQ(answer.drop_files,
            (std::vector<DropKind>{DropKind::kDoor32Sys, DropKind::kDoorSys, DropKind::kDorinfo}));
  const DoorEntry* lord = FindDoor(doors, "Lord");
  ASSERT_NE(lord, nullptr);
  // With no title line, the upper-cased code stands in.
  EXPECT_EQ(lord->title, "LORD");
  EXPECT_EQ(lord->first_node, 1);
  EXPECT_EQ(lord->last_node, 8);
  EXPECT_EQ(lord->minutes, 0);
  EXPECT_EQ(lord->drop_files, std::vector<DropKind>{DropKind::kDoor32Sys});
  EXPECT_EQ(DoorCommand(*lord, "/x/DOOR32.SYS", 3, 3),
            (std::vector<std::string>{"/opt/lord/start", "3", "3"}));
  EXPECT_EQ(DoorCommand(answer, "/x/DOOR32.SYS", 3, 3)[1], "/D/x/DOOR32.SYS");
  EXPECT_EQ(FindDoor(doors, "NONE"), nullptr);
}

TEST(DoorsFile, EveryFaultIsNamedByFileAndLine) {
  // Only the first fault is compared, and some texts give more: once "a.out" is refused, the door
  // also lacks a command line, which is found at the end of the text.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"# nothing\n", "d.conf: no door is named"},
      {"title = x\n", "d.conf:1: \"title\" before the first [CODE]: only \"default\" stands there"},
      {"default = X\n[A]\ncommand = /a\nfolder = /\n", "d.conf:1: the default door X is not in the file"},
      {"[TOOLONGCODE]\ncommand = /a\nfolder = /\n",
       "d.conf:1: the code \"TOOLONGCODE\" is not 1 to 8 letters and digits"},
      {"[A]\ncommand = /a\nfolder = /\n[a]\ncommand = /b\nfolder = /\n",
       "d.conf:4: the code A is given to another door on line 1"},
      {"[A]\nfolder = /\n", "d.conf:1: door A has no command line"},
      {"[A]\ncommand = /a\n", "d.conf:1: door A has no folder"},
      {"[A]\ncommand = a.out\nfolder = /\n", "d.conf:2: the door's program is named by its absolute path"},
      {"[A]\ncommand = /a \"b\nfolder = /\n", "d.conf:2: a quote is left open in the command line"},
      {"[A]\ncommand = /a\nfolder = rel\n", "d.conf:3: the folder is named by its absolute path"},
      {"[A]\ncommand = /a\nfolder = /\nnodes = 4-2\n",
       "d.conf:4: write nodes = <first>-<last>, nodes from 1 to 999, first <= last"},
      {"[A]\ncommand = /a\nfolder = /\nminutes = 0\n", "d.conf:4: the minutes are a number from 1 to 1092"},
      {"[A]\ncommand = /a\nfolder = /\ndropfiles = CHAIN.TXT\n",
       "d.conf:4: \"CHAIN.TXT\" is no drop file written here: DOOR32.SYS, DOOR.SYS or DORINFO1.DEF"},
      {"[A]\ncommand = /a\nfolder = /\ncolour = red\n",
       "d.conf:4: \"colour\" is none of title, command, folder, nodes, minutes, dropfiles"},
      {"[A]\ncommand = /a\nfolder = /\njust words\n", "d.conf:4: write \"name = value\" or [CODE]"},
      {"[A]\ncommand = /a\x1b[2J\nfolder = /\n", "d.conf:2: a control character in the line"},
  };
  for (const auto& c : cases) {
    DoorsFile doors;
    std::vector<std::string> errors;
    EXPECT_FALSE(ParseDoorsFile(c.text, "d.conf", doors, errors)) << c.text;
    ASSERT_FALSE(errors.empty()) << c.text;
    EXPECT_EQ(errors[0], c.error) << c.text;
  }
  // Every fault is reported, not only the first.
  DoorsFile doors;
  std::vector<std::string> errors;
  // Four faults: the bad nodes, the bad minutes, then the missing command and folder found at the
  // end.
  EXPECT_FALSE(ParseDoorsFile("[A]\nnodes = x\nminutes = y\n", "d.conf", doors, errors));
  EXPECT_EQ(errors.size(), 4u);
}

TEST(DoorsFile, LoadChecksProgramsAndFoldersOnTheSystem) {
  TempDir dir;
  dir.Write("door", "#!/bin/sh\n");
  dir.Write("plain", "text");
  // Gives "door" its execute bits; "plain" gets none here, and the last fault of bad.conf depends
  // on that.
  chmod(dir.File("door").c_str(), 0755);
  const std::string good = "[A]\ncommand = " + dir.File("door") + "\nfolder = " + dir.path() + "\n";
  dir.Write("good.conf", good);
  DoorsFile doors;
  std::vector<std::string> errors;
  EXPECT_TRUE(LoadDoorsFile(dir.File("good.conf"), doors, errors)) << errors[0];

  // Door A fails twice, by a missing program and a file as its folder, and door B once, so the
  // checks must go on after a fault. B's fault carries 4, where its [CODE] stands.
  dir.Write("bad.conf", "[A]\ncommand = " + dir.File("missing") + "\nfolder = " + dir.File("door") +
                            "\n[B]\ncommand = " + dir.File("plain") + "\nfolder = " + dir.path() + "\n");
  // The loader appends to the list, so it is emptied for the count to hold.
  errors.clear();
  EXPECT_FALSE(LoadDoorsFile(dir.File("bad.conf"), doors, errors));
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], dir.File("bad.conf") + ":1: door A: " + dir.File("missing") +
                           ": No such file or directory");
  EXPECT_EQ(errors[1], dir.File("bad.conf") + ":1: door A: " + dir.File("door") + " is not a folder");
  EXPECT_EQ(errors[2], dir.File("bad.conf") + ":4: door B: " + dir.File("plain") +
                           " is no program this user can run");
  errors.clear();
  // A directory can be opened for reading, so it is the file type test after the open that refuses
  // it.
  EXPECT_FALSE(LoadDoorsFile(dir.path(), doors, errors));
  EXPECT_EQ(errors[0], dir.path() + ": not a regular file");
}

}  // namespace

}  // namespace quenderby::server
