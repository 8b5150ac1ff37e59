// The door kit: everything a door includes.
//
// A door is a procedure that talks to one caller through the door console;
// DoorMain starts the call around it and ends it afterwards. The kit keeps
// its state in plain globals (DoorInfo, the port, the screens) for one
// caller on one thread. Build a door with
//   c++ -std=c++20 door.cpp $(pkg-config --cflags --libs --static quenderby-doorkit)
// or, with CMake, find_package(QuenderbyDoorKit) and the target
// QuenderbyDoorKit::doorkit. The reference for door authors is
// docs/door-kit.md.
#ifndef QUENDERBY_INCLUDE_QUENDERBY_DOOR_KIT_H_
#define QUENDERBY_INCLUDE_QUENDERBY_DOOR_KIT_H_

#include "quenderby/door_console.h"  // IWYU pragma: export
#include "quenderby/door_editor.h"   // IWYU pragma: export
#include "quenderby/door_info.h"     // IWYU pragma: export
#include "quenderby/door_input.h"    // IWYU pragma: export
#include "quenderby/door_interrupt.h" // IWYU pragma: export
#include "quenderby/door_keys.h"     // IWYU pragma: export
#include "quenderby/door_lightbar.h" // IWYU pragma: export
#include "quenderby/door_log.h"      // IWYU pragma: export
#include "quenderby/door_main.h"     // IWYU pragma: export
#include "quenderby/door_meet.h"     // IWYU pragma: export
#include "quenderby/door_output.h"   // IWYU pragma: export
#include "quenderby/door_store.h"    // IWYU pragma: export
#include "quenderby/door_sysop.h"    // IWYU pragma: export
#include "quenderby/door_text.h"     // IWYU pragma: export
#include "quenderby/door_time.h"     // IWYU pragma: export
#include "quenderby/door_window.h"   // IWYU pragma: export
#include "quenderby/file_lock.h"     // IWYU pragma: export
#include "quenderby/file_ops.h"      // IWYU pragma: export
#include "quenderby/program_end.h"   // IWYU pragma: export
#include "quenderby/str255.h"        // IWYU pragma: export
#include "quenderby/text_file.h"     // IWYU pragma: export
#include "quenderby/version.h"       // IWYU pragma: export

namespace quenderby {

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_KIT_H_
