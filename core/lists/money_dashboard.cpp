#include "core/lists/money_dashboard.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <unordered_set>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/time/days.hpp"
#include "core/util/error.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr double kOwedAbove = 0.005;

// The dashboard reads tens of thousands of documents, so it takes the few members it needs from
// the stored text in SQL instead of parsing whole documents. A member stands as its JSON text
// (`->` keeps a number as written) or, for a text member, as its value; anything else is NULL,
// which is what the document readers make of a member of the wrong type.
std::string money_number_sql(std::string_view key) { return fmt::format("data -> '$.{}'", key); }

std::string money_text_sql(std::string_view key) {
  return fmt::format("CASE WHEN json_type(data, '$.{0}') = 'text' THEN json_extract(data, '$.{0}') END", key);
}

// Characters, not bytes: a date written with other digits must not be cut inside a character.
std::optional<std::string> first_ten_chars(std::string_view text) {
  const std::string_view head = leading_chars(text, 10);
  if (utf8_char_count(head) < 10) return std::nullopt;
  return std::string(head);
}

// One selected row: numbers from their JSON text, texts as they are; from a kept list row, the
// columns as they are kept.
struct MoneyRow {
  const Stmt& st;
  bool kept = false;

  std::optional<double> number(int col) const {
    if (kept) return kept_number(st, col);
    auto text = st.opt_text(col);
    if (!text || !*text || (*text)->empty()) return std::nullopt;
    const std::string& t = **text;
    if (t[0] != '-' && (t[0] < '0' || t[0] > '9')) return std::nullopt;  // a text, object, true or null
    double value = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    if (r.ec != std::errc{}) return std::nullopt;
    return value;
  }
  double number_or_zero(int col) const { return number(col).value_or(0); }

  std::optional<std::string> text(int col) const {
    if (kept) return kept_text(st, col);
    auto t = st.opt_text(col);
    if (!t) return std::nullopt;
    return std::move(*t);
  }
  // The first ten characters of a text member; none when missing, not a text or shorter.
  std::optional<std::string> day(int col) const {
    const auto t = text(col);
    if (!t) return std::nullopt;
    return first_ten_chars(*t);
  }
};

// Steps through `sql` bound to `params`, handing each row to `each`.
template <class Each>
StoreResult<void> each_money_row(Connection& c, const std::string& sql, const SqlParams& params, Each each,
                                 bool kept = false) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    each(MoneyRow{*st, kept});
  }
}

// Columns 0-3 of a document read for what is owed on it: rate, balance_due, total, amount_paid.
std::string money_owed_columns() {
  return fmt::format("{}, {}, {}, {}", money_number_sql("exchange_rate"), money_number_sql("balance_due"),
                     money_number_sql("total"), money_number_sql("amount_paid"));
}
constexpr std::string_view kKeptOwedColumns = "f_exchange_rate, f_balance_due, f_total, f_amount_paid";

double money_rate(const MoneyRow& row) {
  const double rate = row.number_or_zero(0);
  return rate > 0 ? rate : 1.0;
}

// balance_due when it is a number, else total less what was paid.
double money_owed(const MoneyRow& row) {
  if (const auto balance = row.number(1)) return *balance;
  return row.number_or_zero(2) - row.number_or_zero(3);
}

bool money_text_is(const Json& row, std::string_view key, std::string_view word) { return json_str(row, key) == word; }

// The lateness bucket of an invoice due on `due` (none: current) as of `today`.
std::string_view money_bucket(const std::optional<std::string>& due, std::chrono::sys_days today) {
  if (!due) return "current";
  const auto day = read_day_or_reason(*due);
  if (!day) return "current";
  const auto late = (today - std::chrono::sys_days{*day}).count();
  if (late < 1) return "current";
  if (late <= 30) return "d1_30";
  if (late <= 60) return "d31_60";
  if (late <= 90) return "d61_90";
  return "d90_plus";
}

double& money_bucket_figure(AgeingBuckets& ageing, std::string_view bucket) {
  if (bucket == "d1_30") return ageing.d1_30;
  if (bucket == "d31_60") return ageing.d31_60;
  if (bucket == "d61_90") return ageing.d61_90;
  if (bucket == "d90_plus") return ageing.d90_plus;
  return ageing.current;
}

struct PayableEntry {
  double amount = 0;
  std::optional<std::string> due;
};

