/*
 * Turns a report's bounds into a span of local days, fetches a slightly wider set of rows by their
 * stored date text, and settles for each time which day it belongs to. The select functions share
 * one condition built from the ReportPeriod, and the exact cut is made afterwards on the parsed
 * time, in the business's zone. The dashboard functions take their own bounds and add unrounded
 * amounts; rounding is a separate last step.
 */
#include "core/lists/report_period.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/lists/analytics_period.hpp"
#include "core/store/list_dates.hpp"
#include "core/store/rows.hpp"
#include "core/time/days.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {

ReportPeriod period_bounds(Connection& c, std::string_view business_id, std::string_view from,
                           std::string_view to, bool instants) {
  ReportPeriod period;
  period.zone = business_tz(c, business_id);
  if (!instants) {
    // Cut to ten characters, "2024-03-05T08:00" becomes "2024-03-05", which compares directly with
    // a local day text.
    period.start = std::string(leading_chars(from, 10));
    period.end = std::string(leading_chars(to, 10));
    return period;
  }
  const auto zone = period.zone ? std::optional<std::string_view>(*period.zone) : std::nullopt;
  const auto first = parse_rfc3339(from);
  const auto last = parse_rfc3339(to);
  // An end that is not an instant leaves that side of the period open.
  period.start = first ? local_date_text(zone, *first) : "0000-01-01";
  period.end = last ? local_date_text(zone, *last) : "9999-12-31";
  // With instants present, period_day_at cuts by them alone, and the day texts above only serve
  // the row query. The extreme times let every instant pass on an open side.
  period.instants = std::pair{first.value_or(MicroTime::min()), last.value_or(MicroTime::max())};
  return period;
}

std::string stored_day_window(std::string_view date_expression, std::string_view low, std::string_view high,
                              std::vector<std::string>& params) {
  std::string sql;
  if (parse_day(low)) {
    // The value is pushed first so that params.size() is its own placeholder number: after the
    // three values of period_rows_query, the low bound is ?4 and the high one ?5.
    params.emplace_back(low);
    sql += fmt::format(" AND {} >= ?{}", date_expression, params.size());
  }
  if (parse_day(high)) {
    // A text whose first ten characters are `high` sorts below `high` followed by DEL, unless
    // DEL or a non-ASCII byte follows them, and such a text never reads as a time.
    params.push_back(std::string(high) + "\x7f");
    sql += fmt::format(" AND {} <= ?{}", date_expression, params.size());
  }
  return sql;
}

namespace {

struct PeriodRowsQuery {
  std::string condition;
  std::vector<std::string> params;
};

PeriodRowsQuery period_rows_query(const ReportPeriod& period, std::string_view business_id,
                                  std::string_view date_expression) {
  // The date in a stored time can differ by a day from the business's local date, so 2024-03-05 to
  // 2024-03-07 is read as 2024-03-04 to 2024-03-08.
  PeriodRowsQuery q{fmt::format("business_id = ?1 AND substr({}, 1, 10) BETWEEN ?2 AND ?3", date_expression),
                    {std::string(business_id), add_days_to_date(period.start, -1), add_days_to_date(period.end, 1)}};
  // These must be copies: stored_day_window appends to q.params, and views into its strings would
  // dangle once the vector reallocates.
  const std::string low = q.params[1];
  const std::string high = q.params[2];
  q.condition += stored_day_window(date_expression, low, high, q.params);
  return q;
}

}  // namespace

StoreResult<std::vector<Json>> select_period_rows(const ReportPeriod& period, Connection& c, std::string_view table,
                                                  std::string_view business_id, std::string_view date_expression) {
  const PeriodRowsQuery q = period_rows_query(period, business_id, date_expression);
  return select_rows(c, table, q.condition, q.params, "id", kEveryRow, 0);
}

StoreResult<std::vector<std::string>> select_period_row_texts(const ReportPeriod& period, Connection& c,
                                                              std::string_view table, std::string_view business_id,
                                                              std::string_view date_expression) {
  const PeriodRowsQuery q = period_rows_query(period, business_id, date_expression);
  return select_row_texts(c, table, q.condition, q.params, "id", kEveryRow, 0);
}

std::optional<std::string> period_day(const ReportPeriod& period, std::string_view stored_time) {
  const auto instant = parse_rfc3339(stored_time);
  if (!instant) return std::nullopt;
  return period_day_at(period, find_zone(period.zone ? std::optional<std::string_view>(*period.zone) : std::nullopt),
                       *instant);
}

std::optional<std::string> period_day_at(const ReportPeriod& period, const date::time_zone* zone, MicroTime instant) {
  if (period.instants) {
    // Both ends are included: an instant equal to either bound is kept.
    if (instant < period.instants->first || period.instants->second < instant) return std::nullopt;
    return local_date_text(zone, instant);
  }
  std::string day = local_date_text(zone, instant);
  if (day < period.start || period.end < day) return std::nullopt;
  return day;
}

void dashboard_add(TradingFigures& figures, std::string_view stored_time, double amount, std::string_view key,
                   std::string_view from, std::string_view to, std::optional<std::string_view> zone) {
  if (const auto instant = parse_rfc3339(stored_time)) {
    LocalTimes local(find_zone(zone));
    dashboard_add_at(figures, *instant, amount, key, from, to, local);
  }
}

void dashboard_add_at(TradingFigures& figures, MicroTime instant, double amount, std::string_view key,
                      std::string_view from, std::string_view to, LocalTimes& local) {
  const LocalTimes::Parts parts = local.at(instant);
  if (parts.date < from || to < parts.date) return;
  // The map's transparent comparator finds the key by view, so a string is built only for a new
  // key.
  auto it = figures.totals.find(key);
  if (it == figures.totals.end()) it = figures.totals.emplace(std::string(key), 0.0).first;
  it->second += amount;
  double& cell = figures.grid[static_cast<std::size_t>(parts.weekday)][static_cast<std::size_t>(parts.hour)];
  cell += amount;
  // The peak follows the running cell and never falls: a cell that reaches 80 and then gets -30
  // ends at 50, but the peak stays 80.
  if (!std::isnan(cell)) figures.peak = std::max(figures.peak, cell);
}

// Call it after the last addition. Three amounts of 0.004 add up to 0.012 and round to 0.01, while
// rounding each one first would give 0.
TradingFigures dashboard_round(TradingFigures figures) {
  for (auto& [key, total] : figures.totals) total = round_money(total);
  for (auto& row : figures.grid) {
    for (double& cell : row) cell = round_money(cell);
  }
  figures.peak = round_money(figures.peak);
  return figures;
}

}  // namespace pos
