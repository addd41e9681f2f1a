#pragma once
// Ids of new rows and change groups, and the stored time stamps.
#include <string>

#include "core/util/clock.hpp"

namespace pos {

// A random version-4 UUID from the OS random source: 36 lowercase hex characters with hyphens.
std::string new_id();
inline std::string new_id_text() { return new_id(); }

// `t` as stored UTC text: "%Y-%m-%dT%H:%M:%S.ffffff+00:00" (32 characters).
std::string utc_text(TimePoint t);
// The process clock's time as stored UTC text.
std::string now_text();

}  // namespace pos
