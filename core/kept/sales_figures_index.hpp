#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The till sales' kept list facts. Each sale's figures are read out of its document once, when it
// is written (one parse of the document for all of them), into `sale_list_rows`, a narrow table
// of our own keyed by the sale's rowid, each fact held once; its indexes serve the sales list's filters and sorts
// without reading a document. Per UTC day the sales list's counts and sums are kept in
// `sale_list_days`, per UTC hour the month series' in `sale_month_hours`, so a long period adds
// up a row a day (or hour) instead of a row a sale. Triggers on cloud_transactions keep all three,
// so every writer keeps them: a sale, a pull, a rebuild, a restore.
//
// Column names of those tables and the rules that fill them, shared by the store that creates
// them and the lists that read them.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/kept/kept_numbers_of.hpp"

namespace pos {

inline constexpr std::string_view kSaleListRows = "sale_list_rows";
// The businesses of `sale_list_rows` by the small number its rows and indexes name them by.
inline constexpr std::string_view kSaleListShops = "sale_list_shops";
inline constexpr kept::NumberedColumn kSaleListShopColumns[] = {{"business_id", "TEXT NOT NULL"}};
inline constexpr kept::NumbersTable kSaleListShopNumbers{kSaleListShops, "shop", kSaleListShopColumns};
// The number of the business bound as ?1, as `sale_list_rows` names it (NULL for one without sales):
// kept::number_of_bound_sql(kSaleListShopNumbers).
inline constexpr std::string_view kSaleListDays = "sale_list_days";
inline constexpr std::string_view kSaleMonthHours = "sale_month_hours";

// The sale's list state, exactly one of four: 3 "voided" (status "cancelled"), else 2 "refunded" (a
// return; no transaction_type is a sale), else 0 "paid" (no payment_status counts as paid), else 1
// "unpaid". The same split as the sales list's status filters. {0} is the status, {1} the type and
// {2} the payment status.
inline constexpr std::string_view kSaleStateRule =
    "CASE WHEN {0} = 'cancelled' THEN 3 WHEN coalesce({1}, 'sale') = 'return' THEN 2 "
    "WHEN coalesce({2}, 'paid') = 'paid' THEN 0 ELSE 1 END";
inline constexpr int kSaleStatePaid = 0;
inline constexpr int kSaleStateUnpaid = 1;
inline constexpr int kSaleStateRefunded = 2;
inline constexpr int kSaleStateVoided = 3;

// The source as `sale_list_rows` holds it: none for "pos" (the till's own, nearly every sale, and
// what a sale without one counts as), in no bytes of the row or of any walk; any other as its
// document gives it. The days and hours hold every source as its text.
inline constexpr std::string_view kSaleListTillSource = "pos";
// The test that the kept source column `column` is the filter's word `word` (a fixed word of
// list_source_filter, never "" nor a quote).
inline std::string sale_list_source_is(std::string_view column, std::string_view word) {
  std::string out(column);
  if (word == kSaleListTillSource) return out + " IS NULL";
  out += " = '";
  out += word;
  return out + "'";
}

// The payment method as `sale_list_rows` holds it: none for "cash" (the usual one), in no bytes of
// the row or of any walk; a missing one as an empty blob (no text or number is equal to it); any
// other as its document gives it. The days hold every method as its text, a missing one as an
// empty blob.
inline constexpr std::string_view kSaleListCashMethod = "cash";
// The kept method of the document's method `value` (an expression, read more than once).
inline std::string sale_list_method_kept(std::string_view value) {
  const std::string v(value);
  return "CASE WHEN " + v + " IS NULL THEN X'' WHEN " + v + " = '" + std::string(kSaleListCashMethod) +
         "' THEN NULL ELSE " + v + " END";
}
// The document's method again from the kept column `column` (none for a missing one).
inline std::string sale_list_method_of(std::string_view column) {
  const std::string c(column);
  return "CASE WHEN " + c + " IS NULL THEN '" + std::string(kSaleListCashMethod) + "' WHEN typeof(" + c +
         ") = 'blob' THEN NULL ELSE " + c + " END";
}
// As the days hold it, from the kept column `column` (a missing one as the empty blob it is kept as).
inline std::string sale_list_day_method(std::string_view column) {
  const std::string c(column);
  return "CASE WHEN " + c + " IS NULL THEN '" + std::string(kSaleListCashMethod) + "' ELSE " + c + " END";
}
// The test that the kept method column `column` is the filter's word `word`, bound as `param`: 1
// or 0, as the documents' `method = word` gives it for every method but a missing one (NULL there,
// 0 here; both leave the sale out).
inline std::string sale_list_method_is(std::string_view column, std::string_view word, std::string_view param) {
  if (word == kSaleListCashMethod) return std::string(column) + " IS NULL";
  return std::string(column) + " = " + std::string(param);
}

// What a sale of `sale_list_rows` adds to the list's sum, in the business's money as every other
// paper sums it: a voided sale 0, any other its base-currency total (a return's is negative as
// stored; a missing or non-numeric total reads 0). `sale_list_amount_of` is the same over the row
// named `row`.
inline constexpr std::string_view kSaleListAmount = "CASE WHEN state = 3 THEN 0 ELSE coalesce(base_amount, total) END";
inline std::string sale_list_amount_of(std::string_view row) {
  const std::string r(row);
  return "CASE WHEN " + r + ".state = 3 THEN 0 ELSE coalesce(" + r + ".base_amount, " + r + ".total) END";
}

// The customer sort's key over `sale_list_rows`, as its index holds it.
inline constexpr std::string_view kSaleListNameKey = "coalesce(customer_name, 'zzzz') COLLATE NOCASE";

// The time as the walks by total, name and number hold it: the first six bytes of its shaped key
// (down to about three minutes), which order as the time does wherever they differ, so a period's
// bound is tested on the entry alone but for the entries near it, whose time is then read. A
// bound's key is cut to the same length (`sale_list_coarse_of`). Eight bytes (a fraction of a
// second) took 0.2 MB more in each walk at 100,000 sales to spare reading the few rows of a
// bound's minutes; five would leave hours of rows to read.
inline constexpr std::string_view kSaleListCoarseTime = "substr(created, 1, 6)";
inline std::string sale_list_coarse_of(std::string_view key) { return "substr(" + std::string(key) + ", 1, 6)"; }

// Money kept per day or hour is in whole millionths, so a kept sum is the same whatever order its
// sales were added and taken away in.
inline constexpr double kKeptMoneyUnits = 1000000.0;

// An amount in whole millionths as the kept days and hours take it (SQLite's
// `CAST(round(amount * 1000000) AS INTEGER)`: half away from zero); 0 for no finite amount.
inline std::int64_t kept_money_units(double amount) {
  const double r = amount * kKeptMoneyUnits;
  if (!(std::fabs(r) < 9e18)) return 0;
  return r >= 0 ? static_cast<std::int64_t>(r + 0.5) : -static_cast<std::int64_t>(-r + 0.5);
}

// A sum of millionths as money: rounded once to the cent, half away from zero, from the exact sum.
inline double kept_units_money(__int128 units) {
  const __int128 cents = units >= 0 ? (units + 5000) / 10000 : -((-units + 5000) / 10000);
  return cents == 0 ? 0.0 : static_cast<double>(cents) / 100;
}

}  // namespace pos
