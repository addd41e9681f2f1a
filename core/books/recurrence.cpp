/*
 * Moves a date on by whole months, working out year and month first and fitting the day to them
 * afterwards.
 */
#include "core/books/recurrence.hpp"

#include <chrono>

#include "core/store/list_dates.hpp"
#include "core/time/zones.hpp"
#include "core/util/text.hpp"

namespace pos {

std::string next_recurrence_date(std::string_view date, std::string_view interval) {
  const auto day = parse_day(leading_chars(date, 10));
  if (!day) return std::string(date);
  const int months = interval == "yearly" ? 12 : interval == "quarterly" ? 3 : 1;
  const std::chrono::year_month target =
      std::chrono::year_month{day->year(), day->month()} + std::chrono::months{months};
  const std::chrono::year_month_day_last last{target.year(), std::chrono::month_day_last{target.month()}};
  // 2025-01-31 monthly: the target is 2025-02, whose last day is 28, and min(31, 28) gives
  // 2025-02-28.
  const std::chrono::year_month_day moved{target.year(), target.month(), std::min(day->day(), last.day())};
  // A later year would not fit the four-digit form.
  if (static_cast<int>(moved.year()) > 9999) return std::string(date);
  return day_text(moved);
}

}  // namespace pos
