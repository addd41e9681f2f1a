/*
 * Keeps the process-wide clock pointer, read and swapped atomically, and the two waits, which
 * sleep on a condition variable and end early on a stop request.
 */
#include "core/util/clock.hpp"

namespace pos {
namespace {
const SystemClock system_clock_instance;
std::atomic<const Clock*> current_clock{nullptr};
}  // namespace

const Clock& clock() {
  const Clock* c = current_clock.load(std::memory_order_acquire);
  return c ? *c : system_clock_instance;
}

void set_clock(const Clock* c) { current_clock.store(c, std::memory_order_release); }

bool SystemClock::wait_until(std::stop_token stop, TimePoint deadline) const {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The condition is never true, so a spurious wake goes back to sleep.
  cv.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

bool ManualClock::wait_until(std::stop_token stop, TimePoint deadline) const {
  std::unique_lock lock(mutex_);
  // Counted under the mutex that the wait releases, so a nonzero sleepers() means the caller
  // really is waiting.
  ++sleepers_;
  const bool reached = moved_.wait(lock, stop, [&] { return now_ >= deadline; });
  --sleepers_;
  return reached;
}

}  // namespace pos
