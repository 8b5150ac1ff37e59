// The cost of one idle pass of the key loop with nothing due: the node
// message probe and the status bar's common path (the time slice's own wait
// is left out: the clock seam makes it a poll without waiting).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "console/console.h"
#include "door/idle_duties.h"
#include "platform/clock.h"
#include "quenderby/door_info.h"

using namespace quenderby;

namespace {

int32_t FixedMs() { return 10 * 3600 * 1000; }
void NoSleep(int) {}

// Runs the duties in a fresh empty folder, so no message file is found.
struct IdleSetup {
  IdleSetup() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quenderby-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data()) || chdir(tmpl.c_str()) != 0) std::abort();
    folder = tmpl;
    ClockSource source;
    source.ms_of_day = FixedMs;
    source.sleep_ms = NoSleep;
    SetClockSource(source);
    DoorInfo.LocalMode = true;
    DoorInfo.StatusBarOn = true;
    DoorInfo.RealName = "Sysop";
    DoorInfo.ProgramTitle = "Quenderby v6.2";
    DoorInfo.MinutesLeft = 3000;
    DoorInfo.NodeNumber = Str255("0");
    LastKeyTime = FixedMs();
    StartSeconds = FixedMs() / 1000;
    UpdateStatusBar();  // the full draw, once
  }
  ~IdleSetup() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::string folder;
};

IdleSetup& Setup() {
  static IdleSetup setup;
  return setup;
}

void BM_UpdateStatusBarNothingDue(benchmark::State& state) {
  Setup();
  for (auto _ : state) UpdateStatusBar();
}
BENCHMARK(BM_UpdateStatusBarNothingDue);

void BM_CheckNodeMessagesNoFile(benchmark::State& state) {
  Setup();
  for (auto _ : state) CheckNodeMessages();
}
BENCHMARK(BM_CheckNodeMessagesNoFile);

}  // namespace

BENCHMARK_MAIN();
