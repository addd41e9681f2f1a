#include "core/books/cashbook.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include <fmt/core.h>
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

// Where a kind of payment names the document it pays, and what the book shows of that document.
struct PaidDocument {
  std::string_view payments;    // the payments' table
  std::string_view id_key;      // the payment's member naming the document
  std::string_view documents;   // the documents' table
  std::string_view number_key;  // the document's number
};

// The payments of `paid.payments` that `condition` picks (by `order`), each with the number of
// the document it names, met by the document's key in the same pass: the number's text, else
// empty (an id that is no text, no such document, a number that is no text), never the document
// parsed; and the document's exchange rate as its JSON text (empty without a document). The table
// and key names come from the fixed table below, never from outside.
template <class Each>
StoreResult<void> each_payment_with_number(Connection& c, const PaidDocument& paid, std::string_view condition,
                                           std::string_view order, const SqlParams& params, Each each) {
  auto st = c.prepare(fmt::format(
      "SELECT p.data, CASE WHEN json_valid(d.data) THEN CASE json_type(d.data, '$.{3}') WHEN 'text' THEN "
      "json_extract(d.data, '$.{3}') ELSE '' END ELSE '' END, CASE WHEN json_valid(d.data) THEN d.data -> "
      "'$.exchange_rate' END FROM {0} p LEFT JOIN {2} d ON d.id = CASE json_type(p.data, '$.{1}') WHEN 'text' THEN "
      "json_extract(p.data, '$.{1}') END WHERE {4} ORDER BY {5}",
      paid.payments, paid.id_key, paid.documents, paid.number_key, condition, order));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto text = st->text(0);
    if (!text) return std::unexpected(text.error());
    auto payment = parse_json(*text);
    if (!payment) return std::unexpected(json_error(payment.error().message));
    auto number = st->text(1);
    if (!number) return std::unexpected(number.error());
    if (auto r = each(*payment, std::move(*number), st->bytes(2)); !r) return r;
  }
}

constexpr PaidDocument kInvoicePayments{"cloud_invoice_payments", "invoice_id", "cloud_invoices", "invoice_number"};
constexpr PaidDocument kExpensePayments{"cloud_expense_payments", "expense_id", "cloud_expenses", "expense_number"};
constexpr PaidDocument kBillPayments{"cloud_supplier_bill_payments", "bill_id", "cloud_supplier_bills", "bill_number"};

// Money taken on till sales and returns in the period, in the business currency by the sale's own
// rate (as the register session counts it), each payment on the day it was taken: its own
// `paid_at`, else the sale's time. The kept lines are read by their time text from a day before
// the period to the end of the day after it; the business's own day decides.
StoreResult<void> add_till_lines(Connection& c, CashBook& book, std::string_view business_id,
                                 std::string_view first, std::string_view last,
                                 const std::optional<std::string>& zone) {
  // The zone's offset is looked up again only when a line leaves the span it holds over.
  LocalTimes local(find_zone(zone));
  // Every text whose first ten characters are the day after `last` sorts below that day and a
  // 0xFF byte, which no UTF-8 text holds.
  return each_kept_till_cash_line(
      c, business_id, add_days_to_date(first, -1), add_days_to_date(last, 1) + "\xff", [&](KeptTillCashLine&& row) {
        const std::string_view at = trim_ws(row.line.at);
        const auto instant = parse_rfc3339(at);
        // A text that reads as no time counts by its first ten characters, as `date_in_zone` does.
        const std::string_view day = instant ? local.at(*instant).date : leading_chars(at, 10);
        if (day < first || day > last) return;
        const double amount = row.line.amount;
        add_cashbook_line(book, {std::move(row.line.at), amount < 0 ? "out" : "in",
                                 row.line.is_return ? "Return" : "Sale", std::move(row.number),
                                 std::move(row.line.method), std::abs(amount), std::move(row.sale_id)});
      });
}

