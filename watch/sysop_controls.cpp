/*
 * Carries out what a sysop asks for during a call, whether from a viewer or at the door's own
 * screen. Viewers' controls pass a rate limit in QueueSysopControls, local keys come through
 * SysopTakesLocalKey, and both end in one queue that RunPendingSysopControls empties in order.
 * Answers go back to the viewer through Tell. A running chat reads the queue itself and leaves
 * some controls for later, which is why the other runners check the chatting flag first. All state
 * is file-wide and has no lock, so the calls must not overlap from different threads.
 */
#include "watch/sysop_controls.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

#include "comm/comm_front.h"
#include "console/console.h"
#include "console/terminal_view.h"
#include "door/call_end.h"
#include "door/call_time.h"
#include "door/console_write.h"
#include "door/idle_duties.h"
#include "door/interruption.h"
#include "door/local_ansi.h"
#include "platform/clock.h"
#include "platform/event_log.h"
#include "platform/time_slice.h"
#include "quenderby/door_console.h"
#include "quenderby/door_info.h"
#include "quenderby/door_interrupt.h"
#include "quenderby/door_keys.h"
#include "quenderby/door_sysop.h"
#include "quenderby/door_time.h"
#include "quenderby/program_end.h"
#include "watch/screen_share.h"
#include "watch/watch_peer.h"

namespace quenderby {

using detail::DoorWriteBytes;
using detail::InterruptionBegin;
using detail::InterruptionEnd;
using detail::SgrOfAttr;
using detail::EndCallFor;
using detail::AdjustCallTime;

namespace {

constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kEsc = 0x1B;
// This and the label limit equal what AppendWireControls cuts to, so a list accepted here reaches
// the viewer whole.
constexpr size_t kMaxDoorKeys = 16;
constexpr size_t kMaxLabel = 60;
// Keys of the caller's taken in one pass of the chat's wait.
constexpr int kChatKeysPerPass = 64;

// PC scan codes of Alt and a letter, a to z.
constexpr uint8_t kAltScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                  0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

const Str255 kTimeLimitNotice = "`0CTime limit exceeded";
const Str255 kDefaultHangUpLine = "The sysop has ended your call. Goodbye!";

struct DoorKey {
  uint8_t key = 0;  // lower case
  std::string label;
  DoorSysopAction action = nullptr;
};

struct Queued {
  uint64_t viewer = 0;  // 0: the door's own terminal
  std::string who;      // for the log
  SysopControl control;
};

std::vector<DoorKey> door_keys;
std::deque<Queued> queue;
// Starts at 1 because 0 stands for the door's own terminal in Queued and chat_viewer.
uint64_t next_viewer_id = 1;

// The chat that runs, if any.
bool chatting = false;
// Means something only while chatting is true: 0 is then a chat from the door's terminal,
// otherwise just no chat.
uint64_t chat_viewer = 0;
bool chat_end_asked = false;

// The local prompt typed on the view's line.
enum class Prompt { kNone, kHangUp, kMessage, kMinutes, kKeys };
// kKeys is not a text prompt. It keeps the list of keys on the line while keys go on working as
// commands.
Prompt prompt = Prompt::kNone;
std::string prompt_text;

bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
uint8_t Lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c - 'A' + 'a') : c; }
// Letters a door may not claim: c, h, m and t are commands both locally and at the viewer, and q
// quits the viewer.
bool KitLetter(uint8_t c) {
  c = Lower(c);
  return c == 'c' || c == 'h' || c == 'm' || c == 'q' || c == 't';
}

// Upper and lower case find the same key. The pointer goes into door_keys and may dangle once
// another key is added.
const DoorKey* FindDoorKey(uint8_t key) {
  for (const DoorKey& k : door_keys) {
    if (k.key == Lower(key)) return &k;
  }
  return nullptr;
}

void Tell(uint64_t viewer, const std::string& note) {
  if (viewer == 0) return;
  std::string frame;
  // The chat flag is worked out from the globals at this moment, so a caller that starts or ends a
  // chat must change them before it calls Tell.
  AppendWireControlState(frame, chatting && chat_viewer == viewer, note);
  ScreenShareTell(viewer, frame);
}

