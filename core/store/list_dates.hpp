#pragma once
// Day texts ("%Y-%m-%d") of the lists, reports and analytics: reading and moving them, and the
// business's local day of a stored time. Below the lists and the kept figures alike, which file
// and filter by the same days.
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/rows.hpp"
#include "core/time/days.hpp"
#include "core/time/zones.hpp"

namespace pos {

// The day moved by `days`; the text unchanged when it is not exactly a day text or the result
// leaves the years 0000-9999.
std::string add_days_to_date(std::string_view date, std::int64_t days);

// The instant's day in the zone (an IANA name); the UTC day without a zone or for an unknown one.
std::string local_date_text(std::optional<std::string_view> zone, MicroTime instant);
// The same in the zone `find_zone` gave (nullptr: UTC).
std::string local_date_text(const date::time_zone* zone, MicroTime instant);

// The local day of a stored date or time: none without a text; a text of at most 10 bytes as it
// is; a time read with its offset (a space may stand for "T") gives its day in the zone, or the
// day as written in its own offset when there is no known zone; anything else its first 10
// characters.
std::optional<std::string> local_date_of(std::optional<std::string_view> zone, std::optional<std::string_view> text);

// `local_date_of` for many texts in one zone: the zone found once and its offset kept while it
// holds, for the analytics that turn every document's time into its day.
class LocalDates {
 public:
  explicit LocalDates(std::optional<std::string_view> zone);
  std::optional<std::string> of(std::optional<std::string_view> text);

 private:
  const date::time_zone* tz_ = nullptr;
  std::chrono::sys_seconds begin_{}, end_{};  // where `offset_` holds; empty at first
  std::chrono::seconds offset_{0};
  // The text of the last day given, made once while times fall on it.
  std::int64_t last_day_ = std::numeric_limits<std::int64_t>::min();
  std::string last_text_;
};

// "{column} >= ?a AND {column} < ?b" over a stored time (UTC text): the times that fall on the
// zone's local days `first`..`last` (day texts, both included), from the instant the first begins
// to the instant the day after the last begins. Binds the two instants after `params`.
std::string local_days_condition(std::string_view column, std::string_view first, std::string_view last,
                                 std::optional<std::string_view> zone, std::vector<std::string>& params);

// A list's date filter on a stored time (UTC text) `column`, in the business's `zone` (an absent,
// empty or unknown zone is UTC). A bound that is a day ("YYYY-MM-DD") is that local day: `from`
// from the instant it begins, `to` up to the instant the next day begins (left out). A longer
// bound that reads as a time is that instant, included. Any other bound compares with the stored
// text's first ten characters. An absent, blank or "all" bound leaves its side open.
void where_local_time_between(WhereClause& w, std::string_view column, std::optional<std::string_view> from,
                              std::optional<std::string_view> to, std::optional<std::string_view> zone);

// One side of that filter as it compares: an instant side compares the stored text with `text`
// (from: ">=", to: "<" for a day's end, "<=" for a time), a day side compares the stored text's
// first ten characters with it (">=" or "<=").
struct LocalTimeSide {
  std::string text;
  bool instant = true;
  bool inclusive = true;  // for the `to` side
};
struct LocalTimeSides {
  std::optional<LocalTimeSide> from, to;
};
// The sides of `where_local_time_between`'s filter, without their SQL.
LocalTimeSides local_time_sides(std::optional<std::string_view> from, std::optional<std::string_view> to,
                                std::optional<std::string_view> zone);

// The same filter on a field that is itself a plain day (`day_column`, compared as days), falling
// back to the local day of a stored time (`time_column`) for rows without that field.
void where_day_or_local_time_between(WhereClause& w, std::string_view day_column, std::string_view time_column,
                                     std::optional<std::string_view> from, std::optional<std::string_view> to,
                                     std::optional<std::string_view> zone);

}  // namespace pos
