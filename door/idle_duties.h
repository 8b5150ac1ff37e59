// Idle duties: the status bar on row 25, the call clocks, the time-limit and
// inactivity stops, and node messages. DoorGetKey runs them once in every
// pass of its loop; InitDoorDriver sets StartSeconds and LastKeyTime and
// draws the bar once at the end of start-up.
//
// The clocks are times of day: they carry across midnight (differences are
// taken modulo one day), and a reading up to two hours behind the time it is
// measured from counts as the clock set back, so no time passed. A pass that
// draws nothing and stops nothing leaves the screen untouched and costs one
// failed open of the node message file.
#ifndef QUENDERBY_DOOR_IDLE_DUTIES_H_
#define QUENDERBY_DOOR_IDLE_DUTIES_H_

#include <cstdint>

extern int32_t StartSeconds;      // seconds since midnight at the call's start
extern int32_t LastKeyTime;       // MsOfDay when the last key was taken
extern int32_t LastShownSeconds;  // the clock's last seconds value shown
extern bool StatusBarRedraw;      // name and title still to be drawn

// Releases the time slice; then, with the bar on and not quiet, draws the
// bar (name and title once, the clock about every five seconds) and ends the
// call with exit code 0 when the time is up (the first pass at or after the
// last second of MinutesLeft, for 1 to 1092 minutes; other values have no
// limit) or when the minute of the day has moved on by five since the last
// key. The stops do not return.
void UpdateStatusBar();
// Shows the first two lines of MSG<node>.TMP to both sides and deletes it.
// A file that cannot be opened is looked for again next time; an empty one
// is left for two seconds for its writer to fill it.
void CheckNodeMessages();
// Seconds since StartSeconds, modulo one day, low 16 bits.
uint16_t ElapsedSeconds();

#endif  // QUENDERBY_DOOR_IDLE_DUTIES_H_
