#include "core/books/cashbook.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/books/till_cash_lines.hpp"
#include "core/documents/customer_payments.hpp"
#include "core/documents/invoice_payments.hpp"
#include "core/json/row_read.hpp"
#include "core/lists/country_defaults.hpp"
#include "core/lists/list_dates.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/error.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {

void add_cashbook_line(CashBook& book, CashBookLine line) {
  if (std::abs(line.amount) < 0.005) return;
  std::string key = line.method.empty()                                              ? std::string("other")
                    : (line.method == "bank_transfer" || line.method == "transfer") ? std::string("bank_transfer")
                                                                                      : line.method;
  const bool in = line.direction == "in";
  book.by_method[key] += in ? line.amount : -line.amount;
  (in ? book.total_in : book.total_out) += line.amount;
  book.lines.push_back(std::move(line));
}

namespace {

std::string cashbook_method(const Json& row, std::string_view key) {
  return json_string(row, key).value_or("other");
}

// The text `key` of the related row `id` of `table`; empty when the row or the text is missing
// or cannot be read, since a reference never fails the book.
std::string related_text(Connection& c, std::string_view table, std::optional<std::string_view> id,
                         std::string_view key, std::optional<Json>* row_out = nullptr) {
  if (!id) return {};
  auto row = get_row(c, table, *id);
  if (!row || !*row) return {};
  std::string text = json_string(**row, key).value_or("");
  if (row_out) *row_out = std::move(**row);
  return text;
}

// Money taken on till sales and returns in the period, in the business currency by the sale's own
// rate (as the register session counts it), each payment on the day it was taken: its own
// `paid_at`, else the sale's time. The kept lines are read by their time text from a day before
// the period to the end of the day after it; the business's own day decides.
StoreResult<void> add_till_lines(Connection& c, CashBook& book, std::string_view business_id,
                                 std::string_view first, std::string_view last,
                                 const std::optional<std::string>& zone) {
  // Every text whose first ten characters are the day after `last` sorts below that day and a
  // 0xFF byte, which no UTF-8 text holds.
  auto rows = kept_till_cash_lines(c, business_id, add_days_to_date(first, -1), add_days_to_date(last, 1) + "\xff");
  if (!rows) return std::unexpected(std::move(rows.error()));
  // The zone's offset is looked up again only when a line leaves the span it holds over.
  LocalTimes local(find_zone(zone));
  for (auto& row : *rows) {
    const std::string_view at = trim_ws(row.line.at);
    const auto instant = parse_rfc3339(at);
    // A text that reads as no time counts by its first ten characters, as `date_in_zone` does.
    const std::string_view day = instant ? local.at(*instant).date : leading_chars(at, 10);
    if (day < first || day > last) continue;
    const double amount = row.line.amount;
    add_cashbook_line(book, {std::move(row.line.at), amount < 0 ? "out" : "in", row.line.is_return ? "Return" : "Sale",
                             std::move(row.number), std::move(row.line.method), std::abs(amount),
                             std::move(row.sale_id)});
  }
  return {};
}

StoreResult<void> add_invoice_lines(Connection& c, CashBook& book, std::string_view business_id,
                                    std::string_view first, std::string_view last,
                                    const std::optional<std::string>& zone, std::string_view base) {
  // The payments whose time text falls from the day before the period to the end of the day after
  // it (see the till's lines), through the index on the payment time; the local day decides below.
  // Each payment comes with its invoice's number, met by the invoice's key in the same pass: the
  // number's text, else empty (no invoice, a document that does not read, a number that is no
  // text), never the invoice parsed.
  auto st = c.prepare(
      "SELECT p.data, CASE WHEN json_valid(i.data) THEN CASE json_type(i.data, '$.invoice_number') WHEN 'text' THEN "
      "json_extract(i.data, '$.invoice_number') ELSE '' END ELSE '' END FROM cloud_invoice_payments p LEFT JOIN "
      "cloud_invoices i ON i.id = CASE json_type(p.data, '$.invoice_id') WHEN 'text' THEN json_extract(p.data, "
      "'$.invoice_id') END WHERE p.business_id = ?1 AND json_extract(p.data, '$.paid_at') >= ?2 AND "
      "json_extract(p.data, '$.paid_at') < ?3 ORDER BY json_extract(p.data, '$.paid_at')");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(business_id), add_days_to_date(first, -1), add_days_to_date(last, 1) + "\xff"});
      !b) {
    return std::unexpected(b.error());
  }
  const date::time_zone* const tz = find_zone(zone);
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto text = st->text(0);
    if (!text) return std::unexpected(text.error());
    auto parsed = parse_json(*text);
    if (!parsed) return std::unexpected(json_error(parsed.error().message));
    const Json& row = *parsed;
    const std::string paid_at = json_string(row, "paid_at").value_or("");
    const std::string day = date_in_zone(paid_at, tz);
    if (day < first || day > last) continue;
    if (json_str(row, "reversed_at")) continue;
    const auto invoice_id = json_str(row, "invoice_id");
    auto found = st->text(1);
    if (!found) return std::unexpected(found.error());
    std::string number = std::move(*found);
    // The payment's own currency and rate decide, as the money arrived.
    const double amount = round_money(base_currency_amount(row, nullptr, base));
    add_cashbook_line(book, {paid_at, "in", "Invoice payment", std::move(number), cashbook_method(row, "payment_method"),
                             amount, invoice_id ? std::optional<std::string>(*invoice_id) : std::nullopt});
  }
}

