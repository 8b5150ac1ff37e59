#include "door/door_info.h"

DoorInfoRecord DoorInfo;
