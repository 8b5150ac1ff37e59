// TextFile: a text file read line by line, for the door's data files.
//
// A line ends at CR, at LF, or at CR LF (one line end; LF CR is two); a byte
// 1Ah ends the file; a line keeps at most its first 255 characters and the
// rest of a longer line is skipped; reading past the end gives empty lines
// and is no error. Reading is buffered.
//
//   TextFile lines;
//   if (lines.TryOpen("news.txt") != 0) MissingFileStop("NEWS.TXT");
//   while (!lines.Eof()) DoorWriteLn(lines.ReadLine());
//   lines.Close();
//
// The same reader works on bytes in memory (for a door's tests).
#ifndef QUENDERBY_INCLUDE_QUENDERBY_TEXT_FILE_H_
#define QUENDERBY_INCLUDE_QUENDERBY_TEXT_FILE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "quenderby/file_ops.h"
#include "quenderby/str255.h"

namespace quenderby {

// A text file, or bytes in memory, read line by line (see the top of this
// file). Not copyable.
class TextFile {
 public:
  // Not open.
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Reads from a copy of bytes in memory.
  explicit TextFile(std::string_view bytes);

  // Opens a file read-only. Checked: a failure is a run-time error.
  void Open(const Str255& name);
  // Unchecked: returns 0, or the error number of the failed open.
  int TryOpen(const Str255& name);
  // Unchecked, never through a symbolic link (FileTryOpenReadNoLink), for a
  // file that other processes leave in a shared folder.
  int TryOpenNoLink(const Str255& name);
  // True while open.
  bool IsOpen() const;

  // The next line; at the end of the file an empty line. A read failure of
  // the file is run-time error 100.
  Str255 ReadLine();
  // True when no line is left: at the end of the data or at a byte 1Ah.
  // So the counting loop "n := 1; repeat ReadLine; n := n + 1 until Eof"
  // counts n - 1 lines: "a" CR LF "b" CR LF is 2, "a" CR LF CR LF is 2, "a"
  // is 1 and an empty file 1. Not open: run-time error 103.
  bool Eof();
  // Checked close; a file that is not open is run-time error 103.
  void Close();

 private:
  void Reset();
  bool Fill();  // refills buf_ from file_; false at the end
  int Peek();   // next byte or -1 at the end (1Ah counts as the end)

  BinaryFile file_;
  bool from_memory_ = false;
  bool open_ = false;
  std::string memory_;
  size_t memory_pos_ = 0;  // next byte of memory_ to go into buf_
  unsigned char buf_[4096];
  size_t pos_ = 0;
  size_t len_ = 0;
  bool at_end_ = false;
};

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_TEXT_FILE_H_
