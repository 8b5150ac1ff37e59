#include "quenderby/door_info.h"

namespace quenderby {

DoorInfoRecord DoorInfo;

}  // namespace quenderby
