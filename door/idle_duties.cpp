#include "door/idle_duties.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "comm/comm_front.h"
#include "console/console.h"
#include "door/ascii_caller.h"
#include "door/call_end.h"
#include "door/call_hooks.h"
#include "door/call_time.h"
#include "door/colour_codes.h"
#include "platform/clock.h"
#include "platform/descriptors.h"
#include "platform/event_log.h"
#include "platform/time_slice.h"
#include "quenderby/door_console.h"
#include "quenderby/door_info.h"
#include "quenderby/door_interrupt.h"
#include "quenderby/door_text.h"
#include "quenderby/door_time.h"
#include "quenderby/file_ops.h"
#include "quenderby/program_end.h"
#include "quenderby/str255.h"
#include "quenderby/text_file.h"

namespace quenderby {

using detail::EndCallFor;
using detail::TimeWarningSeconds;
using detail::TimeWarningDue;
using detail::ShowTimeWarning;

int32_t StartSeconds = 0;
int32_t LastKeyTime = 0;
int32_t LastShownSeconds = 0;
bool StatusBarRedraw = true;

namespace {

constexpr int kBarRow = 25;
constexpr int kMainBottom = 24;
constexpr int kClockColumn = 72;
constexpr int kTitleCentre = 40;

constexpr int32_t kSecondsPerDay = kMsPerDay / 1000;
constexpr int32_t kMinutesPerDay = kMsPerDay / 60000;

// A time limit can only be reached while ElapsedSeconds can count up to it:
// 60 x 1092 - 1 = 65519 still fits in 16 bits, 60 x 1093 - 1 does not.
// Larger values, and none left at all, mean no limit.
constexpr int32_t kMaxLimitedMinutes = 1092;

// A reading of the time of day that lies at most this far behind the time it
// is measured from is the clock set back (daylight saving time ending, a time
// sync), not nearly a whole day gone by: it counts as no time passed, so that
// it neither ends the call nor scrambles its clock.
constexpr int32_t kSetBackSeconds = 2 * 3600;

// How long an empty message file is left alone: the node that leaves a
// message creates the file first and writes it an instant later.
constexpr int32_t kEmptyMessageWaitMs = 2000;

const Str255 kTimeLimitNotice = "`0CTime limit exceeded";
const Str255 kInactivityNotice = "\nUser Inactive.";
const Str255 kFirstLineColour = "`0A";
const Str255 kSecondLineColour = "`02";

// MsOfDay when the message file was first found empty, or -1.
int32_t empty_message_since = -1;

// The second of the day (MsOfDay div 1000) in which the clock was last drawn,
// or -1: the clock's condition "Seconds = 55" holds for a whole second, and
// the wait must not wake for a draw that has already been made.
int32_t clock_drawn_second = -1;

// How the key loop learns of a node message. Until WatchNodeMessages (and in
// tests that call CheckNodeMessages by itself) every check looks for the
// file. With inotify watching the working folder a check looks only after the
// file was written and closed, or moved in; without inotify it looks every
// few seconds.
enum class MessageWatch { kEveryCheck, kInotify, kSlowProbe };
MessageWatch message_watch = MessageWatch::kEveryCheck;
int inotify_fd = -1;
bool message_event = false;    // the file may be there: look at the next check
int32_t next_message_look = -1;  // MsOfDay of a look that is due then, or -1

// How often the folder is looked at without inotify, and how soon a file that
// could not be opened is looked at again.
constexpr int32_t kSlowProbeMs = 2000;

// How far now lies after then on a clock that starts again at 0 every period
// (a time of day in seconds or minutes); a reading slightly behind then is
// the clock set back and gives 0.
int32_t ForwardDistance(int32_t now, int32_t then, int32_t period, int32_t set_back) {
  int32_t d = (now - then) % period;
  if (d < 0) d += period;
  return d > period - set_back ? 0 : d;
}

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void WriteColouredNotice(const Str255& notice) {
  if (!DoorInfo.LocalMode) {
    Str255 translated = notice;
    if (AsciiCaller()) {
      translated = StripColourCodes(translated);
    } else {
      TranslateColourCodes(translated);
    }
    CommSendString(Str255("\n\r") + translated + "\n\r");
  }
  if (DoorInfo.Quiet) return;
  size_t pos = 0;
  while (pos + 2 < notice.Length() && notice[pos] == '`' && notice[pos + 1] >= '0' &&
         notice[pos + 1] <= '7' && HexValue(notice[pos + 2]) >= 0) {
    console::TextBackground(static_cast<uint8_t>(notice[pos + 1] - '0'));
    console::TextColour(static_cast<uint8_t>(HexValue(notice[pos + 2])));
    pos += 3;
  }
  console::WriteOut(notice.View().substr(pos));
  console::TextColour(7);
  console::TextBackground(0);
  console::WriteOutLn("");
}

namespace {

// The stops: the notice in light grey on black in the main window, where the
// cursor was before the bar was drawn, then the normal end of the program,
// whose exit procedure shuts the door down. Without a bar the window and the
// cursor are left as the door has them.
[[noreturn]] void StopCall(bool time_limit, bool bar, int kept_x, int kept_y) {
  if (bar) {
    console::SetWindow(1, 1, kScreenCols, kMainBottom);
    console::GotoXY(kept_x, kept_y);
  }
  if (time_limit) EndCallFor(DoorEndCause::TimeLimit, kTimeLimitNotice);
  EndCallFor(DoorEndCause::Inactivity, kInactivityNotice);
}

bool TimeLimitSet() { return DoorInfo.MinutesLeft >= 1 && DoorInfo.MinutesLeft <= kMaxLimitedMinutes; }

bool TimeLimitReached(uint16_t elapsed) {
  return TimeLimitSet() && elapsed >= 60 * DoorInfo.MinutesLeft - 1;
}

int32_t inactivity_minutes = kInactivityDefault;
bool inactivity_from_sysop = false;

// Milliseconds since the last key.
int32_t IdleMs() { return ForwardDistance(CallMsOfDay(), LastKeyTime, kMsPerDay, kSetBackSeconds * 1000); }

bool Inactive() {
  if (inactivity_minutes == kInactivityOff) return false;
  if (inactivity_minutes > 0) return IdleMs() >= inactivity_minutes * 60000;
  const int32_t idle_minutes = ForwardDistance(CallMsOfDay() / 60000, LastKeyTime / 60000,
                                               kMinutesPerDay, kSetBackSeconds / 60);
  return idle_minutes >= 5;
}

// True once the time of day now has reached the moment at (both MsOfDay
// values); a moment up to half a day ahead has not been reached.
bool Reached(int32_t now, int32_t at) {
  int32_t d = (now - at) % kMsPerDay;
  if (d < 0) d += kMsPerDay;
  return d < kMsPerDay / 2;
}

Str255 MessageFileName() { return Str255("MSG") + DoorInfo.NodeNumber.Value() + ".TMP"; }

void StopInotify() {
  if (inotify_fd < 0) return;
  UnwatchHandler(inotify_fd);
  close(inotify_fd);
  inotify_fd = -1;
}

// The folder's events, taken as they come in the key loop's wait. Any event
// for the message file, or a queue that overflowed, makes the next check
// look; a watch the kernel took away (the folder gone or unmounted) falls
// back to the slow probe.
void OnFolderEvents(int fd) {
  alignas(inotify_event) char buffer[4096];
  const std::string name(MessageFileName().View());
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      break;  // end or failure: stop watching
    }
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_Q_OVERFLOW) != 0) message_event = true;
      // The name is NUL-padded within len.
      if (event->len > 0 && std::strcmp(event->name, name.c_str()) == 0) message_event = true;
      if ((event->mask & IN_IGNORED) != 0) {
        StopInotify();
        message_watch = MessageWatch::kSlowProbe;
        message_event = true;
        return;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  StopInotify();
  message_watch = MessageWatch::kSlowProbe;
  message_event = true;
}

// The earliest of two moments (MsOfDay values, -1 for none) as seen from now.
int32_t Earlier(int32_t now, int32_t a, int32_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  int32_t da = (a - now) % kMsPerDay, db = (b - now) % kMsPerDay;
  if (da < 0) da += kMsPerDay;
  if (db < 0) db += kMsPerDay;
  // A moment just gone (more than half a day "ahead") is due now.
  if (da > kMsPerDay / 2) da = 0;
  if (db > kMsPerDay / 2) db = 0;
  return da <= db ? a : b;
}

// Seconds from now to the next pass in which UpdateStatusBar draws or stops
// something, 0 for this one, -1 for none. The stops and the time warning are
// due whether or not the bar is drawn.
int32_t SecondsToBarDuty() {
  const bool bar = DoorInfo.StatusBarOn && !DoorInfo.Quiet;
  if (bar && StatusBarRedraw) return 0;
  const int32_t now_s = CallMsOfDay() / 1000;
  const int32_t elapsed_full = ForwardDistance(now_s, StartSeconds, kSecondsPerDay, kSetBackSeconds);
  const uint16_t elapsed = static_cast<uint16_t>(elapsed_full);
  int32_t due = -1;
  auto consider = [&due](int32_t s) {
    if (s < 0) s = 0;
    if (due < 0 || s < due) due = s;
  };
  const int32_t minutes_left = DoorInfo.MinutesLeft;
  if (minutes_left >= 1 && minutes_left <= kMaxLimitedMinutes) {
    consider(60 * minutes_left - 1 - elapsed);
    // The warning at its mark of seconds left.
    if (TimeWarningSeconds() > 0 && !TimeWarningDue()) {
      if (const int32_t left = CallSecondsLeft(); left > TimeWarningSeconds()) consider(left - TimeWarningSeconds());
    }
    if (TimeWarningDue()) consider(0);
  }
  if (InactivityLimit() == kInactivityDefault) {
    const int32_t idle_minutes = ForwardDistance(CallMsOfDay() / 60000, LastKeyTime / 60000,
                                                 kMinutesPerDay, kSetBackSeconds / 60);
    consider((5 - idle_minutes) * 60 - now_s % 60);
  } else if (InactivityLimit() > 0) {
    // Rounded up: the wake comes at or after the moment.
    consider((InactivityLimit() * 60000 - IdleMs() + 999) / 1000);
  }
  // The clock only where someone sees the screen (the sysop's terminal, a
  // viewer of the call): a headless door's model gets the clock of the
  // moment at its next pass.
  if (bar && (console::ScreenShown() || detail::CallWatchedElsewhere())) {
    for (int32_t k = 0; k <= 60; ++k) {
      const int32_t seconds = 60 - static_cast<uint16_t>(elapsed_full + k) % 60;
      if (k == 0 && clock_drawn_second == now_s) continue;
      if (seconds <= LastShownSeconds - 5 || seconds == 55) {
        consider(k);
        break;
      }
    }
  }
  return due;
}

bool MainWindowSet() {
  const Screen& screen = console::TheScreen();
  return screen.WindowLeft() == 1 && screen.WindowTop() == 1 &&
         screen.WindowRight() == kScreenCols && screen.WindowBottom() == kMainBottom;
}

}  // namespace

