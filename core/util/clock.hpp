#pragma once
// The one source of "now" for the whole program, so tests can set the time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace pos {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Waits until this clock reaches `deadline`; false when `stop` was requested first.
  virtual bool wait_until(std::stop_token stop, TimePoint deadline) const = 0;
  bool wait_for(std::stop_token stop, std::chrono::nanoseconds d) const { return wait_until(stop, now() + d); }
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::system_clock::now(); }
  bool wait_until(std::stop_token stop, TimePoint deadline) const override;
};

// A clock that stands still until moved; for tests.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start) : now_(start) {}
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // Sleepers wake when the time is moved past their deadline.
  bool wait_until(std::stop_token stop, TimePoint deadline) const override;
  void set(TimePoint t) {
    {
      std::lock_guard lock(mutex_);
      now_ = t;
    }
    moved_.notify_all();
  }
  void advance(std::chrono::nanoseconds d) {
    {
      std::lock_guard lock(mutex_);
      now_ += std::chrono::duration_cast<TimePoint::duration>(d);
    }
    moved_.notify_all();
  }
  // How many callers are waiting right now; lets a test advance only once a loop is asleep.
  int sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any moved_;
  mutable int sleepers_ = 0;
  TimePoint now_;
};

// The process clock: the system clock unless a test installed another.
const Clock& clock();
// Installs `c` as the process clock (nullptr restores the system clock). The caller keeps `c` alive.
void set_clock(const Clock* c);

// Installs a clock for the life of a scope.
class ScopedClock {
 public:
  explicit ScopedClock(const Clock& c) { set_clock(&c); }
  ~ScopedClock() { set_clock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace pos
