/*
 * Gathers what a customer statement is built from and offers small row helpers for amounts and
 * dates. The ledger functions read the customer first, then the business, invoices, invoice
 * payments, payments on account and till sales, collect them in one struct and hand that to the
 * statement builder. The entry that takes a business id checks the owner and then delegates to the
 * other, which trusts the business id kept in the customer's own row. A failed read ends the work
 * at once with the store's error, so no statement is built from partial data.
 */
#include "core/customers/customer_rows.hpp"

#include <set>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/documents/invoice_kinds.hpp"
#include "core/json/row_read.hpp"
#include "core/country/country_defaults.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {




}  // namespace

// The customer row is read here for the ownership check and again by the function this calls. A
// customer without a `business_id` matches no business and is refused too.
StoreResult<StatementData> business_customer_ledger_rows(Connection& c, std::string_view business_id,
                                                         std::string_view customer_id,
                                                         std::optional<std::string_view> from,
                                                         std::optional<std::string_view> to, std::string_view today) {
  auto customer = get_row(c, "cloud_customers", customer_id);
  if (!customer) return std::unexpected(customer.error());
  // A missing customer and one of another business get the same sentence, so the answer does not
  // tell the two apart.
  if (!*customer || json_str(**customer, "business_id") != business_id)
    return std::unexpected(store_error("That customer is not here."));
  return customer_ledger_rows(c, customer_id, from, to, today);
}

StoreResult<StatementData> customer_ledger_rows(Connection& c, std::string_view customer_id,
                                                std::optional<std::string_view> from,
                                                std::optional<std::string_view> to, std::string_view today) {
  auto customer = get_row(c, "cloud_customers", customer_id);
  if (!customer) return std::unexpected(customer.error());
  if (!*customer) return std::unexpected(store_error("That customer is not here."));
  const std::string business_id = json_string(**customer, "business_id").value_or("");
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(business.error());

  CustomerLedgerRows rows;
  // The order is fixed by the SQL below: ?1 is the business and ?2 the customer in each query that
  // binds this list.
  const std::vector<std::string> both = {business_id, std::string(customer_id)};
  auto invoices = select_rows(c, "cloud_invoices",
                              "business_id = ?1 AND json_extract(data, '$.customer_id') = ?2 AND "
                              "json_extract(data, '$.deleted_at') IS NULL",
                              both, "id", kEveryRow, 0);
  if (!invoices) return std::unexpected(invoices.error());
  rows.invoices = std::move(*invoices);

  // A customer without invoices has no invoice payments: the business-wide read is skipped.
  if (!rows.invoices.empty()) {
    // Only the payments of the customer's own invoices, through the payments' index by invoice.
    auto payments = select_rows(c, "cloud_invoice_payments",
                                "business_id = ?1 AND json_extract(data, '$.invoice_id') IN (SELECT id FROM "
                                "cloud_invoices WHERE business_id = ?1 AND json_extract(data, '$.customer_id') = ?2 "
                                "AND json_extract(data, '$.deleted_at') IS NULL)",
                                both, "id", kEveryRow, 0);
    if (!payments) return std::unexpected(payments.error());
    const auto ids = row_ids(rows.invoices);
    rows.invoice_payments = payments_of_invoices(std::move(*payments), std::set<std::string, std::less<>>(ids.begin(), ids.end()));
  }

  // Unlike the invoice read, this has no `deleted_at` condition, so rows that carry one also reach
  // the statement builder.
  const std::string_view of_customer = "business_id = ?1 AND json_extract(data, '$.customer_id') = ?2";
  auto customer_payments = select_rows(c, "cloud_customer_payments", of_customer, both, "id", kEveryRow, 0);
  if (!customer_payments) return std::unexpected(customer_payments.error());
  rows.customer_payments = std::move(*customer_payments);
  auto transactions = select_rows(c, "cloud_transactions", of_customer, both, "id", kEveryRow, 0);
  if (!transactions) return std::unexpected(transactions.error());
  rows.transactions = std::move(*transactions);

  // A business that is not kept does not stop the statement: a null row stands in for it. It is a
  // named variable so that the reference below binds to either row without a copy.
  const Json no_business;
  const Json& business_row = *business ? **business : no_business;
  rows.timezone = json_string(business_row, "timezone");
  auto currency = json_string(business_row, "currency");
  rows.currency = currency ? std::move(*currency) : default_currency();
  // Moved only now, after the business id was copied out of the row; `customer` must not be read
  // below this.
  rows.customer = std::move(**customer);
  return build_customer_statement(rows, from, to, today);
}

// With `balance_due` 100 and `exchange_rate` 15.42 the result is 1542. Without `balance_due`, a
// total of 250 with 100 paid gives 150 before the rate.
double issued_invoice_balance_base(const Json& invoice) {
  if (!is_issued_invoice(invoice)) return 0;
  const auto rate = json_f64(invoice, "exchange_rate");
  // A missing, zero or negative rate counts as 1, so the amount is taken as already in the base
  // currency.
  const double factor = rate && *rate > 0 ? *rate : 1.0;
  const auto balance_due = json_f64(invoice, "balance_due");
  const double owed =
      balance_due ? *balance_due : json_f64(invoice, "total").value_or(0) - json_f64(invoice, "amount_paid").value_or(0);
  const double base = factor * owed;
  return base > 0 ? base : 0;
}

// The text starts with a space so that it can be appended straight to a label. A row in "usd"
// under a "USD" business gets no note.
std::string foreign_amount_note(std::string_view business_currency, const Json& row, double amount, double rate) {
  const auto currency = json_str(row, "currency");
  if (!currency || is_blank(*currency)) return {};
  if (ascii_iequal(*currency, business_currency)) return {};
  return fmt::format(" ({} {} at {})", ascii_upper(*currency), money_text(amount, 2), rate);
}

// Only an absent date falls back; an empty text that was given is returned as it is.
std::optional<std::string> date_or_created_at(std::optional<std::string> date, const Json& row) {
  if (date) return date;
  return json_string(row, "created_at");
}

// The dates are compared as text, where "9999" sorts after dates that start with an earlier
// four-digit year.
std::string bill_sort_date(const Json& invoice) {
  for (const std::string_view key : {"due_date", "issue_date", "created_at"}) {
    if (auto text = json_string(invoice, key)) return std::move(*text);
  }
  return "9999";
}

}  // namespace pos
