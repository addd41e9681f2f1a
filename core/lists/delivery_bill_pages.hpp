#pragma once
// The delivery orders list and the supplier bills list, over the list engine.
#include <array>
#include <optional>
#include <string>

#include "core/lists/kept_list_pages.hpp"
#include "core/lists/list_engine.hpp"

namespace pos {

struct DeliveriesQuery {
  std::optional<std::string> status, search, from, to, delivered_since;
  PageWindow window;
};

struct BillsQuery {
  std::optional<std::string> status, search, from, to, supplier_id, purchase_order_id;
  PageWindow window;
};

inline constexpr std::array<ListSort, 4> DELIVERY_SORTS = {{
    {"date_desc", "json_extract(data, '$.created_at') DESC"},
    {"date_asc", "json_extract(data, '$.created_at') ASC"},
    {"number_asc", "json_extract(data, '$.order_number') ASC"},
    {"number_desc", "json_extract(data, '$.order_number') DESC"},
}};

// balance_desc has no floor at 0, so overpaid bills sort below settled ones.
inline constexpr std::array<ListSort, 6> SUPPLIER_BILL_SORTS = {{
    {"date_desc", "json_extract(data, '$.bill_date') DESC"},
    {"date_asc", "json_extract(data, '$.bill_date') ASC"},
    {"due_asc", "coalesce(json_extract(data, '$.due_date'), '9999') ASC"},
    {"total_desc", "coalesce(CAST(json_extract(data, '$.total') AS REAL), 0) DESC"},
    {"balance_desc",
     "coalesce(CAST(json_extract(data, '$.balance_due') AS REAL), coalesce(CAST(json_extract(data, '$.total') AS "
     "REAL), 0) - coalesce(CAST(json_extract(data, '$.amount_paid') AS REAL), 0)) DESC"},
    {"number_asc", "json_extract(data, '$.bill_number') ASC"},
}};

// Rows, total and the counts of the five delivery tabs (a delivery without status is listed but
// counted under none).
StoreResult<ListPageResult> query_deliveries_page(Connection& c, std::string_view business_id,
                                                  const DeliveriesQuery& q);

// Rows, total, counts (all, unpaid, partial, paid, overdue) and the sum of what the listed bills
// still owe, each at least 0. `today` ("%Y-%m-%d") decides what is overdue. Read from the bills'
// kept list rows, unless `from` asks for the documents.
StoreResult<ListPageResult> query_supplier_bills_page(Connection& c, std::string_view business_id,
                                                      std::string_view today, const BillsQuery& q,
                                                      ListRowsFrom from = ListRowsFrom::kept_rows);

}  // namespace pos
