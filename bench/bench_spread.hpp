#pragma once
// The spread of a run of timings (median, 99th percentile, longest), for the programs that print
// a line per figure rather than run under Google Benchmark.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace pos::bench {

using Steady = std::chrono::steady_clock;

inline double ms_since(Steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

struct Spread {
  double median = 0, p99 = 0, longest = 0;
  std::size_t count = 0;
};

inline Spread spread_of(std::vector<double> v) {
  Spread s;
  s.count = v.size();
  if (v.empty()) return s;
  std::ranges::sort(v);
  s.median = v[v.size() / 2];
  s.p99 = v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * 0.99))];
  // A single long wait (a run that held the store's lock for seconds) is far past the 99th.
  s.longest = v.back();
  return s;
}

}  // namespace pos::bench
