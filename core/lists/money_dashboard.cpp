#include "core/lists/money_dashboard.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/time/days.hpp"
#include "core/util/error.hpp"
#include "core/util/money.hpp"

namespace pos {
namespace {

constexpr std::uint64_t kMoneyRowLimit = 100000;
constexpr double kOwedAbove = 0.005;

double money_rate(const Json& row) {
  const double rate = number_or_zero(row, "exchange_rate");
  return rate > 0 ? rate : 1.0;
}

// balance_due when it is a number, else total less what was paid.
double money_owed(const Json& row) {
  if (const auto balance = json_f64(row, "balance_due")) return *balance;
  return number_or_zero(row, "total") - number_or_zero(row, "amount_paid");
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
  if (!text || text->size() < 10) return std::nullopt;
  return std::string(text->substr(0, 10));
}

StoreResult<MoneyDashboard> query_dashboard_money(Connection& c, std::string_view business_id, std::string_view today,
                                                  std::string_view from, std::string_view to) {
  const auto today_day = read_day_or_reason(today);
  if (!today_day) return std::unexpected(store_error(today_day.error()));
  const std::chrono::sys_days today_days{*today_day};
  const std::vector<std::string> business{std::string(business_id)};
  MoneyDashboard out;

  // Receivables.
  auto invoices = select_rows(c, "cloud_invoices",
                              "business_id = ?1 AND json_extract(data, '$.deleted_at') IS NULL AND "
                              "coalesce(json_extract(data, '$.type'), 'invoice') <> 'quotation'\n"
                              "         AND json_extract(data, '$.status') IN ('sent', 'overdue', 'partial')",
                              business, "id", kMoneyRowLimit, 0);
  if (!invoices) return std::unexpected(std::move(invoices.error()));
  double receivable = 0;
  std::vector<UnpaidInvoice> unpaid;
  for (const Json& invoice : *invoices) {
    const double amount = money_rate(invoice) * money_owed(invoice);
    if (!(amount > kOwedAbove)) continue;
    receivable += amount;
    auto due = json_day_text(invoice, "due_date");
    const std::string_view bucket = money_bucket(due, today_days);
    if (bucket != "current") ++out.overdue_invoices;
    money_bucket_figure(out.ageing, bucket) += amount;
    const auto customer = json_str(invoice, "customer_name");
    unpaid.push_back({json_string(invoice, "id").value_or(""),
                      json_string(invoice, "invoice_number").value_or("Invoice"),
                      customer && !customer->empty() ? std::string(*customer) : "No customer", std::move(due),
                      round_money(amount), std::string(bucket)});
  }
  std::ranges::stable_sort(unpaid, [](const UnpaidInvoice& a, const UnpaidInvoice& b) {
    if (a.due_date.has_value() != b.due_date.has_value()) return a.due_date.has_value();
    if (a.due_date && *a.due_date != *b.due_date) return *a.due_date < *b.due_date;
    return a.balance > b.balance;
  });
  if (unpaid.size() > 5) unpaid.resize(5);
  out.unpaid = std::move(unpaid);

  // What the business owes: unpaid supplier bills, then unpaid expenses not already billed.
  auto bills = select_rows(c, "cloud_supplier_bills",
                           "business_id = ?1 AND coalesce(json_extract(data, '$.payment_status'), '') <> 'paid'",
                           business, "id", kMoneyRowLimit, 0);
  if (!bills) return std::unexpected(std::move(bills.error()));
  std::unordered_set<std::string> billed_orders;
  for (const Json& bill : *bills) {
    if (auto order = json_string(bill, "linked_purchase_order_id")) billed_orders.insert(std::move(*order));
  }
  std::vector<PayableEntry> payables;
  for (const Json& bill : *bills) {
    payables.push_back({money_rate(bill) * std::max(money_owed(bill), 0.0), json_day_text(bill, "due_date")});
  }

  auto expenses = select_rows(c, "cloud_expenses", "business_id = ?1", business, "id", kMoneyRowLimit, 0);
  if (!expenses) return std::unexpected(std::move(expenses.error()));
  double expenses_this_period = 0;
  for (const Json& expense : *expenses) {
    // Paid expenses count in the period's spending too, so this comes before the checks below.
    if (const auto day = json_day_text(expense, "expense_date"); day && *day >= from && *day <= to) {
      expenses_this_period += number_or_zero(expense, "total");
    }
    if (money_text_is(expense, "payment_status", "paid")) continue;
    // An expense for an order whose supplier bill is still owed is owed through that bill.
    if (const auto order = json_str(expense, "purchase_order_id"); order && billed_orders.contains(std::string(*order)))
      continue;
    payables.push_back({std::max(money_owed(expense), 0.0), json_day_text(expense, "due_date")});
  }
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
  auto plans = select_rows(c, "cloud_installment_plans", "business_id = ?1", business, "id", kMoneyRowLimit, 0);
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
  auto schedules = select_rows(c, "cloud_installment_schedules",
                               "json_extract(data, '$.plan_id') IN (SELECT id FROM cloud_installment_plans WHERE "
                               "business_id = ?1)",
                               business, "id", kMoneyRowLimit, 0);
  if (!schedules) return std::unexpected(std::move(schedules.error()));
  for (const Json& schedule : *schedules) {
    if (money_text_is(schedule, "status", "paid") || json_str(schedule, "paid_at")) continue;
    const auto plan_id = json_str(schedule, "plan_id");
    if (!plan_id || !booked.contains(std::string(*plan_id))) continue;
    const double owed =
        std::max(number_or_zero(schedule, "total_amount") - number_or_zero(schedule, "paid_amount"), 0.0);
    book.outstanding += owed;
    const auto due = json_day_text(schedule, "due_date");
    if (!due) continue;
    if (*due >= month_start && *due <= month_end) book.due_this_month += owed;
    if (std::string_view(*due) < today) ++book.overdue_installments;
  }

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
