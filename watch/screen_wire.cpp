/*
 * Both directions of the link between a door and its viewer are turned into bytes and back here,
 * as frames of a kind byte, a two-byte length and a payload. The AppendWire functions add whole
 * frames to a string. On the other end WireDecoder writes the door's frames into a WatchedScreen,
 * and ControlDecoder turns the viewer's frames into SysopControl values. Both decoders accept
 * input cut at any byte, keeping the partial frame in their members until the next Feed, so one
 * decoder must see one stream in order. A malformed frame ends decoding for good, while a frame of
 * an unknown kind is passed over by its length.
 */
#include "watch/screen_wire.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quenderby {

namespace {

constexpr char kMagic[4] = {'Q', 'B', 'V', 'W'};
// Four magic bytes, the version, the columns and the rows: 4 + 1 + 1 + 1.
constexpr size_t kHelloLength = 7;
// A row number, then a character and an attribute for each cell; 80 columns give 1 + 160 = 161
// bytes.
constexpr size_t kRowLength = 1 + 2 * kScreenCols;
constexpr size_t kFullLength = 2 * kScreenCols * kScreenRows;
constexpr size_t kCursorLength = 3;

// The length goes low byte first: a full screen of 4000 bytes (0x0FA0) is written as A0 0F. Bits
// above the sixteenth are dropped, so a caller must keep its payload within 65535 bytes and pass
// exactly the size it then appends, or the reader loses the frame boundaries.
void AppendHeader(std::string& out, uint8_t type, size_t length) {
  out += static_cast<char>(type);
  out += static_cast<char>(length & 0xFF);
  out += static_cast<char>((length >> 8) & 0xFF);
}

void AppendCells(std::string& out, const Cell* row) {
  for (int c = 0; c < kScreenCols; ++c) {
    out += static_cast<char>(row[c].ch);
    out += static_cast<char>(row[c].attr);
  }
}

// Reads 2 * kScreenCols bytes without a check of its own; the callers have already tested the
// frame's length.
void TakeCells(const uint8_t* p, Cell* row) {
  for (int c = 0; c < kScreenCols; ++c) row[c] = Cell{p[2 * c], p[2 * c + 1]};
}

// The writer cuts labels to this and TakeControls refuses longer ones, so the two ends have to
// agree on it.
constexpr size_t kMaxLabel = 60;
// The two extra bytes are the version and the command that stand before the text.
constexpr size_t kMaxControlPayload = 2 + kControlMaxText;

// Frame 7 onto the screen; false when its shape is wrong. A version this
// viewer does not speak leaves the controls off.
bool TakeControls(const uint8_t* p, size_t length, WatchedScreen& screen) {
  // The length test comes first because the other tests read p[1] and p[2].
  if (length < 3 || p[1] > 1 || p[2] > kControlMaxDoorKeys) return false;
  std::vector<DoorKeyLabel> keys;
  size_t at = 3;
  for (int k = 0; k < p[2]; ++k) {
    // Each entry needs its key and label length in bounds before the label length may be read. One
    // key labelled "Help" makes a payload of 3 + 2 + 4 = 9 bytes, and at moves from 3 to 9.
    if (at + 2 > length) return false;
    const size_t label_length = p[at + 1];
    if (label_length > kMaxLabel || at + 2 + label_length > length) return false;
    keys.push_back(DoorKeyLabel{p[at], std::string(reinterpret_cast<const char*>(p + at + 2), label_length)});
    at += 2 + label_length;
  }
  // Bytes left over after the last key are an error too. The screen is changed only past this
  // point, so a refused frame leaves the earlier controls as they were.
  if (at != length) return false;
  screen.controls_seen = true;
  screen.controls_allowed = p[0] == kControlVersion && p[1] == 1;
  screen.door_keys = screen.controls_allowed ? std::move(keys) : std::vector<DoorKeyLabel>();
  return true;
}

}  // namespace