uint16_t ElapsedSeconds() {
  return static_cast<uint16_t>(
      ForwardDistance(CallMsOfDay() / 1000, StartSeconds, kSecondsPerDay, kSetBackSeconds));
}

void SetInactivityLimit(int32_t minutes, bool from_sysop) {
  if (inactivity_from_sysop && !from_sysop) return;
  inactivity_minutes = minutes;
  inactivity_from_sysop = from_sysop;
}

int32_t InactivityLimit() { return inactivity_minutes; }

void ResetInactivityLimit() {
  inactivity_minutes = kInactivityDefault;
  inactivity_from_sysop = false;
}

void UpdateStatusBar() {
  // The key loop has slept already; anywhere else (the first draw at the end
  // of start-up, long output) nothing may wait here.
  YieldTimeSlice();
  BarPass(true);
}

void BarPass(bool stops) {
  const uint16_t elapsed = ElapsedSeconds();
  const bool time_up = stops && TimeLimitReached(elapsed);
  const bool inactive = stops && !time_up && Inactive();
  const bool warn = stops && !time_up && !inactive && TimeWarningDue();

  if (!DoorInfo.StatusBarOn || DoorInfo.Quiet) {
    // No bar to draw: the stops and the warning all the same.
    if (time_up || inactive) StopCall(time_up, false, 0, 0);
    if (warn) ShowTimeWarning();
    return;
  }

  const uint16_t minutes =
      static_cast<uint16_t>(static_cast<uint32_t>(DoorInfo.MinutesLeft) - 1u - elapsed / 60u);
  const int32_t seconds = 60 - elapsed % 60;
  const bool clock_due = seconds <= LastShownSeconds - 5 || seconds == 55;

  // Most passes: nothing to draw and nothing to stop. Setting the bar's
  // window and putting everything back would leave the screen as it is.
  if (!StatusBarRedraw && !time_up && !inactive && !clock_due && MainWindowSet()) {
    if (warn) ShowTimeWarning();
    return;
  }

  const uint8_t kept_attr = console::TextAttr();
  const int kept_x = console::WhereX();
  const int kept_y = console::WhereY();

  console::SetWindow(1, kBarRow, kScreenCols, kBarRow);
  console::TextColour(DoorInfo.StatusTextColour);
  console::TextBackground(DoorInfo.StatusBackColour);

  if (StatusBarRedraw) {
    console::ClrEol();
    console::GotoXY(1, 1);
    console::WriteScreen(DoorInfo.RealName.View());
    // In 8 bits: a title of 80 characters or more gives a column outside the
    // row, the move is ignored and the title follows the name.
    const uint8_t title_col =
        static_cast<uint8_t>(kTitleCentre - DoorInfo.ProgramTitle.Length() / 2);
    console::GotoXY(title_col, 1);
    console::WriteScreen(DoorInfo.ProgramTitle.View());
    LastShownSeconds = 30000;
    StatusBarRedraw = false;
  }

  if (time_up || inactive) {
    console::TextColour(7);
    console::TextBackground(0);
    StopCall(time_up, true, kept_x, kept_y);
  }

  if (seconds <= LastShownSeconds - 5 || seconds == 55) {
    console::GotoXY(kClockColumn, 1);
    console::WriteScreen("     ");
    console::GotoXY(kClockColumn, 1);
    console::WriteScreenInt(minutes);
    console::WriteScreen(":");
    if (seconds < 10) console::WriteScreen("0");
    console::WriteScreenInt(seconds);
    LastShownSeconds = seconds;
    clock_drawn_second = CallMsOfDay() / 1000;
  }

  console::SetTextAttr(kept_attr);
  console::SetWindow(1, 1, kScreenCols, kMainBottom);
  console::GotoXY(kept_x, kept_y);
  if (warn) ShowTimeWarning();
}

