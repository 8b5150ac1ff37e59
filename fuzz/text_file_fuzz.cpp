// Runs the text-file reader on arbitrary bytes, from memory and from a real
// file, and checks every line against a plain model of the line rules:
//   - a line ends at CR, at LF, or at CR LF (one line end); 1Ah ends the
//     file; a line keeps its first 255 characters, the rest is skipped;
//   - Eof is true exactly after the last line, and reading past the end gives
//     empty lines, Eof staying true;
//   - the counting loop "n := 1; repeat ReadLine; n := n + 1 until Eof"
//     counts the model's lines (at least 1).
// The first byte chooses the set-up: bit 0 puts a long filler line in front
// so that the line ends of the rest fall across the reader's 4096-byte
// refills (the second byte moves them by up to 255 bytes); bit 1 reads from a
// file on disk instead of memory; bit 2 calls Eof before every ReadLine.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "quenderby/str255.h"
#include "quenderby/text_file.h"

using namespace quenderby;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string> ModelLines(std::string_view bytes) {
  size_t end = bytes.find('\x1a');
  if (end != std::string_view::npos) bytes = bytes.substr(0, end);
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < bytes.size()) {
    std::string line;
    while (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n') {
      if (line.size() < 255) line += bytes[i];
      ++i;
    }
    if (i < bytes.size()) {
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      ++i;
    }
    lines.push_back(line);
  }
  return lines;
}

char scratch_dir[] = "/tmp/text_file_fuzz.XXXXXX";
std::string scratch_file;

void RemoveScratch() {
  unlink(scratch_file.c_str());
  rmdir(scratch_dir);
}

const std::string& ScratchFile() {
  if (scratch_file.empty()) {
    Check(mkdtemp(scratch_dir) != nullptr);
    scratch_file = std::string(scratch_dir) + "/input.txt";
    std::atexit(RemoveScratch);
  }
  return scratch_file;
}

void CheckReader(TextFile& file, const std::vector<std::string>& lines, bool eof_first) {
  Check(file.IsOpen());
  size_t count = 1;
  size_t i = 0;
  for (;;) {
    if (eof_first) Check(file.Eof() == (i >= lines.size()));
    Str255 line = file.ReadLine();
    Check(line.Length() <= Str255::kMaxLength);
    if (i < lines.size()) {
      Check(line.View() == lines[i]);
    } else {
      Check(line.Empty());
    }
    ++i;
    ++count;
    if (file.Eof()) break;
    Check(i < lines.size());
  }
  Check(count - 1 == (lines.empty() ? 1 : lines.size()));
  for (int extra = 0; extra < 3; ++extra) {
    Check(file.ReadLine().Empty());
    Check(file.Eof());
  }
  file.Close();
  Check(!file.IsOpen());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t setup = data[0];
  std::string bytes;
  if (setup & 1) bytes.assign(4096 - 128 + data[1], 'x');
  bytes.append(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::vector<std::string> lines = ModelLines(bytes);
  const bool eof_first = (setup & 4) != 0;

  if (setup & 2) {
    const std::string& path = ScratchFile();
    FILE* f = std::fopen(path.c_str(), "wb");
    Check(f != nullptr);
    Check(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    std::fclose(f);
    TextFile file;
    Check(file.TryOpen(Str255(path)) == 0);
    CheckReader(file, lines, eof_first);
  } else {
    TextFile file(bytes);
    CheckReader(file, lines, eof_first);
  }
  return 0;
}
