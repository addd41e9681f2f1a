#pragma once
// A clock for tests that runs at the real pace from a chosen instant, so the program's waits still
// end: the till (or the cloud) on another day, or one clock running ahead of another.
#include <chrono>
#include <stop_token>

#include "core/util/clock.hpp"

namespace pos::test {

class ShiftedClock final : public Clock {
 public:
  explicit ShiftedClock(TimePoint at) : shift_(at - std::chrono::system_clock::now()) {}
  TimePoint now() const override { return std::chrono::system_clock::now() + shift_; }
  bool wait_until(std::stop_token stop, TimePoint deadline) const override {
    return SystemClock().wait_until(stop, deadline - shift_);
  }

 private:
  std::chrono::system_clock::duration shift_;
};

}  // namespace pos::test