// What a sysop types for the caller, as plain text: no control byte (an
// escape sequence, a line end) reaches the caller's terminal.
Str255 PlainLine(const std::string& text) {
  Str255 line;
  for (char ch : text) {
    const uint8_t b = static_cast<uint8_t>(ch);
    // Only the control byte is dropped, not what follows it: an escape sequence that clears the
    // screen arrives as the visible text "[2J". Bytes from 0x80 up are kept.
    if (b >= 0x20 && b != 0x7F) line.Append(b);
  }
  return line;
}

// Bytes to both sides as they stand: no colour codes are read in them.
void SendRaw(const Str255& text) { DoorWriteBytes(text.View()); }

// In local mode the keyboard belongs to the caller, so none of its keys may be taken as the
// sysop's.
bool LocalControls() {
  return !DoorInfo.LocalMode && !DoorInfo.Quiet && console::TerminalViewOwnsTerminal();
}

// --- the controls ---

[[noreturn]] void HangUp(const Queued& q) {
  Str255 line = PlainLine(q.control.text);
  // Tested after the filtering, so a text of nothing but control bytes also gets the default line.
  if (line.Empty()) line = kDefaultHangUpLine;
  LogEvent("the sysop hung up (" + q.who + ")");
  // The first cause noted is the one the end line gives.
  SetEndCause("the sysop hung up (" + q.who + ")");
  // This must not return: the function is [[noreturn]], and its call in Run has no break after it.
  EndCallFor(DoorEndCause::SysopHangUp, line);
}

std::string TimeText(int32_t seconds) {
  // The no-limit value is tested before negatives are raised to zero, or it could be shown as time
  // used up. 65 seconds give "1:05 left".
  if (seconds == kNoTimeLimit) return "no time limit";
  if (seconds < 0) seconds = 0;
  return std::to_string(seconds / 60) + ":" + (seconds % 60 < 10 ? "0" : "") + std::to_string(seconds % 60) +
         " left";
}

void AdjustTime(const Queued& q) {
  const int32_t minutes = q.control.minutes;
  if (minutes == 0) return;
  if (CallSecondsLeft() == kNoTimeLimit) {
    Tell(q.viewer, "the call has no time limit: nothing to give or take");
    return;
  }
  // Widened to 64 bits because a viewer may send any signed 32-bit number, and negating the lowest
  // one or multiplying by 60 would overflow. With 90 seconds left, taking 2 minutes (120) ends the
  // call, while taking 1 (60) goes on below.
  if (minutes < 0 && -static_cast<int64_t>(minutes) * 60 >= CallSecondsLeft()) {
    // More than is left: the time is up now, whatever minute the call is in.
    LogEvent("the sysop took " + std::to_string(-static_cast<int64_t>(minutes)) + " minutes (" + q.who +
             "); no time left");
    EndCallFor(DoorEndCause::TimeLimit, kTimeLimitNotice);
  }
  const int32_t before = DoorInfo.MinutesLeft;
  const int32_t left = AdjustCallTime(minutes);
  // The report follows the change in the door's own figure, not the request: if 10 minutes were
  // asked for and the figure went from 55 to 60, the note says "gave 5 minutes".
  const int32_t changed = DoorInfo.MinutesLeft - before;
  const int32_t shown = changed == 0 ? minutes : changed;
  const int32_t size = shown < 0 ? -shown : shown;
  const std::string what = (shown >= 0 ? "gave " : "took ") + std::to_string(size) + " minute" + (size == 1 ? "" : "s");
  LogEvent("the sysop " + what + " (" + q.who + "); " + TimeText(left));
  Tell(q.viewer, what + ": " + TimeText(left));
}

