#include "door/caller_identity.h"

#include <gtest/gtest.h>

#include "quenderby/door_info.h"

namespace quenderby {

namespace {

struct IdentityCase {
  const char* what;
  bool local;
  DropFileKind kind;
  const char* bbs;
  int32_t record;
  const char* alias;
  const char* id;
  CallerSource source;
};

// Two BBSes' users with the same record are two callers; a file without a
// record (or with 0 in it, which numbers nobody) keys by name; a remote line
// without a drop file is never the sysop.
TEST(CallerIdentity, FromTheDropFileOrTheLocalCall) {
  const IdentityCase cases[] = {
      {"local, no drop file", true, kDropNone, "Unknown", 0, "Sysop", "local:sysop", kCallerLocal},
      {"DOOR32.SYS record", false, kDropDoor32Sys, "Harrow Fen", 57, "tester", "dropfile:Harrow Fen:57",
       kCallerDropFile},
      {"same record, other BBS", false, kDropDoor32Sys, "Tarnby", 57, "tester", "dropfile:Tarnby:57",
       kCallerDropFile},
      {"CHAIN.TXT record", false, kDropChainTxt, "Unknown", 3, "TESS", "dropfile:Unknown:3",
       kCallerDropFile},
      {"record 0", false, kDropDoor32Sys, "Harrow Fen", 0, "tester", "dropfile:Harrow Fen:name:tester",
       kCallerDropFile},
      {"DORINFO has no record", false, kDropDorInfo, "Unknown", 12, "TESTER",
       "dropfile:Unknown:name:TESTER", kCallerDropFile},
      {"local with a drop file", true, kDropDoorSys, "Unknown", 0, "Tester",
       "dropfile:Unknown:name:Tester", kCallerDropFile},
      {"remote without a drop file", false, kDropNone, "Unknown", 0, "Wren",
       "dropfile:Unknown:name:Wren", kCallerDropFile},
  };
  SetServedCaller("", kCallerLocal, "");
  for (const IdentityCase& c : cases) {
    SCOPED_TRACE(c.what);
    DoorInfo.LocalMode = c.local;
    DoorInfo.DropKind = c.kind;
    DoorInfo.BbsName = c.bbs;
    DoorInfo.UserRecord = c.record;
    DoorInfo.Alias = c.alias;
    DoorInfo.CallerBbsTag = "stale";
    FillCallerIdentity();
    EXPECT_EQ(DoorInfo.CallerId, c.id);
    EXPECT_EQ(DoorInfo.CallerIdSource, c.source);
    EXPECT_EQ(DoorInfo.CallerBbsTag, "");
  }
}

// What the door server identified wins over every field of the drop file it
// wrote (a name there is only what the caller is shown as).
TEST(CallerIdentity, TheServersCallerWinsOverTheDropFile) {
  DoorInfo.LocalMode = false;
  DoorInfo.DropKind = kDropDoor32Sys;
  DoorInfo.BbsName = "Quenderby";
  DoorInfo.UserRecord = 1;
  DoorInfo.Alias = "Sysop";
  SetServedCaller("bbs:ABC:Tess", kCallerBbsLink, "ABC");
  FillCallerIdentity();
  EXPECT_EQ(DoorInfo.CallerId, "bbs:ABC:Tess");
  EXPECT_EQ(DoorInfo.CallerIdSource, kCallerBbsLink);
  EXPECT_EQ(DoorInfo.CallerBbsTag, "ABC");
  SetServedCaller("", kCallerLocal, "");
  FillCallerIdentity();
  EXPECT_EQ(DoorInfo.CallerId, "dropfile:Quenderby:1");
}

}  // namespace

}  // namespace quenderby