void RedrawBarClock() {
  LastShownSeconds = 30000;
  BarPass(false);
}

int32_t CallSecondsLeft() {
  if (!TimeLimitSet()) return kNoTimeLimit;
  const int32_t left = 60 * DoorInfo.MinutesLeft - static_cast<int32_t>(ElapsedSeconds());
  return left < 0 ? 0 : left;
}

namespace {

// A node message's two lines are read from at most its first bytes.
constexpr size_t kMostMessageBytes = 64 * 1024;

// The node message shown in this call that could not be deleted: which file
// it was (device, inode, size, change time), so that it is shown only once.
struct UndeletedMessage {
  bool set = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec changed{};
} undeleted_message;

void RememberUndeletedMessage(const Str255& name) {
  struct stat st {};
  if (lstat(std::string(name.View()).c_str(), &st) != 0) return;
  undeleted_message = {true, st.st_dev, st.st_ino, st.st_size, st.st_ctim};
}

bool SameAsUndeletedMessage(const Str255& name) {
  if (!undeleted_message.set) return false;
  struct stat st {};
  if (lstat(std::string(name.View()).c_str(), &st) != 0) return false;
  return st.st_dev == undeleted_message.dev && st.st_ino == undeleted_message.ino &&
         st.st_size == undeleted_message.size &&
         st.st_ctim.tv_sec == undeleted_message.changed.tv_sec &&
         st.st_ctim.tv_nsec == undeleted_message.changed.tv_nsec;
}

}  // namespace

