/*
 * Joins stored documents to what surrounds them: the purchase orders behind a document, the stock
 * moved by a sale, and what a customer has bought, returned and paid. The queries select the rows
 * of one business, turn them into plain structs and hand a store error back to the caller, except
 * while looking up a supplier's name. `sale_context_links` takes two of its parts from
 * `document_po_links` and `customer_sales_rows`; `query_customer_lifetime` also builds on the
 * latter, so a change in what that counts moves both answers.
 */
#include "core/lists/sale_links.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/kept/movement_reference_keys.hpp"
#include "core/sales/returned_quantities.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"

namespace pos {
namespace {

// The row of `table` with `id` when it belongs to the business: an id from outside must not reach
// another business's rows.
StoreResult<std::optional<Json>> linked_business_row(Connection& c, std::string_view table, std::string_view business_id,
                                              std::string_view id) {
  auto row = get_row(c, table, id);
  // A store error and a missing row both go back as they came; only a row that was found has its
  // business tested.
  if (!row || !*row) return row;
  // Another business's row gives the same empty result as a missing one, so callers cannot tell
  // the two apart.
  if (json_str(**row, "business_id") != std::optional<std::string_view>(business_id)) return std::optional<Json>{};
  return row;
}

// A later text first; rows without one after all others; equal ones keep their order.
template <class T, class AtOf>
void sort_latest_first(std::vector<T>& rows, AtOf at_of) {
  std::stable_sort(rows.begin(), rows.end(), [&](const T& a, const T& b) {
    const std::optional<std::string>& x = at_of(a);
    const std::optional<std::string>& y = at_of(b);
    // Two rows without a text must compare as equal (false both ways), or the order would not be
    // the strict one `std::stable_sort` requires.
    if (!x || !y) return x.has_value() && !y.has_value();
    return *x > *y;
  });
}

LinkedPurchaseOrder linked_order_of(Connection& c, std::string_view business_id, const Json& po) {
  LinkedPurchaseOrder out;
  out.id = json_string(po, "id").value_or("");
  out.number = json_string(po, "order_number");
  out.status = json_string(po, "status");
  out.total = json_f64(po, "total").value_or(0);
  out.currency = json_string(po, "currency_code");
  out.order_date = json_string(po, "order_date");
  out.import_of = json_string(po, "import_goods_of");
  if (auto supplier_id = json_str(po, "supplier_id")) {
    // A supplier that cannot be read only leaves the name empty.
    auto supplier = linked_business_row(c, "cloud_suppliers", business_id, *supplier_id);
    if (supplier && *supplier) out.supplier = json_string(**supplier, "name");
  }
  return out;
}

// A stored 0 under `a` counts as found; `b` is read only when `a` gives no number.
std::optional<double> first_number(const Json& doc, std::string_view a, std::string_view b) {
  if (auto v = json_f64(doc, a)) return v;
  return json_f64(doc, b);
}

}  // namespace

StoreResult<std::vector<LinkedPurchaseOrder>> document_po_links(Connection& c, std::string_view business_id,
                                                                std::string_view doc_type, std::string_view doc_id) {
  // Both queries number their parameters alike (business, type, id), so one list binds to either.
  const std::vector<std::string> values = {std::string(business_id), std::string(doc_type), std::string(doc_id)};
  auto links = select_rows(c, "cloud_purchase_order_links",
                           "business_id = ?1 AND json_extract(data, '$.doc_type') = ?2 AND json_extract(data, "
                           "'$.doc_id') = ?3",
                           values, "id", kEveryRow, 0);
  if (!links) return std::unexpected(links.error());
  auto orders = select_rows(c, "cloud_purchase_orders",
                            "business_id = ?1 AND json_extract(data, '$.source_type') = ?2 AND json_extract(data, "
                            "'$.source_id') = ?3",
                            values, "id", kEveryRow, 0);
  if (!orders) return std::unexpected(orders.error());

  // Adds the orders that only a link row names. The test runs against the growing `orders`, so an
  // order that was also made from the document, or is named by two links, is still listed once.
  for (const auto& link : *links) {
    const auto po_id = json_str(link, "purchase_order_id");
    if (!po_id) continue;
    const bool known = std::any_of(orders->begin(), orders->end(), [&](const Json& o) {
      return json_str(o, "id") == po_id;
    });
    if (known) continue;
    auto po = linked_business_row(c, "cloud_purchase_orders", business_id, *po_id);
    if (!po) return std::unexpected(po.error());
    if (*po) orders->push_back(std::move(**po));
  }

  std::vector<LinkedPurchaseOrder> out;
  out.reserve(orders->size());
  for (const auto& po : *orders) out.push_back(linked_order_of(c, business_id, po));
  // The rows arrive by id and the sort is stable, so orders sharing a date, and the undated ones,
  // stay in id order.
  sort_latest_first(out, [](const LinkedPurchaseOrder& o) -> const std::optional<std::string>& { return o.order_date; });
  return out;
}

StoreResult<SaleContext> sale_context_links(Connection& c, std::string_view business_id, std::string_view kind,
                                            std::string_view id) {
  const bool order = kind == "order";
  auto row = linked_business_row(c, order ? "cloud_webshop_orders" : "cloud_transactions", business_id, id);
  if (!row) return std::unexpected(row.error());
  SaleContext out;
  if (!*row) return out;
  const Json& doc = **row;
  const std::string number = json_string(doc, order ? "order_number" : "transaction_number").value_or("");

  // The ids an adjustment may refer to: the document's own and, for an order that became a sale,
  // that sale's. `placeholders` must gain one mark for each id added.
  std::vector<std::string> ids = {std::string(id)};
  std::string placeholders = "?";
  // A web-shop order that became a till sale: the sale's adjustments are the order's too.
  if (auto sale_id = json_str(doc, "transaction_id"); sale_id && !sale_id->empty()) {
    ids.emplace_back(*sale_id);
    placeholders += ",?";
  }
  // Each way of naming the sale through its own kept keys (the key and the business tested on
  // the documents they give): in one OR, SQLite would rather walk every movement of the business.
  std::vector<std::string> params = ids;
  params.emplace_back(business_id);
  params.insert(params.end(), ids.begin(), ids.end());
  for (const auto& p : {std::string(number), std::string(business_id), number, number}) params.push_back(p);
  // The UNION gives a movement found both by id and by number only once, so its change is not
  // added twice. The `? <> ''` test turns the second half off for a document without a number,
  // which would otherwise match adjustments with an empty reference.
  auto adjustments = select_rows(
      c, "cloud_stock_adjustments",
      fmt::format("rowid IN (SELECT rowid FROM cloud_stock_adjustments WHERE rowid IN ({0}) AND +business_id = ? AND "
                  "json_extract(data, '$.reference_id') IN ({1}) UNION SELECT rowid FROM cloud_stock_adjustments WHERE "
                  "rowid IN ({2}) AND +business_id = ? AND ? <> '' AND json_extract(data, '$.reference') = ?)",
                  movement_reference_docs_sql(placeholders), placeholders, movement_reference_docs_sql("?")),
      params, "json_extract(data, '$.created_at')", kEveryRow, 0);
  if (!adjustments) return std::unexpected(adjustments.error());

  // Folds the adjustments into one move per product, relying on their `created_at` order: the
  // first gives `before`, the last that has one gives `after`, and the changes add up. Adjustments
  // 10 to 8 and then 8 to 9 become before 10, after 9, change -1.
  for (const auto& adj : *adjustments) {
    const auto product_id = json_str(adj, "product_id");
    if (!product_id) continue;
    const double change = json_f64(adj, "quantity_change").value_or(0);
    const auto after = first_number(adj, "new_stock", "quantity_after");
    auto move = std::find_if(out.moves.begin(), out.moves.end(),
                             [&](const StockMove& m) { return m.product_id == *product_id; });
    if (move == out.moves.end()) {
      out.moves.push_back(StockMove{std::string(*product_id), first_number(adj, "previous_stock", "quantity_before"),
                                    after, change});
      continue;
    }
    move->change += change;
    // An adjustment that records no resulting stock leaves the last known one in place.
    if (after) move->after = after;
  }

  // The type is "order" for a till sale too, so only links and purchase orders stored under that
  // word are found.
  auto pos = document_po_links(c, business_id, "order", id);
  if (!pos) return std::unexpected(pos.error());
  out.purchase_orders = std::move(*pos);

  // Without a named customer `out.customer` stays unset, which differs from a customer whose
  // record has a count of 0.
  if (auto customer = json_str(doc, "customer_id"); customer && !customer->empty() && *customer != "walk-in") {
    auto record = customer_sales_rows(c, business_id, *customer, id);
    if (!record) return std::unexpected(record.error());
    out.customer = std::move(*record);
  }
  return out;
}

StoreResult<CustomerSales> customer_sales_rows(Connection& c, std::string_view business_id,
                                               std::string_view customer_id, std::string_view exclude_id) {
  const std::vector<std::string> values = {std::string(business_id), std::string(customer_id)};
  // A sale stored without a type counts as a sale; returns are left out here and read by
  // `query_customer_lifetime`.
  auto sales = select_rows(c, "cloud_transactions",
                           "business_id = ?1 AND json_extract(data, '$.customer_id') = ?2 AND "
                           "coalesce(json_extract(data, '$.transaction_type'), 'sale') = 'sale'",
                           values, "id", kEveryRow, 0);
  if (!sales) return std::unexpected(sales.error());
  auto orders = select_rows(c, "cloud_webshop_orders",
                            "business_id = ?1 AND json_extract(data, '$.customer_id') = ?2", values, "id", kEveryRow, 0);
  if (!orders) return std::unexpected(orders.error());

  // Keeps an activity beside what it adds to `spent`, so a row that is not counted still appears
  // in the list and the count.
  struct Row {
    RecentActivity activity;
    bool counted = false;
    double base_total = 0;
  };
  std::vector<Row> rows;
  for (const auto& sale : *sales) {
    const std::string id = json_string(sale, "id").value_or("");
    // With an empty `exclude_id` this drops only rows that have no id.
    if (id == exclude_id) continue;
    // Skips the till copy of a web-shop order, but only when one of this customer's orders names
    // it. `orders` still holds the excluded order here, so leaving out an order leaves out its
    // sale as well.
    if (json_str(sale, "source") == std::optional<std::string_view>("storefront") &&
        std::any_of(orders->begin(), orders->end(), [&](const Json& o) {
          return json_str(o, "transaction_id") == std::optional<std::string_view>(id);
        })) {
      continue;
    }
    Row r;
    r.activity = RecentActivity{"sale", id, json_string(sale, "transaction_number"), json_string(sale, "created_at"),
                                json_f64(sale, "total").value_or(0), json_string(sale, "status")};
    // A missing status differs from "cancelled", so such a sale is counted.
    r.counted = r.activity.status != std::optional<std::string>("cancelled");
    r.base_total = r.activity.total * base_currency_rate(sale);
    rows.push_back(std::move(r));
  }
  for (const auto& o : *orders) {
    const std::string id = json_string(o, "id").value_or("");
    if (id == exclude_id) continue;
    Row r;
    r.activity = RecentActivity{"order", id, json_string(o, "order_number"), json_string(o, "created_at"),
                                json_f64(o, "total").value_or(0), json_string(o, "status")};
    const auto& st = r.activity.status;
    r.counted = !(st == "expired" || st == "rejected" || st == "cancelled");
    // An order's total is added as stored, without the rate a sale's total is multiplied by.
    r.base_total = r.activity.total;
    rows.push_back(std::move(r));
  }
  sort_latest_first(rows, [](const Row& r) -> const std::optional<std::string>& { return r.activity.at; });

  CustomerSales out;
  out.count = static_cast<std::int64_t>(rows.size());
  for (const auto& r : rows) {
    if (r.counted) out.spent += r.base_total;
  }
  // Rounded once, after the sum: two totals of 10.004 give 20.01, where rounding each first would
  // give 20.00.
  out.spent = round_money(out.spent);
  if (!rows.empty()) {
    // Relies on the sort above. Undated rows stand last, so `first_at` is empty as soon as one row
    // has no time.
    out.last_at = rows.front().activity.at;
    out.first_at = rows.back().activity.at;
  }
  for (std::size_t i = 0; i < rows.size() && i < 5; ++i) out.recent.push_back(rows[i].activity);
  return out;
}

StoreResult<CustomerLifetime> query_customer_lifetime(Connection& c, std::string_view business_id,
                                                      std::string_view customer_id) {
  auto record = customer_sales_rows(c, business_id, customer_id, "");
  if (!record) return std::unexpected(record.error());
  const std::vector<std::string> values = {std::string(business_id), std::string(customer_id)};
  // The `coalesce` keeps returns without a status: in SQL a NULL compared with 'cancelled' is not
  // true, and the row would be dropped.
  auto returns = select_rows(c, "cloud_transactions",
                             "business_id = ?1 AND json_extract(data, '$.customer_id') = ?2 AND json_extract(data, "
                             "'$.transaction_type') = 'return' AND coalesce(json_extract(data, '$.status'), '') <> "
                             "'cancelled'",
                             values, "id", kEveryRow, 0);
  if (!returns) return std::unexpected(returns.error());
  auto invoices = select_rows(c, "cloud_invoices",
                              "business_id = ?1 AND json_extract(data, '$.customer_id') = ?2 AND "
                              "coalesce(json_extract(data, '$.type'), 'invoice') = 'invoice' AND "
                              "coalesce(json_extract(data, '$.status'), '') NOT IN ('draft', 'cancelled') AND "
                              "json_extract(data, '$.deleted_at') IS NULL",
                              values, "id", kEveryRow, 0);
  if (!invoices) return std::unexpected(invoices.error());

  // A return's stored sign does not matter: it is money given back either way.
  double returned = 0;
  for (const auto& r : *returns) returned += base_currency_rate(r) * std::abs(json_f64(r, "total").value_or(0));
  double paid = 0;
  // Each payment is converted with its own invoice's rate before it is added, since the invoices
  // may differ in currency.
  for (const auto& inv : *invoices) {
    paid += to_base_currency(json_f64(inv, "amount_paid").value_or(0), json_f64(inv, "exchange_rate"));
  }

  CustomerLifetime out;
  out.sales = std::move(*record);
  out.returned = round_money(returned);
  out.paid_on_invoices = round_money(paid);
  // Uses the unrounded `returned` and `paid`, so it can differ by a cent from the figures shown:
  // 100 spent, 10.004 returned and 5.008 paid give 95.00, while 100 - 10.00 + 5.01 is 95.01.
  // `spent` is read from `out.sales` because `record` has been moved from.
  out.value = round_money(out.sales.spent - returned + paid);
  return out;
}

}  // namespace pos
