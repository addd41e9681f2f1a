#include "core/books/cashbook.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/documents/customer_payments.hpp"
#include "core/documents/invoice_payments.hpp"
#include "core/json/json.hpp"
#include "core/json/ordered_text.hpp"
#include "core/json/row_read.hpp"
#include "core/kept/till_cash_lines.hpp"
#include "core/country/country_defaults.hpp"
#include "core/store/list_dates.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/error.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {

namespace {

// The key of the totals by method: "transfer" with "bank_transfer", an empty method as "other".
std::string_view cashbook_method_key(std::string_view method) {
  if (method.empty()) return "other";
  if (method == "bank_transfer" || method == "transfer") return "bank_transfer";
  return method;
}

// Less than half a cent is no line of the book (a NaN amount is one).
bool cashbook_moves_money(double amount) { return !(std::abs(amount) < 0.005); }

void count_cashbook_line(CashBook& book, bool in, std::string_view method, double amount) {
  book.by_method[std::string(cashbook_method_key(method))] += in ? amount : -amount;
  (in ? book.total_in : book.total_out) += amount;
}

}  // namespace

void add_cashbook_line(CashBook& book, CashBookLine line) {
  if (!cashbook_moves_money(line.amount)) return;
  count_cashbook_line(book, line.direction == "in", line.method, line.amount);
  book.lines.push_back(std::move(line));
}

namespace {

// A stored time as the book dates it: the business's wall clock with its offset, so the line names
// the day it is booked on and the lines of a day sort by time; a text that reads as no time as it
// stands.
std::string cashbook_stamp(LocalTimes& local, const std::string& stored) {
  const auto instant = parse_rfc3339(stored);
  return instant ? local.stamp(*instant) : stored;
}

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
// parsed; and the document's exchange rate as the same parser reads it from the whole document
// (null without a document or a rate). SQLite takes both out of the document in one call, as each
// call reads the document afresh. The table and key names come from the fixed table below, never
// from outside.
template <class Each>
StoreResult<void> each_payment_with_number(Connection& c, const PaidDocument& paid, std::string_view condition,
                                           std::string_view order, const SqlParams& params, Each each) {
  auto st = c.prepare(fmt::format(
      "SELECT p.data, CASE WHEN json_valid(d.data) THEN json_extract(d.data, '$.{3}', '$.exchange_rate') END, d.rowid "
      "FROM {0} p LEFT JOIN {2} d ON d.id = CASE json_type(p.data, '$.{1}') WHEN 'text' THEN json_extract(p.data, "
      "'$.{1}') END WHERE {4} ORDER BY {5}",
      paid.payments, paid.id_key, paid.documents, paid.number_key, condition, order));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  // A number or rate whose text this parser does not read (bytes that are no UTF-8, a lone
  // surrogate): both taken apart from that document, SQLite's reading of the number kept.
  const std::string apart_sql = fmt::format(
      "SELECT CASE WHEN json_valid(data) THEN CASE json_type(data, '$.{1}') WHEN 'text' THEN json_extract(data, "
      "'$.{1}') ELSE '' END ELSE '' END, CASE WHEN json_valid(data) THEN data -> '$.exchange_rate' END FROM {0} "
      "WHERE rowid = ?1",
      paid.documents, paid.number_key);
  const auto apart = [&](std::int64_t rowid, std::string& number, Json& rate) -> StoreResult<void> {
    auto one = c.prepare(apart_sql);
    if (!one) return std::unexpected(one.error());
    if (auto b = one->bind_all({rowid}); !b) return std::unexpected(b.error());
    auto found = one->step();
    if (!found) return std::unexpected(found.error());
    if (!*found) return {};
    auto text = one->text(0);
    if (!text) return std::unexpected(text.error());
    number = std::move(*text);
    if (auto read = parse_json(one->bytes(1)); read) rate = std::move(*read);
    return {};
  };
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto payment = parse_json(st->bytes(0));
    if (!payment) return std::unexpected(json_error(payment.error().message));
    // The document's number and rate as the array SQLite writes of them, their texts as they stand
    // in the document.
    std::string number;
    Json rate;
    if (const std::string_view found = st->bytes(1); !found.empty()) {
      if (auto both = parse_json(found); !both) {
        std::int64_t rowid = 0;
        if (auto e = take_column(st->int64(2), rowid)) return std::unexpected(std::move(*e));
        if (auto r = apart(rowid, number, rate); !r) return r;
      } else if (both->is_array() && both->size() == 2) {
        if ((*both)[0].is_string()) number = (*both)[0].get<std::string>();
        rate = std::move((*both)[1]);
      }
    }
    if (auto r = each(*payment, std::move(number), std::as_const(rate)); !r) return r;
  }
}