// Keys beyond kControlMaxDoorKeys are left out and long labels are cut, which keeps the frame
// within what TakeControls accepts. The payload is built first because the header in front of it
// needs its size.
void AppendWireControls(std::string& out, bool allowed, const std::vector<DoorKeyLabel>& keys) {
  std::string payload;
  payload += static_cast<char>(kControlVersion);
  payload += static_cast<char>(allowed ? 1 : 0);
  const size_t count = std::min(keys.size(), kControlMaxDoorKeys);
  payload += static_cast<char>(count);
  for (size_t k = 0; k < count; ++k) {
    const std::string_view label = std::string_view(keys[k].label).substr(0, kMaxLabel);
    payload += static_cast<char>(keys[k].key);
    payload += static_cast<char>(label.size());
    payload.append(label);
  }
  AppendHeader(out, kWireControls, payload.size());
  out += payload;
}

void AppendWireControlState(std::string& out, bool chatting, std::string_view note) {
  // The note's length travels in one byte, hence the cut at 255.
  note = note.substr(0, 255);
  AppendHeader(out, kWireControlState, 2 + note.size());
  out += static_cast<char>(chatting ? 1 : 0);
  out += static_cast<char>(note.size());
  out.append(note);
}

// Text is cut to the limit of its command, but not checked for being empty: ControlDecoder fails
// on an empty kMessage or kChatKeys, so the caller must not send one. An empty kHangUp is
// accepted.
void AppendWireControl(std::string& out, const SysopControl& control) {
  std::string payload;
  payload += static_cast<char>(kControlVersion);
  payload += static_cast<char>(control.command);
  switch (control.command) {
    case ControlCommand::kHangUp:
    case ControlCommand::kMessage:
      payload.append(std::string_view(control.text).substr(0, kControlMaxText));
      break;
    case ControlCommand::kChatKeys:
      payload.append(std::string_view(control.text).substr(0, kControlMaxChatKeys));
      break;
    case ControlCommand::kTime: {
      // Shifting the unsigned value gives the two's complement bytes, low byte first: -5 goes out
      // as FB FF FF FF.
      const uint32_t m = static_cast<uint32_t>(control.minutes);
      for (int shift = 0; shift < 32; shift += 8) payload += static_cast<char>((m >> shift) & 0xFF);
      break;
    }
    case ControlCommand::kDoorKey:
      payload += static_cast<char>(control.key);
      break;
    case ControlCommand::kChat:
    case ControlCommand::kChatEnd:
      break;
  }
  AppendHeader(out, kWireControl, payload.size());
  out += payload;
}

// Keeps the first reason and drops the buffered payload. In Frame, p points into that payload, so
// nothing may read p after this call; the false result lets callers leave at once with return
// Fail(...).
bool ControlDecoder::Fail(const std::string& why) {
  if (error_.empty()) error_ = why;
  payload_.clear();
  payload_.shrink_to_fit();
  return false;
}

// Alternates between collecting a header and collecting its payload, and appends each finished
// control to out. Controls decoded before a bad frame stay in out even though the result is false.
bool ControlDecoder::Feed(const uint8_t* bytes, size_t count, std::vector<SysopControl>& out) {
  if (Failed()) return false;
  while (count > 0) {
    if (!in_payload_) {
      header_[header_have_++] = *bytes++;
      --count;
      if (header_have_ < kWireHeader) continue;
      header_have_ = 0;
      payload_want_ = header_[1] | (static_cast<size_t>(header_[2]) << 8);
      // Tested as soon as the length is known, so an oversized frame is refused before its payload
      // is buffered.
      if (payload_want_ > kMaxControlPayload) return Fail("a frame longer than any control");
      payload_.clear();
      in_payload_ = true;
    }
    // There is no jump back to the loop's top after a header: a frame without payload takes 0
    // bytes here and is handled at once, even when count has already reached 0.
    const size_t take = std::min(count, payload_want_ - payload_.size());
    payload_.append(reinterpret_cast<const char*>(bytes), take);
    bytes += take;
    count -= take;
    if (payload_.size() < payload_want_) return true;
    in_payload_ = false;
    if (!Frame(header_[0], reinterpret_cast<const uint8_t*>(payload_.data()), payload_.size(), out)) return false;
  }
  return true;
}

