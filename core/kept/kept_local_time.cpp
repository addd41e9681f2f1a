/*
 * Turns kept instants into a business's local day and hour, and days into the month and year they
 * lie in, partly as SQL functions written in C++ and partly as SQL text that calls them. The
 * builders nest: a row's day asks for its business's zone, which is read from the businesses row's
 * JSON on each evaluation. SQL made here that names local_day_of, local_hour_of or
 * channel_periods_of_day runs only on a connection that register_local_time_functions has been
 * called on. Arguments are pasted into the SQL as they stand, so they must be SQL expressions or
 * names, not raw values.
 */
#include "core/kept/kept_local_time.hpp"

#include <chrono>

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "core/kept/sale_fact_store.hpp"
#include "core/kept/sql_args.hpp"
#include "core/time/days.hpp"
#include "core/time/zones.hpp"

namespace pos {
namespace {

// The local day and hour of a kept instant, as the reports read them (`LocalTimes`); of a
// document's own RFC 3339 text too, a text that is none NULL; so is NULL itself (a document without
// its time, filed under no day rather than under the epoch's) and any value that is neither.
template <typename Result>
void local_part_of(sqlite3_context* ctx, sqlite3_value** argv, Result result) {
  try {
    // sqlite3_value_int64 reads NULL as 0, so without this test a missing time would count as the
    // epoch itself.
    if (const int type = sqlite3_value_type(argv[0]); type != SQLITE_INTEGER && type != SQLITE_TEXT) {
      sqlite3_result_null(ctx);
      return;
    }
    MicroTime at{std::chrono::microseconds{sqlite3_value_int64(argv[0])}};
    if (sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
      const auto parsed = parse_rfc3339(text_value_arg(argv[0]).value_or(std::string_view()));
      if (!parsed) {
        sqlite3_result_null(ctx);
        return;
      }
      at = *parsed;
    }
    // The zone decides the day as well as the hour: 1700000000000000 is 2023-11-14 22:13 UTC,
    // which gives day 2023-11-15 and hour 7 in Asia/Tokyo.
    LocalTimes local(find_zone(text_value_arg(argv[1])));
    result(local.at(at));
  } catch (...) {
    // SQLite calls this through C frames, which no exception may cross, so whatever is thrown ends
    // as NULL and the statement goes on.
    sqlite3_result_null(ctx);
  }
}

void sql_local_day_of(sqlite3_context* ctx, int, sqlite3_value** argv) {
  local_part_of(ctx, argv, [&](const LocalTimes::Parts& p) {
    // SQLITE_TRANSIENT has SQLite copy the text before this returns, since the parts live only for
    // the call.
    sqlite3_result_text(ctx, p.date.data(), static_cast<int>(p.date.size()), SQLITE_TRANSIENT);
  });
}

void sql_local_hour_of(sqlite3_context* ctx, int, sqlite3_value** argv) {
  local_part_of(ctx, argv, [&](const LocalTimes::Parts& p) { sqlite3_result_int(ctx, p.hour); });
}

void sql_periods_of_day(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    nlohmann::json list = nlohmann::json::array();
    // A day that is not a text leaves the list empty, so the result is "[]" rather than NULL and
    // json_each gives no rows.
    if (sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
      for (std::string& period : kept_periods_of_day(text_value_arg(argv[0]).value_or(std::string_view()))) {
        list.push_back(std::move(period));
      }
    }
    const std::string text = list.dump();
    sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

}  // namespace

namespace {

// A business's member `member` where it is a text, of its document `data` (SQL), or of the
// business whose id is the SQL `business`.
std::string business_data_text_sql(std::string_view member, std::string_view data) {
  // A member that is missing, a number or a JSON null gives NULL, so callers meet either a text or
  // NULL. `data` is written twice and should be an expression that may be evaluated twice.
  return fmt::format("CASE WHEN json_type({0}, '$.{1}') = 'text' THEN json_extract({0}, '$.{1}') END", data, member);
}
std::string business_text_sql(std::string_view member, std::string_view business) {
  // Inside the subquery a bare column name, or one under `z`, means the inner businesses row, so
  // `business` has to be qualified by another name, as in "t.business_id".
  return fmt::format("(SELECT {} FROM businesses z WHERE z.id = {})", business_data_text_sql(member, "z.data"),
                     business);
}

}  // namespace

std::string zone_of_business_sql(std::string_view business) { return business_text_sql("timezone", business); }

std::string zone_of_data_sql(std::string_view data) { return business_data_text_sql("timezone", data); }

std::string currency_of_business_sql(std::string_view business) { return business_text_sql("currency", business); }

std::string currency_of_data_sql(std::string_view data) { return business_data_text_sql("currency", data); }

std::string zone_change_triggers_sql(std::string_view on_insert, std::string_view on_update,
                                     std::string_view on_delete, std::string_view then, bool currency_too) {
  std::string set = fmt::format("{} IS NOT NULL", zone_of_data_sql("new.data"));
  // IS NOT compares NULL as a value, so a zone that appears or vanishes counts as a change, while
  // an edit of other members of `data` leaves both sides equal and runs nothing. A new id counts
  // too, as rows find their zone by it.
  std::string changed = fmt::format("old.id IS NOT new.id OR {} IS NOT {}", zone_of_data_sql("old.data"),
                                    zone_of_data_sql("new.data"));
  std::string gone = fmt::format("{} IS NOT NULL", zone_of_data_sql("old.data"));
  if (currency_too) {
    set += fmt::format(" OR {} IS NOT NULL", currency_of_data_sql("new.data"));
    changed += fmt::format(" OR {} IS NOT {}", currency_of_data_sql("old.data"), currency_of_data_sql("new.data"));
    gone += fmt::format(" OR {} IS NOT NULL", currency_of_data_sql("old.data"));
  }
  // One `then` serves all three triggers, so it can name neither `old`, which an insert lacks, nor
  // `new`, which a delete lacks, and it must end with its own semicolon. IF NOT EXISTS keeps a
  // trigger already stored under the name, whatever its text.
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0} AFTER INSERT ON businesses WHEN {3} BEGIN {6} END;"
      "CREATE TRIGGER IF NOT EXISTS {1} AFTER UPDATE OF id, data ON businesses WHEN {4} BEGIN {6} END;"
      "CREATE TRIGGER IF NOT EXISTS {2} AFTER DELETE ON businesses WHEN {5} BEGIN {6} END;",
      on_insert, on_update, on_delete, set, changed, gone, then);
}

