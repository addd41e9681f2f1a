#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The money the shop's other channels took, kept by the business's own local day and hour beside
// the till's (`till_day_figures`): the web-shop orders' takings from their kept figures
// (`order_day_figures`), the invoice payments in the business currency (`payment_day_figures`) and
// the instalment allocations (`allocation_day_figures`), each sum exact (sale_day_figures.hpp), so
// a year's period reports read a few thousand kept hours instead of every order and payment.
//
// Kept by triggers in the same write as the document: an order written or cancelled (through its
// kept figures), a payment written or reversed, an invoice whose currency or rate a payment
// borrows changed, an allocation written. A business's zone or currency set, changed or gone
// starts all three over in the background, the reports reading the documents meanwhile.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/kept/sale_day_figures.hpp"
#include "core/store/store.hpp"

struct sqlite3;

namespace pos::kept {
struct Figure;
}

namespace pos {

// The other channels, each kept in a table of its own.
enum class KeptChannel { orders, payments, allocations };

// What the takings rows of one payment method add up to in an hour: the rows of at least half a
// cent either way, as the payments by method count them.
struct ChannelMethodFigures {
  std::string method;  // the method's label
  std::int64_t rows = 0;
  ExactMoney amount = 0;
};

// What one hour of a channel adds up to.
struct ChannelHourFigures {
  std::string day;  // the local day, "YYYY-MM-DD"
  int hour = 0;     // the local hour
  std::int64_t documents = 0;          // the orders, payments or allocations kept in the hour
  std::int64_t rows = 0;               // the takings rows they give
  std::int64_t firsts = 0;             // the rows that count a sale
  std::int64_t returns = 0;            // the rows of money given back
  std::int64_t items = 0;              // the orders' quantities of those that brought money in
  std::int64_t dashboard_rows = 0;     // the documents the trading dashboard counts
  std::int64_t dashboard_returns = 0;  // of those, the ones below 0
  // Documents whose figures would depend on the order they are added in (an amount of no exact
  // form, a quantity of no whole units), or whose day a report's reading of the documents would
  // take otherwise (a stored time not in UTC, a business without its own currency): a period
  // holding one reads its documents one by one.
  std::int64_t inexact = 0;
  ExactMoney amount = 0;     // what the rows took
  ExactMoney gross = 0;      // what the rows of money in took
  ExactMoney refunded = 0;   // what the rows of money given back gave
  ExactMoney tax = 0;        // the orders' tax, as the sales report sums it
  ExactMoney discount = 0;   // and their discounts
  ExactMoney dashboard = 0;  // what the trading dashboard counts
  std::vector<ChannelMethodFigures> methods;  // by label in byte order, none without rows
};

// What an invoice payment brought in the business currency as the trading dashboard counts it:
// its stored base amount, else its amount at its own rate.
double trading_payment_amount(const Json& payment);

// Creates the tables and their triggers where missing, and starts filling them in the background
// (the builds below) when they are new, when a trigger is missing or when they were kept by another
// version. Requires the locked connection, outside a transaction; to be run after
// `create_sale_fact_figures`. The three are declared in kept_tables.cpp, under one version.
StoreResult<void> create_channel_day_figures(Connection& c);

// For the declaration: a payment's part, over its row named {row}, with the invoice it names.
std::string_view payment_day_part_sql();
// The payments borrow their invoice's currency and rate: the invoices' triggers that move the
// payments' parts when an invoice is written, changed in what they borrow, or gone.
inline constexpr std::string_view kInvoicePaymentDayTriggers[] = {
    "cloud_invoices_channel_insert", "cloud_invoices_channel_update", "cloud_invoices_channel_delete"};
std::string invoice_payment_day_triggers_sql(const kept::Figure& payments);

// The background builds, one per channel: each walks its documents' rowids (the orders' through
// their kept facts), the triggers keeping the hours of those up to its mark; their runs the
// engine's, found by these names.
inline constexpr std::string_view kOrderDaysBuild = "order_day_figures";
inline constexpr std::string_view kPaymentDaysBuild = "payment_day_figures";
inline constexpr std::string_view kAllocationDaysBuild = "allocation_day_figures";

// The business's kept hours of `channel` on the local days `first_day`..`last_day` (texts compared
// as the reports compare a document's local day, so open bounds such as "0000" and "9999" work),
// by day and hour; none when they are not whole (the orders' also while their facts are being
// made) or one of them holds an inexact document. Without `with_methods` the methods are left
// empty.
StoreResult<std::optional<std::vector<ChannelHourFigures>>> read_channel_hours(Connection& c, KeptChannel channel,
                                                                               std::string_view business_id,
                                                                               std::string_view first_day,
                                                                               std::string_view last_day,
                                                                               bool with_methods = true);
// The same channel's counts and sums of the whole period, as one hour (its day empty, no methods).
StoreResult<std::optional<ChannelHourFigures>> read_channel_total(Connection& c, KeptChannel channel,
                                                                  std::string_view business_id,
                                                                  std::string_view first_day, std::string_view last_day);

// Registers the SQL functions the tables' triggers call: channel_order_part(figures),
// channel_payment_part(data, invoice_data, base_currency, business_id, zone),
// channel_allocation_part(data, zone), channel_document_at(text) (a stored time's instant),
// channel_hour_sum(part) (an aggregate), channel_hour_add(kept, part, sign) and
// channel_hour_kept(kept). None of them fails but for want of memory.
int register_channel_day_functions(sqlite3* db);

}  // namespace pos
