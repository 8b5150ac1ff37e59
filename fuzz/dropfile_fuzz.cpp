// Runs the seven drop-file readers on arbitrary bytes, each on a fresh
// DoorInfo, and checks what must hold for any input: no crash, every text
// within 255 characters, the node within three, the file closed, and the
// fields each format ties together (minutes, alias, port and type, graphics).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "door/drop_files.h"
#include "quenderby/door_info.h"
#include "quenderby/text_file.h"

using namespace quenderby;

namespace {

// A failed check names its line, for the crash report.
#define Check(ok) CheckAt((ok), __LINE__)
void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "dropfile_fuzz: check at line %d failed\n", line);
  std::abort();
}

void CheckCommon(const TextFile& file) {
  Check(!file.IsOpen());
  for (const Str255* text : {&DoorInfo.RealName, &DoorInfo.Alias, &DoorInfo.Location,
                             &DoorInfo.BbsName, &DoorInfo.DropFilePath,
                             &DoorInfo.PausePrompt, &DoorInfo.ProgramTitle}) {
    Check(text->Length() <= Str255::kMaxLength);
  }
  Check(DoorInfo.NodeNumber.Value().Length() <= 3);
  Check(DoorInfo.MinutesLeft == DoorInfo.MinutesAtStart);
  Check(DoorInfo.DropFilePath.Empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  DoorInfo = DoorInfoRecord{};
  {
    TextFile file(bytes);
    ReadDoorSys(file);
    CheckCommon(file);
    Check(DoorInfo.Alias == DoorInfo.RealName);
    Check(DoorInfo.Graphics == 0 || DoorInfo.Graphics == 1 || DoorInfo.Graphics == 3);
    Check((DoorInfo.PortNumber != 0) == (DoorInfo.ConnectionType == kCommSerial));
    Check(DoorInfo.ConnectionType <= kCommSerial);
  }

  DoorInfo = DoorInfoRecord{};
  {
    TextFile file(bytes);
    ReadDoor32Sys(file);
    CheckCommon(file);
  }

  DoorInfo = DoorInfoRecord{};
  {
    TextFile file(bytes);
    ReadDorInfo(file);
    CheckCommon(file);
    Check(DoorInfo.Alias == DoorInfo.RealName);
    Check(DoorInfo.Graphics <= 1);
    Check((DoorInfo.PortNumber != 0) == (DoorInfo.ConnectionType == kCommSerial));
    Check(DoorInfo.ConnectionType <= kCommSerial);
    Check(DoorInfo.NodeNumber.Value().Empty());
  }
  // The later kinds: a serial line only with a port, never a telnet one;
  // no negative minutes; a screen size only as a file can give it.
  for (void (*reader)(TextFile&) : {ReadChainTxt, ReadDoorFileSr, ReadSfDoorsDat, ReadCallInfoBbs}) {
    DoorInfo = DoorInfoRecord{};
    TextFile file(bytes);
    reader(file);
    CheckCommon(file);
    Check(DoorInfo.ConnectionType <= kCommSerial);
    Check(reader == ReadCallInfoBbs || (DoorInfo.PortNumber > 0) == (DoorInfo.ConnectionType == kCommSerial));
    Check(DoorInfo.PortNumber >= 0);
    Check(DoorInfo.MinutesLeft >= 0);
    Check(DoorInfo.ScreenRows > 0 && DoorInfo.ScreenRows <= 9999);
    Check(DoorInfo.ScreenColumns > 0 && DoorInfo.ScreenColumns <= 9999);
    Check(DoorInfo.Graphics <= kGraphicsAnsi);
  }

  // An earlier /T stays telnet on its own descriptor.
  for (void (*reader)(TextFile&) : {ReadChainTxt, ReadDoorFileSr, ReadSfDoorsDat, ReadCallInfoBbs}) {
    DoorInfo = DoorInfoRecord{};
    DoorInfo.ConnectionType = kCommTelnet;
    DoorInfo.PortNumber = 5;
    TextFile file(bytes);
    reader(file);
    Check(DoorInfo.ConnectionType == kCommTelnet && DoorInfo.PortNumber == 5);
  }
  return 0;
}
