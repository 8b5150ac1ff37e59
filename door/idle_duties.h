// Idle duties: the status bar on row 25, the call clocks, the time-limit and
// inactivity stops, and node messages. DoorGetKey runs them once in every
// pass of its loop; InitDoorDriver draws the bar once at the end of start-up.
#ifndef QUENDERBY_DOOR_IDLE_DUTIES_H_
#define QUENDERBY_DOOR_IDLE_DUTIES_H_

#include <cstdint>

extern int32_t StartSeconds;      // seconds since midnight at the call's start
extern int32_t LastKeyTime;       // MsOfDay when the last key was taken
extern int32_t LastShownSeconds;  // the clock's last seconds value shown
extern bool StatusBarRedraw;      // name and title still to be drawn

void UpdateStatusBar();
void CheckNodeMessages();
uint16_t ElapsedSeconds();

#endif  // QUENDERBY_DOOR_IDLE_DUTIES_H_