// Shown as a node message is: the line in light green, an empty line in
// green, an empty line.
void Message(const Queued& q) {
  const Str255 line = PlainLine(q.control.text);
  if (line.Empty()) return;
  // On lines of its own, the caller's input drawn again below them. The
  // line as typed: a backtick in it is shown, not read as a colour code.
  InterruptionBegin();
  DoorWrite("`0A");
  SendRaw(line);
  DoorWriteLn("");
  DoorWriteLn("`02");
  DoorWriteLn("`07");
  InterruptionEnd();
  // The log gets the length only, not the words.
  LogEvent("the sysop sent the caller a line of " + std::to_string(line.Length()) + " characters (" + q.who + ")");
  Tell(q.viewer, "the line was sent");
}

void RunDoorKey(const Queued& q) {
  const DoorKey* k = FindDoorKey(q.control.key);
  if (k == nullptr) {
    Tell(q.viewer, "the door has no such key");
    return;
  }
  LogEvent("the sysop ran the door's key " + std::string(1, static_cast<char>(k->key)) + ", " + LogText(k->label) +
           " (" + q.who + ")");
  Tell(q.viewer, k->label + ": done");
  // What the action writes goes on lines of its own, the caller's input
  // drawn again below them.
  InterruptionBegin();
  // k is not used after this call, and should not be: an action that adds a door key can move the
  // vector's contents.
  k->action();
  InterruptionEnd();
}

// --- the chat ---

struct SavedScreen {
  Cell cells[kScreenRows][kScreenCols];
  int col = 1;
  int row = 1;
  uint8_t attr = 0x07;
  int left = 1, top = 1, right = kScreenCols, bottom = kScreenRows;
  AnsiStateRecord ansi;
};

void SaveScreen(SavedScreen& s) {
  const Screen& screen = console::TheScreen();
  // Screen rows count from 1, the saved array from 0.
  for (int r = 0; r < kScreenRows; ++r) std::memcpy(static_cast<void*>(s.cells[r]), screen.Row(r + 1), sizeof s.cells[r]);
  s.col = screen.CursorScreenCol();
  s.row = screen.CursorScreenRow();
  s.attr = screen.TextAttr();
  s.left = screen.WindowLeft();
  s.top = screen.WindowTop();
  s.right = screen.WindowRight();
  s.bottom = screen.WindowBottom();
  s.ansi = AnsiState;
}

// The door's screen as it was: the rows of the main window drawn again for
// the caller from the model kept, and the local model given them back, with
// the cursor, the colour and the interpreter's state.
void RestoreScreen(const SavedScreen& s) {
  // Rows below the saved window are neither sent nor put back.
  const int last_row = std::min(s.bottom, kScreenRows);
  if (!DoorInfo.LocalMode && CommCarrier()) {
    std::string out = "\x1b[0m\x1b[2J";
    // Matches no attribute byte, so the first cell sent always sets its colour.
    int current = -1;
    for (int r = 1; r <= last_row; ++r) {
      const Cell* row = s.cells[r - 1];
      // Trailing blanks in attribute 0x07 are left out, since the clear above has already produced
      // them. A row holding "Hi" sends two characters; a blank in another colour at the right edge
      // keeps the whole row.
      int end = kScreenCols;
      while (end > 0 && row[end - 1].ch == ' ' && row[end - 1].attr == 0x07) --end;
      if (end == 0) continue;
      // Each row is placed by its own cursor position, so skipped and shortened rows need no line
      // ends.
      out += "\x1b[" + std::to_string(r) + ";1H";
      for (int c = 0; c < end; ++c) {
        if (row[c].attr != current) {
          current = row[c].attr;
          out += SgrOfAttr(static_cast<uint8_t>(current));
        }
        const uint8_t ch = row[c].ch;
        // A control code stored as a glyph would act on the caller's terminal, so a blank goes out
        // instead. The local screen gets the real byte back below.
        out += static_cast<char>(ch < 0x20 || ch == 0x7F ? ' ' : ch);
      }
    }
    out += "\x1b[" + std::to_string(s.row) + ";" + std::to_string(s.col) + "H" + SgrOfAttr(s.attr);
    CommSendBytes(reinterpret_cast<const uint8_t*>(out.data()), static_cast<int32_t>(out.size()));
  }
  Screen& screen = console::TheScreen();
  console::SetWindow(s.left, s.top, s.right, s.bottom);
  for (int r = 1; r <= last_row; ++r) screen.PutRow(r, s.cells[r - 1]);
  screen.PutCursor(s.col, s.row);
  screen.SetTextAttr(s.attr);
  AnsiState = s.ansi;
}

