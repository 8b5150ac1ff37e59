// The doors file: the doors one server offers (/DOORS:<file>), read and
// checked once at the server's start, every fault named by file and line.
//
//   # comments and blank lines are skipped
//   default = ANSWER          before the first door: where a caller whose
//                             rlogin header names no door goes (no line: the
//                             menu of doors)
//   [ANSWER]                  a door's code: 1 to 8 letters and digits, any
//                             case, unique (rlogin's terminal type
//                             "xtrn=answer" names it)
//   title = The answer door   what the menu shows (1 to 60 characters)
//   command = /usr/local/bin/quenderby /D{drop}
//                             the program (an absolute path) and its
//                             parameters, split at spaces; "double quotes"
//                             keep spaces; {drop} is the path of the call's
//                             first drop file, {node} the node number,
//                             {socket} the caller's descriptor
//   folder = /opt/quenderby   the folder the door runs in (absolute)
//   nodes = 1-4               the door's nodes (default 1-8)
//   minutes = 60              the time a caller gets (default: /MINUTES)
//   dropfiles = DOOR32.SYS DOOR.SYS DORINFO1.DEF
//                             the drop files written for each call, the
//                             first one named by {drop} (default DOOR32.SYS)
//
// A door's drop files are written in the call's node folder of that door
// (doors/<CODE>/node<N>/ in the server's folder); the caller's socket is
// the descriptor DOOR32.SYS names.
#ifndef QUENDERBY_SERVER_DOORS_FILE_H_
#define QUENDERBY_SERVER_DOORS_FILE_H_

#include <string>
#include <string_view>
#include <vector>

namespace quenderby::server {

enum class DropKind { kDoor32Sys, kDoorSys, kDorinfo };

struct DoorEntry {
  std::string code;   // upper-cased
  std::string title;
  std::vector<std::string> command;  // the program first
  std::string folder;
  int first_node = 1;
  int last_node = 8;
  int minutes = 0;  // 0: the server's /MINUTES
  std::vector<DropKind> drop_files = {DropKind::kDoor32Sys};
  int line = 0;  // where its [CODE] stands, for messages
};

struct DoorsFile {
  std::string path;
  std::vector<DoorEntry> doors;
  std::string default_code;  // empty: the menu
};

// Reads the doors file's text (name is the file's name in messages). False
// with every fault in errors, each "<name>:<line>: <what>".
bool ParseDoorsFile(std::string_view text, const std::string& name, DoorsFile& out,
                    std::vector<std::string>& errors);

// ParseDoorsFile on the file at path, then the checks that look at the
// system: each door's program is an executable regular file, its folder a
// folder. False with the faults in errors.
bool LoadDoorsFile(const std::string& path, DoorsFile& out, std::vector<std::string>& errors);

// The door of that code (any case), or nullptr.
const DoorEntry* FindDoor(const DoorsFile& doors, std::string_view code);

// The drop file's name as it is written in the node folder.
const char* DropFileName(DropKind kind);

// The door's command line for one call: the placeholders replaced.
std::vector<std::string> DoorCommand(const DoorEntry& door, const std::string& drop_path,
                                     int node, int socket);

}  // namespace quenderby::server

#endif  // QUENDERBY_SERVER_DOORS_FILE_H_