StoreResult<void> add_customer_payment_lines(Connection& c, CashBook& book, std::string_view business_id,
                                             std::string_view first, std::string_view last,
                                             const std::optional<std::string>& zone, std::string_view base) {
  auto allocated = customer_payment_allocations(c, business_id);
  if (!allocated) return std::unexpected(std::move(allocated.error()));
  auto rows = select_rows(c, "cloud_customer_payments", "business_id = ?1", {std::string(business_id)},
                          "json_extract(data, '$.received_at')", kEveryRow, 0);
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (const auto& row : *rows) {
    const std::string date = json_string(row, "received_at").value_or(json_string(row, "created_at").value_or(""));
    const std::string day = date_in_zone(date, zone);
    if (day < first || day > last) continue;
    if (auto id = json_str(row, "id"); id && allocated->contains(*id)) continue;
    const double amount = round_money(base_currency_amount(row, nullptr, base));
    add_cashbook_line(book, {date, "in", "Customer payment", json_string(row, "reference").value_or(""),
                             cashbook_method(row, "payment_method"), amount, json_string(row, "customer_id")});
  }
  return {};
}

// Payment rows of `table` dated (plain days) within the period, by date.
StoreResult<std::vector<Json>> dated_payments(Connection& c, std::string_view table,
                                              const std::vector<std::string>& params) {
  return select_rows(c, table, "business_id = ?1 AND json_extract(data, '$.payment_date') BETWEEN ?2 AND ?3", params,
                     "json_extract(data, '$.payment_date')", kEveryRow, 0);
}

StoreResult<void> add_expense_lines(Connection& c, CashBook& book, const std::vector<std::string>& params) {
  auto rows = dated_payments(c, "cloud_expense_payments", params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (const auto& row : *rows) {
    const auto expense_id = json_str(row, "expense_id");
    add_cashbook_line(book, {json_string(row, "payment_date").value_or(""), "out", "Expense",
                             related_text(c, "cloud_expenses", expense_id, "expense_number"),
                             cashbook_method(row, "payment_method"), json_f64(row, "amount").value_or(0),
                             expense_id ? std::optional<std::string>(*expense_id) : std::nullopt});
  }
  return {};
}

StoreResult<void> add_bill_lines(Connection& c, CashBook& book, const std::vector<std::string>& params) {
  auto rows = dated_payments(c, "cloud_supplier_bill_payments", params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (const auto& row : *rows) {
    const auto bill_id = json_str(row, "bill_id");
    std::optional<Json> bill;
    std::string number = related_text(c, "cloud_supplier_bills", bill_id, "bill_number", &bill);
    double rate = 1;
    if (auto own = json_f64(row, "exchange_rate"); own && *own > 0) {
      rate = *own;
    } else if (auto billed = bill ? json_f64(*bill, "exchange_rate") : std::nullopt; billed && *billed > 0) {
      rate = *billed;
    }
    const std::string date = json_string(row, "payment_date").value_or("");
    const std::string method = cashbook_method(row, "payment_method");
    const std::optional<std::string> id = bill_id ? std::optional<std::string>(*bill_id) : std::nullopt;
    add_cashbook_line(book, {date, "out", "Bill", number, method,
                             round_money(json_f64(row, "amount").value_or(0) * rate), id});
    add_cashbook_line(book, {date, "out", "Bank charges", std::move(number), method,
                             round_money(json_f64(row, "bank_charges").value_or(0)), id});
  }
  return {};
}

}  // namespace

StoreResult<CashBook> cashbook_lines(Connection& c, std::string_view business_id, std::string_view first,
                                     std::string_view last) {
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(std::move(business.error()));
  const std::optional<std::string> zone = *business ? json_string(**business, "timezone") : std::nullopt;
  const std::optional<std::string> own_currency = *business ? json_string(**business, "currency") : std::nullopt;
  const std::string base = own_currency ? *own_currency : default_currency();
  CashBook book;
  const std::vector<std::string> days{std::string(business_id), std::string(first), std::string(last)};
  if (auto r = add_till_lines(c, book, business_id, first, last, zone); !r) return std::unexpected(std::move(r.error()));
  if (auto r = add_invoice_lines(c, book, business_id, first, last, zone, base); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = add_customer_payment_lines(c, book, business_id, first, last, zone, base); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = add_expense_lines(c, book, days); !r) return std::unexpected(std::move(r.error()));
  if (auto r = add_bill_lines(c, book, days); !r) return std::unexpected(std::move(r.error()));
  std::stable_sort(book.lines.begin(), book.lines.end(),
                   [](const CashBookLine& a, const CashBookLine& b) { return a.date < b.date; });
  book.total_in = round_money(book.total_in);
  book.total_out = round_money(book.total_out);
  for (auto& [key, value] : book.by_method) value = round_money(value);
  return book;
}

}  // namespace pos
