#include "core/lists/delivery_bill_pages.hpp"

#include <vector>

#include <fmt/core.h>

#include "core/lists/analytics_period.hpp"
#include "core/store/list_dates.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/lists/status_filters.hpp"
#include "core/time/list_bounds.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kListDeliveriesTable = "cloud_delivery_orders";
constexpr std::string_view kListSupplierBillsTable = "cloud_supplier_bills";

}  // namespace

StoreResult<ListPageResult> query_deliveries_page(Connection& c, std::string_view business_id,
                                                  const DeliveriesQuery& q) {
  static constexpr std::array<std::string_view, 5> kTabs = {"to_prepare", "ready", "on_the_way", "done", "problem"};
  const auto status_column = list_field("status");
  const StatusBuilder builder = [&status_column](std::string_view word, WhereClause& w) {
    return status_filter_condition(status_column, delivery_status_groups(), word, w.params);
  };

  WhereClause base = where_business(business_id);
  std::vector<std::string> searched = {list_field("order_number"), list_field("tracking_number"),
                                       list_field("pickup_code")};
  for (const auto key : {"recipientName", "contactPerson", "contactNo", "phone", "island", "destinationIsland", "city",
                         "formatted"}) {
    searched.push_back(list_field(fmt::format("delivery_address.{}", key)));
  }
  where_search(base, std::vector<std::string_view>(searched.begin(), searched.end()), opt_view(q.search));
  const std::optional<std::string> zone = business_tz(c, business_id);
  where_local_time_between(base, list_field("created_at"), opt_view(q.from), opt_view(q.to), zone);
  // A plain day keeps the deliveries from the start of that local day; a missing delivered_at
  // never compares true.
  where_local_time_between(base, list_field("delivered_at"), opt_view(q.delivered_since), std::nullopt, zone);

  return list_counted_page(c, kListDeliveriesTable, base, kTabs, builder, opt_view(q.status), DELIVERY_SORTS, q.window,
                           std::nullopt);
}

StoreResult<ListPageResult> query_supplier_bills_page(Connection& c, std::string_view business_id,
                                                      std::string_view today, const BillsQuery& q,
                                                      ListRowsFrom from) {
  // While its kept rows are made in the background, the list reads the documents.
  if (auto ready = whole_rows_from(c, from, {"cloud_supplier_bills"}); ready) {
    from = *ready;
  } else {
    return std::unexpected(ready.error());
  }
  static constexpr std::array<std::string_view, 5> kWords = {"all", "unpaid", "partial", "paid", "overdue"};
  const StatusBuilder builder = [today](std::string_view word, WhereClause& w) {
    return payment_status_filter_condition(today, word, w.params);
  };

  WhereClause base = where_business(business_id);
  where_equals(base, list_field("supplier_id"), opt_view(q.supplier_id));
  where_equals(base, list_field("linked_purchase_order_id"), opt_view(q.purchase_order_id));
  if (q.search && !is_blank(*q.search)) {
    const auto p = add_param(base, list_search_pattern(trim_ws(*q.search)));
    // A bill matches by its supplier's name when its supplier is one whose name matches: the
    // suppliers (their id is the key, so a bill names at most one) are searched once, not once a
    // bill. The supplier id is taken as text, as the name's look-up compares it with the ids (a
    // JSON number 7 names supplier "7"); IN alone would compare the number as it is.
    where_and(base, fmt::format("({0} LIKE {3} ESCAPE '\\' OR {1} LIKE {3} ESCAPE '\\' OR CAST({2} AS TEXT) IN (SELECT s.id FROM {4} s "
                                "WHERE json_extract(s.data, '$.name') LIKE {3} ESCAPE '\\'))",
                                list_field("bill_number"), list_field("reference_number"),
                                fmt::format("json_extract({}.data, '$.supplier_id')",
                                            sql_identifier(kListSupplierBillsTable)),
                                p, sql_identifier("cloud_suppliers")));
  }
  where_date_between(base, list_field("bill_date"), opt_view(q.from), opt_view(q.to));

  // The sum is what the listed bills still owe, each at least 0.
  return source_counted_page(c, list_rows_source(kListSupplierBillsTable, from), base, kWords, builder, opt_view(q.status), SUPPLIER_BILL_SORTS, q.window,
                           list_balance_expr());
}

}  // namespace pos
