#pragma once
// Part of the kept figures' engine, which every figure's entry goes through (the way in:
// kept_tables.hpp, where a figure is declared).
//
// The business's local time as the kept figures file their rows under it: the zone a business
// counts its days in, a row's local day and hour in it, the month and year a day lies in, and the
// triggers that start a figure again when a business's zone is set, changed or gone. One form of
// each, so every figure filed by the local day files a document under the same day.
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace pos {

// For a trigger's SQL: the zone the reports count a business's days in, its row's "timezone" when
// that is a text, of the business whose id is the SQL `business`, or of the businesses row whose
// document is the SQL `data`.
std::string zone_of_business_sql(std::string_view business);
std::string zone_of_data_sql(std::string_view data);
// The business's own currency, its "currency" when that is a text, of the business whose id is the
// SQL `business`, or of the businesses row whose document is the SQL `data`.
std::string currency_of_business_sql(std::string_view business);
std::string currency_of_data_sql(std::string_view data);
// For the schema: triggers named `on_insert`, `on_update` and `on_delete` that run the SQL `then`
// when a business's zone is set, changed or gone; with `currency_too`, its currency as well.
std::string zone_change_triggers_sql(std::string_view on_insert, std::string_view on_update,
                                     std::string_view on_delete, std::string_view then, bool currency_too = false);

// The local day (a "YYYY-MM-DD" text) and hour (0-23) of the kept instant of the row named `row`
// (its column `instant`, a MicroTime) in its business's zone (its `business_id`).
std::string local_day_sql(std::string_view row, std::string_view instant = "at");
std::string local_hour_sql(std::string_view row, std::string_view instant = "at");
// The same of the SQL `instant` over the row: a kept MicroTime, or a document's RFC 3339 text (NULL
// where it is none).
std::string local_day_at_sql(std::string_view row, std::string_view instant);
std::string local_hour_at_sql(std::string_view row, std::string_view instant);
// The day the row named `row` files under: its local day when it holds an instant (its `at` not
// kKeptNoInstant), else the SQL `otherwise` (an invoice's plain issue day, or NULL).
std::string local_day_or_sql(std::string_view row, std::string_view otherwise);

// The kept periods of the local day `day` (an SQL expression) as their numbers
// (`kept_period_number`): its month ("YYYY-MM") and its year ("Y" and "YYYY", after every month).
std::string month_of_day_sql(std::string_view day);
std::string year_of_day_sql(std::string_view day);
// The kept periods of the local day `day` (an SQL expression) as a JSON array of their texts
// (`kept_periods_of_day`), for json_each.
std::string periods_of_day_sql(std::string_view day);

// The kept periods a document filed under the day text `day` lies in, as a report of one whole
// month or year compares its days: the month "YYYY-MM" when the text lies between its first and
// last day, the year "YYYY" (kept as "Y" and the year) when between the year's; none, one or both.
std::vector<std::string> kept_periods_of_day(std::string_view day);

// Registers local_day_of(at, zone), local_hour_of(at, zone) (`at` a MicroTime or an RFC 3339 text;
// NULL where the instant cannot be turned) and channel_periods_of_day(day) (`kept_periods_of_day` as a JSON array; none for a day
// that is not a text). None of them fails but for want of memory.
int register_local_time_functions(sqlite3* db);

}  // namespace pos