constexpr PaidDocument kInvoicePayments{"cloud_invoice_payments", "invoice_id", "cloud_invoices", "invoice_number"};
constexpr PaidDocument kExpensePayments{"cloud_expense_payments", "expense_id", "cloud_expenses", "expense_number"};
constexpr PaidDocument kBillPayments{"cloud_supplier_bill_payments", "bill_id", "cloud_supplier_bills", "bill_number"};

StoreResult<void> add_invoice_lines(Connection& c, CashBook& book, std::string_view business_id,
                                    std::string_view first, std::string_view last,
                                    const std::optional<std::string>& zone, std::string_view base) {
  // The payments whose time text falls from the day before the period to the end of the day after
  // it (see the till's lines), through the index on the payment time; the local day decides below.
  const date::time_zone* const tz = find_zone(zone);
  LocalTimes local(tz);
  return each_payment_with_number(
      c, kInvoicePayments,
      "p.business_id = ?1 AND json_extract(p.data, '$.paid_at') >= ?2 AND json_extract(p.data, '$.paid_at') < ?3",
      "json_extract(p.data, '$.paid_at')",
      {std::string(business_id), add_days_to_date(first, -1), add_days_to_date(last, 1) + "\xff"},
      [&](const Json& row, std::string&& number, const Json&) -> StoreResult<void> {
        const std::string paid_at = json_string(row, "paid_at").value_or("");
        const std::string day = date_in_zone(paid_at, tz);
        if (day < first || day > last) return {};
        if (json_str(row, "reversed_at")) return {};
        const auto invoice_id = json_str(row, "invoice_id");
        // The payment's own currency and rate decide, as the money arrived.
        const double amount = round_money(base_currency_amount(row, nullptr, base));
        add_cashbook_line(book, {cashbook_stamp(local, paid_at), "in", "Invoice payment", std::move(number),
                                 cashbook_method(row, "payment_method"), amount,
                                 invoice_id ? std::optional<std::string>(*invoice_id) : std::nullopt});
        return {};
      });
}

