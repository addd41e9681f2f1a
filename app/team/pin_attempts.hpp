#pragma once
// The wrong-PIN count of the till's PIN entry, one for the whole program run and every user on
// this computer: after five misses in a row PIN entry shuts for 30 seconds, doubling with each
// further miss up to 15 minutes. Only a matching PIN resets it; it lives in memory only.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace pos {

class PinAttempts {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // Whole seconds left of the current lockout (cut down, at least 1), or none while entry is open.
  std::optional<std::int64_t> remaining(Instant now) const;
  // Counts a miss (and starts the next lockout from the fifth on) or resets on a match.
  void record(bool matched, Instant now);
  std::uint32_t misses() const;

 private:
  mutable std::mutex mutex_;
  std::uint32_t misses_ = 0;
  std::optional<Instant> locked_until_;
};

// A time that never goes back, for the lockout: the system's steady clock while the program runs
// on the system clock; a clock that a test installed stands in for it, so waits pass in no time.
std::chrono::steady_clock::time_point monotonic_now();

// The lockout that follows the `misses`-th wrong PIN in a row: none before the fifth.
std::optional<std::chrono::seconds> pin_lockout_after(std::uint32_t misses);

}  // namespace pos
