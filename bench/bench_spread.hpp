#pragma once
// The spread of a run of timings (median, 99th percentile, longest), for the programs that print
// a line per figure rather than run under Google Benchmark.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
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

namespace pos::bench {

// Timings grouped by the phase of the work they met (a kept figure being made, an index), in the
// order the phases came: a median over the whole work hides the phase that makes the till wait.
class PhaseSpreads {
 public:
  void add(const std::string& phase, double ms) {
    if (phases_.empty() || phases_.back().first != phase) {
      // A phase met again (the work went back to it) keeps its first place.
      const auto seen = std::ranges::find(phases_, phase, &Phase::first);
      if (seen == phases_.end()) {
        phases_.emplace_back(phase, std::vector<double>{});
        last_ = phases_.size() - 1;
      } else {
        last_ = static_cast<std::size_t>(seen - phases_.begin());
      }
    }
    phases_[last_].second.push_back(ms);
  }
  using Phase = std::pair<std::string, std::vector<double>>;
  const std::vector<Phase>& phases() const { return phases_; }

 private:
  std::vector<Phase> phases_;
  std::size_t last_ = 0;
};

// A till that sells as a shop does: `burst` sales 20 ms apart, then `pause` with none, so the store
// has the quiet seconds that work waiting for an idle till runs in. Read from "BURST:PAUSE_MS"
// (e.g. "10:3000"); empty or unset, a sale every 20 ms.
struct TillBursts {
  int burst = 0;
  std::chrono::milliseconds pause{0};

  static TillBursts from(const char* text) {
    TillBursts b;
    if (!text || !*text) return b;
    const std::string s(text);
    const auto colon = s.find(':');
    b.burst = std::max(std::atoi(s.c_str()), 0);
    b.pause = std::chrono::milliseconds(colon == std::string::npos ? 0 : std::max(std::atoi(s.c_str() + colon + 1), 0));
    if (b.pause.count() == 0) b.burst = 0;
    return b;
  }
  bool on() const { return burst > 0; }
  // The wait after the `n`th sale (counted from 1).
  std::chrono::milliseconds gap_after(std::int64_t n) const {
    return on() && n % burst == 0 ? pause : std::chrono::milliseconds(20);
  }
  std::string said() const {
    return on() ? std::to_string(burst) + " sales 20 ms apart, then " + std::to_string(pause.count()) + " ms none"
                : "a sale every 20 ms";
  }
};

}  // namespace pos::bench
