#pragma once
// The till sales' figures index: per sale of a business its payment method, its list state and the
// amount its list sum adds, so the sales list's method facets, state counts, total and sum come
// from one walk of index entries grouped by method and state, without reading a document.
//
// The store creates the index from these texts and the sales list writes the same texts in its
// query: SQLite takes an indexed expression from the index entry only when the query's expression
// is the index's own, so the two must not drift apart.
#include <string_view>

namespace pos {

// The sale's payment method as stored (NULL when missing).
inline constexpr std::string_view kSaleMethodExpr = "json_extract(data, '$.payment_method')";

// The sale's list state, exactly one of four: 3 "voided" (status "cancelled"), else 2 "refunded" (a
// return; no transaction_type is a sale), else 0 "paid" (no payment_status counts as paid), else 1
// "unpaid". The same split as the sales list's status filters.
inline constexpr std::string_view kSaleStateExpr =
    "CASE WHEN json_extract(data, '$.status') = 'cancelled' THEN 3 "
    "WHEN coalesce(json_extract(data, '$.transaction_type'), 'sale') = 'return' THEN 2 "
    "WHEN coalesce(json_extract(data, '$.payment_status'), 'paid') = 'paid' THEN 0 ELSE 1 END";
inline constexpr int kSaleStatePaid = 0;
inline constexpr int kSaleStateUnpaid = 1;
inline constexpr int kSaleStateRefunded = 2;
inline constexpr int kSaleStateVoided = 3;

// What the sale adds to the list's sum: a voided sale 0, any other its total (a return's is
// negative as stored; a missing or non-numeric total reads 0).
inline constexpr std::string_view kSaleAmountExpr =
    "CASE WHEN json_extract(data, '$.status') = 'cancelled' THEN 0 "
    "ELSE coalesce(CAST(json_extract(data, '$.total') AS REAL), 0) END";

}  // namespace pos