// The file is written by another node without any locking. It is read in one
// go, both lines before anything is shown, so it is held open only for that
// moment. A file that exists but cannot be opened is looked for again in the
// next pass; one that is still empty is given a moment for its text to
// arrive, then shown as it is.
//
// Once the folder is watched, a check looks at the file only when it may be
// there: after an event for it, at the end of an empty file's moment, or at
// the slow probe's time.
void CheckNodeMessages() {
  if (message_watch != MessageWatch::kEveryCheck) {
    const int32_t now = CallMsOfDay();
    if (!message_event && (next_message_look < 0 || !Reached(now, next_message_look))) return;
    message_event = false;
    next_message_look = message_watch == MessageWatch::kSlowProbe ? (now + kSlowProbeMs) % kMsPerDay : -1;
  }
  const Str255 name = MessageFileName();
  // A message shown already that could not be deleted is not shown again in
  // this call; a file changed since (a new message) is.
  if (SameAsUndeletedMessage(name)) return;
  // Never through a link, and only a regular file: anything else under the
  // name is left in place, unread, and logged once. The file is read whole
  // (up to kMostMessageBytes) on its own descriptor, whose device and inode
  // say later whether the name still holds this message.
  BinaryFile raw;
  const int open_error = FileTryOpenReadNoLink(raw, name);
  if (open_error == kErrFileNotFound) empty_message_since = -1;
  // Anything else there (a file that could not be opened just now, or one
  // that is refused) is looked at again in a while, not on every pass.
  if (open_error != 0 && open_error != kErrFileNotFound && message_watch != MessageWatch::kEveryCheck)
    next_message_look = Earlier(CallMsOfDay(), next_message_look, (CallMsOfDay() + kSlowProbeMs) % kMsPerDay);
  if (open_error != 0) return;
  struct stat shown {};
  const bool identified = fstat(raw.fd, &shown) == 0;
  std::string bytes(kMostMessageBytes, '\0');
  bytes.resize(FileReadBlock(raw, bytes.data(), bytes.size()));
  FileClose(raw);
  TextFile file(bytes);
  if (file.Eof()) {
    const int32_t now = CallMsOfDay();
    if (empty_message_since < 0) empty_message_since = now;
    if (ForwardDistance(now, empty_message_since, kMsPerDay, kSetBackSeconds * 1000) <
        kEmptyMessageWaitMs) {
      file.Close();
      next_message_look =
          Earlier(now, next_message_look, (empty_message_since + kEmptyMessageWaitMs) % kMsPerDay);
      return;
    }
  }
  empty_message_since = -1;
  const Str255 first = file.ReadLine();
  const Str255 second = file.ReadLine();
  file.Close();
  // On lines of its own, the caller's input drawn again below them.
  DoorInterrupt(std::string(kFirstLineColour.View()) + std::string(first.View()) + "\n" +
                std::string(kSecondLineColour.View()) + std::string(second.View()) + "\n");
  LogEvent("node message " + LogText(name.View()) + " shown: " + LogText(first.View()) + " / " +
           LogText(second.View()));
  // A file that another process (the BBS, another node) took away in the
  // meantime is gone as it should be. One the door may read but not delete
  // (a read-only folder, another user's file in a sticky one) is logged with
  // the system's reason and remembered, and the call goes on.
  // The lines may have taken long to go out (a caller who stopped reading):
  // if the name now holds another file (a newer message renamed in
  // meanwhile), that one stays for the next check.
  struct stat now {};
  if (identified && lstat(std::string(name.View()).c_str(), &now) == 0 &&
      (now.st_dev != shown.st_dev || now.st_ino != shown.st_ino)) {
    LogEvent("node message " + LogText(name.View()) +
             " was replaced by a newer one while it was shown; that one is shown next");
    message_event = true;
    return;
  }
  int error = FileTryErase(name);
  if (error != 0 && error != kErrFileNotFound) {
    const int err = errno;
    RememberUndeletedMessage(name);
    LogEvent("node message " + LogText(name.View()) + " could not be deleted: " + std::strerror(err) +
             "; it is not shown again in this call");
  }
}

void WatchNodeMessages() {
  StopWatchingNodeMessages();
  undeleted_message = {};
  message_event = true;  // look once at the start
  next_message_look = -1;
  int fd = MoveToPrivateDescriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (fd >= 0 && inotify_add_watch(fd, ".", IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    message_watch = MessageWatch::kSlowProbe;
    return;
  }
  inotify_fd = fd;
  WatchWithHandler(inotify_fd, &OnFolderEvents);
  message_watch = MessageWatch::kInotify;
}

void StopWatchingNodeMessages() {
  StopInotify();
  message_watch = MessageWatch::kEveryCheck;
  message_event = false;
  next_message_look = -1;
}

bool NodeMessagesWatchedByInotify() { return message_watch == MessageWatch::kInotify; }

int32_t IdleDutiesDue() {
  const int32_t now = CallMsOfDay();
  const int32_t bar = SecondsToBarDuty();
  int32_t due = bar < 0 ? -1 : (now / 1000 + bar) % kSecondsPerDay * 1000;
  if (message_event) return now;
  return Earlier(now, due, next_message_look);
}

bool CallTimeIsUp() { return TimeLimitReached(ElapsedSeconds()); }

}  // namespace quenderby
