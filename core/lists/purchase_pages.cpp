/*
 * Builds two pages in two different ways. Purchase orders are filtered, counted, sorted and cut by
 * the list engine in SQL, and only the returned rows are then given their line keys and names.
 * Instalment bills are read whole, joined in memory to their plans and customers through indexes
 * by id, filtered one by one, and cut to the window last.
 */
#include "core/lists/purchase_pages.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <fmt/core.h>

#include "core/json/row_read.hpp"
#include "core/lists/analytics_period.hpp"
#include "core/store/list_dates.hpp"
#include "core/lists/list_filters.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/purchasing/po_lines.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

constexpr std::string_view kListPurchaseOrdersTable = "cloud_purchase_orders";

using RowIndex = std::unordered_map<std::string, const Json*, TextHash, std::equal_to<>>;

// The index points into `rows`, which must outlive it and must not grow or be moved from while it
// is in use. Rows without an id text are left out, and of two with the same id the first stays.
RowIndex index_by_id(const std::vector<Json>& rows) {
  RowIndex out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    if (auto id = json_str(r, "id")) out.emplace(std::string(*id), &r);
  }
  return out;
}

// Gives null for an unknown id, which callers must check. The transparent hash and comparison let
// a view be looked up without making a string.
const Json* find_indexed(const RowIndex& index, std::string_view id) {
  const auto it = index.find(id);
  return it == index.end() ? nullptr : it->second;
}

// Judges the stored status, apart from "overdue", which goes by `late`. A late bill stored as
// "partial" is therefore found under both "partial" and "overdue", and a late "sent" one under
// both "unpaid" and "overdue".
bool bill_kept_by_status(std::string_view word, std::string_view status, bool late) {
  if (word == "all") return true;
  if (word == "paid" || word == "draft" || word == "partial" || word == "cancelled") return status == word;
  if (word == "unpaid") return status == "sent";
  if (word == "overdue") return late;
  return false;
}

}  // namespace

StoreResult<ListPageResult> query_purchase_orders_page(Connection& c, std::string_view business_id,
                                                       std::string_view today, const PurchaseOrdersQuery& q) {
  static constexpr std::array<std::string_view, 7> kWords = {"all",      "draft",    "approval", "open",
                                                             "overdue",  "received", "cancelled"};
  const StatusBuilder builder = [today](std::string_view word, WhereClause& w) {
    return purchase_orders_status_filter(word, today, w.params);
  };

  WhereClause base = where_business(business_id);
  // The coalesce matters: in SQL a missing status compared with <> gives NULL, which would drop
  // orders that have no status along with the enquiries.
  where_and(base, "coalesce(json_extract(data, '$.status'), '') <> 'enquiry' AND json_extract(data, "
                  "'$.import_goods_of') IS NULL");
  where_equals(base, list_field("supplier_id"), opt_view(q.supplier_id));
  where_search(base,
               {list_field("order_number"), list_field("document_reference"),
                list_supplier_name_expr(kListPurchaseOrdersTable)},
               opt_view(q.search));
  // The order date is a plain day; an order without one falls on its local day of creation.
  where_day_or_local_time_between(base, list_field("order_date"), list_field("created_at"), opt_view(q.from),
                                  opt_view(q.to), business_tz(c, business_id));

  // The status is kept out of `base` and handed over by itself, next to the words to count and the
  // builder that turns a word into its condition.
  auto page = list_counted_page(c, kListPurchaseOrdersTable, base, kWords, builder, opt_view(q.status),
                                PURCHASE_ORDER_SORTS, q.window, list_money("total"));
  if (!page) return page;
  // The stored documents keep their lines as they are; the page's copies get keys and names.
  for (auto& r : page->rows) r = po_line_items(std::move(r));
  return page;
}

