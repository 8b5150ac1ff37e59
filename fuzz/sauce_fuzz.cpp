// Runs the SAUCE trailer reader on arbitrary bytes as a file's end, and on a
// file built from them: the bytes as art (with its last 1Ah dropped, so that
// the art ends in something else), then a 1Ah, a comment block of the count
// the first byte names, and a record. The reader must take exactly what was
// put behind the art, never more than the file, and only ever one of the
// trailer's shapes; the last kSauceTrailerMax bytes alone give the same answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/sauce.h"

using namespace quenderby;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

size_t Read(const std::string& file) {
  return SauceTrailerLength(reinterpret_cast<const uint8_t*>(file.data()), file.size());
}

void CheckShape(const std::string& file, size_t taken) {
  Check(taken <= file.size());
  if (taken == 0) return;
  Check(taken >= kSauceRecordLength);
  const size_t record = file.size() - kSauceRecordLength;
  Check(file.compare(record, 7, "SAUCE00") == 0);
  const size_t comments = static_cast<uint8_t>(file[record + 104]);
  const size_t block = 5 + comments * kSauceCommentLineLength;
  size_t rest = taken - kSauceRecordLength;
  if (comments > 0 && rest >= block) {
    Check(file.compare(record - block, 5, "COMNT") == 0);
    rest -= block;
  }
  Check(rest <= 1);
  if (rest == 1) Check(file[file.size() - taken] == '\x1a');
  const size_t cut = file.size() > kSauceTrailerMax ? file.size() - kSauceTrailerMax : 0;
  Check(Read(file.substr(cut)) == taken);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckShape(bytes, Read(bytes));

  if (size == 0) return 0;
  const size_t comments = data[0] % 4;
  std::string art = bytes.substr(1);
  while (!art.empty() && art.back() == '\x1a') art.pop_back();
  std::string trailer = "\x1a";
  if (comments > 0) trailer += "COMNT" + std::string(comments * kSauceCommentLineLength, 'c');
  std::string record = "SAUCE00" + std::string(kSauceRecordLength - 7, ' ');
  record[104] = static_cast<char>(comments);
  trailer += record;
  const std::string file = art + trailer;
  const size_t taken = Read(file);
  CheckShape(file, taken);
  Check(taken == trailer.size());
  return 0;
}
