/*
 * Counts wrong PINs in a row and works out how long entry stays shut. Callers pass in the time,
 * and one mutex guards the count and the end of the wait together.
 */
#include "app/team/pin_attempts.hpp"

#include <algorithm>

#include "core/util/clock.hpp"

namespace pos {

std::chrono::steady_clock::time_point monotonic_now() {
  const Clock& c = clock();
  if (dynamic_cast<const SystemClock*>(&c)) return std::chrono::steady_clock::now();
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(c.now().time_since_epoch()));
}

std::optional<std::chrono::seconds> pin_lockout_after(std::uint32_t misses) {
  if (misses < 5) return std::nullopt;
  // Five misses give 30 seconds, six 60, nine 480; ten would give 960 and is cut to 900. Capping
  // the doublings at 5 keeps the shift small for any count.
  const std::uint32_t doublings = std::min<std::uint32_t>(misses - 5, 5);
  return std::chrono::seconds(std::min<std::int64_t>(900, std::int64_t{30} << doublings));
}

std::optional<std::int64_t> PinAttempts::remaining(Instant now) const {
  std::lock_guard lock(mutex_);
  if (!locked_until_ || now >= *locked_until_) return std::nullopt;
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(*locked_until_ - now).count();
  return std::max<std::int64_t>(left, 1);
}

void PinAttempts::record(bool matched, Instant now) {
  std::lock_guard lock(mutex_);
  if (matched) {
    misses_ = 0;
    locked_until_.reset();
    return;
  }
  // Stops at the maximum, since wrapping to 0 would lift the lockout.
  if (misses_ < UINT32_MAX) ++misses_;
  if (auto wait = pin_lockout_after(misses_)) locked_until_ = now + *wait;
}

std::uint32_t PinAttempts::misses() const {
  std::lock_guard lock(mutex_);
  return misses_;
}

}  // namespace pos
