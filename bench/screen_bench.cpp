// Throughput of the local screen model on plain text: lines of 78 printable
// bytes ended by CR LF, so that once the screen is full every line scrolls
// it. Screen::Write takes the text in runs of 255 bytes (as the door hands it
// on), Screen::WriteChar and console::WriteChar a byte at a time, and
// console::WriteChars the same runs through the console with its drawing and
// present hooks. A narrow window shows the scroll that copies rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "console/screen.h"

using namespace quenderby;

namespace {

constexpr size_t kTextBytes = 1 << 20;

const std::string& PlainText() {
  static const std::string text = [] {
    std::string t;
    t.reserve(kTextBytes + 80);
    uint32_t seed = 12345;
    while (t.size() < kTextBytes) {
      for (int i = 0; i < 78; ++i) {
        seed = seed * 1103515245u + 12345u;
        t += static_cast<char>(0x20 + (seed >> 16) % 0x5F);
      }
      t += "\r\n";
    }
    t.resize(kTextBytes);
    return t;
  }();
  return text;
}

void SetUpWindow(Screen& s, bool narrow) {
  s.Reset();
  if (narrow) s.SetWindow(11, 3, 70, 22);
}

void BM_ScreenWrite(benchmark::State& state) {
  const std::string& text = PlainText();
  Screen s;
  SetUpWindow(s, state.range(0) != 0);
  for (auto _ : state) {
    for (size_t i = 0; i < text.size(); i += 255) {
      s.Write(text.data() + i, std::min<size_t>(255, text.size() - i));
    }
    benchmark::DoNotOptimize(s.At(1, 1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScreenWrite)->Arg(0)->Arg(1)->ArgName("narrow")->Unit(benchmark::kMillisecond);

void BM_ScreenWriteChar(benchmark::State& state) {
  const std::string& text = PlainText();
  Screen s;
  SetUpWindow(s, state.range(0) != 0);
  for (auto _ : state) {
    for (char c : text) s.WriteChar(static_cast<uint8_t>(c));
    benchmark::DoNotOptimize(s.At(1, 1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScreenWriteChar)->Arg(0)->Arg(1)->ArgName("narrow")->Unit(benchmark::kMillisecond);

void NoPresent() {}

// The console with no backend installed, as the door runs without a view
// (view 0), or with hooks for drawing and presenting that do nothing, to show
// the console's own cost around the model (view 1).
void SetUpConsole(bool view) {
  console::Backend b;
  if (view) {
    b.present = &NoPresent;
    b.drawing = &NoPresent;
  }
  console::SetBackend(b);
  console::TheScreen().Reset();
}

void BM_ConsoleWriteChar(benchmark::State& state) {
  const std::string& text = PlainText();
  SetUpConsole(state.range(0) != 0);
  for (auto _ : state) {
    for (char c : text) console::WriteChar(static_cast<uint8_t>(c));
    benchmark::DoNotOptimize(console::TheScreen().At(1, 1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ConsoleWriteChar)->Arg(0)->Arg(1)->ArgName("view")->Unit(benchmark::kMillisecond);

void BM_ConsoleWriteChars(benchmark::State& state) {
  const std::string& text = PlainText();
  SetUpConsole(state.range(0) != 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (auto _ : state) {
    for (size_t i = 0; i < text.size(); i += 255) {
      console::WriteChars(bytes + i, std::min<size_t>(255, text.size() - i));
    }
    benchmark::DoNotOptimize(console::TheScreen().At(1, 1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ConsoleWriteChars)->Arg(0)->Arg(1)->ArgName("view")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
