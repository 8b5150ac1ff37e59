// Small helpers the door and watch benchmarks share: a monotonic clock in
// seconds, a sleep that resumes after signals, and a whole-file read.
#ifndef QUENDERBY_BENCH_BENCH_CLOCK_H_
#define QUENDERBY_BENCH_BENCH_CLOCK_H_

#include <time.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

inline double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline void SleepSeconds(double s) {
  timespec t{static_cast<time_t>(s), static_cast<long>((s - static_cast<double>(static_cast<time_t>(s))) * 1e9)};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

#endif  // QUENDERBY_BENCH_BENCH_CLOCK_H_
