#include "door/door_console.h"

#include <algorithm>
#include <cstring>

#include "comm/comm_front.h"
#include "console/console.h"
#include "door/colour_codes.h"
#include "door/door_info.h"
#include "door/idle_duties.h"
#include "door/local_ansi.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/time_slice.h"

namespace {

constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kEnter = 0x0D;
// The line that DoorReadLine keeps holds at most this many characters.
constexpr size_t kReadLineCapacity = 80;
// ShowFile reads and sends this many 255-byte blocks at a time.
constexpr size_t kShowFileBlocksPerChunk = 128;

// The 32 printable ASCII punctuation characters.
constexpr const char kPunct[] = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

const Str255 kLineEnd = "\n\r";

}  // namespace

const Str255 InputFieldColour = "\x1b[1;37;44m";
const Str255 ExcludeNone = "";
const Str255 ExcludeDigitsPunct = Str255("1234567890") + kPunct;
const Str255 ExcludeLettersPunct = Str255("ABCDEFGHIJKLMNOPQRSTUVWXYZ") + kPunct;
const Str255 ExcludePunct = kPunct;
const Str255 ExcludeSpace = " ";
const Str255 ExcludeDigitsLetters = "1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZ";

void DoorWrite(Str255 text) {
  TranslateColourCodes(text);
  if (!DoorInfo.LocalMode) CommSendString(text);
  if (!DoorInfo.Quiet) AnsiLocalWrite(text);
}

void DoorWriteLn(Str255 text) { DoorWrite(text + kLineEnd); }

void DoorWriteNotice(Str255 text) {
  if (!DoorInfo.LocalMode) CommSendString(kLineEnd + text + kLineEnd);
  if (!DoorInfo.Quiet) console::WriteOutLn(text.View());
}

void DoorClearScreen() {
  if (!DoorInfo.LocalMode) CommSendString("\x1b[2J");
  if (!DoorInfo.Quiet) console::ClrScr();
}

void DoorGotoXY(int16_t x, int16_t y) {
  DoorWrite("\x1b[" + IntToStr(y) + ";" + IntToStr(x) + "H");
}

void DoorSaveCursor() { DoorWrite("\x1b[s"); }

void DoorRestoreCursor() { DoorWrite("\x1b[u"); }

void DoorWriteCentred(Str255 text) {
  // The raw length counts, colour codes and escape sequences included.
  int16_t col = static_cast<int16_t>(40 - static_cast<int>(text.Length()) / 2);
  int16_t row = static_cast<int16_t>(console::WhereY());
  DoorGotoXY(col, row);
  DoorWrite(text);
}

void ShowFile(Str255 name) {
  if (!FileExists(name)) {
    DoorWriteLn("`0A*** FILE " + name + " NOT FOUND ***");
    return;
  }
  BinaryFile file;
  FileOpenRead(file, name);
  // Each block of 255 bytes, the capacity of a Str255, is translated by
  // itself, exactly as one DoorWrite per block would do, so a colour code
  // that a block boundary cuts stays cut. The file is read, drawn and sent a
  // chunk of blocks at a time (the interpreter's state carries over between
  // texts, so drawing the translated blocks together is drawing them one by
  // one): the same bytes reach both sides, with a system call per chunk
  // instead of two per block.
  static uint8_t chunk[kShowFileBlocksPerChunk * Str255::kMaxLength];
  static uint8_t translated[kShowFileBlocksPerChunk * Str255::kMaxLength];
  for (;;) {
    const size_t n = FileReadBlock(file, chunk, sizeof chunk);
    const uint8_t* out = chunk;
    size_t out_length = n;
    // Without a backtick every block translates to itself.
    if (std::memchr(chunk, '`', n) != nullptr) {
      out = translated;
      out_length = 0;
      for (size_t at = 0; at < n; at += Str255::kMaxLength) {
        Str255 block = Str255::FromBytes(chunk + at, std::min(n - at, Str255::kMaxLength));
        TranslateColourCodes(block);
        std::memcpy(translated + out_length, block.Data(), block.Length());
        out_length += block.Length();
      }
    }
    if (!DoorInfo.Quiet) AnsiLocalWriteBytes(out, out_length);
    if (!DoorInfo.LocalMode && out_length > 0) CommSendBytes(out, static_cast<int32_t>(out_length));
    if (n < sizeof chunk) break;
  }
  AnsiReset();
  FileClose(file);
}

void DoorGetKey(uint8_t& key) { key = DoorGetKey(); }

uint8_t DoorGetKey() {
  uint8_t key = kNoKey;
  do {
    if (console::KeyWaiting()) {
      key = console::ReadKey();
    } else if (!DoorInfo.LocalMode && CommCharReady()) {
      key = CommReadChar();
    }
    // Sleeps until the next duty falls due, unless a key has come.
    ReleaseTimeSliceUntil(key == kNoKey ? IdleDutiesDue() : MsOfDay());
    CheckNodeMessages();
    UpdateStatusBar();
  } while (key == kNoKey && CarrierPresent());
  LastKeyTime = MsOfDay();
  return key;
}

Str255 DoorReadLine(Str255 excluded, uint8_t max_len) {
  Str255 line;
  DoorWrite(InputFieldColour);
  DoorSaveCursor();
  for (int i = 0; i < max_len + 2; ++i) DoorWrite(" ");
  DoorRestoreCursor();
  DoorWrite(" ");
  for (;;) {
    uint8_t key = DoorGetKey();
    // The no-key value with the carrier gone: the caller has left, so the
    // line ends here instead of waiting forever.
    if (key == kNoKey && !CarrierPresent()) break;
    if (key != kBackspace && key != kEnter) {
      uint8_t upper = (key >= 'a' && key <= 'z') ? static_cast<uint8_t>(key - 'a' + 'A') : key;
      bool refused = excluded.Find(upper) != Str255::npos;
      if (!refused && line.Length() < max_len && line.Length() < kReadLineCapacity) {
        line.Append(key);
        DoorWrite(Str255::OfChar(key));
      }
    }
    if (key == kBackspace && !line.Empty()) {
      line.SetLength(line.Length() - 1);
      DoorWrite("\x08 \x08");
    }
    if (key == kEnter) break;
  }
  DoorWriteLn("`07");
  return line;
}

void DoorPause() {
  DoorWrite(DoorInfo.PausePrompt);
  DoorGetKey();
  DoorWriteLn("");
}

bool CarrierPresent() { return DoorInfo.LocalMode || CommCarrier(); }
