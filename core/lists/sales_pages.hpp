#pragma once
// The till's sales history and the web-shop orders list, over the list engine.
#include <array>
#include <optional>
#include <string>

#include "core/lists/kept_list_pages.hpp"
#include "core/lists/list_engine.hpp"

namespace pos {

// Arguments of the till sales list; every filter optional.
struct SalesQuery {
  std::optional<std::string> from, to, search, customer_id, method, status, source;
  PageWindow window;
};

// Arguments of the web-shop orders list.
struct OrdersQuery {
  std::optional<std::string> status, search, from, to, payment;
  PageWindow window;
};

// The till sales sorts, date_desc first; the web-shop orders use the first five.
inline constexpr std::array<ListSort, 6> TRANSACTION_SORTS = {{
    {"date_desc", "json_extract(data, '$.created_at') DESC"},
    {"date_asc", "json_extract(data, '$.created_at') ASC"},
    {"total_desc", "coalesce(CAST(json_extract(data, '$.total') AS REAL), 0) DESC"},
    {"total_asc", "coalesce(CAST(json_extract(data, '$.total') AS REAL), 0) ASC"},
    {"customer_asc", "coalesce(json_extract(data, '$.customer_name'), 'zzzz') COLLATE NOCASE ASC"},
    {"number_desc", "json_extract(data, '$.transaction_number') DESC"},
}};

// Rows, total, counts (all, paid, unpaid, refunded, voided), payment-method facets and sum. The
// facets follow the status filter but not the method; the counts follow the method but not the
// status; rows and sum follow both.
StoreResult<ListPageResult> query_transactions_page(Connection& c, std::string_view business_id, const SalesQuery& q);

// Rows, total, counts of the five order stages and the sum of the listed orders' totals. A search
// reads the orders the kept suffixes of their texts name and the payment filter the orders not
// paid yet; `documents` walks the business's orders instead (what those reads stand in for; the
// tests compare the two).
StoreResult<ListPageResult> query_orders_page(Connection& c, std::string_view business_id, const OrdersQuery& q,
                                              ListRowsFrom from = ListRowsFrom::kept_rows);

}  // namespace pos