OrderedJson unpaid_invoice_json(const UnpaidInvoice& u) {
  OrderedJson out = OrderedJson::object();
  out["id"] = u.id;
  out["number"] = u.number;
  out["customer"] = u.customer;
  out["dueDate"] = ordered_text_or_null(u.due_date);
  out["balance"] = ordered_finite_or_null(u.balance);
  out["bucket"] = u.bucket;
  return out;
}

}  // namespace

std::optional<std::string> json_day_text(const Json& document, std::string_view key) {
  const auto text = json_str(document, key);
  if (!text) return std::nullopt;
  return first_ten_chars(*text);
}

StoreResult<MoneyDashboard> query_dashboard_money(Connection& c, std::string_view business_id, std::string_view today,
                                                  std::string_view from, std::string_view to, ListRowsFrom rows_from) {
  // While its kept rows are made in the background, the list reads the documents.
  if (auto ready = whole_rows_from(c, rows_from, {"cloud_invoices", "cloud_supplier_bills", "cloud_expenses"}); ready) {
    rows_from = *ready;
  } else {
    return std::unexpected(ready.error());
  }
  const auto today_day = read_day_or_reason(today);
  if (!today_day) return std::unexpected(store_error(today_day.error()));
  const std::chrono::sys_days today_days{*today_day};
  const std::vector<std::string> business{std::string(business_id)};
  MoneyDashboard out;

  // Receivables.
  const SqlParams business_param{std::string(business_id)};
  const bool kept = rows_from == ListRowsFrom::kept_rows;
  const std::string invoice_sql =
      kept ? fmt::format("SELECT {}, f_due_date, id, f_invoice_number, f_customer_name FROM invoice_list_rows WHERE "
                         "business_id = ?1 AND f_deleted_at IS NULL AND coalesce(f_type, 'invoice') <> 'quotation' AND "
                         "f_status IN ('sent', 'overdue', 'partial') ORDER BY id",
                         kKeptOwedColumns)
           : fmt::format(
                 "SELECT {}, {}, {}, {}, {} FROM cloud_invoices WHERE business_id = ?1 AND "
                 "json_extract(data, '$.deleted_at') IS NULL AND coalesce(json_extract(data, '$.type'), 'invoice') <> "
                 "'quotation' AND json_extract(data, '$.status') IN ('sent', 'overdue', 'partial') ORDER BY id",
                 money_owed_columns(), money_text_sql("due_date"), money_text_sql("id"),
                 money_text_sql("invoice_number"), money_text_sql("customer_name"));
  double receivable = 0;
  // The five listed: the first by due day (undated last), then the largest balance, ties in the
  // order read. Kept as the rows come, a later row going after those it ties with, so only the
  // rows that enter the five have their texts read (a shop may have tens of thousands unpaid).
  constexpr std::size_t kUnpaidListed = 5;
  const auto listed_before = [](const UnpaidInvoice& a, const UnpaidInvoice& b) {
    if (a.due_date.has_value() != b.due_date.has_value()) return a.due_date.has_value();
    if (a.due_date && *a.due_date != *b.due_date) return *a.due_date < *b.due_date;
    return a.balance > b.balance;
  };
  std::vector<UnpaidInvoice> unpaid;
  UnpaidInvoice next;
  auto invoices = each_money_row(c, invoice_sql, business_param, [&](const MoneyRow& invoice) {
    const double amount = money_rate(invoice) * money_owed(invoice);
    if (!(amount > kOwedAbove)) return;
    receivable += amount;
    next.due_date = invoice.day(4);
    const std::string_view bucket = money_bucket(next.due_date, today_days);
    if (bucket != "current") ++out.overdue_invoices;
    money_bucket_figure(out.ageing, bucket) += amount;
    next.balance = round_money(amount);
    const auto place = std::ranges::upper_bound(unpaid, next, listed_before);
    if (place == unpaid.end() && unpaid.size() >= kUnpaidListed) return;
    auto customer = invoice.text(7);
    next.id = invoice.text(5).value_or("");
    next.number = invoice.text(6).value_or("Invoice");
    next.customer = customer && !customer->empty() ? std::move(*customer) : "No customer";
    next.bucket = std::string(bucket);
    unpaid.insert(place, std::move(next));
    next = UnpaidInvoice{};
    if (unpaid.size() > kUnpaidListed) unpaid.pop_back();
  }, kept);
  if (!invoices) return std::unexpected(std::move(invoices.error()));
  out.unpaid = std::move(unpaid);

  // What the business owes: unpaid supplier bills, then unpaid expenses not already billed.
  const std::string bill_sql =
      kept ? fmt::format("SELECT {}, f_due_date, f_linked_purchase_order_id FROM supplier_bill_list_rows WHERE "
                         "business_id = ?1 AND coalesce(f_payment_status, '') <> 'paid' ORDER BY id",
                         kKeptOwedColumns)
           : fmt::format("SELECT {}, {}, {} FROM cloud_supplier_bills WHERE business_id = ?1 AND "
                         "coalesce(json_extract(data, '$.payment_status'), '') <> 'paid' ORDER BY id",
                         money_owed_columns(), money_text_sql("due_date"), money_text_sql("linked_purchase_order_id"));
  std::unordered_set<std::string> billed_orders;
  std::vector<PayableEntry> payables;
  auto bills = each_money_row(c, bill_sql, business_param, [&](const MoneyRow& bill) {
    if (auto order = bill.text(5)) billed_orders.insert(std::move(*order));
    payables.push_back({money_rate(bill) * std::max(money_owed(bill), 0.0), bill.day(4)});
  }, kept);
  if (!bills) return std::unexpected(std::move(bills.error()));

  // Only the expenses dated in the period or not yet paid matter; the dating is checked again
  // below on the same ten characters (SQLite's substr counts characters in a text).
  const std::string expense_day = "json_extract(data, '$.expense_date')";
  const std::string expense_sql =
      kept ? fmt::format("SELECT {}, f_due_date, f_expense_date, f_purchase_order_id, f_payment_status IS 'paid' FROM "
                         "expense_list_rows WHERE business_id = ?1 AND (f_payment_status IS NOT 'paid' OR "
                         "(typeof(f_expense_date) = 'text' AND substr(f_expense_date, 1, 10) BETWEEN ?2 AND ?3)) "
                         "ORDER BY id",
                         kKeptOwedColumns)
           : fmt::format(
                 "SELECT {0}, {1}, {2}, {3}, json_extract(data, '$.payment_status') IS 'paid' FROM cloud_expenses "
                 "WHERE business_id = ?1 AND (json_extract(data, '$.payment_status') IS NOT 'paid' OR "
                 "(json_type(data, '$.expense_date') = 'text' AND "
                 "substr({4}, 1, 10) BETWEEN ?2 AND ?3)) ORDER BY id",
                 money_owed_columns(), money_text_sql("due_date"), money_text_sql("expense_date"),
                 money_text_sql("purchase_order_id"), expense_day);
  double expenses_this_period = 0;
  auto expenses = each_money_row(
      c, expense_sql, {std::string(business_id), std::string(from), std::string(to)}, [&](const MoneyRow& expense) {
        // Paid expenses count in the period's spending too, so this comes before the checks below.
        if (const auto day = expense.day(5); day && *day >= from && *day <= to) {
          expenses_this_period += expense.number_or_zero(2);
        }
        if (expense.st.int64(7).value_or(0) != 0) return;
        // An expense for an order whose supplier bill is still owed is owed through that bill.
        if (const auto order = expense.text(6); order && billed_orders.contains(*order)) return;
        payables.push_back({std::max(money_owed(expense), 0.0), expense.day(4)});
      }, kept);
  if (!expenses) return std::unexpected(std::move(expenses.error()));
  double payable = 0;
  double payable_overdue = 0;
  for (const PayableEntry& entry : payables) {
    if (!(entry.amount > kOwedAbove)) continue;
    payable += entry.amount;
    if (entry.due && std::string_view(*entry.due) < today) payable_overdue += entry.amount;
  }

  auto incoming = count_rows(c, "cloud_purchase_orders",
                             "business_id = ?1 AND json_extract(data, '$.status') IN ('approved', 'sent', "
                             "'in_transit', 'partial') AND json_extract(data, '$.import_goods_of') IS NULL",
                             business);
  if (!incoming) return std::unexpected(std::move(incoming.error()));
  out.incoming_purchase_orders = *incoming;

  // The plan book.
  auto plans = select_rows(c, "cloud_installment_plans", "business_id = ?1", business, "id", kEveryRow, 0);
  if (!plans) return std::unexpected(std::move(plans.error()));
  PlansFigures& book = out.plans;
  std::unordered_set<std::string> booked;
  for (const Json& plan : *plans) {
    const std::string status = json_string(plan, "status").value_or("pending");
    ++book.counts[status];
    const double grand_total = number_or_zero(plan, "grand_total");
    const double value = grand_total != 0 ? grand_total : number_or_zero(plan, "total_amount");
    if (status == "pending" || status == "accepted") {
      book.pending_value += value;
    } else if (status == "active" || status == "completed" || status == "defaulted") {
      if (status == "active") ++book.active;
      booked.insert(json_string(plan, "id").value_or(""));
      book.book_value += value;
      double advance_paid = 0;
      if (const auto paid = json_f64(plan, "advance_paid_amount")) {
        advance_paid = *paid;
      } else if (money_text_is(plan, "advance_payment_status", "paid")) {
        advance_paid = number_or_zero(plan, "advance_payment_amount");
      }
      book.advance_outstanding += std::max(number_or_zero(plan, "advance_payment_amount") - advance_paid, 0.0);
    }
  }

  const std::chrono::year_month month = today_day->year() / today_day->month();
  const std::string month_start = day_text(month / std::chrono::day{1});
  const std::string month_end = day_text(std::chrono::year_month_day{month / std::chrono::last});
  // A schedule paid, or with a paid time, owes nothing.
  const std::string schedule_sql = fmt::format(
      "SELECT {}, {}, {}, {} FROM cloud_installment_schedules WHERE json_extract(data, '$.plan_id') IN "
      "(SELECT id FROM cloud_installment_plans WHERE business_id = ?1) AND "
      "json_extract(data, '$.status') IS NOT 'paid' AND json_type(data, '$.paid_at') IS NOT 'text' "
      "ORDER BY id",
      money_text_sql("plan_id"), money_number_sql("total_amount"), money_number_sql("paid_amount"),
      money_text_sql("due_date"));
  auto schedules = each_money_row(c, schedule_sql, business_param, [&](const MoneyRow& schedule) {
    const auto plan_id = schedule.text(0);
    if (!plan_id || !booked.contains(*plan_id)) return;
    const double owed = std::max(schedule.number_or_zero(1) - schedule.number_or_zero(2), 0.0);
    book.outstanding += owed;
    const auto due = schedule.day(3);
    if (!due) return;
    if (*due >= month_start && *due <= month_end) book.due_this_month += owed;
    if (std::string_view(*due) < today) ++book.overdue_installments;
  });
  if (!schedules) return std::unexpected(std::move(schedules.error()));

  auto registers = count_rows(c, "cloud_register_sessions",
                              "business_id = ?1 AND json_extract(data, '$.status') = 'open'", business);
  if (!registers) return std::unexpected(std::move(registers.error()));
  out.open_registers = *registers;

  out.receivable = round_money(receivable);
  for (double* figure : {&out.ageing.current, &out.ageing.d1_30, &out.ageing.d31_60, &out.ageing.d61_90,
                         &out.ageing.d90_plus}) {
    *figure = round_money(*figure);
  }
  out.payable = round_money(payable);
  out.payable_overdue = round_money(payable_overdue);
  out.expenses_this_period = round_money(expenses_this_period);
  for (double* figure : {&book.book_value, &book.outstanding, &book.due_this_month, &book.advance_outstanding,
                         &book.pending_value}) {
    *figure = round_money(*figure);
  }
  return out;
}

OrderedJson write_money_dashboard(const MoneyDashboard& f) {
  OrderedJson out = OrderedJson::object();
  out["receivable"] = ordered_finite_or_null(f.receivable);
  write_ageing(out, f.ageing);
  OrderedJson unpaid = OrderedJson::array();
  for (const UnpaidInvoice& u : f.unpaid) unpaid.push_back(unpaid_invoice_json(u));
  out["unpaid"] = std::move(unpaid);
  out["overdueInvoices"] = f.overdue_invoices;
  out["payable"] = ordered_finite_or_null(f.payable);
  out["payableOverdue"] = ordered_finite_or_null(f.payable_overdue);
  out["expensesThisPeriod"] = ordered_finite_or_null(f.expenses_this_period);
  out["incomingPurchaseOrders"] = f.incoming_purchase_orders;
  write_plans_dashboard(out, f.plans);
  out["openRegisters"] = f.open_registers;
  return out;
}

}  // namespace pos