StoreResult<ListPageResult> query_installment_bills_page(Connection& c, std::string_view business_id,
                                                         std::string_view today, const DocumentsQuery& q) {
  const std::vector<std::string> business = {std::string(business_id)};
  ListPageResult page;
  // All bills are needed, since the filters and the total are worked out in memory. The loop below
  // keeps this order, so nothing is sorted again; the id settles bills created at the same time.
  auto bills = select_rows(c, "cloud_installment_bills", "business_id = ?1", business,
                           "json_extract(data, '$.created_at') DESC, id", kEveryRow, 0);
  if (!bills) return std::unexpected(bills.error());
  // With no bills the page stays empty and the other two tables are not read.
  if (bills->empty()) return page;
  auto plans = select_rows(c, "cloud_installment_plans", "business_id = ?1", business, "id", kEveryRow, 0);
  if (!plans) return std::unexpected(plans.error());
  // Only the customers the plans name: a shop's customers far outnumber its plans.
  auto customers = select_rows(c, "cloud_customers",
                               "business_id = ?1 AND id IN (SELECT json_extract(data, '$.customer_id') FROM "
                               "cloud_installment_plans WHERE business_id = ?1)",
                               business, "id", kEveryRow, 0);
  if (!customers) return std::unexpected(customers.error());
  // Both indexes point into the vectors just read, so those must stay untouched until the loop is
  // done.
  const RowIndex plan_index = index_by_id(*plans);
  const RowIndex customer_index = index_by_id(*customers);

  std::optional<std::string> search;
  // A search of blanks counts as none. The text is lowered once here, and the fields are lowered
  // the same way before they are compared.
  if (q.search && !trim_ws(*q.search).empty()) search = lower_text(trim_ws(*q.search));
  const std::string status = list_filter_word(q.status).value_or("all");
  std::optional<std::string> customer;
  if (q.customer_id && !q.customer_id->empty()) customer = *q.customer_id;
  const auto from = list_filter_word(q.from);
  const auto to = list_filter_word(q.to);
  // A bill falls on the business's own day of its creation.
  const std::optional<std::string> zone = business_tz(c, business_id);

  std::vector<Json> kept;
  for (const auto& bill : *bills) {
    const Json* plan = find_indexed(plan_index, json_str(bill, "plan_id").value_or(""));
    // When a customer is asked for, a bill whose plan is not found is dropped, as nothing links it
    // to that customer. Otherwise it stays, with a null customer name.
    if (customer && (!plan || json_str(*plan, "customer_id") != std::optional<std::string_view>(*customer))) continue;

    std::optional<std::string_view> name;
    if (plan) {
      if (auto cid = json_str(*plan, "customer_id")) {
        if (const Json* cust = find_indexed(customer_index, *cid)) name = json_str(*cust, "name");
      }
      // Reached when the plan names no customer, the customer is not found or has no name text. An
      // empty name on the customer's record still counts as a name and is not replaced.
      if (!name) name = json_str(*plan, "borrower_full_name");
    }
    if (search) {
      // Either match is enough, and it may be anywhere in the text: "ann" finds "Joanna".
      const bool by_number = lower_text(json_str(bill, "bill_number").value_or("")).find(*search) != std::string::npos;
      const bool by_name = lower_text(name.value_or("")).find(*search) != std::string::npos;
      if (!by_number && !by_name) continue;
    }
    const std::string created(json_str(bill, "created_at").value_or(""));
    const std::string day = local_date_of(opt_view(zone), created).value_or("");
    // Both ends are included. An empty day sorts before any date, so a start date drops such a
    // bill while an end date alone keeps it.
    if ((from && day < *from) || (to && day > *to)) continue;

    const std::string row_status = list_row_status(bill);
    const auto due = json_str(bill, "due_date");
    // Worked out before the status filter because both the filter and the status shown depend on
    // it.
    const bool late = list_is_overdue(row_status, due, today);
    if (!bill_kept_by_status(status, row_status, late)) continue;

    const double total = json_f64(bill, "total_due").value_or(0);
    const double paid = json_f64(bill, "amount_paid").value_or(0);
    Json row = Json::object();
    row["id"] = text_or_null(json_string(bill, "id"));
    row["invoice_number"] = json_str(bill, "bill_number").value_or("");
    row["plan_id"] = json_str(bill, "plan_id").value_or("");
    row["customer_name"] = name ? Json(*name) : Json();
    // Only the status shown changes: a late bill stored as "sent" passes the "unpaid" filter and
    // appears as "overdue".
    row["status"] = late ? std::string("overdue") : row_status;
    row["total"] = finite_or_null(total);
    row["amount_paid"] = finite_or_null(paid);
    // Never below 0: 250 paid on a bill of 200 leaves a balance of 0.
    row["balance_due"] = finite_or_null(std::max(total - paid, 0.0));
    row["due_date"] = due ? Json(*due) : Json();
    row["created_at"] = created;
    // The same local day the period filter used, so a bill never shows a date outside the period
    // asked for.
    row["issue_date"] = std::string(day);
    kept.push_back(std::move(row));
  }

  // Taken before the cut, so it counts all the bills that passed the filters and not just this
  // page's.
  page.total = static_cast<std::int64_t>(kept.size());
  // Held to the total so the iterators below stay within `kept`. With 25 bills, an offset of 40
  // becomes 25 and gives no rows, while an offset of 20 with a limit of 10 gives the last 5.
  const auto offset = static_cast<std::size_t>(std::min<std::int64_t>(list_window_offset(q.window), page.total));
  const auto end = std::min(kept.size(), offset + static_cast<std::size_t>(list_window_limit(q.window)));
  page.rows.assign(std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(offset)),
                   std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(end)));
  return page;
}

}  // namespace pos
