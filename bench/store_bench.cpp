// The store's cost per call beside the plain files a door would use
// instead, in the same run and folder: a caller's record read and changed
// (StoreReadCaller, StoreUpdate) against a small text file read whole
// (FileOpenRead, FileReadBlock) and changed under its lock (FileUpdate).
// Each figure is the median and the 99th percentile of kRounds calls, in
// microseconds. The folder is under $TMPDIR (/tmp unless set): a store's
// change waits for the disk (synchronous FULL, as FileReplace syncs), so
// the file system under it counts.
//
//   build/bench/store_bench
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "quenderby/door_store.h"
#include "quenderby/file_lock.h"
#include "quenderby/file_ops.h"

using namespace quenderby;

namespace {

constexpr int kRounds = 2000;

struct Figures {
  double median;
  double p99;
};

template <typename F>
Figures Measure(F&& call) {
  std::vector<double> us;
  us.reserve(kRounds);
  for (int i = 0; i < 50; ++i) call();  // warm
  for (int i = 0; i < kRounds; ++i) {
    const double t = Now();
    call();
    us.push_back((Now() - t) * 1e6);
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

void Row(const char* what, Figures f) { std::printf("%-46s %10.1f %10.1f\n", what, f.median, f.p99); }

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp != nullptr ? tmp : "/tmp") + "/quenderby-store-bench-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) return 1;

  StoreOpen("bench.store");
  StoreUpdate([](StoreTransaction& t) {
    StoreRecord& r = t.Caller("account:wren");
    r.Set("games", 1);
    r.Set("best", 600);
    r.Set("motto", "Fen and marsh");
    for (int i = 0; i < 200; ++i) t.Caller("guest:" + std::to_string(i)).Set("games", i);
  });
  const std::string record = "games 1\r\nbest 600\r\nmotto Fen and marsh\r\n";
  FileReplace("wren.txt", record.data(), record.size());

  std::printf("%-46s %10s %10s\n", "per call (microseconds)", "median", "p99");
  int64_t sink = 0;
  Row("store: a caller's record read (StoreReadCaller)",
      Measure([&] { sink += StoreReadCaller("account:wren").Integer("games"); }));
  Row("plain file: read whole (FileOpenRead, read)", Measure([&] {
        BinaryFile f;
        FileOpenRead(f, "wren.txt");
        char buf[256];
        sink += static_cast<int64_t>(FileReadBlock(f, buf, sizeof buf));
        FileClose(f);
      }));
  Row("store: a caller's record changed (StoreUpdate)",
      Measure([] { StoreUpdate([](StoreTransaction& t) { t.Caller("account:wren").Add("games", 1); }); }));
  Row("plain file: changed under its lock (FileUpdate)", Measure([] {
        FileUpdate("wren.txt", [](std::string& bytes) { bytes[6] = bytes[6] == '1' ? '2' : '1'; });
      }));
  StoreClose();
  std::filesystem::remove_all(folder);
  return sink == 42 ? 2 : 0;
}
