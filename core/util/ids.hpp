#pragma once
// Ids of new rows and change groups, and the stored time stamps.
#include <chrono>
#include <string>

#include "core/util/clock.hpp"

namespace pos {

// A random version-4 UUID from the OS random source: 36 lowercase hex characters with hyphens.
std::string new_id();
inline std::string new_id_text() { return new_id(); }

// `t` as stored UTC text: "%Y-%m-%dT%H:%M:%S.ffffff+00:00" (32 characters).
std::string utc_text(TimePoint t);
// The same for a time read from text, which may lie past 2262, where the clock's time points end:
// a time outside the years 0000-9999 gives the first or last instant they hold, so a bound still
// compares as text before or after every stored time.
std::string utc_text(std::chrono::sys_time<std::chrono::microseconds> t);
// The process clock's time as stored UTC text.
std::string now_text();

}  // namespace pos
