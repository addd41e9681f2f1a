#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The GST report's output tax kept by the business's own local day and by side (the till's sales,
// the web-shop orders, the invoices: `tax_day_figures`): each day's total of the sales, their service charge and their
// taxable amount and tax by the rate each line and fee is filed under, each an exact sum (2^-64
// units, sale_day_figures.hpp) so a year of days is the sum of its sales whatever the order: a year is
// a thousand narrow rows, where the till's kept hours are thousands holding every period report's
// figures. Kept by triggers on the till's and orders' kept figures and the invoices' kept facts (a
// sale committed, voided, returned or pulled, an order or invoice written, changed or removed moves
// its day in the same write), made again in the background when the
// business's zone changes, and made in the background on a store that lacks them; until whole, the
// report reads the sales one by one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/kept/sale_day_figures.hpp"
#include "core/store/store.hpp"

struct sqlite3;

namespace pos {

// What one local day of a business's till sales, orders or invoices adds to the GST report.
struct TaxDayFigures {
  std::string day;           // the local day, "YYYY-MM-DD" (an invoice without an instant: its issue day)
  std::int64_t sales = 0;    // the documents kept in the day
  std::int64_t inexact = 0;  // those an amount of which has no exact form: a period holding one reads its sales
  ExactMoney sales_total = 0;
  ExactMoney service_charge = 0;
  std::vector<TillRateFigures> rates;  // by rate ascending, none without sales
};

// Creates the table and its triggers where missing, and starts its builds when it is new, a trigger
// is missing or it was kept by another version. Requires the locked connection, outside a
// transaction; to be run after the sale facts and their figures are made.
StoreResult<void> create_tax_day_figures(Connection& c);
// Its background builds (named in kept_tables.cpp, run by the engine by name): each side's walks
// its documents' rowids (the till's transactions, the orders, the invoices), the triggers keeping
// the days of those up to each mark.

// The business's kept days `first_day`..`last_day` (texts compared as the reports compare a sale's
// local day), by day and side; none when they are of another version, the facts they are kept
// from are not whole, or a day holds an inexact sale. While the days are made in the background,
// the sales past their builds' marks are summed from the facts into them.
StoreResult<std::optional<std::vector<TaxDayFigures>>> read_tax_days(Connection& c, std::string_view business_id,
                                                                     std::string_view first_day,
                                                                     std::string_view last_day);

// Registers the SQL functions the triggers call: tax_day_part(blob, side), tax_day_add(kept, part,
// sign), tax_day_kept(kept) and the aggregate tax_day_sum(part).
int register_tax_day_functions(sqlite3* db);

}  // namespace pos