enum class Side { kNone, kSysop, kCaller };

// One side at a time owns the current line, and prefix + typed is the number of columns used on
// it.
struct ChatArea {
  Side speaking = Side::kNone;
  int typed = 0;  // characters on the current line after its prefix
  int prefix = 0;
};

// Both colour sequences are nine bytes long, and ChatKey subtracts exactly that to get the visible
// width. A change to one of them must keep the length or change the sum there. The name is cut to
// 20, so a prefix takes at most 22 columns.
Str255 PrefixOf(Side side) {
  if (side == Side::kSysop) return "\x1b[0;1;33mSysop: ";
  Str255 name = DoorInfo.RealName;
  if (name.Length() > 20) name.SetLength(20);
  return "\x1b[0;1;36m" + name + ": ";
}

void NewLine() { SendRaw("\n\r"); }

void ChatKey(ChatArea& area, Side side, uint8_t key) {
  LastKeyTime = CallMsOfDay();  // either side typing keeps the call active
  if (key == kEnter) {
    // Enter from the side that does not own the line is ignored, so it cannot break off what the
    // other is typing.
    if (area.speaking == side || area.speaking == Side::kNone) {
      NewLine();
      area.speaking = Side::kNone;
    }
    return;
  }
  if (key == kBackspace || key == 0x7F) {
    // Only characters typed since the last prefix can be erased, never the prefix, the other
    // side's text or a line already wrapped.
    if (area.speaking == side && area.typed > 0) {
      SendRaw("\x08 \x08");
      --area.typed;
    }
    return;
  }
  // Other control bytes are dropped here, which keeps a typed Esc from starting a sequence on
  // either screen.
  if (key < 0x20) return;
  // A side that begins to type, or a line that is full, starts a line with
  // its name.
  if (area.speaking != side || area.prefix + area.typed >= kScreenCols - 1) {
    if (area.speaking != Side::kNone) NewLine();
    const Str255 prefix = PrefixOf(side);
    SendRaw(prefix);
    area.speaking = side;
    area.typed = 0;
    // "Sysop: " is 16 bytes with its colour and 7 columns without. The test above then starts a
    // new line after 72 typed characters (7 + 72 = 79), so the last column stays empty and no
    // terminal wraps by itself.
    area.prefix = static_cast<int>(prefix.Length()) - 9;  // less its colour sequence
  }
  SendRaw(Str255::OfChar(key));
  ++area.typed;
}

std::string Length(int64_t ms) {
  const int64_t s = ms / 1000;
  return std::to_string(s / 60) + ":" + (s % 60 < 10 ? "0" : "") + std::to_string(s % 60);
}

// Takes what the queue holds during a chat: the chat's own keys and its end,
// the time (given at once); a hang-up ends the chat and stays queued; the
// rest waits for the chat's end.
void ChatQueue(ChatArea& area, bool& hang_up) {
  for (auto it = queue.begin(); it != queue.end();) {
    const SysopControl& c = it->control;
    if (c.command == ControlCommand::kHangUp) {
      hang_up = true;
      // The loop in RunChat ends on this flag. The hang-up was not erased, so
      // RunPendingSysopControls finds it once the chat has returned.
      chat_end_asked = true;
      return;
    }
    if (c.command == ControlCommand::kTime) {
      // Copied and erased before it runs: the erase invalidates c, and AdjustTime may end the
      // call.
      const Queued q = *it;
      it = queue.erase(it);
      AdjustTime(q);
      continue;
    }
    if (c.command == ControlCommand::kChatKeys || c.command == ControlCommand::kChatEnd ||
        c.command == ControlCommand::kChat) {
      const Queued q = *it;
      it = queue.erase(it);
      // Keys and an end from anyone but the chat's own viewer are discarded; only a request for a
      // chat gets an answer.
      if (q.viewer != chat_viewer) {
        if (q.control.command == ControlCommand::kChat) Tell(q.viewer, "the sysop chats with the caller already");
        continue;
      }
      if (q.control.command == ControlCommand::kChatEnd) {
        chat_end_asked = true;
        return;
      }
      // A repeated chat request from the same viewer carries no text and so does nothing here.
      for (char k : q.control.text) ChatKey(area, Side::kSysop, static_cast<uint8_t>(k));
      continue;
    }
    ++it;
  }
}

