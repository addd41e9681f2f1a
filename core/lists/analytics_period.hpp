#pragma once
// The business's own calendar for the analytics: its time zone and the period asked for with the
// one before it, of as many days.
#include <optional>
#include <string>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

// The business row's "timezone" when it is exactly the name of a known zone (case included); none
// for a missing row, a failed read, a non-text or an unknown name.
std::optional<std::string> business_tz(Connection& c, std::string_view business_id);

struct AnalyticsPeriod {
  std::string from;       // the first ten characters of the given bound
  std::string to;
  std::string prev_from;  // empty unless both bounds are days
  std::string prev_to;    // the day before `from`
  std::optional<std::string> zone;
};

// The period and the one of equal length that ends the day before it; the zone is `business_tz`.
AnalyticsPeriod analytics_period(Connection& c, std::string_view business_id, std::string_view from,
                                 std::string_view to);

}  // namespace pos
