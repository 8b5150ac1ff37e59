// The kit's own hands on the caller's time: the sysop's adjustment and the
// time warning the idle duties show. Kit-only: the door's side is
// quenderby/door_time.h.
#ifndef QUENDERBY_DOOR_CALL_TIME_H_
#define QUENDERBY_DOOR_CALL_TIME_H_

#include <cstdint>

namespace quenderby::detail {

// DoorAdjustTime for the kit's own use (the sysop's controls), without the
// guard of the door's operations.
int32_t AdjustCallTime(int32_t minutes);

// The time warning's mark in seconds left (0: off), and whether it has been
// shown for the time left now. The idle duties show it.
int32_t TimeWarningSeconds();
bool TimeWarningDue();
void ShowTimeWarning();

// Tests: no callback, no warning, nothing run.
void ResetDoorTimeForTesting();

}  // namespace quenderby::detail

#endif  // QUENDERBY_DOOR_CALL_TIME_H_
