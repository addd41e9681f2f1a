/*
 * Works out the figures of one business's instalment plans in three passes over the local store:
 * plans, then schedules, then allocations. Each pass picks a few members from the documents' text
 * and adds them to running sums, which are rounded only once the pass is over. The plans must come
 * first, because their pass fills the map from plan id to status that decides which schedules
 * count. A pass that fails ends the query with its error, so no half-filled figures are returned.
 * The writer at the end turns the finished figures into JSON.
 */
#include "core/lists/plan_analytics.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/json/json_pick.hpp"
#include "core/json/record_write.hpp"
#include "core/lists/analytics_facts.hpp"
#include "core/lists/analytics_period.hpp"
#include "core/lists/invoice_analytics.hpp"
#include "core/store/list_dates.hpp"
#include "core/store/row_texts.hpp"
#include "core/store/rows.hpp"
#include "core/time/report_periods.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The members each reading takes, picked from the documents' text: a plan book of years holds
// hundreds of thousands of instalments and allocations, and a tree of each costs far more than
// the handful of members read. The picks read a member as the parsed document would.
constexpr std::array<std::string_view, 6> kPlanKeys = {"id",          "status",     "grand_total",
                                                       "total_amount", "created_at", "activated_at"};
// An enumerator is the position of its key in kPlanKeys, and the compiler does not tie the two
// together. Adding or moving a key in one means doing the same in the other, or a reading silently
// takes the wrong member.
enum PlanKey : std::size_t { kPlanId, kPlanStatus, kPlanGrandTotal, kPlanTotal, kPlanCreatedAt, kPlanActivatedAt };

constexpr std::array<std::string_view, 6> kScheduleKeys = {"plan_id", "total_amount", "paid_amount",
                                                           "fine_amount", "status", "due_date"};
// Follows the order of kScheduleKeys, place by place.
enum ScheduleKey : std::size_t {
  kSchedulePlanId,
  kScheduleTotal,
  kSchedulePaidAmount,
  kScheduleFine,
  kScheduleStatus,
  kScheduleDueDate
};

constexpr std::array<std::string_view, 5> kAllocationKeys = {"applied_at", "created_at", "amount", "component",
                                                             "payment_method"};
// Follows the order of kAllocationKeys, place by place.
enum AllocationKey : std::size_t {
  kAllocationAppliedAt,
  kAllocationCreatedAt,
  kAllocationAmount,
  kAllocationComponent,
  kAllocationMethod
};

// A member's text when it is a JSON string, as json_str reads it.
std::optional<std::string_view> picked_text(const JsonField& f) {
  if (!f.is_string()) return std::nullopt;
  return f.text;
}

// Any JSON number, else 0, as number_or_zero reads it.
double picked_number(const JsonField& f) { return f.is_number() ? f.number : 0.0; }

bool picked_text_is(const JsonField& f, std::string_view text) { return f.is_string() && f.text == text; }

// Picks `keys` of each document the rows of `table` that `condition` selects hold, in id order, and
// hands them to `each`.
template <std::size_t N, class Each>
StoreResult<void> for_each_picked(Connection& c, std::string_view table, std::string_view condition,
                                  const std::vector<std::string>& params, const std::array<std::string_view, N>& keys,
                                  Each each) {
  // One set of fields and one scratch serve all the rows, so what `each` is given holds only
  // during its call. Whatever must last longer, such as a plan's id and status, has to be copied
  // into a string.
  std::array<JsonField, N> fields;
  JsonScratch scratch;
  return each_row_text(c, table, condition, params, "id", [&](std::string_view text) {
    scratch.clear();
    if (!pick_json_members(JsonSource::of_text(text), keys, fields, scratch)) return false;
    each(fields);
    return true;
  });
}

