#include "quenderby/door_console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_front.h"
#include "comm/telnet_port.h"
#include "console/console.h"
#include "door/ascii_caller.h"
#include "door/call_end.h"
#include "door/call_hooks.h"
#include "door/colour_codes.h"
#include "door/console_write.h"
#include "door/idle_duties.h"
#include "door/interruption.h"
#include "door/line_field.h"
#include "door/local_ansi.h"
#include "door/sauce.h"
#include "door/shown_length.h"
#include "platform/clock.h"
#include "platform/event_log.h"
#include "platform/exit_chain.h"
#include "platform/kit_guard.h"
#include "platform/large_buffer.h"
#include "platform/time_slice.h"
#include "quenderby/door_info.h"
#include "quenderby/door_interrupt.h"
#include "quenderby/door_keys.h"
#include "quenderby/door_time.h"
#include "quenderby/file_ops.h"

namespace quenderby {

using detail::DoorWriteBytes;
using detail::DoorWriteText;
using detail::DoorWriteNotice;
using detail::DoorSendWaitDuty;
using detail::ReadLineField;
using detail::CheckFieldWidth;
using detail::ShownLength;
using detail::DrawCells;
using detail::RunEndCallback;
using detail::CheckSignals;
using detail::SignalPending;

namespace {

constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kDel = 0x7F;
// The line that DoorReadLine keeps holds at most this many characters.
constexpr size_t kReadLineCapacity = 80;
// The width of the sysop's screen, which the input field must not pass.
constexpr int kScreenColumns = 80;
// ShowFile reads and sends this many 255-byte blocks at a time (about
// 128 KiB, as `cat` moves a file: two system calls for most of a socket's
// buffer, and a buffer small enough to be touched at once).
constexpr size_t kShowFileBlocksPerChunk = 512;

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

void detail::DoorWriteBytes(const uint8_t* bytes, size_t count) {
  if (count == 0) return;
  if (!DoorInfo.LocalMode) CommSendBytes(bytes, static_cast<int32_t>(count));
  // Quiet or not, the local screen follows the output (a quiet console
  // keeps it to itself), so the cursor is where the caller's is.
  AnsiLocalWriteBytes(bytes, count);
}

void detail::DoorWriteBytes(std::string_view bytes) {
  DoorWriteBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void detail::DoorWriteText(std::string_view text) {
  if (AsciiCaller()) {
    // Plain text only gets shorter: it goes a Str255 at a time.
    for (size_t at = 0; at < text.size(); at += Str255::kMaxLength) {
      Str255 piece(text.substr(at, Str255::kMaxLength));
      PlainForAscii(piece);
      DoorWriteBytes(piece.Bytes(), piece.Length());
    }
    return;
  }
  if (text.find('`') == std::string_view::npos) {
    DoorWriteBytes(text);
    return;
  }
  // Every code grows (3 bytes into up to 10): the translation takes as many
  // bytes as it needs.
  static std::string translated;
  translated.clear();
  AppendColourTranslation(text, translated);
  DoorWriteBytes(translated);
}

void DoorWrite(Str255 text) {
  RequireCall("DoorWrite");
  DoorWriteText(text.View());
}

void DoorWriteLn(Str255 text) {
  RequireCall("DoorWriteLn");
  DoorWriteText(text.View());
  DoorWriteBytes(kLineEnd.View());
}

void detail::DoorWriteNotice(Str255 text) {
  if (!DoorInfo.LocalMode) {
    Str255 line = kLineEnd + text + kLineEnd;
    if (AsciiCaller()) EscapeFilter().Filter(line);
    CommSendString(line);
  }
  if (!DoorInfo.Quiet) console::WriteOutLn(text.View());
}

// Terminals that follow ECMA-48 do not home the cursor on an erase; the
// local screen does, so the caller's cursor is sent home as well. A plain
// text terminal clears its page on a form feed.
void DoorClearScreen() {
  RequireCall("DoorClearScreen");
  if (!DoorInfo.LocalMode) CommSendString(AsciiCaller() ? "\f" : "\x1b[2J\x1b[H");
  console::ClrScr();
}

void DoorGotoXY(int16_t x, int16_t y) {
  RequireCall("DoorGotoXY");
  DoorWrite("\x1b[" + IntToStr(y) + ";" + IntToStr(x) + "H");
}

void DoorSaveCursor() {
  RequireCall("DoorSaveCursor");
  DoorWrite("\x1b[s");
}

void DoorRestoreCursor() {
  RequireCall("DoorRestoreCursor");
  DoorWrite("\x1b[u");
}

void DoorWriteCentred(Str255 text) {
  RequireCall("DoorWriteCentred");
  // The raw length counts, colour codes and escape sequences included.
  int16_t col = static_cast<int16_t>(40 - static_cast<int>(text.Length()) / 2);
  int16_t row = static_cast<int16_t>(console::WhereY());
  if (AsciiCaller()) {
    // No cursor movement on a plain terminal: spaces from the cursor on.
    for (int x = console::WhereX(); x < col; ++x) DoorWrite(" ");
  } else {
    DoorGotoXY(col, row);
  }
  DoorWrite(text);
}

namespace {

// ShowFile's caller side goes first: a file's bytes are sent a chunk at a
// time, and drawn on the local screen once the file is through (or this much
// has been sent since the last drawing, or the call is about to end), so a
// caller who reads fast never waits for the sysop's screen. What was sent is
// read again from the file for the drawing, into a buffer of its own, so
// holding it back costs no memory; the interpreter's state carries over
// between texts, so drawing the chunks together is drawing them one by one.
constexpr uint64_t kDrawBehindMax = 4u << 20;
constexpr size_t kChunkBytes = kShowFileBlocksPerChunk * Str255::kMaxLength;
// The first chunk of a file is small, so that its first bytes are on the
// wire at once; the large reads after it overlap the caller draining them.
constexpr size_t kFirstChunkBytes = 64 * Str255::kMaxLength;

// The file being shown, and how far (in its bytes) it has been sent and drawn.
const BinaryFile* showing = nullptr;
uint64_t sent_to = 0;
uint64_t drawn_to = 0;
// For an ASCII caller, the escape sequences left out of what is sent and,
// reading the same bytes again, of what is drawn.
EscapeFilter send_filter;
EscapeFilter draw_filter;

// The colour codes of what is sent and, reading the same bytes again, of
// what is drawn: the file is translated as one text, whatever its pieces.
ColourCodeStream send_colours;
ColourCodeStream draw_colours;
std::string draw_translated;

// Where the bytes sent so far leave the caller's terminal: in the plain
// text, or inside an escape sequence (ESC and its next byte, a control
// sequence up to its final byte, a string up to BEL or ESC \). Long output
// lets the sysop's controls in (a chat's screen) only in the plain text.
class EscapeTracker {
 public:
  void Reset() { state_ = kText; }
  void Feed(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) Step(bytes[i]);
  }
  bool InText() const { return state_ == kText; }

 private:
  enum State { kText, kEscape, kControl, kString, kStringEscape };
  void Step(uint8_t b) {
    switch (state_) {
      case kText:
        if (b == 0x1B) state_ = kEscape;
        return;
      case kEscape:
        state_ = b == '[' ? kControl : (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') ? kString : kText;
        if (b == 0x1B) state_ = kEscape;
        return;
      case kControl:
        if (b >= 0x40 && b <= 0x7E) state_ = kText;
        if (b == 0x1B) state_ = kEscape;
        return;
      case kString:
        if (b == 0x07) state_ = kText;
        if (b == 0x1B) state_ = kStringEscape;
        return;
      case kStringEscape:
        state_ = b == '\\' ? kText : kString;
        return;
    }
  }
  State state_ = kText;
};

EscapeTracker sent_escapes;
// A send waited for the caller to take more (the comm front's send-wait hook ran).
bool send_waited = false;

void DrawSent();

// Between two pieces of a long file: the sysop's viewers are heard (their
// controls queued), and what they queued runs here when the caller's
// terminal is in the plain text, after the sysop's screen has caught up
// with what the caller has (a chat redraws the screen as it stands).
void TakeSysopControlsBetweenPieces() {
  YieldTimeSlice();
  if (!sent_escapes.InText() || !detail::BetweenPiecesPending()) return;
  DrawSent();
  detail::RunBetweenPiecesHooks();
}

// Draws what has been sent and not yet drawn, read again chunk by chunk at
// the same block boundaries. A file that shrank meanwhile is drawn as far as
// it still goes.
void DrawSent() {
  if (showing == nullptr) return;
  QB_LARGE_BUFFER static uint8_t bytes[kChunkBytes];
  while (drawn_to < sent_to) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, sent_to - drawn_to));
    size_t got = 0;
    while (got < want) {
      const ssize_t n = pread(showing->fd, bytes + got, want - got, static_cast<off_t>(drawn_to + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == 0) break;
    if (AsciiCaller()) {
      AnsiLocalWriteBytes(bytes, PlainBlocksForAscii(bytes, got, draw_filter));
    } else if (draw_colours.Plain(bytes, got)) {
      AnsiLocalWriteBytes(bytes, got);
    } else {
      draw_translated.clear();
      draw_colours.Translate(bytes, got, draw_translated);
      AnsiLocalWriteBytes(reinterpret_cast<const uint8_t*>(draw_translated.data()), draw_translated.size());
    }
    drawn_to += got;
  }
  drawn_to = sent_to;
}

// The end of the file on the local screen: a code its last bytes cut.
void FinishDrawing() {
  DrawSent();
  draw_translated.clear();
  draw_colours.Finish(draw_translated);
  AnsiLocalWriteBytes(reinterpret_cast<const uint8_t*>(draw_translated.data()), draw_translated.size());
}

}  // namespace

uint64_t detail::ShownLength(const BinaryFile& file) {
  struct stat st {};
  if (fstat(file.fd, &st) != 0 || st.st_size < static_cast<off_t>(kSauceRecordLength)) return UINT64_MAX;
  QB_LARGE_BUFFER static uint8_t tail[kSauceTrailerMax];
  const size_t want = static_cast<size_t>(std::min<off_t>(st.st_size, kSauceTrailerMax));
  size_t got = 0;
  while (got < want) {
    const ssize_t n = pread(file.fd, tail + got, want - got, st.st_size - static_cast<off_t>(want - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return UINT64_MAX;  // the file changed under us: shown as it reads
    got += static_cast<size_t>(n);
  }
  const size_t trailer = SauceTrailerLength(tail, got);
  return trailer == 0 ? UINT64_MAX : static_cast<uint64_t>(st.st_size) - trailer;
}

void ShowFile(Str255 name) {
  RequireCall("ShowFile");
  if (AsciiCaller()) name = AsciiFileName(name);
  // One open: a file that cannot be opened (missing, unreadable, not a
  // regular file) is reported as not found.
  BinaryFile file;
  if (FileTryOpenRead(file, name) != 0) {
    DoorWriteLn("`0A*** FILE " + name + " NOT FOUND ***");
    return;
  }
  // A SAUCE trailer is neither sent nor drawn; a file without one is shown
  // to its end, 1Ah bytes and all.
  uint64_t left = ShownLength(file);
  showing = &file;
  sent_to = drawn_to = 0;
  send_filter.Reset();
  draw_filter.Reset();
  send_colours.Reset();
  draw_colours.Reset();
  sent_escapes.Reset();
  // The file is read and sent a chunk of blocks at a time: the same bytes
  // reach both sides, with a system call per chunk instead of two per block.
  // After a chunk that had to wait for the caller (a slow line), the next is
  // small (kFirstChunkBytes), so that the sysop's controls come in between
  // two chunks soon; a caller who takes everything at once gets large ones.
  QB_LARGE_BUFFER static uint8_t chunk[kChunkBytes];
  QB_LARGE_BUFFER static uint8_t translated[kChunkBytes];
  static std::string coloured;
  for (size_t piece = kFirstChunkBytes;; piece = send_waited ? kFirstChunkBytes : kChunkBytes) {
    send_waited = false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece, left));
    if (SignalPending()) DrawSent();  // the screen as the caller has it, then the end
    const size_t n = FileReadBlock(file, chunk, want);
    left -= n;
    // Without a backtick the bytes translate to themselves.
    const uint8_t* out = chunk;
    size_t out_length = n;
    if (AsciiCaller()) {
      std::memcpy(translated, chunk, n);
      out = translated;
      out_length = PlainBlocksForAscii(translated, n, send_filter);
    } else if (!send_colours.Plain(chunk, n)) {
      coloured.clear();
      send_colours.Translate(chunk, n, coloured);
      out = reinterpret_cast<const uint8_t*>(coloured.data());
      out_length = coloured.size();
    }
    if (!DoorInfo.LocalMode && out_length > 0) {
      CommSendBytes(out, static_cast<int32_t>(out_length));
      sent_escapes.Feed(out, out_length);
    }
    sent_to += n;
    if (n < want || left == 0) break;
    if (!DoorInfo.LocalMode) TakeSysopControlsBetweenPieces();
    if (sent_to - drawn_to >= kDrawBehindMax) DrawSent();
    // A long file ends with the call: the caller gone, a signal, the time up.
    if (!DoorInfo.LocalMode && !CommCarrier()) break;
    if (SignalPending()) {
      DrawSent();
      CheckSignals();
    }
    if (CallTimeIsUp()) {
      DrawSent();
      UpdateStatusBar();
    }
  }
  if (!AsciiCaller()) {
    coloured.clear();
    send_colours.Finish(coloured);
    if (!DoorInfo.LocalMode && !coloured.empty())
      CommSendBytes(reinterpret_cast<const uint8_t*>(coloured.data()), static_cast<int32_t>(coloured.size()));
    FinishDrawing();
  } else {
    DrawSent();
  }
  showing = nullptr;
  AnsiReset();
  FileClose(file);
}

void detail::DoorSendWaitDuty() {
  send_waited = true;
  // A caller who stopped reading holds the send up: the sysop's viewers are
  // still heard, and a hang-up ends the call now.
  YieldTimeSlice();
  detail::RunSendWaitHooks();
  if (!CallTimeIsUp()) return;
  // The line is full: the notice and the rest go out as far as it takes them.
  CommSendWithoutWaiting();
  DrawSent();
  UpdateStatusBar();
}

namespace {

// The caller's extended key was begun (its 0 returned): its scan code comes
// next, ahead of a local key, so the pair stays whole.
bool port_scan_due = false;

// A key that waits now, from either side, or kNoKey; taken when take.
uint8_t NextKey(bool take) {
  uint8_t key = kNoKey;
  bool from_port = false;
  if (port_scan_due && !DoorInfo.LocalMode && CommCharReady()) {
    if (!take) return 0;
    key = CommReadChar();
    from_port = true;
  } else if (console::KeyWaiting()) {
    if (!take) return 0;
    key = console::ReadKey();
    if (detail::RunLocalKeyHooks(key)) key = kNoKey;
  } else if (!DoorInfo.LocalMode && CommCharReady()) {
    if (!take) return 0;
    key = CommReadChar();
    from_port = true;
  }
  if (key != kNoKey) port_scan_due = from_port && key == kExtendedKey;
  return key;
}

// The key loop: one key, or kNoKey when the carrier is gone or (with a
// deadline, a WaitClockMs moment, -1 for none) when the deadline has come.
// Every pass runs the idle duties, which may end the call.
uint8_t WaitForKey(int64_t deadline) {
  uint8_t key = kNoKey;
  bool timed_out = false;
  do {
    key = NextKey(true);
    // A lone ESC held for the rest of its sequence ends the sleep on time.
    if (!DoorInfo.LocalMode) CommWakeForHeldKeys();
    if (key == kNoKey && deadline >= 0) {
      const int64_t left = deadline - WaitClockMs();
      if (left <= 0) {
        timed_out = true;
      } else {
        WakeWithin(static_cast<int>(std::min<int64_t>(left, kLongestWaitMs)));
      }
    }
    // Sleeps until the next duty falls due, unless a key has come or the
    // caller is gone (the pass then ends the loop at once).
    ReleaseTimeSliceUntil(key == kNoKey && !timed_out && CarrierPresent() ? IdleDutiesDue() : CallMsOfDay());
    CheckNodeMessages();
    UpdateStatusBar();
    detail::RunKeyWaitHooks();  // the sysop's controls, then the features' own (meeting)
  } while (key == kNoKey && !timed_out && CarrierPresent());
  // Only a key is activity: a deadline that passed is not.
  if (!timed_out) LastKeyTime = CallMsOfDay();
  return key;
}

}  // namespace

void DoorGetKey(uint8_t& key) {
  RequireCall("DoorGetKey");
  key = WaitForKey(-1);
}

uint8_t DoorGetKey() {
  RequireCall("DoorGetKey");
  return WaitForKey(-1);
}

uint8_t DoorGetKeyWithin(int32_t ms) {
  RequireCall("DoorGetKeyWithin");
  return WaitForKey(WaitClockMs() + (ms < 0 ? 0 : ms));
}

bool DoorKeyPending() {
  RequireCall("DoorKeyPending");
  const bool pending = NextKey(false) != kNoKey;
  if (!DoorInfo.LocalMode) CommWakeForHeldKeys();
  // One pass of the duties, without a sleep.
  ReleaseTimeSliceUntil(CallMsOfDay());
  CheckNodeMessages();
  UpdateStatusBar();
  CarrierPresent();
  return pending;
}

Str255 DoorReadLine(Str255 excluded, uint8_t max_len) {
  RequireCall("DoorReadLine");
  CheckFieldWidth("DoorReadLine", max_len);
  return ReadLineField(excluded, max_len, Str255(), 0);
}

void detail::CheckFieldWidth(const char* operation, uint8_t max_len) {
  if (max_len > kReadLineCapacity) {
    KitMisuse(operation,
              "a field of " + std::to_string(max_len) + " characters is wider than the screen allows",
              "pass a max_len of " + std::to_string(kReadLineCapacity) + " or less");
  }
}

Str255 detail::ReadLineField(const Str255& excluded, uint8_t max_len, const Str255& initial, uint8_t mask) {
  // The field takes max_len + 2 columns from the cursor on: a max_len that
  // would run it past the screen's right edge is cut to what fits there.
  const int fits = kScreenColumns - 1 - console::WhereX();
  size_t limit = std::min<size_t>(max_len, kReadLineCapacity);
  limit = std::min<size_t>(limit, fits > 0 ? static_cast<size_t>(fits) : 0);
  // Typed text is echoed as it stands: a backtick shows as a backtick. A
  // caller whose client shows its own typing (a line-editing rlogin client)
  // is not sent it a second time; the sysop's screen shows it all the same.
  auto echo = [mask](uint8_t key) {
    const uint8_t shown = mask != 0 ? mask : key;
    if (!DoorInfo.LocalMode && TelnetPortCallerEditsLines()) {
      AnsiLocalWriteBytes(&shown, 1);
    } else {
      DoorWriteBytes(&shown, 1);
    }
  };
  Str255 line;
  // The prompt is what the row holds left of the field: an interruption
  // draws it again, with the field and what was typed so far.
  const Screen& screen = console::TheScreen();
  const int prompt_row = screen.CursorScreenRow();
  const int prompt_left = screen.WindowLeft();
  const int prompt_length = std::max(0, screen.CursorScreenCol() - prompt_left);
  std::vector<Cell> prompt(screen.Row(prompt_row) + prompt_left - 1,
                           screen.Row(prompt_row) + prompt_left - 1 + prompt_length);
  // A plain text terminal gets no field to type in, only the echo.
  auto draw_field = [limit] {
    if (AsciiCaller()) return;
    DoorWriteBytes(InputFieldColour.View());
    DoorWriteBytes("\x1b[s" + std::string(limit + 2, ' ') + "\x1b[u ");
  };
  draw_field();
  const DoorRedrawScope scope([&] {
    DrawCells(prompt.data(), static_cast<int>(prompt.size()));
    draw_field();
    std::string typed(line.Length(), static_cast<char>(mask));
    if (mask == 0) typed.assign(line.View());
    DoorWriteBytes(typed);
  });
  for (size_t i = 0; i < initial.Length() && line.Length() < limit; ++i) {
    if (initial[i] < 0x20) continue;
    line.Append(initial[i]);
    echo(initial[i]);
  }
  for (;;) {
    uint8_t key = DoorGetKey();
    // The no-key value with the carrier gone: the caller has left, so the
    // line ends here instead of waiting forever.
    if (key == kNoKey && !CarrierPresent()) break;
    if (key == kEnter) {
      // Such a client has put its own line end on the screen already.
      if (!DoorInfo.LocalMode && TelnetPortCallerEditsLines()) {
        DoorWriteText("`07");
        AnsiLocalWriteBytes(reinterpret_cast<const uint8_t*>("\n\r"), 2);
        return line;
      }
      break;
    }
    // DEL is what most terminals send for Backspace.
    if (key == kBackspace || key == kDel) {
      if (!line.Empty()) {
        line.SetLength(line.Length() - 1);
        DoorWriteBytes("\x08 \x08");
      }
      continue;
    }
    // An extended key (a cursor key, a function key) has no place in the
    // line: its 0 and its scan code are both refused.
    if (key == kExtendedKey) {
      DoorGetKey();
      continue;
    }
    // So is every other control byte: echoed, it would move the caller's
    // cursor away from the line.
    if (key < 0x20) continue;
    uint8_t upper = (key >= 'a' && key <= 'z') ? static_cast<uint8_t>(key - 'a' + 'A') : key;
    bool refused = excluded.Find(upper) != Str255::npos;
    if (!refused && line.Length() < limit) {
      line.Append(key);
      echo(key);
    }
  }
  DoorWriteLn("`07");
  return line;
}

void DoorPause() {
  RequireCall("DoorPause");
  DoorWrite(DoorInfo.PausePrompt);
  DoorGetKey();
  DoorWriteLn("");
}

// A local call has no carrier, but its keyboard can end (standard input at
// its end, /dev/null, closed): no key can ever come, so the call ends as if
// the carrier were lost instead of waiting for ever. In a remote call the
// local keyboard's end changes nothing (BBSes start doors with standard
// input on /dev/null).
bool CarrierPresent() {
  RequireCall("CarrierPresent");
  if (!DoorInfo.LocalMode) {
    if (CommCarrier()) return true;
    // The caller has gone: the cause of the end, unless one came first (a
    // line that took nothing, a signal). Logged once.
    static bool noted = false;
    if (!noted) {
      noted = true;
      LogEvent("the carrier is lost");
      SetEndCause("the carrier lost");
      RunEndCallback(DoorEndCause::CarrierLost);
    }
    return false;
  }
  if (!console::LocalKeyboardEnded()) return true;
  // The first answers also tell the time slice not to sleep: the key loops
  // on the way out of the call end at their next carrier test. Bounded, so a
  // loop that ignored the answer would still sleep.
  static int notices = 0;
  if (notices == 0) {
    LogEvent("the local keyboard ended");
    SetEndCause("the local keyboard ended");
  }
  if (notices < 16) {
    ++notices;
    NoteInputTaken();
  }
  return false;
}

}  // namespace quenderby
