// Runs the reader of the call records doors keep for the /WATCH listing on
// arbitrary bytes (the files come from a folder other users may write): as
// they are, and padded or cut to a record's size so the fields are reached.
// A record read must be written again to the same record, with its outside
// text on one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "watch/call_status.h"

using namespace quenderby;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Round(std::string_view bytes) {
  CallRecord r;
  if (!DecodeCallRecord(bytes, r)) return;
  const std::string again = EncodeCallRecord(r, 9);
  Check(again.size() == kCallRecordSize);
  CallRecord back;
  Check(DecodeCallRecord(again, back));
  Check(back.pid == r.pid && back.node == r.node && back.name == r.name && back.seconds_left == r.seconds_left &&
        back.at_ms == r.at_ms && back.watchable == r.watchable && back.socket_ino == r.socket_ino &&
        back.no_socket == r.no_socket);
  size_t lines = 0;
  for (char c : again) lines += c == '\n';
  Check(lines == 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Round(bytes);
  std::string sized = bytes;
  sized.resize(kCallRecordSize, ' ');
  Round(sized);
  return 0;
}
