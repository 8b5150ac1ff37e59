/*
 * Measures the trailer backwards from the end of the data: first the record, then the comment
 * block, then the end-of-file mark.
 */
#include "door/sauce.h"

#include <cstring>

namespace quenderby {

namespace {

constexpr size_t kCommentCountOffset = 104;
constexpr uint8_t kEndOfFile = 0x1A;

}  // namespace

size_t SauceTrailerLength(const uint8_t* tail, size_t tail_length) {
  if (tail_length > kSauceTrailerMax) {
    tail += tail_length - kSauceTrailerMax;
    tail_length = kSauceTrailerMax;
  }
  if (tail_length < kSauceRecordLength) return 0;
  const uint8_t* record = tail + tail_length - kSauceRecordLength;
  if (std::memcmp(record, "SAUCE00", 7) != 0) return 0;
  size_t taken = kSauceRecordLength;
  const size_t comments = record[kCommentCountOffset];
  if (comments > 0) {
    const size_t block = 5 + comments * kSauceCommentLineLength;
    // The length test comes first so that record - block stays inside the buffer; 2 comment lines
    // need 5 + 128 = 133 bytes.
    if (tail_length - taken >= block && std::memcmp(record - block, "COMNT", 5) == 0) taken += block;
  }
  if (tail_length > taken && tail[tail_length - taken - 1] == kEndOfFile) ++taken;
  return taken;
}

}  // namespace quenderby
