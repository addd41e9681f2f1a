/*
 * Builds the SQL expressions that several lists share, and applies two status rules to documents
 * already read. The SQL functions only return text: the caller places it in its own statement,
 * over a table whose rows keep their JSON in a `data` column. `list_field` and `list_money` are
 * the base that the product, sale and balance pieces are put together from.
 */
#include "core/lists/list_pieces.hpp"

#include <array>

#include <fmt/core.h>

#include "core/json/row_read.hpp"
#include "core/store/product_stock.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"

namespace pos {

// The key goes into the quoted path as it is, so it must be the program's own text. A bare `data`
// means the innermost table that has one, which is why the lookups below name their table instead.
std::string list_field(std::string_view key) { return fmt::format("json_extract(data, '$.{}')", key); }

std::string due_before_sql(std::string_view due, std::string_view bound) {
  // The comparison is strict, so a document due today is not overdue; a time after the day makes
  // the text longer and it still sorts after the bare day. A missing due date gives NULL, which
  // matches nothing.
  return fmt::format("(trim({0}) <> '' AND {0} < {1})", due, bound);
}

std::string set_due_sql(std::string_view due) { return fmt::format("nullif(trim({}), '')", due); }

std::string list_money(std::string_view key) {
  // CAST takes a leading number, so the text "12.5 kg" reads 12.5 and "n/a" reads 0. The coalesce
  // is for a missing key, whose CAST is NULL.
  return fmt::format("coalesce(CAST(json_extract(data, '$.{}') AS REAL), 0)", key);
}

std::optional<std::string> list_stock_filter(std::string_view word) {
  const auto tracked = fmt::format("coalesce({}, 0) = 1", list_field("track_stock"));
  const auto stock = fmt::format("coalesce(CAST({} AS REAL), 0)", product_stock_sql());
  const auto low = list_money("low_stock_threshold");
  // With a threshold of 5, a stock of 6 is "in", 5 is "low" and 0 or less is "out", so a tracked
  // product falls under one of the three. A threshold of 0 leaves nothing "low".
  if (word == "in") return fmt::format("{0} AND {1} > 0 AND {1} > {2}", tracked, stock, low);
  if (word == "low") return fmt::format("{0} AND {1} > 0 AND {1} <= {2}", tracked, stock, low);
  if (word == "out") return fmt::format("{} AND {} <= 0", tracked, stock);
  if (word == "tracked") return tracked;
  if (word == "untracked") return fmt::format("coalesce({}, 0) = 0", list_field("track_stock"));
  return std::nullopt;
}

std::optional<std::string> list_variant_filter(std::string_view word) {
  if (word == "main") return fmt::format("{} IS NULL", list_field("parent_product_id"));
  if (word == "variants") return fmt::format("{} IS NOT NULL", list_field("parent_product_id"));
  if (word == "bundles") return fmt::format("{} = 'bundled'", list_field("inventory_class"));
  // A product without a class stays in, and so does a bundle, so this word overlaps with
  // "bundles".
  if (word == "skus") return fmt::format("coalesce({}, '') <> 'variable'", list_field("inventory_class"));
  return std::nullopt;
}

std::optional<std::string> list_source_filter(std::optional<std::string_view> source) {
  static constexpr std::array<std::string_view, 4> kSaleSources = {"pos", "invoice", "storefront", "payment_link"};
  if (!source) return std::nullopt;
  // Only the spaces around the word are forgiven: " invoice " matches, "POS" gives none.
  const auto word = trim_ws(*source);
  for (const auto known : kSaleSources) {
    // Only these fixed words are written into the SQL text.
    if (word == known) return fmt::format("coalesce({}, 'pos') = '{}'", list_field("source"), known);
  }
  return std::nullopt;
}

// The tests are ranked: cancelled first, then return, then payment. A cancelled return is
// "voided", not "refunded", and any payment status other than 'paid' makes a sale "unpaid".
std::optional<std::string> list_transaction_status_filter(std::string_view word) {
  const auto st = list_field("status");
  const auto ty = fmt::format("coalesce({}, 'sale')", list_field("transaction_type"));
  const auto pa = fmt::format("coalesce({}, 'paid')", list_field("payment_status"));
  if (word == "paid") return fmt::format("coalesce({}, '') <> 'cancelled' AND {} <> 'return' AND {} = 'paid'", st, ty, pa);
  if (word == "unpaid") {
    return fmt::format("coalesce({}, '') <> 'cancelled' AND {} <> 'return' AND {} <> 'paid'", st, ty, pa);
  }
  if (word == "refunded") return fmt::format("coalesce({}, '') <> 'cancelled' AND {} = 'return'", st, ty);
  if (word == "voided") return fmt::format("{} = 'cancelled'", st);
  return std::nullopt;
}

std::string list_supplier_name_expr(std::string_view table) {
  // The outer query must use the table under its own name, as an alias would hide it from this
  // lookup. A row whose supplier is not found gives NULL.
  return fmt::format("(SELECT json_extract(s.data, '$.name') FROM {} s WHERE s.id = json_extract({}.data, "
                     "'$.supplier_id'))",
                     sql_identifier("cloud_suppliers"), sql_identifier(table));
}

std::string list_balance_expr() {
  // A stored balance wins even when it is 0. Without one, a total of 100 with 120 paid gives 0,
  // not -20.
  return fmt::format("max(0, coalesce(CAST({} AS REAL), {} - {}))", list_field("balance_due"), list_money("total"),
                     list_money("amount_paid"));
}

// Each invoice is floored at 0 before it is multiplied by its exchange rate, so an overpaid one
// does not lower the others; a missing, zero or negative rate counts as 1. An own balance of 50,
// an invoice owing 10 at rate 15 and one overpaid by 20 give 50 + 150 + 0 = 200.
std::string list_outstanding_expr() {
  const auto inv = [](std::string_view key) { return fmt::format("json_extract(i.data, '$.{}')", key); };
  const auto invoices = sql_identifier("cloud_invoices");
  const auto customers = sql_identifier("cloud_customers");
  // An invoice with no status counts as open. 'paid' is not in this list, so such an invoice still
  // adds whatever its balance gives.
  const std::string closed = sql_quoted_list({"quoted", "converted", "accepted", "rejected", "expired", "draft", "cancelled"});
  // "+" takes the text affinity off the customer's id: compared as it is, the invoices' index on
  // their customer_id serves the lookup, which otherwise reads every invoice once per customer.
  return fmt::format(
      "(max(0, {}) + coalesce((SELECT sum(max(0, coalesce(CAST({} AS REAL), coalesce(CAST({} AS REAL), 0) - "
      "coalesce(CAST({} AS REAL), 0)) * coalesce(nullif(max(CAST({} AS REAL), 0), 0), 1))) FROM {} i WHERE "
      "i.business_id = {}.business_id AND {} = +{}.id AND {} IS NULL AND coalesce({}, '') <> 'quotation' AND "
      "coalesce({}, '') NOT IN {}), 0))",
      list_money("outstanding_balance"), inv("balance_due"), inv("total"), inv("amount_paid"), inv("exchange_rate"),
      invoices, customers, inv("customer_id"), customers, inv("deleted_at"), inv("type"), inv("status"), closed);
}

std::string list_row_status(const Json& doc) {
  const auto status = json_str(doc, "status");
  if (!status || *status == "issued") return "sent";
  return std::string(*status);
}

bool list_is_overdue(std::string_view status, std::optional<std::string_view> due_date, std::string_view today) {
  if (status == "overdue") return true;
  // A raw 'issued' would never be overdue here; `list_row_status` turns it into 'sent' first.
  if (status != "sent" && status != "partial") return false;
  if (!due_date || due_date->empty()) return false;
  // The cut drops any time of day, so the text compares with `today` as a plain day and a document
  // due today is not overdue.
  return due_date->substr(0, 10) < today;
}

}  // namespace pos