void RunChat(const Queued& started) {
  // The flag and the viewer are set before the first Tell, which reads them to report the chat as
  // on.
  chatting = true;
  chat_viewer = started.viewer;
  chat_end_asked = false;
  const int64_t began = MonotonicMs();
  LogEvent("chat: the sysop began a chat with the caller (" + started.who + ")");
  Tell(chat_viewer, "chat: type to the caller; Esc ends the chat");
  if (started.viewer == 0) console::SetViewFooter("Chat with the caller: type here; Esc or Alt-C ends the chat", true);
  auto saved = std::make_unique<SavedScreen>();
  // Has to come before the clear below, or there would be nothing to restore.
  SaveScreen(*saved);

  DoorClearScreen();
  SendRaw("\x1b[0;1;37;44m Chat with the sysop \x1b[0m");
  NewLine();
  NewLine();
  ChatArea area;
  bool hang_up = false;
  // Kept outside the loop because an extended key's second byte may arrive only in a later pass.
  // Without it that byte would be typed as a letter.
  bool caller_scan_due = false;
  std::string why = "the sysop ended it";
  while (!chat_end_asked) {
    if (!CarrierPresent()) {
      why = "the caller hung up";
      break;
    }
    // The limit lets the sysop's keys and the queue have their turn even if the caller's input
    // never runs dry.
    for (int k = 0; k < kChatKeysPerPass && !DoorInfo.LocalMode && CommCharReady(); ++k) {
      const uint8_t key = CommReadChar();
      if (caller_scan_due) {
        caller_scan_due = false;  // an extended key has no place in the chat
      } else if (key == kExtendedKey) {
        caller_scan_due = true;
      } else {
        ChatKey(area, Side::kCaller, key);
      }
    }
    while (!chat_end_asked && console::KeyWaiting()) {
      const uint8_t key = console::ReadKey();
      // At a local call this keyboard is the caller's. Esc does not end the chat here; ChatKey
      // drops it like other control bytes.
      if (DoorInfo.LocalMode) {
        if (key == kExtendedKey) {
          if (console::KeyWaiting()) console::ReadKey();
        } else {
          ChatKey(area, Side::kCaller, key);
        }
        continue;
      }
      if (key == kExtendedKey) {
        // The scan code is read whatever it is, so other extended keys are swallowed whole.
        if (console::KeyWaiting() && console::ReadKey() == kAltScan['c' - 'a']) chat_end_asked = true;
      } else if (key == kEsc) {
        chat_end_asked = true;
      } else {
        ChatKey(area, Side::kSysop, key);
      }
    }
    ChatQueue(area, hang_up);
    if (chat_viewer != 0 && !ScreenShareHasViewer(chat_viewer)) {
      why = "the viewer left";
      break;
    }
    // Leaves before the wait below, so that an ended chat closes at once.
    if (chat_end_asked) break;
    if (!DoorInfo.LocalMode) CommWakeForHeldKeys();
    ReleaseTimeSliceUntil(IdleDutiesDue());
    UpdateStatusBar();
  }
  if (hang_up) why = "the sysop hung up";
  LogEvent("chat: ended after " + Length(MonotonicMs() - began) + " (" + why + ")");
  chatting = false;
  // The id is copied because chat_viewer is cleared first. Tell then finds no chat and sends state
  // 0.
  const uint64_t viewer = chat_viewer;
  chat_viewer = 0;
  Tell(viewer, "the chat has ended");
  LastKeyTime = CallMsOfDay();
  // After a hang-up the call ends next, and without a carrier there is no caller to draw for, so
  // the old screen is brought back only when the call goes on.
  if (!hang_up && CarrierPresent()) RestoreScreen(*saved);
}

