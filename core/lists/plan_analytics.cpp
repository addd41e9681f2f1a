#include "core/lists/plan_analytics.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/lists/analytics_facts.hpp"
#include "core/lists/analytics_period.hpp"
#include "core/lists/invoice_analytics.hpp"
#include "core/lists/list_dates.hpp"
#include "core/reports/report_periods.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {


// grand_total when above 0, else total_amount.
double plan_analytics_value(const Json& plan) {
  const double grand_total = number_or_zero(plan, "grand_total");
  return grand_total > 0 ? grand_total : number_or_zero(plan, "total_amount");
}

bool plan_analytics_in(const std::optional<std::string>& day, std::string_view from, std::string_view to) {
  return day && std::string_view(*day) >= from && std::string_view(*day) <= to;
}

bool plan_is_booked(std::string_view status) {
  return status == "active" || status == "completed" || status == "defaulted";
}

}  // namespace

StoreResult<PlanAnalytics> query_plan_analytics(Connection& c, std::string_view business_id, std::string_view from_text,
                                                std::string_view to_text, std::string_view today,
                                                PlanScheduleRead read) {
  const AnalyticsPeriod period = analytics_period(c, business_id, from_text, to_text);
  const BusinessZone zone = period.zone ? BusinessZone(*period.zone) : std::nullopt;
  const std::string_view from = period.from;
  const std::string_view to = period.to;
  const std::vector<std::string> business{std::string(business_id)};

  auto plans = select_rows(c, "cloud_installment_plans", "business_id = ?1", business, "id", kEveryRow, 0);
  if (!plans) return std::unexpected(std::move(plans.error()));
  auto schedules =
      read == PlanScheduleRead::EveryBusiness
          ? select_rows(c, "cloud_installment_schedules", "1 = 1", {}, "id", kEveryRow, 0)
          : select_rows(c, "cloud_installment_schedules",
                        "json_extract(data, '$.plan_id') IN (SELECT id FROM cloud_installment_plans WHERE "
                        "business_id = ?1)",
                        business, "id", kEveryRow, 0);
  if (!schedules) return std::unexpected(std::move(schedules.error()));
  auto allocations =
      select_rows(c, "cloud_installment_allocations", "business_id = ?1", business, "id", kEveryRow, 0);
  if (!allocations) return std::unexpected(std::move(allocations.error()));

  PlanAnalytics out;
  std::unordered_map<std::string, std::string> status_of;
  std::unordered_map<std::string, std::size_t> status_index;
  double created_value = 0;
  double activated_value = 0;
  for (const Json& plan : *plans) {
    const std::string status = json_string(plan, "status").value_or("pending");
    const double value = plan_analytics_value(plan);
    if (auto id = json_string(plan, "id")) status_of.emplace(std::move(*id), status);
    if (plan_analytics_in(local_date_of(zone, json_str(plan, "created_at")), from, to)) {
      ++out.created;
      created_value += value;
    }
    if (plan_analytics_in(local_date_of(zone, json_str(plan, "activated_at")), from, to)) {
      ++out.activated;
      activated_value += value;
    }
    add_to_breakdown(out.statuses, status_index, status, status, value);
  }
  out.created_value = round_money(created_value);
  out.activated_value = round_money(activated_value);
  finish_breakdown(out.statuses);

  double due = 0;
  double paid_of_due = 0;
  double overdue_value = 0;
  double fines = 0;
  for (const Json& schedule : *schedules) {
    const auto plan_id = json_str(schedule, "plan_id");
    if (!plan_id) continue;
    const auto plan = status_of.find(std::string(*plan_id));
    if (plan == status_of.end() || !plan_is_booked(plan->second)) continue;
    const double total = number_or_zero(schedule, "total_amount");
    const double paid_amount = number_or_zero(schedule, "paid_amount");
    const double fine = number_or_zero(schedule, "fine_amount");
    const bool paid = json_str(schedule, "status") == std::optional<std::string_view>("paid") ||
                      json_str(schedule, "paid_at").has_value();
    const auto due_day = local_date_of(zone, json_str(schedule, "due_date"));
    if (plan_analytics_in(due_day, from, to)) {
      due += total;
      paid_of_due += std::min(paid_amount, total);
    }
    if (!paid && due_day && total - paid_amount > 0 && std::string_view(*due_day) < today) {
      ++out.overdue_count;
      overdue_value += total - paid_amount;
    }
    if (!paid && fine > 0) fines += fine;
  }
  out.due_in_window = round_money(due);
  out.paid_of_due = round_money(paid_of_due);
  if (due > 0) out.collection_rate = paid_of_due / due;
  out.overdue_value = round_money(overdue_value);
  out.fines_outstanding = round_money(fines);

  double collected = 0;
  double advance = 0;
  double installments = 0;
  double previous = 0;
  std::unordered_map<std::string, std::size_t> method_index;
  std::span<const Json> unread(*allocations);
  while (auto fact = next_plan_allocation_fact(unread, zone)) {
    if (fact->date >= from && fact->date <= to) {
      collected += fact->amount;
      (fact->is_advance ? advance : installments) += fact->amount;
      const std::string label = payment_method_label(opt_view(fact->method));
      add_to_breakdown(out.methods, method_index, label, label, fact->amount);
    }
    if (!period.prev_from.empty() && fact->date >= period.prev_from && fact->date <= period.prev_to)
      previous += fact->amount;
  }
  out.collected = round_money(collected);
  out.advance_collected = round_money(advance);
  out.installment_collected = round_money(installments);
  out.previous_collected = round_money(previous);
  finish_breakdown(out.methods);
  return out;
}

OrderedJson write_plan_analytics(const PlanAnalytics& f) {
  const auto number = ordered_finite_or_null;
  const auto whole = [](std::uint64_t n) { return OrderedJson(static_cast<std::int64_t>(n)); };
  OrderedJson out = OrderedJson::object();
  out["created"] = whole(f.created);
  out["createdValue"] = number(f.created_value);
  out["activated"] = whole(f.activated);
  out["activatedValue"] = number(f.activated_value);
  write_key_count_rows(out, "statuses", f.statuses);
  out["collected"] = number(f.collected);
  out["previousCollected"] = number(f.previous_collected);
  out["advanceCollected"] = number(f.advance_collected);
  out["installmentCollected"] = number(f.installment_collected);
  out["dueInWindow"] = number(f.due_in_window);
  out["paidOfDue"] = number(f.paid_of_due);
  out["collectionRate"] = f.collection_rate ? number(*f.collection_rate) : OrderedJson(nullptr);
  out["overdueCount"] = whole(f.overdue_count);
  out["overdueValue"] = number(f.overdue_value);
  out["finesOutstanding"] = number(f.fines_outstanding);
  write_key_count_rows(out, "methods", f.methods);
  return out;
}

}  // namespace pos
