/*
 * Turns the bounds of date filters into SQL conditions over stored UTC times, and stored times
 * into local day texts. A filter's bounds are first read into sides, each an instant or a
 * ten-character comparison, and then written as SQL. Each value joins the caller's parameter list
 * as its numbered placeholder is written, so a condition only makes sense with the list it was
 * built on. The other half reads a time's instant and shifts it by the zone's offset, with a
 * caching form for long runs of texts.
 */
#include "core/store/list_dates.hpp"

#include <date/tz.h>
#include <fmt/core.h>

#include <algorithm>

#include "core/time/list_bounds.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// A list filter's bound as given: absent, blank and "all" leave the side open.
std::optional<std::string_view> filter_bound(std::optional<std::string_view> bound) {
  if (!bound) return std::nullopt;
  const auto t = trim_ws(*bound);
  if (t.empty() || t == "all") return std::nullopt;
  return t;
}

LocalTimeSide local_time_side_of(std::string_view bound, bool upper, std::optional<std::string_view> zone) {
  if (parse_day(bound)) {
    if (!upper) return {day_start_in_zone(bound, zone), true, true};
    // The end is the next day's start, left out, so times late in the last day still match: a `to`
    // of "2024-03-10" in Europe/Paris becomes "before 2024-03-10 23:00 UTC".
    return {day_start_in_zone(add_days_to_date(bound, 1), zone), true, false};
  }
  const ListBound b = list_timestamp(bound, upper ? "9999" : "0000");
  return {b.text, b.is_time, true};
}

// One side of a stored-time filter, binding its value: `upper` for the `to` side.
std::string local_time_side_sql(std::string_view column, const LocalTimeSide& side, bool upper,
                                std::vector<std::string>& params) {
  // Pushed before the number is taken: SQLite counts ?N from 1, so with two values already bound
  // this one is the third and reads ?3.
  params.push_back(side.text);
  const auto placeholder = fmt::format("?{}", params.size());
  if (!side.instant) return fmt::format("substr({}, 1, 10) {} {}", column, upper ? "<=" : ">=", placeholder);
  return fmt::format("{} {} {}", column, !upper ? ">=" : side.inclusive ? "<=" : "<", placeholder);
}

// " AND ..." of both sides of a stored-time filter; empty when both are open.
std::string local_time_sides_sql(std::string_view column, std::optional<std::string_view> from,
                                 std::optional<std::string_view> to, std::optional<std::string_view> zone,
                                 std::vector<std::string>& params) {
  const LocalTimeSides sides = local_time_sides(from, to, zone);
  std::string sql;
  if (sides.from) sql += " AND " + local_time_side_sql(column, *sides.from, false, params);
  if (sides.to) sql += " AND " + local_time_side_sql(column, *sides.to, true, params);
  return sql;
}

}  // namespace

std::string local_days_condition(std::string_view column, std::string_view first, std::string_view last,
                                 std::optional<std::string_view> zone, std::vector<std::string>& params) {
  // The end comes from moving the calendar day, not from adding 24 hours: in Europe/Paris
  // 2024-03-31 lasts 23 hours, from 23:00 UTC the evening before to 22:00 UTC.
  params.push_back(day_start_in_zone(first, zone));
  const std::size_t from = params.size();
  params.push_back(day_start_in_zone(add_days_to_date(last, 1), zone));
  return fmt::format("{0} >= ?{1} AND {0} < ?{2}", column, from, params.size());
}

LocalTimeSides local_time_sides(std::optional<std::string_view> from, std::optional<std::string_view> to,
                                std::optional<std::string_view> zone) {
  LocalTimeSides sides;
  if (const auto f = filter_bound(from)) sides.from = local_time_side_of(*f, false, zone);
  if (const auto t = filter_bound(to)) sides.to = local_time_side_of(*t, true, zone);
  return sides;
}

void where_local_time_between(WhereClause& w, std::string_view column, std::optional<std::string_view> from,
                              std::optional<std::string_view> to, std::optional<std::string_view> zone) {
  w.sql += local_time_sides_sql(column, from, to, zone, w.params);
}

