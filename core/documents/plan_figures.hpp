#pragma once
// The figures of instalment (hire-purchase) plans read from the local rows that the pull brings:
// one plan's summary, a business's plans as a filtered and sorted page, one customer's plans and
// the business-wide totals. Read-only; amounts that are not JSON numbers count as 0.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

struct PlanSummary {
  double collected = 0;
  double balance = 0;
  double advance_due = 0;
  double monthly = 0;
  std::int64_t installments_left = 0;
  std::optional<std::string> next_id;
  std::optional<std::string> next_due_date;
  double next_amount = 0;
  std::int64_t overdue_count = 0;
  double overdue_amount = 0;
  double fines = 0;
};

// What is left on one instalment: total + fine - paid, 0 when not above 0.
double schedule_left(const Json& schedule);

// The summary of a plan over its instalments (any order), as of `today` ("%Y-%m-%d").
PlanSummary plan_figures(const Json& plan, std::span<const Json> schedules, std::string_view today);

// {collected, balance, advanceDue, monthly, installmentsLeft, nextId, nextDueDate, nextAmount,
//  overdueCount, overdueAmount, fines}; a figure that is not finite as null.
OrderedJson plan_summary_value(const PlanSummary& summary);

// "summary": the summary's object, into an answer being written.
void write_plan_summary(OrderedJson& answer, const PlanSummary& summary);

// The instalment figures of the money dashboard.
struct PlansFigures {
  std::map<std::string, std::int64_t> counts;  // plans by status ("pending" without one), byte order
  std::int64_t active = 0;
  double book_value = 0;
  double outstanding = 0;
  double due_this_month = 0;
  std::int64_t overdue_installments = 0;
  double advance_outstanding = 0;
  double pending_value = 0;
};

// "plans": {counts, active, bookValue, outstanding, dueThisMonth, overdueInstallments,
//  advanceOutstanding, pendingValue}; a figure that is not finite as null.
void write_plans_dashboard(OrderedJson& answer, const PlansFigures& figures);

struct PlanQuery {
  std::optional<std::string> sort;  // "oldest", "balance", "next_due"; else newest first
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> limit;  // 50 when absent, at most 100000
  std::optional<std::string> status;   // a tag; none, "" or "all" for every plan
  std::optional<std::string> search;
  std::optional<std::vector<std::string>> ids;
};

struct PlanPage {
  std::vector<Json> rows;  // plan documents with `customer_name` and `summary`
  std::uint64_t total = 0;
  std::map<std::string, std::int64_t> counts;  // by tag, "all" included, before the status filter
  double sum = 0;                              // the balance of every kept plan
};

// The tags of a plan by its status: "active" (and "overdue" with overdue instalments),
// "completed", "closed" (cancelled or defaulted), "accepted", else "pending".
std::vector<std::string> plan_status_tags(const Json& plan, const PlanSummary& summary);

// The business's plans as one page.
StoreResult<PlanPage> plan_rows(Connection& c, std::string_view business_id, const PlanQuery& query,
                                std::string_view today);

struct PlanTotals {
  std::int64_t plans = 0;
  std::int64_t running = 0;
  double owed = 0;
  double monthly = 0;
  std::int64_t overdue = 0;
  double overdue_amount = 0;
  double collected = 0;
};

StoreResult<PlanTotals> plan_summary(Connection& c, std::string_view business_id, std::string_view today);

// {plans, running, owed, monthly, overdue, overdueAmount, collected}
OrderedJson plan_totals_value(const PlanTotals& totals);

// One customer's plans, newest first (at most 1000), each with its `summary`.
StoreResult<std::vector<Json>> customer_plans(Connection& c, std::string_view business_id,
                                              std::string_view customer_id, std::string_view today);

}  // namespace pos
