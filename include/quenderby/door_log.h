// The door's own lines in the kit's log.
//
//   DoorLog("high score " + std::to_string(score) + " by " +
//           std::string(DoorInfo.Alias.View()));
//
// The kit keeps one log per call: <program>.log in the door's folder (the
// program's name is argv[0] without its folder), or the file /LOG:<path>
// names, none with /LOGOFF. Each line carries the local time with its UTC
// offset, the node and the process id, then the text:
//   2026-12-25T01:38:41+01:00 node 3 pid 4121: high score 990 by Mirela
// When the file cannot be opened or written, the lines go to the system log
// (ident: the program's name, facility LOG_USER).
#ifndef QUENDERBY_INCLUDE_QUENDERBY_DOOR_LOG_H_
#define QUENDERBY_INCLUDE_QUENDERBY_DOOR_LOG_H_

#include <string_view>

namespace quenderby {

// Appends one line with text to the call's log, whole (one write, never a
// fragment another node's line could join) and escaped like the kit's own
// lines: control bytes, bytes 7Fh to 9Fh and the backslash become \xNN (\\),
// so a caller's name in the text can neither split the line nor send an
// escape sequence to a sysop reading the log. Does nothing before DoorMain
// has read the command line, or with /LOGOFF.
void DoorLog(std::string_view text);

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_LOG_H_
