/*
 * Hands the door's text to LogEvent by way of LogText.
 */
#include "quenderby/door_log.h"

#include "platform/event_log.h"

namespace quenderby {

void DoorLog(std::string_view text) { LogEvent(LogText(text)); }

}  // namespace quenderby
