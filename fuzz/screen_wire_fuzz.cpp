// Fuzz target for the screen stream a viewer reads (watch/screen_wire.h).
// The first byte picks how the rest is read:
//   even: as a stream from a door. Decoded whole and in pieces of the size
//         the second byte gives, it must give the same screen, cursor, call
//         info and verdict; a cursor taken is always on the screen; the
//         screen it gives is put on a real screen model, as the viewer does.
//   odd:  as the cells of two screens and a cursor that a door encodes; the
//         decoder must give back exactly those.
// With bit 1 of the first byte set, the rest is a viewer's controls instead:
//   even: decoded by the door's control decoder whole and in pieces, which
//         must agree; every control it takes is encoded again and must
//         decode to itself, and no text is ever longer than its limit.
//   odd:  a control built from the bytes, with the door's own keys and a
//         control state, encoded and decoded back exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/screen.h"
#include "watch/screen_wire.h"

using namespace quenderby;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Same(const WatchedScreen& a, const WatchedScreen& b) {
  return std::memcmp(a.cells, b.cells, sizeof a.cells) == 0 && a.cursor_col == b.cursor_col &&
         a.cursor_row == b.cursor_row && a.attr == b.attr && a.node == b.node && a.name == b.name &&
         a.seconds_left == b.seconds_left && a.hello_seen == b.hello_seen && a.screen_seen == b.screen_seen &&
         a.info_seen == b.info_seen && a.ended == b.ended && a.controls_seen == b.controls_seen &&
         a.controls_allowed == b.controls_allowed && a.door_keys.size() == b.door_keys.size() &&
         a.chatting == b.chatting && a.note == b.note;
}

bool SameControl(const SysopControl& a, const SysopControl& b) {
  return a.command == b.command && a.text == b.text && a.minutes == b.minutes && a.key == b.key;
}

void AsControls(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const size_t piece = 1 + data[0] % 64;
  ++data;
  --size;
  ControlDecoder a, b;
  std::vector<SysopControl> whole, split;
  a.Feed(data, size, whole);
  for (size_t at = 0; at < size; at += piece) b.Feed(data + at, std::min(piece, size - at), split);
  Check(a.Failed() == b.Failed() && a.Error() == b.Error() && a.Skipped() == b.Skipped());
  Check(whole.size() == split.size());
  for (size_t k = 0; k < whole.size(); ++k) {
    Check(SameControl(whole[k], split[k]));
    const size_t limit = whole[k].command == ControlCommand::kChatKeys ? kControlMaxChatKeys : kControlMaxText;
    Check(whole[k].text.size() <= limit);
    std::string again;
    AppendWireControl(again, whole[k]);
    ControlDecoder d;
    std::vector<SysopControl> back;
    Check(d.Feed(reinterpret_cast<const uint8_t*>(again.data()), again.size(), back));
    Check(back.size() == 1 && SameControl(back[0], whole[k]));
  }
}

void AsControlRoundTrip(const uint8_t* data, size_t size) {
  size_t at = 0;
  auto next = [&] { return at < size ? data[at++] : static_cast<uint8_t>(0); };
  SysopControl c;
  c.command = static_cast<ControlCommand>(1 + next() % 7);
  const size_t text_length = next();
  for (size_t k = 0; k < text_length && at < size; ++k) c.text += static_cast<char>(next());
  if (c.command == ControlCommand::kChatKeys) c.text = c.text.substr(0, kControlMaxChatKeys);
  if ((c.command == ControlCommand::kChatKeys || c.command == ControlCommand::kMessage) && c.text.empty()) {
    c.text = "x";
  }
  if (c.command != ControlCommand::kHangUp && c.command != ControlCommand::kMessage &&
      c.command != ControlCommand::kChatKeys) {
    c.text.clear();
  }
  if (c.command == ControlCommand::kTime) {
    c.minutes = static_cast<int32_t>(static_cast<uint32_t>(next()) | static_cast<uint32_t>(next()) << 24);
  }
  if (c.command == ControlCommand::kDoorKey) c.key = next();
  std::string stream;
  AppendWireControl(stream, c);
  ControlDecoder d;
  std::vector<SysopControl> back;
  Check(d.Feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), back));
  Check(back.size() == 1 && SameControl(back[0], c));

  // The door's side of the controls: its keys and a state, on a viewer.
  std::vector<DoorKeyLabel> keys;
  const size_t count = next() % (kControlMaxDoorKeys + 1);
  for (size_t k = 0; k < count; ++k) {
    DoorKeyLabel key;
    key.key = next();
    const size_t n = next() % 61;
    for (size_t j = 0; j < n; ++j) key.label += static_cast<char>(next());
    keys.push_back(key);
  }
  const bool allowed = (next() & 1) != 0;
  std::string note;
  for (size_t k = at; k < size; ++k) note += static_cast<char>(data[k]);
  std::string frames;
  AppendWireHello(frames);
  AppendWireControls(frames, allowed, keys);
  AppendWireControlState(frames, allowed, note);
  auto got = std::make_unique<WatchedScreen>();
  WireDecoder w;
  Check(w.Feed(reinterpret_cast<const uint8_t*>(frames.data()), frames.size(), *got));
  Check(got->controls_seen && got->controls_allowed == allowed && got->chatting == allowed);
  Check(got->note == note.substr(0, 255));
  Check(got->door_keys.size() == (allowed ? keys.size() : 0));
  for (size_t k = 0; k < got->door_keys.size(); ++k) {
    Check(got->door_keys[k].key == keys[k].key && got->door_keys[k].label == keys[k].label);
  }
}