bool ControlDecoder::Frame(uint8_t type, const uint8_t* p, size_t length, std::vector<SysopControl>& out) {
  // A skipped frame is counted and its reason kept, but the stream goes on, since the length has
  // already told Feed where the next frame starts. Fail is for frames whose shape contradicts
  // their command.
  auto skip = [this](const std::string& why) {
    ++skipped_;
    skip_reason_ = why;
    return true;
  };
  if (type != kWireControl) return skip("a frame of kind " + std::to_string(type) + " is no control");
  if (length < 2) return Fail("a control frame too short");
  if (p[0] != kControlVersion) {
    return skip("the viewer speaks version " + std::to_string(p[0]) + " of the controls, this door " +
                std::to_string(kControlVersion));
  }
  SysopControl c;
  const uint8_t* arg = p + 2;
  const size_t n = length - 2;
  switch (p[1]) {
    // The commands that carry text break out to the shared tail, which copies the argument; the
    // others push their control and return. Feed's payload limit already holds the text to
    // kControlMaxText.
    case static_cast<uint8_t>(ControlCommand::kHangUp):
      c.command = ControlCommand::kHangUp;
      break;
    case static_cast<uint8_t>(ControlCommand::kMessage):
      if (n == 0) return Fail("an empty message");
      c.command = ControlCommand::kMessage;
      break;
    case static_cast<uint8_t>(ControlCommand::kChatKeys):
      if (n == 0 || n > kControlMaxChatKeys) return Fail("a chat keys control of the wrong size");
      c.command = ControlCommand::kChatKeys;
      break;
    case static_cast<uint8_t>(ControlCommand::kTime):
      if (n != 4) return Fail("a time control of the wrong size");
      c.command = ControlCommand::kTime;
      // Each byte is widened to unsigned before the shift, as a byte of 0x80 or more shifted by 24
      // would not fit a signed int. The range is not checked, so the receiver can get a negative
      // or very large number.
      c.minutes = static_cast<int32_t>(static_cast<uint32_t>(arg[0]) | static_cast<uint32_t>(arg[1]) << 8 |
                                       static_cast<uint32_t>(arg[2]) << 16 | static_cast<uint32_t>(arg[3]) << 24);
      out.push_back(c);
      return true;
    case static_cast<uint8_t>(ControlCommand::kDoorKey):
      if (n != 1) return Fail("a door key control of the wrong size");
      c.command = ControlCommand::kDoorKey;
      c.key = arg[0];
      out.push_back(c);
      return true;
    case static_cast<uint8_t>(ControlCommand::kChat):
    case static_cast<uint8_t>(ControlCommand::kChatEnd):
      if (n != 0) return Fail("a chat control with an argument");
      c.command = static_cast<ControlCommand>(p[1]);
      out.push_back(c);
      return true;
    default:
      return skip("an unknown control, command " + std::to_string(p[1]));
  }
  c.text.assign(reinterpret_cast<const char*>(arg), n);
  out.push_back(std::move(c));
  return true;
}

void AppendWireHello(std::string& out) {
  AppendHeader(out, kWireHello, kHelloLength);
  // The magic has no terminating zero, so its size must be given.
  out.append(kMagic, sizeof kMagic);
  out += static_cast<char>(kWireVersion);
  out += static_cast<char>(kScreenCols);
  out += static_cast<char>(kScreenRows);
}

void AppendWireFullScreen(std::string& out, const Cell (&cells)[kScreenRows][kScreenCols]) {
  AppendHeader(out, kWireFullScreen, kFullLength);
  for (const auto& row : cells) AppendCells(out, row);
}

