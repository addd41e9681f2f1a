#pragma once
// Instants as the cloud's own time stamps write them.
#include <chrono>
#include <string>

namespace pos {

// An instant in RFC 3339 with "+00:00" and 0, 3, 6 or 9 fraction digits, as few as it needs.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

}  // namespace pos
