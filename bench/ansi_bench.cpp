// Throughput of the local ANSI interpreter into the screen model, against
// libvterm's screen on the same bytes, and the cost of the colour-code
// translation.
//
// Inputs: every file of the ANSI art fixtures in tests/fixtures/ansi (skipped when the folder
// is absent) and a generated 1 MB stream of text, SGR sequences, cursor
// moves and CR LF. Both sides take the bytes in texts of 255 as the door
// sends them. Compare the bytes_per_second of AnsiLocalWrite/<input> with
// Vterm/<input>.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "door/colour_codes.h"
#include "door/local_ansi.h"

#ifdef QUENDERBY_HAVE_VTERM
#include <vterm.h>

using namespace quenderby;
#endif

namespace {

struct Input {
  std::string name;
  std::string bytes;
};

std::vector<Str255> Chunks(const std::string& bytes) {
  std::vector<Str255> chunks;
  for (size_t i = 0; i < bytes.size(); i += Str255::kMaxLength)
    chunks.push_back(Str255(std::string_view(bytes).substr(i, Str255::kMaxLength)));
  return chunks;
}

// A stream like a busy door's output: words in changing colours, cursor
// positions and moves, line ends.
std::string GeneratedStream(size_t size) {
  std::mt19937 rng(4711);
  std::string out;
  out.reserve(size + 64);
  const char* const words[] = {"the", "caller", "asks", "a", "question", "and", "gets", "answer",
                               "\xdb\xdb\xb1\xb0", "\xc4\xc4\xc4\xc4\xc4", "door", "BBS"};
  while (out.size() < size) {
    switch (rng() % 10) {
      case 0:
        out += "\x1b[" + std::to_string(rng() % 2) + ";" + std::to_string(30 + rng() % 8) + ";" +
               std::to_string(40 + rng() % 8) + "m";
        break;
      case 1:
        out += "\x1b[" + std::to_string(1 + rng() % 24) + ";" + std::to_string(1 + rng() % 80) + "H";
        break;
      case 2:
        out += "\x1b[" + std::to_string(1 + rng() % 5) + "ABCD"[rng() % 4];
        break;
      case 3:
        out += "\r\n";
        break;
      default:
        out += words[rng() % std::size(words)];
        out += ' ';
        break;
    }
  }
  out.resize(size);
  return out;
}

std::vector<Input> Inputs() {
  std::vector<Input> inputs;
  const std::filesystem::path dir = QUENDERBY_SOURCE_DIR "/tests/fixtures/ansi";
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".ans" || ext == ".ANS")) files.push_back(entry.path());
  }
  if (files.empty()) std::fprintf(stderr, "no ANSI fixtures in %s: only the generated stream\n", dir.c_str());
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    all += bytes;
    inputs.push_back({path.filename().string(), std::move(bytes)});
  }
  if (!all.empty()) inputs.push_back({"all_fixtures", all});
  inputs.push_back({"generated_1MB", GeneratedStream(1 << 20)});
  return inputs;
}

void AnsiLocalWriteBench(benchmark::State& state, const std::string& bytes) {
  const std::vector<Str255> chunks = Chunks(bytes);
  console::TheScreen().Reset();
  AnsiReset();
  for (auto _ : state) {
    for (const Str255& chunk : chunks) AnsiLocalWrite(chunk);
    benchmark::DoNotOptimize(console::TheScreen().At(1, 1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

#ifdef QUENDERBY_HAVE_VTERM
void VtermBench(benchmark::State& state, const std::string& bytes) {
  const std::vector<Str255> chunks = Chunks(bytes);
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  for (auto _ : state) {
    for (const Str255& chunk : chunks) vterm_input_write(vt, chunk.Data(), chunk.Length());
    VTermScreenCell cell;
    vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
    benchmark::DoNotOptimize(cell);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  vterm_free(vt);
}
#endif

// A 255-character text with four colour codes, as a door line might carry.
void TranslateColourCodesBench(benchmark::State& state) {
  std::string text = "`0EWelcome to the door, `0Fcaller`07! Ask a question and `1Fpress Enter";
  while (text.size() < Str255::kMaxLength) text += " and some more text";
  const Str255 source(text);  // cut to 255
  for (auto _ : state) {
    Str255 copy = source;
    TranslateColourCodes(copy);
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Str255::kMaxLength));
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<Input> inputs = Inputs();
  for (const Input& input : inputs) {
    benchmark::RegisterBenchmark(("AnsiLocalWrite/" + input.name).c_str(), AnsiLocalWriteBench, input.bytes);
#ifdef QUENDERBY_HAVE_VTERM
    benchmark::RegisterBenchmark(("Vterm/" + input.name).c_str(), VtermBench, input.bytes);
#endif
  }
  benchmark::RegisterBenchmark("TranslateColourCodes/255_bytes_4_codes", TranslateColourCodesBench);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
