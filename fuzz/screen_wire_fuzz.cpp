// Fuzz target for the screen stream a viewer reads (door/screen_wire.h).
// The first byte picks how the rest is read:
//   even: as a stream from a door. Decoded whole and in pieces of the size
//         the second byte gives, it must give the same screen, cursor, call
//         info and verdict; a cursor taken is always on the screen; the
//         screen it gives is put on a real screen model, as the viewer does.
//   odd:  as the cells of two screens and a cursor that a door encodes; the
//         decoder must give back exactly those.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "console/screen.h"
#include "door/screen_wire.h"

using namespace quenderby;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Same(const WatchedScreen& a, const WatchedScreen& b) {
  return std::memcmp(a.cells, b.cells, sizeof a.cells) == 0 && a.cursor_col == b.cursor_col &&
         a.cursor_row == b.cursor_row && a.attr == b.attr && a.node == b.node && a.name == b.name &&
         a.seconds_left == b.seconds_left && a.hello_seen == b.hello_seen && a.screen_seen == b.screen_seen &&
         a.info_seen == b.info_seen && a.ended == b.ended;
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
  if ((data[0] & 1) == 0) {
    AsStream(data + 1, size - 1);
  } else {
    AsScreens(data + 1, size - 1);
  }
  return 0;
}
