#pragma once
// The till sales' figures kept by the business's own local day and hour (`till_day_figures`):
// what the period reports add up of each sale (its takings rows, the summary's sums and the
// trading dashboard's amount), summed by hour in whole cents, so a year's reports read a few
// thousand rows instead of every sale's figures. Kept by triggers on `till_sale_figures` (a sale
// committed, pulled, voided or returned moves its hour in the same write) and made again for a
// business when its zone changes, so the days are always those the reports count in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reports/sale_facts.hpp"
#include "core/store/store.hpp"

struct sqlite3;

namespace pos {

// What one hour of a business's till sales adds up to. Money in whole cents, counts as counts.
struct TillHourFigures {
  std::string day;  // the local day, "YYYY-MM-DD"
  int hour = 0;     // the local hour
  std::int64_t sales = 0;      // the sales kept in the hour (with or without takings rows)
  std::int64_t rows = 0;       // the takings rows they give (a sale's methods, a return)
  std::int64_t firsts = 0;     // the rows that count a sale
  std::int64_t amount = 0;     // what the rows took
  std::int64_t gross = 0;      // what the rows of money in took
  std::int64_t returns = 0;    // the rows of money given back
  std::int64_t refunded = 0;   // what those gave back
  std::int64_t tax = 0;        // the sales report's tax of the hour's sales (cancelled ones apart)
  std::int64_t discount = 0;   // and their discounts
  std::int64_t items = 0;      // the quantities of the sales that brought money in (whole units)
  std::int64_t dashboard = 0;  // what the trading dashboard counts
  std::int64_t dashboard_in = 0;        // of that, the amounts above 0
  std::int64_t dashboard_returns = 0;   // the sales it counts below 0
  // Sales a quantity of which is no whole number of units, or an amount no number at all: their
  // sums would depend on the order they are added in, so a period holding one reads its sales one
  // by one.
  std::int64_t inexact = 0;
  // What the amounts that are no whole number of cents (a sale in another currency, taken into the
  // business's) add to the sums above, as numbers.
  double amount_rest = 0, gross_rest = 0, refunded_rest = 0, tax_rest = 0, discount_rest = 0, dashboard_rest = 0,
         dashboard_in_rest = 0;

  // A sum of whole cents and its rest as the amount the reports add up.
  static double money(std::int64_t cents, double rest) { return static_cast<double>(cents) / 100.0 + rest; }
};

// What one sale's kept figures (`sale_fact_figures`) add to its hour, `day` and `hour` left empty.
TillHourFigures till_hour_part(std::string_view figures);

// Creates the table and its triggers where missing, and fills it from the kept figures when it is
// new, when a trigger is missing (the figures were made again, which drops them) or when it was
// kept by another version. Requires the locked connection, outside a transaction; to be run after
// `create_sale_fact_figures`.
StoreResult<void> create_sale_day_figures(Connection& c);

// Whether the kept hours are whole (of this version): until then a report reads the sales.
StoreResult<bool> sale_day_figures_whole(Connection& c);

// The business's kept hours of the local days `first_day`..`last_day` (texts compared as the
// reports compare a sale's local day, so open bounds such as "0000" and "9999" work), by day and
// hour; none when the hours are not whole or one of them holds an inexact sale.
StoreResult<std::optional<std::vector<TillHourFigures>>> read_till_hours(Connection& c, std::string_view business_id,
                                                                         std::string_view first_day,
                                                                         std::string_view last_day);

// Registers the SQL functions the table's triggers call: till_hour_part(figures),
// till_hour_sum(part) (an aggregate), till_hour_add(kept, part, sign), till_hour_kept(kept),
// local_day_of(at, zone) and local_hour_of(at, zone). None of them fails.
int register_sale_day_functions(sqlite3* db);

}  // namespace pos