// Both ends belong to the period and the days are compared as text, which for "%Y-%m-%d" is also
// date order. With "2024-03-01" to "2024-03-31", the day "2024-03-31" is in and "2024-04-01" is
// out. No day is never in.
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
  // From here on the bounds are those analytics_period worked out, not the texts that came with
  // the command.
  const std::string_view from = period.from;
  const std::string_view to = period.to;
  const std::vector<std::string> business{std::string(business_id)};

  PlanAnalytics out;
  std::unordered_map<std::string, std::string> status_of;
  std::unordered_map<std::string, std::size_t> status_index;
  double created_value = 0;
  double activated_value = 0;
  auto plans = for_each_picked(c, "cloud_installment_plans", "business_id = ?1", business, kPlanKeys,
                               [&](const std::array<JsonField, kPlanKeys.size()>& plan) {
    // A plan without a status text counts as "pending", and so is not booked: its schedules add
    // nothing below.
    const std::string status(picked_text(plan[kPlanStatus]).value_or("pending"));
    // grand_total when above 0, else total_amount.
    const double grand_total = picked_number(plan[kPlanGrandTotal]);
    const double value = grand_total > 0 ? grand_total : picked_number(plan[kPlanTotal]);
    // A plan with no id still counts in the plan figures, but no schedule can find it. Should an
    // id come twice, emplace keeps the status met first.
    if (auto id = picked_text(plan[kPlanId])) status_of.emplace(std::string(*id), status);
    // Creation and activation are tested apart, so a plan made in February and activated in March
    // counts as created in one month and as activated in the other.
    if (plan_analytics_in(local_date_of(zone, picked_text(plan[kPlanCreatedAt])), from, to)) {
      ++out.created;
      created_value += value;
    }
    if (plan_analytics_in(local_date_of(zone, picked_text(plan[kPlanActivatedAt])), from, to)) {
      ++out.activated;
      activated_value += value;
    }
    // Outside both period tests: the breakdown by status covers the whole book, whatever period is
    // asked for.
    add_to_breakdown(out.statuses, status_index, status, status, value);
  });
  if (!plans) return std::unexpected(std::move(plans.error()));
  out.created_value = round_money(created_value);
  out.activated_value = round_money(activated_value);
  finish_breakdown(out.statuses);

  double due = 0;
  double paid_of_due = 0;
  double overdue_value = 0;
  double fines = 0;
  // Kept outside the lambda so that its buffer is reused; the map is looked up by std::string, and
  // a new one for each schedule would cost an allocation whenever the id is long.
  std::string plan_key;
  const auto read_schedule = [&](const std::array<JsonField, kScheduleKeys.size()>& schedule) {
    const auto plan_id = picked_text(schedule[kSchedulePlanId]);
    if (!plan_id) return;
    plan_key.assign(*plan_id);
    const auto plan = status_of.find(plan_key);
    // A schedule whose plan is unknown or not booked is left out of all the sums, the due ones as
    // well as the overdue ones and the fines.
    if (plan == status_of.end() || !plan_is_booked(plan->second)) return;
    const double total = picked_number(schedule[kScheduleTotal]);
    const double paid_amount = picked_number(schedule[kSchedulePaidAmount]);
    const double fine = picked_number(schedule[kScheduleFine]);
    const auto due_day = local_date_of(zone, picked_text(schedule[kScheduleDueDate]));
    if (plan_analytics_in(due_day, from, to)) {
      due += total;
      // Capped at the instalment, since money beyond it pays the fine: 120 paid on an instalment
      // of 100 counts as 100, and cannot hide another instalment left unpaid.
      paid_of_due += std::min(paid_amount, total);
    }
    // Settled and overdue as the plan itself says (`schedule_facts`): what is left with the fine,
    // above half a cent, unless marked paid; a due date "" is no day. Money paid beyond the
    // instalment goes to its fine, so the overdue value and the fines left add up to what the
    // plans show overdue.
    const double positive_fine = fine > 0 ? fine : 0.0;
    // A negative fine lowers what is left here, yet counts as 0 where the fines themselves are
    // added up.
    const double left = std::max(total + fine - paid_amount, 0.0);
    if (picked_text_is(schedule[kScheduleStatus], "paid") || left <= 0.005) return;
    // With an instalment of 100 and a fine of 10, 40 paid leaves 70, of which 10 is fine and 60
    // overdue value. With 105 paid, 5 is left and all of it is fine, so the overdue value gets 0.
    const double fine_left = std::max(positive_fine - std::max(paid_amount - total, 0.0), 0.0);
    if (due_day && !due_day->empty() && std::string_view(*due_day) < today) {
      // An instalment with only its fine left is still counted here, though it adds nothing to the
      // value. One due today is not overdue yet.
      ++out.overdue_count;
      overdue_value += left - fine_left;
    }
    // Added whether or not the instalment is overdue, so a fine on one due later, or without a due
    // date, is included.
    fines += fine_left;
  };
  auto schedules =
      read == PlanScheduleRead::EveryBusiness
          ? for_each_picked(c, "cloud_installment_schedules", "1 = 1", {}, kScheduleKeys, read_schedule)
          : for_each_picked(c, "cloud_installment_schedules",
                            "json_extract(data, '$.plan_id') IN (SELECT id FROM cloud_installment_plans WHERE "
                            "business_id = ?1)",
                            business, kScheduleKeys, read_schedule);
  if (!schedules) return std::unexpected(std::move(schedules.error()));
  out.due_in_window = round_money(due);
  out.paid_of_due = round_money(paid_of_due);
  // Taken from the unrounded sums, as a fraction: 225 paid of 300 due gives 0.75.
  if (due > 0) out.collection_rate = paid_of_due / due;
  out.overdue_value = round_money(overdue_value);
  out.fines_outstanding = round_money(fines);

  double collected = 0;
  double advance = 0;
  double installments = 0;
  double previous = 0;
  std::unordered_map<std::string, std::size_t> method_index;
  auto allocations = for_each_picked(c, "cloud_installment_allocations", "business_id = ?1", business, kAllocationKeys,
                                     [&](const std::array<JsonField, kAllocationKeys.size()>& row) {
    // Applied at, else made at; an allocation with neither is no payment of the period.
    auto when = picked_text(row[kAllocationAppliedAt]);
    if (!when) when = picked_text(row[kAllocationCreatedAt]);
    if (!when) return;
    const std::string date = *local_date_of(zone, *when);
    const double amount = row[kAllocationAmount].is_number() ? row[kAllocationAmount].number : 0.0;
    // Whatever is not exactly "advance", a missing component included, goes to the instalments, so
    // the two parts together make up the whole amount collected.
    const bool is_advance = picked_text_is(row[kAllocationComponent], "advance");
    if (date >= from && date <= to) {
      collected += amount;
      (is_advance ? advance : installments) += amount;
      const std::string label = payment_method_label(picked_text(row[kAllocationMethod]));
      add_to_breakdown(out.methods, method_index, label, label, amount);
    }
    // Tested apart from the current period. An empty prev_from means there is no earlier period,
    // and the previous sum stays 0.
    if (!period.prev_from.empty() && date >= period.prev_from && date <= period.prev_to) previous += amount;
  });
  if (!allocations) return std::unexpected(std::move(allocations.error()));
  out.collected = round_money(collected);
  out.advance_collected = round_money(advance);
  out.installment_collected = round_money(installments);
  out.previous_collected = round_money(previous);
  finish_breakdown(out.methods);
  return out;
}

// Members come out in the order they are set here, as OrderedJson keeps insertion order.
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
  // Null rather than 0, so that a reader can tell "nothing fell due" from "nothing of it was
  // paid".
  out["collectionRate"] = f.collection_rate ? number(*f.collection_rate) : OrderedJson(nullptr);
  out["overdueCount"] = whole(f.overdue_count);
  out["overdueValue"] = number(f.overdue_value);
  out["finesOutstanding"] = number(f.fines_outstanding);
  write_key_count_rows(out, "methods", f.methods);
  return out;
}

}  // namespace pos
