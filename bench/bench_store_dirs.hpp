#pragma once
// What the store benchmarks share: a fresh folder for a benchmark's store, under BENCH_DIR (else
// the system temp folder) in one folder per run that the program removes at its end, and the
// unwrapping of a result that must hold.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/store/store.hpp"

namespace pos::bench {

// The folder of this run's stores, removed when the program ends (whatever its main: a shop of the
// commit benchmark is over a gigabyte, and runs that left theirs behind filled the disk).
inline std::filesystem::path bench_run_dir() {
  static const struct RunDir {
    std::filesystem::path path;
    ~RunDir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } run{[] {
    const char* base = std::getenv("BENCH_DIR");
    return std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
           ("radidev-bench-" + std::to_string(::getpid()));
  }()};
  return run.path;
}

// An empty folder `name` in this run's folder.
inline std::filesystem::path bench_store_dir(const std::string& name) {
  auto dir = bench_run_dir() / name;
  std::filesystem::remove_all(dir);
  return dir;
}

template <class T>
T bench_must(StoreResult<T> r) {
  if (!r) throw std::runtime_error(r.error().text);
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// The 99th percentile of a benchmark's repetitions, for ComputeStatistics.
inline double bench_p99(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s.empty() ? 0 : s[std::min(s.size() - 1, s.size() * 99 / 100)];
}

// A benchmark of single calls: one iteration per repetition, so the median and the 99th
// percentile reported are those of single calls, in milliseconds.
template <class Bench>
void single_calls(Bench* b, int repetitions) {
  b->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("p99", bench_p99);
}

// Times `query` (the locked connection -> a StoreResult) once per iteration under the store lock;
// a failing query ends the benchmark with its error.
template <class Query>
void bench_store_query(benchmark::State& state, Store& store, Query query) {
  for (auto _ : state) {
    auto g = lock_db(store);
    auto result = query(*g);
    if (!result) {
      state.SkipWithError(result.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(*result);
  }
}

}  // namespace pos::bench
