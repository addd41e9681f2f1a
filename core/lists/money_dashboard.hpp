#pragma once
// The money side of the owner's dashboard from the local store alone: what customers owe and how
// late, the first invoices to fall due, what the business owes, the period's expenses, orders on
// their way, the instalment-plan book and the open registers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/plan_figures.hpp"
#include "core/json/json.hpp"
#include "core/lists/invoice_analytics.hpp"
#include "core/lists/kept_list_pages.hpp"
#include "core/store/store.hpp"

namespace pos {

// The first ten characters of the text at `key`; none when it is missing, not a text or shorter.
std::optional<std::string> json_day_text(const Json& document, std::string_view key);

struct UnpaidInvoice {
  std::string id;
  std::string number;    // invoice_number, else "Invoice"
  std::string customer;  // customer_name when not empty, else "No customer"
  std::optional<std::string> due_date;
  double balance = 0;  // in the business currency, rounded to cents
  std::string bucket;  // "current", "d1_30", "d31_60", "d61_90", "d90_plus"
};

struct MoneyDashboard {
  double receivable = 0;
  AgeingBuckets ageing;
  std::vector<UnpaidInvoice> unpaid;  // at most five, the earliest due first
  std::int64_t overdue_invoices = 0;
  double payable = 0;
  double payable_overdue = 0;
  double expenses_this_period = 0;
  std::int64_t incoming_purchase_orders = 0;
  PlansFigures plans;
  std::int64_t open_registers = 0;
};

// The figures as of `today` ("%Y-%m-%d", the business's own day: it decides every lateness), the
// expenses of `from`..`to` (day texts, both included). A `today` that does not read fails with the
// date reader's sentence. One read, so every figure comes from one state of the store; the
// invoices, supplier bills and expenses are read from their kept list rows, or (for the tests that
// compare the two) from their documents.
StoreResult<MoneyDashboard> query_dashboard_money(Connection& c, std::string_view business_id, std::string_view today,
                                                  std::string_view from, std::string_view to,
                                                  ListRowsFrom rows_from = ListRowsFrom::kept_rows);

// {receivable, ageing, unpaid, overdueInvoices, payable, payableOverdue, expensesThisPeriod,
//  incomingPurchaseOrders, plans, openRegisters}
OrderedJson write_money_dashboard(const MoneyDashboard& figures);

}  // namespace pos
