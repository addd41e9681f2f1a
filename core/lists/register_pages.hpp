#pragma once
// The expenses and suppliers lists, over the list engine.
#include <array>
#include <optional>
#include <string>

#include "core/lists/kept_list_pages.hpp"
#include "core/lists/list_engine.hpp"

namespace pos {

struct ExpensesQuery {
  std::optional<std::string> status, search, from, to, category_id, supplier_id;
  PageWindow window;
};

struct SuppliersQuery {
  std::optional<std::string> search, status;
  PageWindow window;
};

inline constexpr std::array<ListSort, 5> EXPENSE_SORTS = {{
    {"date_desc", "json_extract(data, '$.expense_date') DESC, json_extract(data, '$.created_at') DESC"},
    {"date_asc", "json_extract(data, '$.expense_date') ASC, json_extract(data, '$.created_at') ASC"},
    {"total_desc", "coalesce(CAST(json_extract(data, '$.total') AS REAL), 0) DESC"},
    {"total_asc", "coalesce(CAST(json_extract(data, '$.total') AS REAL), 0) ASC"},
    {"due_asc", "coalesce(json_extract(data, '$.due_date'), '9999') ASC"},
}};

// Rows, total, counts by payment status (all, unpaid, partial, paid, overdue; they follow every
// filter but the status) and the sum of the listed totals. `today` ("%Y-%m-%d") decides what is
// overdue; an expense without a due date never is.
// Read from the expenses' kept list rows, unless `from` asks for the documents.
StoreResult<ListPageResult> query_expenses_page(Connection& c, std::string_view business_id, std::string_view today,
                                                const ExpensesQuery& q, ListRowsFrom from = ListRowsFrom::kept_rows);

// Rows, total and counts by standing (active, inactive, local, overseas). Each row gets "owed"
// (what its bills still owe, each bill at least 0, rounded to cents) and "open_orders" (orders not
// draft, received or cancelled, no price enquiries or import orders, no order without a status).
// Read with the owed sort's amounts summed once over the kept bill rows, unless `from` asks for
// the documents (one sum per supplier in the sort's own subquery).
StoreResult<ListPageResult> query_suppliers_page(Connection& c, std::string_view business_id, const SuppliersQuery& q,
                                                 ListRowsFrom from = ListRowsFrom::kept_rows);

}  // namespace pos
