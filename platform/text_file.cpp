/*
 * Reads text line by line from a file or from memory through one buffer. Peek looks at the next
 * byte and calls Fill when the buffer is used up; ReadLine and Eof both go through it, so they
 * agree on where the text ends. Opening comes first: reading or closing an unopened reader is a
 * run-time error.
 */
#include "quenderby/text_file.h"

#include <algorithm>
#include <cstring>

#include "platform/file_errors.h"
#include "quenderby/program_end.h"

namespace quenderby {

using detail::FileOpenFailed;

namespace {

constexpr int kCr = 0x0D;
constexpr int kLf = 0x0A;
constexpr int kEndOfFileByte = 0x1A;

}  // namespace

TextFile::TextFile(std::string_view bytes) : from_memory_(true), open_(true), memory_(bytes) {}

void TextFile::Open(const Str255& name) {
  int err = TryOpen(name);
  if (err != 0) FileOpenFailed(err, name);
}

void TextFile::Reset() {
  open_ = false;
  from_memory_ = false;
  memory_.clear();
  memory_pos_ = 0;
  pos_ = len_ = 0;
  at_end_ = false;
}

int TextFile::TryOpen(const Str255& name) {
  Reset();
  int err = FileTryOpenRead(file_, name);
  if (err == 0) open_ = true;
  return err;
}

int TextFile::TryOpenNoLink(const Str255& name) {
  Reset();
  int err = FileTryOpenReadNoLink(file_, name);
  if (err == 0) open_ = true;
  return err;
}

bool TextFile::IsOpen() const { return open_; }

bool TextFile::Fill() {
  pos_ = len_ = 0;
  if (from_memory_) {
    size_t n = std::min(sizeof buf_, memory_.size() - memory_pos_);
    std::memcpy(buf_, memory_.data() + memory_pos_, n);
    memory_pos_ += n;
    len_ = n;
  } else {
    // A read failure is run-time error 100 (FileReadBlock).
    len_ = FileReadBlock(file_, buf_, sizeof buf_);
  }
  return len_ > 0;
}

int TextFile::Peek() {
  if (at_end_) return -1;
  if (pos_ >= len_ && !Fill()) {
    at_end_ = true;
    return -1;
  }
  // The byte is not consumed, and at_end_ stays set until Reset, so nothing after it is ever
  // delivered.
  if (buf_[pos_] == kEndOfFileByte) {
    at_end_ = true;
    return -1;
  }
  return buf_[pos_];
}

Str255 TextFile::ReadLine() {
  if (!open_) RunError(kErrFileNotOpen);
  Str255 line;
  for (;;) {
    int c = Peek();
    if (c < 0) break;
    ++pos_;
    if (c == kLf) break;
    if (c == kCr) {
      // Peek may refill the buffer here, so a CR LF pair split between two fills still counts as
      // one line end.
      if (Peek() == kLf) ++pos_;
      break;
    }
    // Past 255 the rest of the line is read and dropped.
    line.Append(static_cast<uint8_t>(c));
  }
  return line;
}

bool TextFile::Eof() {
  if (!open_) RunError(kErrFileNotOpen);
  // May read from the file, as the end is known only by looking for another byte. After a final
  // line end this is true at once, so no extra empty line follows.
  return Peek() < 0;
}

void TextFile::Close() {
  if (!open_) RunError(kErrFileNotOpen);
  open_ = false;
  if (from_memory_) {
    memory_.clear();
    return;
  }
  FileClose(file_);
}

}  // namespace quenderby
