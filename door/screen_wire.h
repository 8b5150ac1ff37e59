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
//
// A payload is at most kWireMaxPayload bytes. A frame of an unknown type is
// skipped whole, so that a later door may add kinds of frame within the same
// version; a new version number means a stream this viewer does not read.
#ifndef QUENDERBY_DOOR_SCREEN_WIRE_H_
#define QUENDERBY_DOOR_SCREEN_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace quenderby

#endif  // QUENDERBY_DOOR_SCREEN_WIRE_H_