StoreResult<void> add_invoice_lines(Connection& c, CashBook& book, std::string_view business_id,
                                    std::string_view first, std::string_view last,
                                    const std::optional<std::string>& zone, std::string_view base) {
  // The payments whose time text falls from the day before the period to the end of the day after
  // it (see the till's lines), through the index on the payment time; the local day decides below.
  const date::time_zone* const tz = find_zone(zone);
  return each_payment_with_number(
      c, kInvoicePayments,
      "p.business_id = ?1 AND json_extract(p.data, '$.paid_at') >= ?2 AND json_extract(p.data, '$.paid_at') < ?3",
      "json_extract(p.data, '$.paid_at')",
      {std::string(business_id), add_days_to_date(first, -1), add_days_to_date(last, 1) + "\xff"},
      [&](const Json& row, std::string&& number, std::string_view) -> StoreResult<void> {
        const std::string paid_at = json_string(row, "paid_at").value_or("");
        const std::string day = date_in_zone(paid_at, tz);
        if (day < first || day > last) return {};
        if (json_str(row, "reversed_at")) return {};
        const auto invoice_id = json_str(row, "invoice_id");
        // The payment's own currency and rate decide, as the money arrived.
        const double amount = round_money(base_currency_amount(row, nullptr, base));
        add_cashbook_line(book, {paid_at, "in", "Invoice payment", std::move(number),
                                 cashbook_method(row, "payment_method"), amount,
                                 invoice_id ? std::optional<std::string>(*invoice_id) : std::nullopt});
        return {};
      });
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

// The payments of `paid` dated (plain days) within the period, by date, each with its document's
// number and exchange rate.
template <class Each>
StoreResult<void> each_dated_payment(Connection& c, const PaidDocument& paid, const SqlParams& params, Each each) {
  return each_payment_with_number(c, paid,
                                  "p.business_id = ?1 AND json_extract(p.data, '$.payment_date') BETWEEN ?2 AND ?3",
                                  "json_extract(p.data, '$.payment_date')", params, std::move(each));
}

StoreResult<void> add_expense_lines(Connection& c, CashBook& book, const SqlParams& params) {
  return each_dated_payment(c, kExpensePayments, params,
                            [&](const Json& row, std::string&& number, std::string_view) -> StoreResult<void> {
                              const auto expense_id = json_str(row, "expense_id");
                              add_cashbook_line(
                                  book, {json_string(row, "payment_date").value_or(""), "out", "Expense",
                                         std::move(number), cashbook_method(row, "payment_method"),
                                         json_f64(row, "amount").value_or(0),
                                         expense_id ? std::optional<std::string>(*expense_id) : std::nullopt});
                              return {};
                            });
}

StoreResult<void> add_bill_lines(Connection& c, CashBook& book, const SqlParams& params) {
  return each_dated_payment(
      c, kBillPayments, params, [&](const Json& row, std::string&& number, std::string_view billed_rate) -> StoreResult<void> {
        const auto bill_id = json_str(row, "bill_id");
        double rate = 1;
        if (auto own = json_f64(row, "exchange_rate"); own && *own > 0) {
          rate = *own;
        } else if (!billed_rate.empty()) {
          // The bill's rate read by the same parser as the whole bill would be, so the same double.
          if (auto billed = parse_json(billed_rate); billed && billed->is_number() && billed->get<double>() > 0) {
            rate = billed->get<double>();
          }
        }
        const std::string date = json_string(row, "payment_date").value_or("");
        const std::string method = cashbook_method(row, "payment_method");
        const std::optional<std::string> id = bill_id ? std::optional<std::string>(*bill_id) : std::nullopt;
        add_cashbook_line(book, {date, "out", "Bill", number, method,
                                 round_money(json_f64(row, "amount").value_or(0) * rate), id});
        add_cashbook_line(book, {date, "out", "Bank charges", std::move(number), method,
                                 round_money(json_f64(row, "bank_charges").value_or(0)), id});
        return {};
      });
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
  const SqlParams days{std::string(business_id), std::string(first), std::string(last)};
  if (auto r = add_till_lines(c, book, business_id, first, last, zone); !r) return std::unexpected(std::move(r.error()));
  if (auto r = add_invoice_lines(c, book, business_id, first, last, zone, base); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = add_customer_payment_lines(c, book, business_id, first, last, zone, base); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = add_expense_lines(c, book, days); !r) return std::unexpected(std::move(r.error()));
  if (auto r = add_bill_lines(c, book, days); !r) return std::unexpected(std::move(r.error()));
  // By date, ties in the order the lines came: the order is worked out on positions and each line
  // moved about once, as a year's lines are many and each holds several texts.
  std::vector<std::uint32_t> order(book.lines.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return book.lines[a].date < book.lines[b].date; });
  // Line `order[i]` goes to place i: each cycle of the permutation in turn, one move per line.
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == i) continue;
    CashBookLine held = std::move(book.lines[i]);
    std::size_t at = i;
    while (order[at] != i) {
      const std::size_t from = order[at];
      book.lines[at] = std::move(book.lines[from]);
      order[at] = static_cast<std::uint32_t>(at);
      at = from;
    }
    book.lines[at] = std::move(held);
    order[at] = static_cast<std::uint32_t>(at);
  }
  book.total_in = round_money(book.total_in);
  book.total_out = round_money(book.total_out);
  for (auto& [key, value] : book.by_method) value = round_money(value);
  return book;
}

}  // namespace pos
