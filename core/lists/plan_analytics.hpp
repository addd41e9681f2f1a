#pragma once
// The instalment plan analytics of one business and period from the local store alone: plans made
// and activated, the book by status, money collected (and in the period before), what fell due and
// how much of it is paid, what is overdue today and the fines still owed.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/sales/sales_report_records.hpp"
#include "core/store/store.hpp"

namespace pos {

struct PlanAnalytics {
  std::uint64_t created = 0;
  double created_value = 0;
  std::uint64_t activated = 0;
  double activated_value = 0;
  std::vector<LabelledValueRow> statuses;
  double collected = 0;
  double previous_collected = 0;
  double advance_collected = 0;
  double installment_collected = 0;
  double due_in_window = 0;
  double paid_of_due = 0;
  std::optional<double> collection_rate;  // none when nothing fell due
  std::uint64_t overdue_count = 0;
  double overdue_value = 0;
  double fines_outstanding = 0;
  std::vector<LabelledValueRow> methods;
};

// Which schedules are read: those of the business's own plans, or every schedule in the store
// (the plan index keeps only this business's either way, so both give the same figures).
enum class PlanScheduleRead { BusinessPlans, EveryBusiness };

// The figures of `from`..`to` as the command received them (see `analytics_period`), overdue as of
// `today` ("%Y-%m-%d", compared as text). Only schedules of this business's booked plans (active,
// completed, defaulted) count. Runs on the caller's locked connection.
StoreResult<PlanAnalytics> query_plan_analytics(Connection& c, std::string_view business_id, std::string_view from,
                                                std::string_view to, std::string_view today,
                                                PlanScheduleRead read = PlanScheduleRead::BusinessPlans);

// {created, createdValue, activated, activatedValue, statuses, collected, previousCollected,
//  advanceCollected, installmentCollected, dueInWindow, paidOfDue, collectionRate, overdueCount,
//  overdueValue, finesOutstanding, methods}
OrderedJson write_plan_analytics(const PlanAnalytics& figures);

}  // namespace pos