void Run(const Queued& q) {
  switch (q.control.command) {
    case ControlCommand::kHangUp: HangUp(q);
    case ControlCommand::kTime: AdjustTime(q); return;
    case ControlCommand::kChat: RunChat(q); return;
    case ControlCommand::kMessage: Message(q); return;
    case ControlCommand::kDoorKey: RunDoorKey(q); return;
    // Keys that were still queued behind the end of a chat come here and are dropped.
    case ControlCommand::kChatKeys:
    case ControlCommand::kChatEnd:
      return;  // no chat runs
  }
}

// --- the local keys ---

std::string LocalKeysText() {
  std::string text = "Alt-H hang up  Alt-C chat  Alt-M line  Up/Down +/-5 min  Alt-T minutes";
  for (const DoorKey& k : door_keys) {
    text += "  Alt-" + std::string(1, static_cast<char>(k.key - 'a' + 'A')) + " " + k.label;
  }
  return text;
}

std::string PromptLabel() {
  switch (prompt) {
    case Prompt::kHangUp: return "Hang up, last line (Enter: the door's own, Esc: cancel): ";
    case Prompt::kMessage: return "Line to the caller (Esc: cancel): ";
    case Prompt::kMinutes: return "Minutes to give, - to take (Esc: cancel): ";
    case Prompt::kKeys:
    case Prompt::kNone: break;
  }
  return std::string();
}

void ShowLocalLine() {
  if (!LocalControls()) return;
  if (prompt == Prompt::kNone) {
    console::SetViewFooter(LocalKeysText(), false);
  } else if (prompt == Prompt::kKeys) {
    console::SetViewFooter(LocalKeysText(), true);
  } else {
    console::SetViewFooter(PromptLabel() + prompt_text, true);
  }
}

void QueueLocal(const SysopControl& c) {
  // Local controls pass no rate limit, only the queue's length; when it is full the key has no
  // effect.
  if (queue.size() >= static_cast<size_t>(kMaxQueuedControls)) return;
  queue.push_back(Queued{0, "at the door's screen", c});
}

void FinishPrompt() {
  SysopControl c;
  switch (prompt) {
    case Prompt::kHangUp:
      c.command = ControlCommand::kHangUp;
      c.text = prompt_text;
      // Queued even when empty, as HangUp then uses the door's own line. An empty message is not
      // queued.
      QueueLocal(c);
      break;
    case Prompt::kMessage:
      if (!prompt_text.empty()) {
        c.command = ControlCommand::kMessage;
        c.text = prompt_text;
        QueueLocal(c);
      }
      break;
    case Prompt::kMinutes: {
      c.command = ControlCommand::kTime;
      const std::string& t = prompt_text;
      const bool minus = !t.empty() && t[0] == '-';
      int64_t n = 0;
      // "-15" gives -15 and "+5" gives 5. "1x5" or a lone sign gives 0, which is not queued. The
      // cap is applied at each digit, so a long row of digits cannot overflow.
      for (size_t i = (minus || (!t.empty() && t[0] == '+')) ? 1 : 0; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') {
          n = 0;
          break;
        }
        n = std::min<int64_t>(n * 10 + (t[i] - '0'), 100000);
      }
      c.minutes = static_cast<int32_t>(minus ? -n : n);
      if (c.minutes != 0) QueueLocal(c);
      break;
    }
    case Prompt::kKeys:
    case Prompt::kNone:
      break;
  }
  prompt = Prompt::kNone;
  prompt_text.clear();
}

