/*
 * Builds list filters, with open period ends becoming texts that sort before and after ordinary
 * four-digit years.
 */
#include "app/support/search_bounds.hpp"

#include "core/time/list_bounds.hpp"

namespace pos {

std::string like_pattern(std::string_view search) { return list_search_pattern(search); }

DateRangeBounds date_range_bounds(const std::optional<std::string>& start, const std::optional<std::string>& end) {
  PeriodBound from = period_bound(start, "0000");
  PeriodBound to = period_bound(end, "9999");
  // One precise end makes the whole range precise.
  return {std::move(from.text), std::move(to.text), from.precise || to.precise};
}

}  // namespace pos
