// How much of a file ShowFile (quenderby/door_console.h) shows.
#ifndef QUENDERBY_DOOR_SHOWN_LENGTH_H_
#define QUENDERBY_DOOR_SHOWN_LENGTH_H_

#include <cstdint>

#include "quenderby/file_ops.h"

namespace quenderby::detail {

// How many bytes of the file ShowFile shows: all but its SAUCE trailer, or,
// for a file without one, everything up to its end (UINT64_MAX). The
// trailer is read from the end without moving the file position.
uint64_t ShownLength(const BinaryFile& file);

}  // namespace quenderby::detail

#endif  // QUENDERBY_DOOR_SHOWN_LENGTH_H_
