// DoorInfo, the kit's one record of the caller, the connection and the
// display settings, is part of the door kit's public face: its definition is
// include/quenderby/door_info.h. The kit's modules and the application read
// and set its fields directly; start-up (InitDoorDriver) gives the defaults
// before it reads the command line.
#ifndef QUENDERBY_DOOR_DOOR_INFO_H_
#define QUENDERBY_DOOR_DOOR_INFO_H_

#include "quenderby/door_info.h"  // IWYU pragma: export

namespace quenderby {

}  // namespace quenderby

#endif  // QUENDERBY_DOOR_DOOR_INFO_H_
