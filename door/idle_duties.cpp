#include "door/idle_duties.h"

#include "comm/comm_front.h"
#include "console/console.h"
#include "door/colour_codes.h"
#include "door/door_console.h"
#include "door/door_info.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/program_end.h"
#include "platform/str255.h"
#include "platform/text_file.h"
#include "platform/time_slice.h"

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

// A notice that begins with colour codes, sent the way DoorWriteNotice sends
// a line, but with the codes carried out on both sides: translated for the
// caller, and as the text attribute on the sysop's screen, where the notice is
// written to standard output and not through the ANSI interpreter.
void WriteColouredNotice(const Str255& notice) {
  if (!DoorInfo.LocalMode) {
    Str255 translated = notice;
    TranslateColourCodes(translated);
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

// The stops: the notice in light grey on black in the main window, where the
// cursor was before the bar was drawn, then the normal end of the program,
// whose exit procedure shuts the door down.
[[noreturn]] void StopCall(bool time_limit, int kept_x, int kept_y) {
  console::TextColour(7);
  console::TextBackground(0);
  console::SetWindow(1, 1, kScreenCols, kMainBottom);
  console::GotoXY(kept_x, kept_y);
  if (time_limit) {
    WriteColouredNotice(kTimeLimitNotice);
    console::Delay(1);
  } else {
    DoorWriteNotice(kInactivityNotice);
    console::Delay(10);
  }
  Halt(0);
}

bool TimeLimitReached(uint16_t elapsed) {
  const int32_t minutes_left = DoorInfo.MinutesLeft;
  if (minutes_left < 1 || minutes_left > kMaxLimitedMinutes) return false;
  return elapsed >= 60 * minutes_left - 1;
}

bool Inactive() {
  const int32_t idle_minutes = ForwardDistance(MsOfDay() / 60000, LastKeyTime / 60000,
                                               kMinutesPerDay, kSetBackSeconds / 60);
  return idle_minutes >= 5;
}

bool MainWindowSet() {
  const Screen& screen = console::TheScreen();
  return screen.WindowLeft() == 1 && screen.WindowTop() == 1 &&
         screen.WindowRight() == kScreenCols && screen.WindowBottom() == kMainBottom;
}

}  // namespace

uint16_t ElapsedSeconds() {
  return static_cast<uint16_t>(
      ForwardDistance(MsOfDay() / 1000, StartSeconds, kSecondsPerDay, kSetBackSeconds));
}

void UpdateStatusBar() {
  ReleaseTimeSlice();
  if (!DoorInfo.StatusBarOn || DoorInfo.Quiet) return;

  const uint16_t elapsed = ElapsedSeconds();
  const uint16_t minutes =
      static_cast<uint16_t>(static_cast<uint32_t>(DoorInfo.MinutesLeft) - 1u - elapsed / 60u);
  const int32_t seconds = 60 - elapsed % 60;
  const bool time_up = TimeLimitReached(elapsed);
  const bool inactive = !time_up && Inactive();
  const bool clock_due = seconds <= LastShownSeconds - 5 || seconds == 55;

  // Most passes: nothing to draw and nothing to stop. Setting the bar's
  // window and putting everything back would leave the screen as it is.
  if (!StatusBarRedraw && !time_up && !inactive && !clock_due && MainWindowSet()) return;

  const uint8_t kept_attr = console::TextAttr();
  const int kept_x = console::WhereX();
  const int kept_y = console::WhereY();

  console::SetWindow(1, kBarRow, kScreenCols, kBarRow);
  console::TextColour(DoorInfo.StatusTextColour);
  console::TextBackground(DoorInfo.StatusBackColour);

  if (StatusBarRedraw) {
    console::ClrEol();
    console::GotoXY(1, 1);
    console::WriteOut(DoorInfo.RealName.View());
    // In 8 bits: a title of 80 characters or more gives a column outside the
    // row, the move is ignored and the title follows the name.
    const uint8_t title_col =
        static_cast<uint8_t>(kTitleCentre - DoorInfo.ProgramTitle.Length() / 2);
    console::GotoXY(title_col, 1);
    console::WriteOut(DoorInfo.ProgramTitle.View());
    LastShownSeconds = 30000;
    StatusBarRedraw = false;
  }

  if (time_up) StopCall(true, kept_x, kept_y);
  if (inactive) StopCall(false, kept_x, kept_y);

  if (seconds <= LastShownSeconds - 5 || seconds == 55) {
    console::GotoXY(kClockColumn, 1);
    console::WriteOut("     ");
    console::GotoXY(kClockColumn, 1);
    console::WriteOutInt(minutes);
    console::WriteOut(":");
    if (seconds < 10) console::WriteOut("0");
    console::WriteOutInt(seconds);
    LastShownSeconds = seconds;
  }

  console::SetTextAttr(kept_attr);
  console::SetWindow(1, 1, kScreenCols, kMainBottom);
  console::GotoXY(kept_x, kept_y);
}

// The file is written by another node without any locking. It is read in one
// go, both lines before anything is shown, so it is held open only for that
// moment. A file that exists but cannot be opened is looked for again in the
// next pass; one that is still empty is given a moment for its text to
// arrive, then shown as it is.
void CheckNodeMessages() {
  const Str255 name = Str255("MSG") + DoorInfo.NodeNumber.Value() + ".TMP";
  // Never through a link, and only a regular file: anything else under the
  // name is left in place, unread, and logged once.
  TextFile file;
  const int open_error = file.TryOpenNoLink(name);
  if (open_error == kErrFileNotFound) empty_message_since = -1;
  if (open_error != 0) return;
  if (file.Eof()) {
    const int32_t now = MsOfDay();
    if (empty_message_since < 0) empty_message_since = now;
    if (ForwardDistance(now, empty_message_since, kMsPerDay, kSetBackSeconds * 1000) <
        kEmptyMessageWaitMs) {
      file.Close();
      return;
    }
  }
  empty_message_since = -1;
  const Str255 first = file.ReadLine();
  const Str255 second = file.ReadLine();
  file.Close();
  DoorWriteLn(kFirstLineColour + first);
  DoorWriteLn(kSecondLineColour + second);
  DoorWriteLn("");
  // A file that another process (the BBS, another node) took away in the
  // meantime is gone as it should be; any other failure to delete it is a
  // run-time error, since the message would otherwise be shown again.
  int error = FileTryErase(name);
  if (error != 0 && error != kErrFileNotFound) RunError(error);
}
