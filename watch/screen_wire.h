// The wire format between a door that shares its screen and a viewer
// (quenderby /WATCH<node>), on bytes in memory: the door's encoder and the
// viewer's decoder. The door only sends; the viewer only listens.
//
// A stream is a series of frames. Every frame is a type byte, the length of
// its payload as two bytes (little-endian), then the payload. The first frame
// is always the hello; a stream that does not begin with one is not ours.
//
//   type  frame        payload
//   1     hello        "QBVW", version (1), columns (80), rows (25)
//   2     full screen  every cell, row by row, left to right: character byte,
//                      attribute byte (columns x rows x 2 bytes)
//   3     rows         one or more changed rows, each its row number (from 1)
//                      and its cells as above (1 + columns x 2 bytes each)
//   4     cursor       column, row (screen coordinates, from 1), the text
//                      attribute
//   5     call info    node text length and bytes, caller's name length and
//                      bytes, seconds left (4 bytes little-endian, signed;
//                      -1 when the call has no time limit)
//   6     end of call  nothing: the door ends the stream
//   7     controls     control version (1), 1 when this viewer may act on the
//                      call (else 0), then the door's own keys: count, and
//                      each its key byte, label length and label bytes
//   8     control      chat state (1 while this viewer chats with the caller,
//         state        else 0), note length and bytes: what became of the
//                      viewer's last control, for its bottom line
//
// The viewer speaks only once the door has sent frame 7 with a version it
// knows and the flag set, and only in control frames of the same shape:
//
//   16    control      control version (1), command, argument:
//                        1 hang up      the line for the caller (0-255 bytes;
//                                       none: the door's own)
//                        2 time         minutes to give, 4 bytes
//                                       little-endian, signed (negative:
//                                       taken)
//                        3 chat         nothing: begin a chat
//                        4 chat keys    1 to 64 typed key bytes
//                        5 chat end     nothing
//                        6 message      the line (1-255 bytes)
//                        7 door key     the door's own key byte (frame 7)
//     A control of another version or an unknown command is skipped (the
//     door says so in frame 8); one of a known command with a wrong size
//     ends the viewer's stream.
//
// A payload is at most kWireMaxPayload bytes. A frame of an unknown type is
// skipped whole, so that a later door may add kinds of frame within the same
// version; a new version number means a stream this viewer does not read.
#ifndef QUENDERBY_WATCH_SCREEN_WIRE_H_
#define QUENDERBY_WATCH_SCREEN_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"

namespace quenderby {

constexpr uint8_t kWireVersion = 1;
constexpr size_t kWireMaxPayload = 8192;
constexpr size_t kWireHeader = 3;

enum WireType : uint8_t {
  kWireHello = 1,
  kWireFullScreen = 2,
  kWireRows = 3,
  kWireCursor = 4,
  kWireCallInfo = 5,
  kWireEnd = 6,
  kWireControls = 7,
  kWireControlState = 8,
  kWireControl = 16,
};

constexpr uint8_t kControlVersion = 1;
constexpr size_t kControlMaxText = 255;
constexpr size_t kControlMaxChatKeys = 64;
constexpr size_t kControlMaxDoorKeys = 16;

enum class ControlCommand : uint8_t {
  kHangUp = 1,
  kTime = 2,
  kChat = 3,
  kChatKeys = 4,
  kChatEnd = 5,
  kMessage = 6,
  kDoorKey = 7,
};

// One control from a viewer: text holds the hang-up line, the message or
// the chat keys; minutes the time given; key the door's own key.
struct SysopControl {
  ControlCommand command = ControlCommand::kHangUp;
  std::string text;
  int32_t minutes = 0;
  uint8_t key = 0;
};

// A key a door adds to the sysop's list, as the viewer shows it.
struct DoorKeyLabel {
  uint8_t key = 0;
  std::string label;
};

// What a viewer knows of the door's screen and call.
struct WatchedScreen {
  Cell cells[kScreenRows][kScreenCols];
  bool row_changed[kScreenRows] = {};  // set by the decoder, cleared by the viewer
  bool cursor_changed = false;
  int cursor_col = 1;
  int cursor_row = 1;
  uint8_t attr = 0x07;
  std::string node;
  std::string name;
  int32_t seconds_left = -1;
  bool hello_seen = false;
  bool screen_seen = false;
  bool info_seen = false;
  bool ended = false;
  // The controls (frames 7 and 8).
  bool controls_seen = false;
  bool controls_allowed = false;
  std::vector<DoorKeyLabel> door_keys;
  bool chatting = false;
  std::string note;
  bool note_changed = false;
};

// --- the door's side: each appends one whole frame to out ---
void AppendWireHello(std::string& out);
void AppendWireFullScreen(std::string& out, const Cell (&cells)[kScreenRows][kScreenCols]);
// The rows whose changed[] flag is set, in one frame; nothing when none is.
void AppendWireRows(std::string& out, const Cell (&cells)[kScreenRows][kScreenCols],
                    const bool (&changed)[kScreenRows]);
void AppendWireCursor(std::string& out, int col, int row, uint8_t attr);
// Node and name are cut to 255 bytes each.
void AppendWireCallInfo(std::string& out, std::string_view node, std::string_view name,
                        int32_t seconds_left);
void AppendWireEnd(std::string& out);
// Labels are cut to 60 bytes, the list to kControlMaxDoorKeys.
void AppendWireControls(std::string& out, bool allowed, const std::vector<DoorKeyLabel>& keys);
void AppendWireControlState(std::string& out, bool chatting, std::string_view note);
// --- the viewer's side: one control frame (texts cut to their limits) ---
void AppendWireControl(std::string& out, const SysopControl& control);

// --- the viewer's side ---
// Takes the stream in pieces of any size and carries out each whole frame on
// a WatchedScreen. Whatever arrives, it holds at most one frame's bytes and
// never touches anything outside the screen: a stream it cannot read stops
// it with an error text (and it then takes nothing more).
class WireDecoder {
 public:
  // False once the stream has proved unreadable (Error() says why).
  bool Feed(const uint8_t* bytes, size_t count, WatchedScreen& screen);
  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }

 private:
  bool Frame(uint8_t type, const uint8_t* payload, size_t length, WatchedScreen& screen);
  bool Fail(const std::string& why);

  uint8_t header_[kWireHeader];
  size_t header_have_ = 0;
  std::string payload_;
  size_t payload_want_ = 0;
  bool in_payload_ = false;
  std::string error_;
};

// --- the door's side of a viewer's controls ---
// Takes what a viewer sends in pieces of any size and hands each whole
// control to the door. Holds at most one frame; a frame longer than any
// control, or a known command of the wrong size, fails the stream (the door
// then drops the viewer). Skipped controls are counted with the reason.
class ControlDecoder {
 public:
  // Appends the controls decoded to out. False once the stream has failed.
  bool Feed(const uint8_t* bytes, size_t count, std::vector<SysopControl>& out);
  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  // Controls skipped (another version, an unknown command) and why the last
  // one was.
  int Skipped() const { return skipped_; }
  const std::string& SkipReason() const { return skip_reason_; }

 private:
  bool Frame(uint8_t type, const uint8_t* payload, size_t length, std::vector<SysopControl>& out);
  bool Fail(const std::string& why);

  uint8_t header_[kWireHeader];
  size_t header_have_ = 0;
  std::string payload_;
  size_t payload_want_ = 0;
  bool in_payload_ = false;
  std::string error_;
  int skipped_ = 0;
  std::string skip_reason_;
};

}  // namespace quenderby

#endif  // QUENDERBY_WATCH_SCREEN_WIRE_H_