bool TypeIntoPrompt(uint8_t key) {
  if (key == kExtendedKey) {
    // The scan code has to go too, or the next read would take it for a typed character.
    if (console::KeyWaiting()) console::ReadKey();  // no place in a line
    return true;
  }
  if (key == kEsc) {
    prompt = Prompt::kNone;
    prompt_text.clear();
  } else if (key == kEnter) {
    FinishPrompt();
  } else if (key == kBackspace) {
    if (!prompt_text.empty()) prompt_text.pop_back();
  } else if (key >= 0x20 && prompt_text.size() < kControlMaxText) {
    prompt_text += static_cast<char>(key);
  }
  ShowLocalLine();
  return true;
}

}  // namespace

bool AdmitSysopViewer(int fd, uid_t own_uid, PeerCredentials& cred, SysopViewer& out) {
  // Cleared first, so a refusal leaves nothing of an earlier viewer in it. An id is used up only
  // when the viewer is admitted.
  out = SysopViewer();
  if (!ReadPeerCredentials(fd, cred) || !ViewerAllowed(cred.uid, own_uid)) return false;
  out.id_ = next_viewer_id++;
  out.uid_ = cred.uid;
  out.user_ = UserNameOf(cred.uid);
  out.refilled_ms_ = MonotonicMs();
  return true;
}

void QueueSysopControls(SysopViewer& from, std::vector<SysopControl>& controls) {
  if (!from.Admitted()) {
    controls.clear();
    return;
  }
  const int64_t now = MonotonicMs();
  // Tokens come back with the time passed, up to the burst: 500 ms return half a second's worth.
  // The division is in floating point, so short gaps between calls still add up.
  from.tokens_ = std::min<double>(kControlBurst, from.tokens_ + (now - from.refilled_ms_) * kControlsPerSecond / 1000.0);
  from.refilled_ms_ = now;
  int dropped = 0;
  for (SysopControl& c : controls) {
    // A control dropped because the queue is full costs no token.
    if (from.tokens_ < 1 || queue.size() >= static_cast<size_t>(kMaxQueuedControls)) {
      ++dropped;
      continue;
    }
    from.tokens_ -= 1;
    queue.push_back(Queued{from.id_, "user " + LogText(from.user_) + " at the viewer", std::move(c)});
  }
  controls.clear();
  if (dropped > 0 && !from.flood_logged_) {
    // Set once and not cleared here, so a flood gives one log line per viewer.
    from.flood_logged_ = true;
    LogEvent("watch: the viewer of user " + LogText(from.user_) + " sends controls faster than " +
             std::to_string(kControlsPerSecond) + " a second; the rest are dropped");
  }
}

void SysopViewerLeft(uint64_t id) {
  // Takes away whatever this viewer had waiting, a hang-up included. A chat it was in ends by
  // itself when RunChat finds the viewer gone.
  queue.erase(std::remove_if(queue.begin(), queue.end(), [id](const Queued& q) { return q.viewer == id; }),
              queue.end());
}

std::string SysopControlsFrame() {
  std::string frame;
  // The permission flag is set without a check, so this frame is only for a viewer that
  // AdmitSysopViewer accepted.
  AppendWireControls(frame, true, DoorSysopKeyLabels());
  return frame;
}

void RunPendingSysopControls() {
  ShowLocalLine();
  // Each control runs once; a chat takes what arrives while it runs.
  while (!queue.empty() && !chatting) {
    // Copied and removed before it runs, since a hang-up does not return and a chat changes the
    // queue meanwhile.
    const Queued q = queue.front();
    queue.pop_front();
    Run(q);
  }
  ShowLocalLine();
}

// Messages and door keys held back during a chat do not count as pending: nothing can run them
// until it ends.
bool SysopControlsPending() { return !queue.empty() && !chatting; }

void RunUrgentSysopControls() {
  if (chatting) return;
  // Picks a hang-up out from behind the controls waiting ahead of it. They never run, because
  // HangUp does not return; that is also why the erased iterator is not used again.
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (it->control.command != ControlCommand::kHangUp) continue;
    const Queued q = *it;
    queue.erase(it);
    // The line is full: the last line goes out as far as it takes it.
    CommSendWithoutWaiting();
    HangUp(q);
  }
}

