#include "watch/viewer_controls.h"

#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "console/console.h"
#include "console/terminal_view.h"
#include "platform/clock.h"
#include "quenderby/door_keys.h"
#include "watch/sysop_controls.h"

namespace quenderby {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kBackspace = 0x08;
// Bytes the viewer holds for a door that takes none: more, and new controls
// are refused with a note.
constexpr size_t kMaxUnsent = 4096;
// How long the door's answer to a control stays on the line.
constexpr int64_t kNoteMs = 5000;

enum class Prompt { kNone, kHangUp, kMessage, kMinutes };

bool read_only = false;
int sock = -1;
std::string unsent;
std::string chat_keys;  // typed into the chat this pass
bool chat_asked = false;
bool keys_shown = false;  // ? on a terminal without a row for the line
Prompt prompt = Prompt::kNone;
std::string typed;
std::string local_note;  // the viewer's own note (a refusal)
int64_t note_until = 0;

void Note(const std::string& text) {
  local_note = text;
  note_until = MonotonicMs() + kNoteMs;
}

void Send(const SysopControl& c) {
  if (unsent.size() > kMaxUnsent) {
    Note("the door takes no controls now");
    return;
  }
  AppendWireControl(unsent, c);
}

void SendPlain(ControlCommand command) {
  SysopControl c;
  c.command = command;
  Send(c);
}

void SendTime(int32_t minutes) {
  SysopControl c;
  c.command = ControlCommand::kTime;
  c.minutes = minutes;
  Send(c);
}

void Flush() {
  while (!chat_keys.empty()) {
    SysopControl c;
    c.command = ControlCommand::kChatKeys;
    c.text = chat_keys.substr(0, kControlMaxChatKeys);
    chat_keys.erase(0, c.text.size());
    Send(c);
  }
  while (!unsent.empty()) {
    const ssize_t n = send(sock, unsent.data(), unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      unsent.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // full (the rest goes at the next pass) or gone (the stream ends)
  }
}

void FinishPrompt() {
  SysopControl c;
  switch (prompt) {
    case Prompt::kHangUp:
      c.command = ControlCommand::kHangUp;
      c.text = typed;
      Send(c);
      break;
    case Prompt::kMessage:
      if (!typed.empty()) {
        c.command = ControlCommand::kMessage;
        c.text = typed;
        Send(c);
      }
      break;
    case Prompt::kMinutes: {
      const bool minus = !typed.empty() && typed[0] == '-';
      int64_t n = 0;
      bool number = !typed.empty();
      for (size_t i = (minus || (!typed.empty() && typed[0] == '+')) ? 1 : 0; i < typed.size(); ++i) {
        if (typed[i] < '0' || typed[i] > '9') number = false;
        if (number) n = std::min<int64_t>(n * 10 + (typed[i] - '0'), 100000);
      }
      if (number && n != 0) {
        SendTime(static_cast<int32_t>(minus ? -n : n));
      } else {
        Note("not a number of minutes: " + typed);
      }
      break;
    }
    case Prompt::kNone:
      break;
  }
  prompt = Prompt::kNone;
  typed.clear();
}

std::string PromptLabel() {
  switch (prompt) {
    case Prompt::kHangUp: return "Hang up, last line (Enter: the door's own, Esc: cancel): ";
    case Prompt::kMessage: return "Line to the caller (Esc: cancel): ";
    case Prompt::kMinutes: return "Minutes to give, - to take (Esc: cancel): ";
    case Prompt::kNone: break;
  }
  return std::string();
}

bool Chatting(const WatchedScreen& watched) { return watched.chatting || chat_asked; }

}  // namespace

bool IsReadOnlyParameter(std::string_view param) {
  constexpr std::string_view kReadOnly = "/READONLY";
  if (param.size() != kReadOnly.size()) return false;
  for (size_t i = 0; i < param.size(); ++i) {
    char c = param[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kReadOnly[i]) return false;
  }
  return true;
}

void SetWatchReadOnly(bool on) { read_only = on; }

void ViewerControlsBegin(int fd) {
  sock = fd;
  unsent.clear();
  chat_keys.clear();
  chat_asked = false;
  prompt = Prompt::kNone;
  typed.clear();
}

bool ViewerControlsActive(const WatchedScreen& watched) { return !read_only && watched.controls_allowed; }

bool ViewerControlsKey(uint8_t key, WatchedScreen& watched) {
  uint8_t scan = 0;
  if (key == kExtendedKey) scan = console::KeyWaiting() ? console::ReadKey() : 0;
  if (Chatting(watched)) {
    if (key == kEsc) {
      Flush();
      SendPlain(ControlCommand::kChatEnd);
      chat_asked = false;
    } else if (key != kExtendedKey) {
      chat_keys += static_cast<char>(key);
    }
    return false;
  }
  if (prompt != Prompt::kNone) {
    if (key == kEsc) {
      prompt = Prompt::kNone;
      typed.clear();
    } else if (key == kEnter) {
      FinishPrompt();
    } else if (key == kBackspace) {
      if (!typed.empty()) typed.pop_back();
    } else if (key >= 0x20 && key != kExtendedKey && typed.size() < kControlMaxText) {
      typed += static_cast<char>(key);
    }
    return false;
  }
  if (key == kExtendedKey) {
    if (scan == kScanUp) SendTime(kTimeStepMinutes);
    if (scan == kScanDown) SendTime(-kTimeStepMinutes);
    return false;
  }
  const uint8_t lower = (key >= 'A' && key <= 'Z') ? static_cast<uint8_t>(key - 'A' + 'a') : key;
  switch (lower) {
    case kEsc:
    case 'q':
      return true;
    case 'h': prompt = Prompt::kHangUp; break;
    case 'm': prompt = Prompt::kMessage; break;
    case 't': prompt = Prompt::kMinutes; break;
    case '+': SendTime(kTimeStepMinutes); break;
    case '-': SendTime(-kTimeStepMinutes); break;
    case 'c':
      SendPlain(ControlCommand::kChat);
      chat_asked = true;
      break;
    case '?': keys_shown = !keys_shown; break;
    default:
      for (const DoorKeyLabel& k : watched.door_keys) {
        if (k.key == lower) {
          SysopControl c;
          c.command = ControlCommand::kDoorKey;
          c.key = k.key;
          Send(c);
        }
      }
      break;
  }
  return false;
}

void ViewerControlsPass(WatchedScreen& watched) {
  if (!ViewerControlsActive(watched)) return;
  if (watched.note_changed) {
    watched.note_changed = false;
    // The door's answer: a chat asked for and not begun was refused.
    if (!watched.chatting) chat_asked = false;
    Note(watched.note);
  }
  Flush();
  std::string line;
  bool over = true;
  if (Chatting(watched)) {
    line = "Chat: type to the caller; Esc ends the chat";
  } else if (prompt != Prompt::kNone) {
    line = PromptLabel() + typed;
  } else if (!local_note.empty() && MonotonicMs() < note_until) {
    line = local_note;
  } else {
    line = ViewerKeysText(watched.door_keys);
    over = keys_shown;
  }
  console::SetViewFooter(line, over);
  console::Present();
}

}  // namespace quenderby
