#pragma once
// The report period of the sales screens and the trading dashboard's accumulator, both cut by the
// business's own days: a sale belongs to the day on which it happened in the business's zone.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"
#include "core/time/zones.hpp"

namespace pos {

struct ReportPeriod {
  std::string start;  // first day, "0000" when open, or the bound cut to ten characters
  std::string end;    // last day, "9999" when open
  // Present when the period was asked with instants; a bound that did not read is the earliest
  // or latest representable time.
  std::optional<std::pair<MicroTime, MicroTime>> instants;
  std::optional<std::string> zone;  // the business's zone
};

// The period of a report command's bounds, as `date_range_bounds` prepared them (`instants`: one
// of them was rewritten as a UTC instant). Never fails.
ReportPeriod period_bounds(Connection& c, std::string_view business_id, std::string_view from,
                           std::string_view to, bool instants);

// The business's rows whose stored day (`date_expression` over `data`, first ten characters)
// lies within the period widened by a day on each side, in id order: a superset of the period's
// rows, which the caller cuts exactly with `period_day`.
StoreResult<std::vector<Json>> select_period_rows(const ReportPeriod& period, Connection& c, std::string_view table,
                                                  std::string_view business_id, std::string_view date_expression);

// The same rows as their stored JSON texts, for readers that pick a few members of many rows.
StoreResult<std::vector<std::string>> select_period_row_texts(const ReportPeriod& period, Connection& c,
                                                              std::string_view table, std::string_view business_id,
                                                              std::string_view date_expression);

// An index-friendly twin of "substr({expr}, 1, 10) BETWEEN low AND high" for those of `low` and
// `high` that are day texts, to AND onto that condition: it compares the stored text itself, so an
// index on the expression serves it, and it keeps every row whose text can read as a time. Binds
// its values after `params`; empty when neither bound is a day.
std::string stored_day_window(std::string_view date_expression, std::string_view low, std::string_view high,
                              std::vector<std::string>& params);

// The local day of a stored time when the time lies within the period; none for a time that does
// not read (a bare day included) or lies outside.
std::optional<std::string> period_day(const ReportPeriod& period, std::string_view stored_time);
// The same of an instant, in the period's zone as `find_zone` gave it.
std::optional<std::string> period_day_at(const ReportPeriod& period, const date::time_zone* zone, MicroTime instant);

// The trading dashboard's takings: per key, and on a weekday-by-hour grid (Sunday row 0, local
// hour), with the largest cell seen.
struct TradingFigures {
  std::map<std::string, double, std::less<>> totals;
  std::array<std::array<double, 24>, 7> grid{};
  double peak = 0;
};

// Adds `amount` under `key` and in the grid cell of the time's local weekday and hour, when the
// time's local day lies within `from`..`to` (texts, both included). `zone` is the business's
// "timezone" text; absent or unknown means UTC. A time that does not read adds nothing.
void dashboard_add(TradingFigures& figures, std::string_view stored_time, double amount, std::string_view key,
                   std::string_view from, std::string_view to, std::optional<std::string_view> zone);
// The same of an instant, read in the business's zone by `local`.
void dashboard_add_at(TradingFigures& figures, MicroTime instant, double amount, std::string_view key,
                      std::string_view from, std::string_view to, LocalTimes& local);

// Every total, cell and the peak rounded to cents, halves away from zero.
TradingFigures dashboard_round(TradingFigures figures);

}  // namespace pos
