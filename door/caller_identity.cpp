#include "door/caller_identity.h"

#include "quenderby/door_info.h"

namespace quenderby {

namespace {

struct ServedCaller {
  bool set = false;
  std::string id;
  CallerSource source = kCallerLocal;
  std::string tag;
};

ServedCaller served;

// The drop files that carry the caller's record number at the BBS. A record
// of 0 (a BBS that fills the line with nothing better) names nobody, so
// such a caller is known by name.
bool DropFileHasRecord() {
  switch (DoorInfo.DropKind) {
    case kDropDoor32Sys:
    case kDropChainTxt:
    case kDropSfDoorsDat:
    case kDropCallInfoBbs:
      return DoorInfo.UserRecord > 0;
    default:
      return false;
  }
}

}  // namespace

void SetServedCaller(const std::string& id, CallerSource source, const std::string& tag) {
  served = ServedCaller{!id.empty(), id, source, tag};
}

void FillCallerIdentity() {
  DoorInfo.CallerBbsTag = "";
  if (served.set) {
    DoorInfo.CallerId = Str255(served.id);
    DoorInfo.CallerIdSource = served.source;
    DoorInfo.CallerBbsTag = Str255(served.tag);
    return;
  }
  if (DoorInfo.DropKind == kDropNone) {
    if (DoorInfo.LocalMode) {
      DoorInfo.CallerId = "local:sysop";
      DoorInfo.CallerIdSource = kCallerLocal;
      return;
    }
    // A remote line without a drop file (the caller was asked its name):
    // known by that name only, as a BBS's file without a record would say.
  }
  DoorInfo.CallerIdSource = kCallerDropFile;
  if (DropFileHasRecord()) {
    DoorInfo.CallerId = "dropfile:" + DoorInfo.BbsName + ":" + Str255(std::to_string(DoorInfo.UserRecord));
  } else {
    DoorInfo.CallerId = "dropfile:" + DoorInfo.BbsName + ":name:" + DoorInfo.Alias;
  }
}

}  // namespace quenderby