std::string local_day_at_sql(std::string_view row, std::string_view instant) {
  return fmt::format("local_day_of({0}, {1})", instant, zone_of_business_sql(fmt::format("{}.business_id", row)));
}

std::string local_hour_at_sql(std::string_view row, std::string_view instant) {
  return fmt::format("local_hour_of({0}, {1})", instant, zone_of_business_sql(fmt::format("{}.business_id", row)));
}

std::string local_day_sql(std::string_view row, std::string_view instant) {
  return local_day_at_sql(row, fmt::format("{}.{}", row, instant));
}

std::string local_hour_sql(std::string_view row, std::string_view instant) {
  return local_hour_at_sql(row, fmt::format("{}.{}", row, instant));
}

std::string local_day_or_sql(std::string_view row, std::string_view otherwise) {
  // A NULL `at` makes the comparison NULL, so it takes the ELSE branch as well.
  return fmt::format("CASE WHEN {0}.at <> {1} THEN {2} ELSE {3} END", row, kKeptNoInstant, local_day_sql(row),
                     otherwise);
}

// '2024-03-15' is cut to '2024-03' before its number is looked up.
std::string month_of_day_sql(std::string_view day) { return fmt::format("kept_period_number(substr({}, 1, 7))", day); }

std::string year_of_day_sql(std::string_view day) {
  // '2024-03-15' becomes 'Y2024'; the letter keeps a year's text apart from a month's.
  return fmt::format("kept_period_number('Y' || substr({}, 1, 4))", day);
}

std::string periods_of_day_sql(std::string_view day) { return fmt::format("channel_periods_of_day({})", day); }

std::vector<std::string> kept_periods_of_day(std::string_view day) {
  std::vector<std::string> out;
  // Compares as text, which for days of the fixed "YYYY-MM-DD" form is also their order in time.
  const auto between = [&](const std::string& first, const std::string& last) { return first <= day && day <= last; };
  // A month's days share the text "YYYY-MM-", a year's "YYYY-": the period is read from the text and
  // its bounds checked, which also leaves out a text that only looks like a day of it.
  if (day.size() >= 8 && day[7] == '-') {
    // For "2024-02-30" the bounds are 2024-02-01 and 2024-02-29, so the month is left out, yet the
    // year below still takes it and the result is "Y2024" alone.
    if (const auto first = parse_day(fmt::format("{}-01", day.substr(0, 7)))) {
      const auto last = std::chrono::year_month_day_last(first->year(), std::chrono::month_day_last(first->month()));
      if (between(day_text(*first), day_text(std::chrono::year_month_day(last)))) out.emplace_back(day.substr(0, 7));
    }
  }
  if (day.size() >= 5 && day[4] == '-') {
    const std::string year(day.substr(0, 4));
    if (parse_day(year + "-01-01") && between(year + "-01-01", year + "-12-31")) out.push_back("Y" + year);
  }
  return out;
}

int register_local_time_functions(sqlite3* db) {
  // Deterministic lets SQLite reuse a result for the same arguments; innocuous lets triggers and
  // views call the functions even where the schema is not trusted.
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  static constexpr KeptScalar kScalars[] = {
      {"local_day_of", 2, sql_local_day_of},
      {"local_hour_of", 2, sql_local_hour_of},
      {"channel_periods_of_day", 1, sql_periods_of_day},
  };
  return register_kept_scalars(db, kScalars, kFlags);
}

}  // namespace pos
