// The kit's own settings of a call, beside DoorInfo: what the whole-parameter
// switches of the command line choose that the drop file never says (the log,
// the caller's charset). Start-up fills it from the command line before it
// opens the port; every module reads it.
#ifndef QUENDERBY_DOOR_DOOR_SETTINGS_H_
#define QUENDERBY_DOOR_DOOR_SETTINGS_H_

#include <string>

namespace quenderby {

// How the caller's terminal encodes the bytes 80h to FFh.
enum class CallerCharset {
  kCp437,  // code page 437, as the bytes stand (the default)
  kUtf8,   // UTF-8: output converted from code page 437, input decoded to it
  kAsk,    // ask the terminal right after the port is opened
};

struct DoorSettingsRecord {
  // The log: on by default, in the door's working folder.
  bool LogOn = true;
  std::string LogPath = "quenderby.log";
  CallerCharset Charset = CallerCharset::kCp437;
  // /CHARMODE: on a telnet socket, negotiate character mode at start (the
  // door echoes, no go-ahead), for a line that nobody negotiated before.
  bool CharacterMode = false;
  // /ASKNAME: a remote call asks the caller's name on the line at start (the
  // door server's telnet calls, whose drop file names nobody).
  bool AskName = false;
  // /RLOGIN (without /SERVE): the line is an rlogin connection, raw bytes on
  // the socket rather than telnet.
  bool RloginLine = false;
  // /CONNECT:<address>:<port>: the door connects to a port its BBS listens
  // on and takes that connection for the caller's line (raw bytes, as the
  // BBS relays them); the text after /CONNECT:, empty when not given.
  std::string ConnectTo;
  bool Connect = false;
};

extern DoorSettingsRecord DoorSettings;

// Takes a whole-parameter switch of the kit's own (/LOG:<path>, /LOGOFF,
// /UTF8, /CP437, /AUTOCHARSET, /CHARMODE, /ASKNAME, /RLOGIN,
// /CONNECT:<address>:<port>; any case); true when param was one of them.
bool ApplySettingsParameter(const std::string& param);

}  // namespace quenderby

#endif  // QUENDERBY_DOOR_DOOR_SETTINGS_H_