// The frame length precedes the rows, so they are counted first. With no change nothing is
// written, because the reader refuses an empty row frame. Two changed rows make 322 bytes; all 25
// make 4025, slightly more than a full screen.
void AppendWireRows(std::string& out, const Cell (&cells)[kScreenRows][kScreenCols],
                    const bool (&changed)[kScreenRows]) {
  size_t count = 0;
  for (bool c : changed) count += c ? 1 : 0;
  if (count == 0) return;
  AppendHeader(out, kWireRows, count * kRowLength);
  for (int r = 0; r < kScreenRows; ++r) {
    if (!changed[r]) continue;
    // Rows are numbered from 1 on the wire, so index 0 is sent as 1.
    out += static_cast<char>(r + 1);
    AppendCells(out, cells[r]);
  }
}

void AppendWireCursor(std::string& out, int col, int row, uint8_t attr) {
  AppendHeader(out, kWireCursor, kCursorLength);
  out += static_cast<char>(col);
  out += static_cast<char>(row);
  out += static_cast<char>(attr);
}

void AppendWireCallInfo(std::string& out, std::string_view node, std::string_view name,
                        int32_t seconds_left) {
  node = node.substr(0, 255);
  name = name.substr(0, 255);
  // Two length bytes, both texts and four bytes of time: node "4" and name "Ann" give 2 + 1 + 3 +
  // 4 = 10.
  AppendHeader(out, kWireCallInfo, 2 + node.size() + name.size() + 4);
  out += static_cast<char>(node.size());
  out.append(node);
  out += static_cast<char>(name.size());
  out.append(name);
  const uint32_t s = static_cast<uint32_t>(seconds_left);
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((s >> shift) & 0xFF);
}

void AppendWireEnd(std::string& out) { AppendHeader(out, kWireEnd, 0); }

bool WireDecoder::Fail(const std::string& why) {
  if (error_.empty()) error_ = why;
  payload_.clear();
  payload_.shrink_to_fit();
  return false;
}

// Works as ControlDecoder::Feed does, with the results going into screen. Since hello_seen lives
// in the screen and the partial frame in the decoder, the two must stay paired for the whole
// stream.
bool WireDecoder::Feed(const uint8_t* bytes, size_t count, WatchedScreen& screen) {
  if (Failed()) return false;
  while (count > 0) {
    // Nothing after the end of the call means anything.
    if (screen.ended) return true;
    if (!in_payload_) {
      header_[header_have_++] = *bytes++;
      --count;
      if (header_have_ < kWireHeader) continue;
      header_have_ = 0;
      payload_want_ = header_[1] | (static_cast<size_t>(header_[2]) << 8);
      // Checked on the header alone, so a foreign stream is refused without waiting for the
      // payload it seems to announce.
      if (!screen.hello_seen && header_[0] != kWireHello) {
        return Fail("the stream does not begin with a hello");
      }
      if (payload_want_ > kWireMaxPayload) return Fail("a frame longer than any the door sends");
      payload_.clear();
      in_payload_ = true;
    }
    const size_t take = std::min(count, payload_want_ - payload_.size());
    payload_.append(reinterpret_cast<const char*>(bytes), take);
    bytes += take;
    count -= take;
    if (payload_.size() < payload_want_) return true;
    in_payload_ = false;
    if (!Frame(header_[0], reinterpret_cast<const uint8_t*>(payload_.data()), payload_.size(),
               screen)) {
      return false;
    }
  }
  return true;
}

