#pragma once
// Day texts ("%Y-%m-%d") of the lists, reports and analytics: reading and moving them, and the
// business's local day of a stored time.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time/days.hpp"
#include "core/time/zones.hpp"

namespace pos {

// The day moved by `days`; the text unchanged when it is not exactly a day text or the result
// leaves the years 0000-9999.
std::string add_days_to_date(std::string_view date, std::int64_t days);

// The instant's day in the zone (an IANA name); the UTC day without a zone or for an unknown one.
std::string local_date_text(std::optional<std::string_view> zone, MicroTime instant);

// The local day of a stored date or time: none without a text; a text of at most 10 bytes as it
// is; a time read with its offset (a space may stand for "T") gives its day in the zone, or the
// day as written in its own offset when there is no known zone; anything else its first 10
// characters.
std::optional<std::string> local_date_of(std::optional<std::string_view> zone, std::optional<std::string_view> text);

}  // namespace pos