void where_day_or_local_time_between(WhereClause& w, std::string_view day_column, std::string_view time_column,
                                     std::optional<std::string_view> from, std::optional<std::string_view> to,
                                     std::optional<std::string_view> zone) {
  if (!filter_bound(from) && !filter_bound(to)) return;
  // The parameters move here so that new placeholders are numbered after those `w.sql` already
  // uses. "1 = 1" gives the appended " AND ..." something to follow, also when a side is open.
  WhereClause day_side{"1 = 1", std::move(w.params)};
  where_date_between(day_side, day_column, from, to);
  // Continues on the day side's list, so the bounds are bound again in their instant form under
  // later numbers.
  std::string time_side = "1 = 1" + local_time_sides_sql(time_column, from, to, zone, day_side.params);
  w.params = std::move(day_side.params);
  where_and(w, fmt::format("(({0} IS NOT NULL AND {1}) OR ({0} IS NULL AND {2}))", day_column, day_side.sql, time_side));
}


std::string add_days_to_date(std::string_view date, std::int64_t days) {
  const auto day = parse_day(date);
  // Far beyond any stored date; also keeps the arithmetic below from overflowing.
  if (!day || days > 4'000'000 || days < -4'000'000) return std::string(date);
  // Counting in days carries over month ends and leap days: "2024-02-28" moved by 2 gives
  // "2024-03-01".
  const std::chrono::year_month_day moved{std::chrono::sys_days{*day} + std::chrono::days{days}};
  const int year = static_cast<int>(moved.year());
  // The limit of 4,000,000 days is still about 10,950 years, so a result can fall outside what
  // four year digits hold.
  if (year < 0 || year > 9999) return std::string(date);
  return day_text(moved);
}

std::string local_date_text(std::optional<std::string_view> zone, MicroTime instant) {
  return local_date_text(find_zone(zone), instant);
}

std::string local_date_text(const date::time_zone* tz, MicroTime instant) {
  // Floors rather than truncates, so an instant just before 1970 falls on 1969-12-31. Both
  // branches drop their clock, leaving one type: a plain count of days.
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
    // Keeps whichever spelling could be read, since the day as written is later cut from it.
    std::string spaced(*text);
    std::replace(spaced.begin(), spaced.end(), ' ', 'T');
    instant = parse_rfc3339(spaced);
    if (instant) read_text = std::move(spaced);
  }
  if (!instant) return std::string(leading_chars(*text, 10));
  // The zone can change the day: "2024-03-10T23:30:00Z" in Europe/Paris gives "2024-03-11".
  if (find_zone(zone)) return local_date_text(zone, *instant);
  // Without a zone the day is the one the time was written on, in its own offset.
  return std::string(leading_chars(trim_ws(*read_text), 10));
}

// Only the zone's pointer is kept, so the name passed in need not outlive the constructor.
LocalDates::LocalDates(std::optional<std::string_view> zone) : tz_(find_zone(zone)) {}

// A call may replace the kept offset and day text, so one object must not be used from several
// threads at once.
std::optional<std::string> LocalDates::of(std::optional<std::string_view> text) {
  // The same steps as `local_date_of`, with the zone's reading of an instant made from the offset
  // kept (as `time_zone::to_local` makes it from the offset it looks up).
  if (!text) return std::nullopt;
  if (text->size() <= 10) return std::string(*text);
  std::optional<std::string> spaced;
  auto instant = parse_rfc3339(*text);
  if (!instant) {
    spaced = std::string(*text);
    std::replace(spaced->begin(), spaced->end(), ' ', 'T');
    instant = parse_rfc3339(*spaced);
    if (!instant) return std::string(leading_chars(*text, 10));
  }
  if (!tz_) return std::string(leading_chars(trim_ws(spaced ? std::string_view(*spaced) : *text), 10));
  const auto second = std::chrono::floor<std::chrono::seconds>(*instant);
  // The range includes its begin and leaves out its end. At first both are the epoch, so whatever
  // the second is, one of the two tests holds and the offset is looked up.
  if (second < begin_ || end_ <= second) {
    const date::sys_info info = tz_->get_info(second);
    begin_ = info.begin;
    end_ = info.end;
    offset_ = info.offset;
  }
  const auto local_days = std::chrono::floor<std::chrono::days>(*instant + offset_).time_since_epoch();
  // The starting value is a day count no instant reaches, so the first time read always makes its
  // text. The count and text change together.
  if (local_days.count() != last_day_) {
    last_day_ = local_days.count();
    last_text_ = day_text(std::chrono::year_month_day{std::chrono::sys_days{local_days}});
  }
  return last_text_;
}

}  // namespace pos