bool WireDecoder::Frame(uint8_t type, const uint8_t* p, size_t length, WatchedScreen& screen) {
  switch (type) {
    case kWireHello:
      if (screen.hello_seen) return Fail("a second hello");
      // The length test guards the comparison and the reads of p[4] to p[6] below.
      if (length != kHelloLength || std::memcmp(p, kMagic, sizeof kMagic) != 0) {
        return Fail("the stream is not a Quenderby screen");
      }
      if (p[4] != kWireVersion) {
        return Fail("the door speaks version " + std::to_string(p[4]) + " of the screen stream, this viewer " +
                    std::to_string(kWireVersion));
      }
      if (p[5] != kScreenCols || p[6] != kScreenRows) {
        return Fail("a screen of " + std::to_string(p[5]) + " by " + std::to_string(p[6]));
      }
      screen.hello_seen = true;
      return true;
    case kWireFullScreen:
      if (length != kFullLength) return Fail("a full screen of the wrong size");
      for (int r = 0; r < kScreenRows; ++r) {
        TakeCells(p + 2 * kScreenCols * r, screen.cells[r]);
        // The marks add up over frames until the drawing side clears them, so several updates to
        // one row cost a single redraw.
        screen.row_changed[r] = true;
      }
      // Only a full screen sets this, and Watch waits for it before showing anything: row frames
      // alone could leave other rows never filled.
      screen.screen_seen = true;
      return true;
    case kWireRows:
      if (length == 0 || length % kRowLength != 0) return Fail("a row frame of the wrong size");
      for (size_t at = 0; at < length; at += kRowLength) {
        const int row = p[at];
        // Row 0 would index before the first row. Rows earlier in the same frame have already been
        // stored when a later one fails.
        if (row < 1 || row > kScreenRows) return Fail("a row off the screen");
        TakeCells(p + at + 1, screen.cells[row - 1]);
        screen.row_changed[row - 1] = true;
      }
      return true;
    case kWireCursor:
      if (length != kCursorLength) return Fail("a cursor frame of the wrong size");
      if (p[0] < 1 || p[0] > kScreenCols || p[1] < 1 || p[1] > kScreenRows) {
        return Fail("a cursor off the screen");
      }
      screen.cursor_col = p[0];
      screen.cursor_row = p[1];
      screen.attr = p[2];
      screen.cursor_changed = true;
      return true;
    case kWireCallInfo: {
      if (length < 2 + 4) return Fail("a call info frame too short");
      const size_t node_length = p[0];
      // Proves that the name's length byte is inside the frame before it is read. For the 10-byte
      // example, node_length 1 needs 7 bytes; the name length 3 is then at p[2], the exact total 1
      // + 1 + 1 + 3 + 4 matches, and the time starts at p[6].
      if (1 + node_length + 1 + 4 > length) return Fail("a call info frame too short");
      const size_t name_length = p[1 + node_length];
      if (1 + node_length + 1 + name_length + 4 != length) return Fail("a call info frame of the wrong size");
      screen.node.assign(reinterpret_cast<const char*>(p + 1), node_length);
      screen.name.assign(reinterpret_cast<const char*>(p + 2 + node_length), name_length);
      const uint8_t* s = p + 2 + node_length + name_length;
      screen.seconds_left = static_cast<int32_t>(static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 |
                                                 static_cast<uint32_t>(s[2]) << 16 |
                                                 static_cast<uint32_t>(s[3]) << 24);
      screen.info_seen = true;
      return true;
    }
    case kWireEnd:
      if (length != 0) return Fail("an end frame with a payload");
      screen.ended = true;
      return true;
    case kWireControls:
      return TakeControls(p, length, screen) ? true : Fail("a controls frame of the wrong size");
    case kWireControlState: {
      // The length is tested first so that both p[0] and p[1] exist when read.
      if (length < 2 || p[0] > 1 || 2 + static_cast<size_t>(p[1]) != length) {
        return Fail("a control state frame of the wrong size");
      }
      screen.chatting = p[0] == 1;
      screen.note.assign(reinterpret_cast<const char*>(p + 2), p[1]);
      // Set for each state frame, also when the note is empty or the same as before.
      screen.note_changed = true;
      return true;
    }
    default:
      return true;  // a kind of frame of a later door: skipped whole
  }
}

}  // namespace quenderby