StoreResult<void> add_customer_payment_lines(Connection& c, CashBook& book, std::string_view business_id,
                                             std::string_view first, std::string_view last,
                                             const std::optional<std::string>& zone, std::string_view base) {
  auto rows = select_rows(c, "cloud_customer_payments", "business_id = ?1", {std::string(business_id)},
                          "json_extract(data, '$.received_at')", kEveryRow, 0);
  if (!rows) return std::unexpected(std::move(rows.error()));
  const date::time_zone* const tz = find_zone(zone);
  LocalTimes local(tz);
  // Which payments went to invoices (every invoice payment of the business looked at), found only
  // once a payment of the period asks.
  std::optional<std::set<std::string, std::less<>>> allocated;
  for (const auto& row : *rows) {
    const std::string date = json_string(row, "received_at").value_or(json_string(row, "created_at").value_or(""));
    const std::string day = date_in_zone(date, tz);
    if (day < first || day > last) continue;
    if (!allocated) {
      auto found = customer_payment_allocations(c, business_id);
      if (!found) return std::unexpected(std::move(found.error()));
      allocated = std::move(*found);
    }
    if (auto id = json_str(row, "id"); id && allocated->contains(*id)) continue;
    const double amount = round_money(base_currency_amount(row, nullptr, base));
    add_cashbook_line(book, {cashbook_stamp(local, date), "in", "Customer payment", json_string(row, "reference").value_or(""),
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
                            [&](const Json& row, std::string&& number, const Json&) -> StoreResult<void> {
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
      c, kBillPayments, params, [&](const Json& row, std::string&& number, const Json& billed_rate) -> StoreResult<void> {
        const auto bill_id = json_str(row, "bill_id");
        double rate = 1;
        if (auto own = json_f64(row, "exchange_rate"); own && *own > 0) {
          rate = *own;
        } else if (billed_rate.is_number() && billed_rate.get<double>() > 0) {
          rate = billed_rate.get<double>();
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

// A line of the book as it is handed on in the book's order: views into a kept row or a line.
struct CashLineView {
  std::string_view date, direction, source, reference, method;
  double amount = 0;
  std::optional<std::string_view> id;
};

CashLineView view_of(const CashBookLine& l) {
  return {l.date,   l.direction, l.source, l.reference, l.method,
          l.amount, l.id ? std::optional<std::string_view>(*l.id) : std::nullopt};
}

CashBookLine owned_line(const CashLineView& v) {
  return {std::string(v.date),   std::string(v.direction), std::string(v.source),
          std::string(v.reference), std::string(v.method), v.amount,
          v.id ? std::optional<std::string>(std::string(*v.id)) : std::nullopt};
}

// The bytes `put_object_list_member` gives for the line's members, with the member names written
// as the constants they are.
void put_cashbook_line(std::string& out, const CashLineView& l) {
  out += "{\"date\":";
  append_json_string(out, l.date);
  out += ",\"direction\":";
  append_json_string(out, l.direction);
  out += ",\"source\":";
  append_json_string(out, l.source);
  out += ",\"reference\":";
  append_json_string(out, l.reference);
  out += ",\"method\":";
  append_json_string(out, l.method);
  out += ",\"amount\":";
  append_json_number(out, l.amount);
  out += ",\"id\":";
  if (l.id) {
    append_json_string(out, *l.id);
  } else {
    out += "null";
  }
  out += '}';
}

// The totals after "lines", closing the book's object.
void put_cashbook_totals(std::string& out, const CashBook& book) {
  put_number_member(out, "totalIn", book.total_in);
  put_number_member(out, "totalOut", book.total_out);
  put_member_key(out, "byMethod");
  out += '{';
  for (const auto& [key, value] : book.by_method) put_number_member(out, key, value);
  out += "}}";
}

// The totals of a book counted line by line, in the order the lines are counted; the slot of each
// method text met is kept, as a year's lines hold a handful of methods.
class CashBookCounter {
 public:
  explicit CashBookCounter(CashBook& book) : book_(book) {}
  void add(bool in, std::string_view method, double amount) {
    double* slot = nullptr;
    for (auto& [text, at] : seen_) {
      if (text == method) {
        slot = at;
        break;
      }
    }
    if (!slot) {
      slot = &book_.by_method[std::string(cashbook_method_key(method))];
      if (seen_.size() < 16) seen_.emplace_back(std::string(method), slot);
    }
    *slot += in ? amount : -amount;
    (in ? book_.total_in : book_.total_out) += amount;
  }

 private:
  CashBook& book_;
  std::vector<std::pair<std::string, double*>> seen_;
};

// The book of the period handed to `emit` line by line in the book's order (by date text, lines
// of one date in the order they are counted), its totals into `sums`. The totals are counted as
// the lines come: the till's in their kept order, then invoice, customer, expense and bill
// payments, each kind in its own order; floating sums in another order could differ in the last
// bits and so, where a total lies on a half cent, in the cent shown.
template <class Emit>
StoreResult<void> walk_cashbook(Connection& c, std::string_view business_id, std::string_view first,
                                std::string_view last, CashBook& sums, Emit&& emit) {
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(std::move(business.error()));
  const std::optional<std::string> zone = *business ? json_string(**business, "timezone") : std::nullopt;
  const std::optional<std::string> own_currency = *business ? json_string(**business, "currency") : std::nullopt;
  const std::string base = own_currency ? *own_currency : default_currency();
  // The lines of every kind but the till's: a few per document, read whole.
  CashBook others;
  const SqlParams days{std::string(business_id), std::string(first), std::string(last)};
  if (auto r = add_invoice_lines(c, others, business_id, first, last, zone, base); !r) return r;
  if (auto r = add_customer_payment_lines(c, others, business_id, first, last, zone, base); !r) return r;
  if (auto r = add_expense_lines(c, others, days); !r) return r;
  if (auto r = add_bill_lines(c, others, days); !r) return r;

  // Money taken on till sales and returns, in the business currency by the sale's own rate (as the
  // register session counts it), each payment on the day it was taken: its own `paid_at`, else
  // the sale's time. The kept lines are read by their time text from a day before the period to
  // the end of the day after it (every text whose first ten characters are the day after `last`
  // sorts below that day and a 0xFF byte, which no UTF-8 text holds); the business's own day
  // decides, by the zone's offset looked up again only when a line leaves the span it holds over.
  const std::string low = add_days_to_date(first, -1);
  const std::string high = add_days_to_date(last, 1) + "\xff";
  LocalTimes local(find_zone(zone));
  const auto in_period = [&](const KeptTillCashRow& row) {
    // A text that reads as no time counts by its first ten characters, as `date_in_zone` does.
    const std::string_view day = row.instant ? local.at(*row.instant).date : leading_chars(trim_ws(row.at), 10);
    return day >= first && day <= last;
  };
  // A till line is dated by its time in the business's zone (its text as it stands when it reads
  // as no time); `stamp` holds the text while the line is handed on.
  std::string stamp;
  const auto till_line = [&](const KeptTillCashRow& row) {
    stamp = row.instant ? local.stamp(*row.instant) : std::string(row.at);
    return CashLineView{stamp,      row.amount < 0 ? "out" : "in", row.is_return ? "Return" : "Sale", row.number,
                        row.method, std::abs(row.amount),          row.sale_id};
  };
  // The book runs in the kept order of the till's lines, by their time texts (UTC as stored). The
  // other lines are placed among them by the same measure: a time as its UTC text, a plain day at
  // the instant the business's day begins (before every line of that day), anything else by its
  // text. A padded till text that reads as no time sorts by the text itself, apart from the kept
  // order: placed with the other kinds' lines, before them on the same text.
  const auto placed_apart = [](const KeptTillCashRow& row) { return row.padded() && !row.instant; };
  LocalTimes utc(nullptr);
  const auto order_text = [&](const std::string& date) {
    if (const auto instant = parse_rfc3339(date)) return utc.stamp(*instant);
    if (date.size() == 10) {
      return day_start_in_zone(date, zone ? std::optional<std::string_view>(*zone) : std::nullopt).substr(0, 19);
    }
    return date;
  };
  std::vector<CashBookLine> padded;
  struct Placed {
    std::string order;
    const CashBookLine* line;
  };
  std::vector<Placed> placed;
  // Placed once every padded line is met, before the first line of the book's own walk.
  bool placed_made = false;
  const auto make_placed = [&] {
    if (placed_made) return;
    placed_made = true;
    placed.reserve(padded.size() + others.lines.size());
    for (const auto& l : padded) placed.push_back({l.date, &l});
    for (const auto& l : others.lines) placed.push_back({order_text(l.date), &l});
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.order < b.order; });
  };

  CashBookCounter counter(sums);
  std::size_t next = 0;
  if (auto r = each_kept_till_cash_row(
          c, business_id, low, high,
          [&](const KeptTillCashRow& row) {
            if (placed_apart(row) && in_period(row) && cashbook_moves_money(row.amount)) {
              padded.push_back(owned_line(till_line(row)));
            }
          },
          [&](const KeptTillCashRow& row) {
            make_placed();
            if (!in_period(row) || !cashbook_moves_money(row.amount)) return;
            counter.add(!(row.amount < 0), row.method, std::abs(row.amount));
            if (placed_apart(row)) return;
            // The other lines of earlier texts; of the same text they come after the till's.
            const std::string_view at = trim_ws(row.at);
            while (next < placed.size() && placed[next].order < at) emit(view_of(*placed[next++].line));
            emit(till_line(row));
          });
      !r) {
    return r;
  }
  make_placed();
  while (next < placed.size()) emit(view_of(*placed[next++].line));
  for (const auto& l : others.lines) counter.add(l.direction == "in", l.method, l.amount);
  sums.total_in = round_money(sums.total_in);
  sums.total_out = round_money(sums.total_out);
  for (auto& [key, value] : sums.by_method) value = round_money(value);
  return {};
}

}  // namespace

StoreResult<CashBook> cashbook_lines(Connection& c, std::string_view business_id, std::string_view first,
                                     std::string_view last) {
  CashBook book;
  if (auto r = walk_cashbook(c, business_id, first, last, book,
                             [&](const CashLineView& line) { book.lines.push_back(owned_line(line)); });
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  return book;
}

std::string cashbook_text(const CashBook& book) {
  std::string out = "{\"lines\":[";
  out.reserve(128 + book.lines.size() * 180 + book.by_method.size() * 32);
  for (std::size_t i = 0; i < book.lines.size(); ++i) {
    if (i > 0) out += ',';
    put_cashbook_line(out, view_of(book.lines[i]));
  }
  out += ']';
  put_cashbook_totals(out, book);
  return out;
}

StoreResult<std::string> cashbook_text(Connection& c, std::string_view business_id, std::string_view first,
                                       std::string_view last) {
  std::string out = "{\"lines\":[";
  CashBook sums;
  bool any = false;
  if (auto r = walk_cashbook(c, business_id, first, last, sums,
                             [&](const CashLineView& line) {
                               if (any) out += ',';
                               any = true;
                               put_cashbook_line(out, line);
                             });
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  out += ']';
  put_cashbook_totals(out, sums);
  return out;
}

}  // namespace pos