bool SysopTakesLocalKey(uint8_t key) {
  if (!LocalControls()) return false;
  // While a line is being typed every key belongs to it, and the door sees none.
  if (prompt != Prompt::kNone && prompt != Prompt::kKeys) return TypeIntoPrompt(key);
  if (key != kExtendedKey || !console::KeyWaiting()) return false;
  // Only the scan codes of the sysop's keys are taken; any other extended
  // key stays the door's, its scan code next.
  const int scan = console::PeekKey();
  SysopControl c;
  Prompt next = Prompt::kNone;
  bool known = true;
  if (scan == kScanUp || scan == kScanDown) {
    c.command = ControlCommand::kTime;
    c.minutes = scan == kScanUp ? kTimeStepMinutes : -kTimeStepMinutes;
    QueueLocal(c);
  } else if (scan == kAltScan['h' - 'a']) {
    next = Prompt::kHangUp;
  } else if (scan == kAltScan['m' - 'a']) {
    next = Prompt::kMessage;
  } else if (scan == kAltScan['t' - 'a']) {
    next = Prompt::kMinutes;
  } else if (scan == kAltScan['c' - 'a']) {
    c.command = ControlCommand::kChat;
    QueueLocal(c);
  } else if (scan == kScanF1) {
    // F1 switches the list of keys on and off. Any other key taken here leaves next at kNone and
    // so closes the list.
    next = prompt == Prompt::kKeys ? Prompt::kNone : Prompt::kKeys;
  } else {
    known = false;
    for (const DoorKey& k : door_keys) {
      // The index stays within the table because DoorAddSysopKey stores only lower-case letters:
      // 'r' is entry 17, scan code 0x13.
      if (scan == kAltScan[k.key - 'a']) {
        c.command = ControlCommand::kDoorKey;
        c.key = k.key;
        QueueLocal(c);
        known = true;
      }
    }
  }
  if (!known) return false;
  console::ReadKey();
  prompt = next;
  prompt_text.clear();
  ShowLocalLine();
  return true;
}

std::string ViewerKeysText(const std::vector<DoorKeyLabel>& keys) {
  std::string text = "h hang up  c chat  m line  +/- 5 min  t minutes";
  for (const DoorKeyLabel& k : keys) text += "  " + std::string(1, static_cast<char>(k.key)) + " " + k.label;
  return text + "  q quit";
}

std::vector<DoorKeyLabel> DoorSysopKeyLabels() {
  std::vector<DoorKeyLabel> labels;
  for (const DoorKey& k : door_keys) labels.push_back(DoorKeyLabel{k.key, k.label});
  return labels;
}

bool DoorAddSysopKey(char key, const Str255& label, DoorSysopAction action) {
  const uint8_t k = static_cast<uint8_t>(key);
  // A refused key leaves the list as it was. Case does not matter: after 'R' is added, 'r' is a
  // duplicate.
  if (!IsLetter(k) || KitLetter(k) || action == nullptr || door_keys.size() >= kMaxDoorKeys ||
      FindDoorKey(k) != nullptr) {
    return false;
  }
  std::string text;
  for (size_t i = 0; i < label.Length() && text.size() < kMaxLabel; ++i) {
    const uint8_t b = label[i];
    // Control bytes become blanks, so words in the label stay apart on the key lines and in the
    // log.
    text += static_cast<char>(b >= 0x20 && b != 0x7F ? b : ' ');
  }
  door_keys.push_back(DoorKey{Lower(k), text, action});
  return true;
}

void ResetSysopControlsForTesting() {
  // next_viewer_id keeps counting, so an id from before the reset is not given out again.
  // chat_end_asked needs no reset, as RunChat clears it at its start.
  door_keys.clear();
  queue.clear();
  chatting = false;
  chat_viewer = 0;
  prompt = Prompt::kNone;
  prompt_text.clear();
}

}  // namespace quenderby
