// The SAUCE trailer that art editors put at the end of ANSI art: a 128-byte
// record that begins with "SAUCE00", in front of it an optional comment block
// ("COMNT" and 64-byte lines, as many as the record's comment count names),
// and in front of those the end-of-file mark 1Ah. ShowFile shows a file
// without its trailer.
#ifndef QUENDERBY_DOOR_SAUCE_H_
#define QUENDERBY_DOOR_SAUCE_H_

#include <cstddef>
#include <cstdint>

namespace quenderby {

constexpr size_t kSauceRecordLength = 128;
constexpr size_t kSauceCommentLineLength = 64;
// The longest trailer: the 1Ah, "COMNT" and 255 comment lines, the record.
constexpr size_t kSauceTrailerMax = 1 + 5 + 255 * kSauceCommentLineLength + kSauceRecordLength;

// How many of a file's last bytes are its SAUCE trailer, given those last
// bytes (tail, the file's final tail_length bytes; at most kSauceTrailerMax
// of them are looked at). 0 when the last 128 bytes do not begin with
// "SAUCE00". A comment count whose block is not there ("COMNT" missing at its
// place, or the file too short for it) takes the record alone; the 1Ah is
// taken only when it stands right in front of what is taken.
size_t SauceTrailerLength(const uint8_t* tail, size_t tail_length);

}  // namespace quenderby

#endif  // QUENDERBY_DOOR_SAUCE_H_