void AsStream(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const size_t piece = 1 + data[0] % 64;
  ++data;
  --size;
  auto whole = std::make_unique<WatchedScreen>();
  auto split = std::make_unique<WatchedScreen>();
  WireDecoder a, b;
  a.Feed(data, size, *whole);
  for (size_t at = 0; at < size; at += piece) b.Feed(data + at, std::min(piece, size - at), *split);
  Check(a.Failed() == b.Failed());
  Check(a.Error() == b.Error());
  Check(Same(*whole, *split));
  Check(whole->cursor_col >= 1 && whole->cursor_col <= kScreenCols);
  Check(whole->cursor_row >= 1 && whole->cursor_row <= kScreenRows);
  auto screen = std::make_unique<Screen>();
  for (int r = 0; r < kScreenRows; ++r) {
    if (whole->row_changed[r]) screen->PutRow(r + 1, whole->cells[r]);
  }
  screen->PutCursor(whole->cursor_col, whole->cursor_row);
  Check(screen->CursorScreenCol() == whole->cursor_col && screen->CursorScreenRow() == whole->cursor_row);
}

void AsScreens(const uint8_t* data, size_t size) {
  auto first = std::make_unique<WatchedScreen>();
  auto second = std::make_unique<WatchedScreen>();
  size_t at = 0;
  auto next = [&] { return at < size ? data[at++] : static_cast<uint8_t>(0); };
  for (auto& row : first->cells) {
    for (Cell& c : row) c = Cell{next(), next()};
  }
  bool changed[kScreenRows];
  std::memcpy(second->cells, first->cells, sizeof first->cells);
  for (int r = 0; r < kScreenRows; ++r) {
    changed[r] = (next() & 1) != 0;
    if (changed[r]) {
      for (Cell& c : second->cells[r]) c = Cell{next(), next()};
    }
  }
  const int col = 1 + next() % kScreenCols;
  const int row = 1 + next() % kScreenRows;
  const uint8_t attr = next();
  const std::string name(reinterpret_cast<const char*>(data), std::min<size_t>(size, 300));

  std::string stream;
  AppendWireHello(stream);
  AppendWireCallInfo(stream, "7", name, static_cast<int32_t>(size) - 1);
  AppendWireFullScreen(stream, first->cells);
  AppendWireRows(stream, second->cells, changed);
  AppendWireCursor(stream, col, row, attr);
  AppendWireEnd(stream);
  auto got = std::make_unique<WatchedScreen>();
  WireDecoder d;
  Check(d.Feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), *got));
  Check(std::memcmp(got->cells, second->cells, sizeof got->cells) == 0);
  Check(got->cursor_col == col && got->cursor_row == row && got->attr == attr);
  Check(got->name == name.substr(0, 255) && got->node == "7");
  Check(got->seconds_left == static_cast<int32_t>(size) - 1);
  Check(got->ended);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool controls = (data[0] & 2) != 0;
  if ((data[0] & 1) == 0) {
    controls ? AsControls(data + 1, size - 1) : AsStream(data + 1, size - 1);
  } else {
    controls ? AsControlRoundTrip(data + 1, size - 1) : AsScreens(data + 1, size - 1);
  }
  return 0;
}
