#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The web-shop orders' and invoices' lines summed by the business's own local month and year and by
// product (`channel_product_months`), and per business and kept month or year what those lines
// change of the margin that the till's kept product rows give alone (`channel_margin_totals`), so a
// month's or a year's margin reads two rows instead of every order and invoice of the period and
// the till's rows of their products.
//
// A product counts in the margin by its lines of every channel together (its gross above half a
// cent), so what the orders and invoices add is not a sum of their own: the totals row holds, over
// the products that have such lines, their figures of every channel less their till's part of the
// till's own totals (`till_product_totals`), each an exact sum of the numbers the margin adds.
// Kept by triggers: the product rows by triggers on the orders' and invoices' kept facts (an order
// placed, cancelled or edited, an invoice written, voided or its lines changed moves its month and
// year in the same write), the totals by triggers on these rows and on the till's product rows
// (a till sale moves them in its own write); made again in the background when a business's zone
// changes, and made in the background on a store that lacks them, the margin reading the
// documents until they are whole.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/kept/sale_day_figures.hpp"
#include "core/kept/sale_product_months.hpp"
#include "core/store/store.hpp"

struct sqlite3;

namespace pos::kept {
struct Figure;
}  // namespace pos::kept

namespace pos {

// What one product's lines of the orders and invoices add up to in a kept period (or in one
// document), each amount an exact sum; `inexact` counts the lines an amount of which has none.
struct ChannelProductFigures : ProductLineSums {};

// A kept row: the period (a local month "YYYY-MM", or a year "Y" and "YYYY"), the product's key (as
// `product_line_key` makes it) and its figures (a row that does not read counted inexact).
struct ChannelProductPeriod {
  std::string period;
  std::string key;
  ChannelProductFigures figures;
};

// What the orders' and invoices' lines change of a kept period's till totals
// (`ProductPeriodTotals`): the exact differences of the margin's three sums, and the products whose
// figures have no exact form (a period holding one reads its documents).
struct ChannelMarginTotals {
  std::int64_t inexact = 0;
  ExactMoney billed = 0, costed = 0, cost = 0;
};

// Creates the tables and their triggers where missing, and starts filling them in the background
// (the builds below) when they are new, a trigger is missing or they were kept by another version.
// Requires the locked connection, outside a transaction; to be run after the sale facts and the
// till's product months are made.
StoreResult<void> create_channel_product_months(Connection& c);

// The background builds: each walks its documents' rowids (the orders, the invoices), the triggers
// keeping the rows of those up to its mark; their runs the engine's, found by these names.
inline constexpr std::string_view kOrderProductMonthsBuild = "order product months";
inline constexpr std::string_view kInvoiceProductMonthsBuild = "invoice product months";

// The margin's totals (`channel_margin_totals`) and their triggers on these rows and on the
// till's, made with the months (kept_tables.cpp declares them).
inline constexpr std::string_view kChannelMarginTriggers[] = {
    "channel_product_months_margin_insert", "channel_product_months_margin_update",
    "till_product_months_channel_margin_insert", "till_product_months_channel_margin_update"};
std::string channel_margin_triggers_sql(const kept::Figure& months);
// The forms before: "3" held the same rows, its triggers on the till's rows moving the totals on the
// till build's writes too; brought in place, its triggers made again.
inline constexpr std::array<std::string_view, 1> kChannelProductMonthsOlderForms = {"3"};

// A till product row the till's background build wrote: its business, kept period and key, and its
// bytes before (none for a row it made) and after.
struct TillProductRowMove {
  std::string business;
  std::int64_t period = 0;
  std::string key;
  std::optional<std::string> before;
  std::string after;
};
// What `moves` change of the margin's totals, moved once a period as the triggers on the till's
// rows would have moved them row by row (they leave the build's writes: `product_totals_by_trigger()`).
StoreResult<void> move_channel_margin_of_till_rows(Connection& c, const std::vector<TillProductRowMove>& moves);

// The business's totals of the one kept `period` (all zero for a period without such lines); none
// while they are not whole (or the facts and till rows they follow are not), or one product of the
// period has figures of no exact form.
StoreResult<std::optional<ChannelMarginTotals>> read_channel_margin_totals(Connection& c, std::string_view business_id,
                                                                         std::string_view period);

// Every kept row of the business by period and key, as kept.
StoreResult<std::vector<ChannelProductPeriod>> read_channel_product_months(Connection& c, std::string_view business_id);

// Registers the SQL functions the tables' triggers and builds call. None of them fails but for want
// of memory.
int register_channel_product_functions(sqlite3* db);

}  // namespace pos
