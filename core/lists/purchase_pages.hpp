#pragma once
// The purchase orders list (SQL over the list engine) and the instalment bills list (plans,
// customers and bills joined and paged in memory, in the shape of invoice rows).
#include <array>
#include <optional>
#include <string>

#include "core/lists/list_engine.hpp"

namespace pos {

struct PurchaseOrdersQuery {
  std::optional<std::string> status, search, from, to, supplier_id;
  PageWindow window;
};

// The documents-page arguments; the instalment bills list reads all but kind and sort.
struct DocumentsQuery {
  std::string kind;
  std::optional<std::string> status, from, to, customer_id, search;
  PageWindow window;
};

inline constexpr std::array<ListSort, 6> PURCHASE_ORDER_SORTS = {{
    {"date_desc", "coalesce(json_extract(data, '$.order_date'), json_extract(data, '$.created_at')) DESC"},
    {"date_asc", "coalesce(json_extract(data, '$.order_date'), json_extract(data, '$.created_at')) ASC"},
    {"total_desc", "coalesce(CAST(json_extract(data, '$.total') AS REAL), 0) DESC"},
    {"total_asc", "coalesce(CAST(json_extract(data, '$.total') AS REAL), 0) ASC"},
    {"number_asc", "json_extract(data, '$.order_number') ASC"},
    {"expected_asc", "coalesce(json_extract(data, '$.expected_date'), '9999') ASC"},
}};

// Rows (item lines keyed and named), total, counts of all, draft, approval, open, overdue,
// received, cancelled, and the sum of the whole filtered set's totals. Price enquiries and the
// orders of import shipments never appear. `today` ("%Y-%m-%d") decides what is overdue.
StoreResult<ListPageResult> query_purchase_orders_page(Connection& c, std::string_view business_id,
                                                       std::string_view today, const PurchaseOrdersQuery& q);

// Instalment bills as invoice rows, newest first: rows and total only. An unknown status word
// gives an empty page.
StoreResult<ListPageResult> query_installment_bills_page(Connection& c, std::string_view business_id,
                                                         std::string_view today, const DocumentsQuery& q);

}  // namespace pos
