/*
 * Matches one parameter at a time against fixed switches and writes the result into one shared
 * record, so of two conflicting switches the later wins.
 */
#include "door/door_settings.h"

#include <algorithm>

namespace quenderby {

DoorSettingsRecord DoorSettings;

bool ApplySettingsParameter(const std::string& param) {
  // Only the comparisons use this copy; paths and addresses are cut from param, which keeps their
  // case.
  std::string upper = param;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
  if (upper == "/LOGOFF") {
    DoorSettings.LogOn = false;
  } else if (upper.rfind("/LOG:", 0) == 0) {
    DoorSettings.LogOn = true;
    DoorSettings.LogPath = param.substr(5);
  } else if (upper == "/UTF8") {
    DoorSettings.Charset = CallerCharset::kUtf8;
  } else if (upper == "/CP437") {
    DoorSettings.Charset = CallerCharset::kCp437;
  } else if (upper == "/AUTOCHARSET") {
    DoorSettings.Charset = CallerCharset::kAsk;
  } else if (upper == "/CHARMODE") {
    DoorSettings.CharacterMode = true;
  } else if (upper == "/ASKNAME") {
    DoorSettings.AskName = true;
  } else if (upper == "/CONNECT" || upper.rfind("/CONNECT:", 0) == 0) {
    DoorSettings.Connect = true;
    // "/CONNECT:" is 9 characters; the size test keeps substr(9) from throwing on the 8 of a bare
    // "/CONNECT".
    DoorSettings.ConnectTo = param.size() > 9 ? param.substr(9) : "";
  } else if (upper == "/RLOGIN") {
    DoorSettings.RloginLine = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace quenderby
