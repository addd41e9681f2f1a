/*
 * Works out the reporting period, the equally long one just before it, and the zone that decides
 * which local day a moment belongs to.
 */
#include "core/lists/analytics_period.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/books/business_zone.hpp"
#include "core/store/list_dates.hpp"
#include "core/time/days.hpp"
#include "core/time/zones.hpp"
#include "core/util/text.hpp"

namespace pos {

std::optional<std::string> business_tz(Connection& c, std::string_view business_id) {
  auto zone = business_timezone(c, business_id);
  // An unknown name becomes none here, so callers never receive a zone that find_zone cannot
  // resolve.
  if (!zone || !find_zone(*zone)) return std::nullopt;
  return zone;
}

AnalyticsPeriod analytics_period(Connection& c, std::string_view business_id, std::string_view from,
                                 std::string_view to) {
  AnalyticsPeriod out;
  out.from = std::string(leading_chars(from, 10));
  out.to = std::string(leading_chars(to, 10));
  const auto first = parse_day(from.substr(0, std::min<std::size_t>(from.size(), 10)));
  const auto last = parse_day(to.substr(0, std::min<std::size_t>(to.size(), 10)));
  if (first && last) {
    const auto days = (std::chrono::sys_days{*last} - std::chrono::sys_days{*first}).count();
    // The difference leaves out one end day, hence the +1: 2024-03-01 to 2024-03-07 differ by 6,
    // so the earlier period runs from 2024-02-23 to 2024-02-29.
    out.prev_from = add_days_to_date(day_text(*first), -(days + 1));
    out.prev_to = add_days_to_date(day_text(*first), -1);
  }
  out.zone = business_tz(c, business_id);
  return out;
}

}  // namespace pos
