/*
 * Moves day texts and finds the local day of a stored time, handing back a text rather than an
 * error for input it cannot read. A readable time becomes an instant, which is shifted to the
 * zone's wall clock and cut to its day.
 */
#include "core/lists/list_dates.hpp"

#include <date/tz.h>
#include <fmt/core.h>

#include <algorithm>

#include "core/util/text.hpp"

namespace pos {
namespace {



}  // namespace



std::string add_days_to_date(std::string_view date, std::int64_t days) {
  const auto day = parse_day(date);
  // Far beyond any stored date; also keeps the arithmetic below from overflowing.
  if (!day || days > 4'000'000 || days < -4'000'000) return std::string(date);
  // The cap of 4,000,000 days is about 10,950 years, so the moved year still fits the calendar
  // type and can be range-checked.
  const std::chrono::year_month_day moved{std::chrono::sys_days{*day} + std::chrono::days{days}};
  const int year = static_cast<int>(moved.year());
  if (year < 0 || year > 9999) return std::string(date);
  return day_text(moved);
}

std::string local_date_text(std::optional<std::string_view> zone, MicroTime instant) {
  const auto* tz = find_zone(zone);
  // Floor, not truncation, keeps times before 1970 on their own day.
  const auto local_days = tz ? std::chrono::floor<std::chrono::days>(tz->to_local(instant)).time_since_epoch()
                             : std::chrono::floor<std::chrono::days>(instant).time_since_epoch();
  const std::chrono::year_month_day day{std::chrono::sys_days{local_days}};
  return day_text(day);
}

std::optional<std::string> local_date_of(std::optional<std::string_view> zone, std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  if (text->size() <= 10) return std::string(*text);
  std::optional<std::string> read_text;
  auto instant = parse_rfc3339(*text);
  if (instant) {
    read_text = std::string(*text);
  } else {
    std::string spaced(*text);
    std::replace(spaced.begin(), spaced.end(), ' ', 'T');
    instant = parse_rfc3339(spaced);
    if (instant) read_text = std::move(spaced);
  }
  if (!instant) return std::string(leading_chars(*text, 10));
  // Checked here because local_date_text would fall back to UTC: 2024-03-01T23:30:00-05:00 would
  // become 2024-03-02.
  if (find_zone(zone)) return local_date_text(zone, *instant);
  // Without a zone the day is the one the time was written on, in its own offset.
  return std::string(leading_chars(trim_ws(*read_text), 10));
}

}  // namespace pos
