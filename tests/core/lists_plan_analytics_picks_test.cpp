// The plan analytics read the few members they use from the documents' text. Over random plan books
// (statuses and amounts of every JSON kind, members left out, times on both sides of the shop's
// midnight, instalments of other businesses' and unknown plans, allocations without a time) they
// must answer exactly what reading every document whole gives: the reading below, kept as it was.
#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/lists/analytics_facts.hpp"
#include "core/lists/analytics_period.hpp"
#include "core/lists/invoice_analytics.hpp"
#include "core/store/list_dates.hpp"
#include "core/lists/plan_analytics.hpp"
#include "core/store/rows.hpp"
#include "core/time/report_periods.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos::test {
namespace {

// Every plan, instalment and allocation parsed whole and read with the row readers.
PlanAnalytics plan_analytics_of_whole_documents(Connection& c, std::string_view business_id, std::string_view from_text,
                                                std::string_view to_text, std::string_view today,
                                                PlanScheduleRead read) {
  // The window is cut to days here. The views `from` and `to` below point into this object, so it
  // must outlive them.
  const AnalyticsPeriod period = analytics_period(c, business_id, from_text, to_text);
  const BusinessZone zone = period.zone ? BusinessZone(*period.zone) : std::nullopt;
  const std::string_view from = period.from;
  const std::string_view to = period.to;
  const std::vector<std::string> business{std::string(business_id)};
  // Days written year first sort as text in date order, and both ends belong to the window. A
  // missing day is outside. In an empty window a real day is outside too, being greater than the
  // empty end.
  const auto in = [&](const std::optional<std::string>& day) {
    return day && std::string_view(*day) >= from && std::string_view(*day) <= to;
  };
  const auto plans = UNWRAP(select_rows(c, "cloud_installment_plans", "business_id = ?1", business, "id", kEveryRow, 0));
  // Reading every business brings in instalments of plans that are not this business's. They drop
  // out further down, where their plan is not found in status_of.
  const auto schedules =
      read == PlanScheduleRead::EveryBusiness
          ? UNWRAP(select_rows(c, "cloud_installment_schedules", "1 = 1", {}, "id", kEveryRow, 0))
          : UNWRAP(select_rows(c, "cloud_installment_schedules",
                               "json_extract(data, '$.plan_id') IN (SELECT id FROM cloud_installment_plans WHERE "
                               "business_id = ?1)",
                               business, "id", kEveryRow, 0));
  const auto allocations =
      UNWRAP(select_rows(c, "cloud_installment_allocations", "business_id = ?1", business, "id", kEveryRow, 0));

  PlanAnalytics out;
  // Filled while the plans are read and used for the instalments, so the plans must be read first.
  std::unordered_map<std::string, std::string> status_of;
  std::unordered_map<std::string, std::size_t> status_index;
  double created_value = 0;
  double activated_value = 0;
  for (const Json& plan : plans) {
    const std::string status = json_string(plan, "status").value_or("pending");
    const double grand_total = number_or_zero(plan, "grand_total");
    // A grand total counts only above zero: with -40 there and 100 as the total amount, the plan
    // is worth 100.
    const double value = grand_total > 0 ? grand_total : number_or_zero(plan, "total_amount");
    if (auto id = json_string(plan, "id")) status_of.emplace(std::move(*id), status);
    // The day is the shop's local one. 2025-04-30T19:01Z is 00:01 on 1 May at UTC+5 and falls in
    // May, while 18:59Z is still 30 April.
    if (in(local_date_of(zone, json_str(plan, "created_at")))) {
      ++out.created;
      created_value += value;
    }
    if (in(local_date_of(zone, json_str(plan, "activated_at")))) {
      ++out.activated;
      activated_value += value;
    }
    // Outside both date checks, so the statuses cover every plan of the business whatever the
    // window.
    add_to_breakdown(out.statuses, status_index, status, status, value);
  }
  // Rounded once at the end; rounding each plan's value first could shift the total by cents.
  out.created_value = round_money(created_value);
  out.activated_value = round_money(activated_value);
  finish_breakdown(out.statuses);

  double due = 0, paid_of_due = 0, overdue_value = 0, fines = 0;
  for (const Json& schedule : schedules) {
    const auto plan_id = json_str(schedule, "plan_id");
    if (!plan_id) continue;
    // This lookup is also the business filter, as status_of holds this business's plans and no
    // others.
    const auto plan = status_of.find(std::string(*plan_id));
    if (plan == status_of.end()) continue;
    // Instalments of a plan in another state, such as pending or cancelled, count neither as due
    // nor as overdue, and their fines are left out.
    if (plan->second != "active" && plan->second != "completed" && plan->second != "defaulted") continue;
    const double total = number_or_zero(schedule, "total_amount");
    const double paid_amount = number_or_zero(schedule, "paid_amount");
    const double fine = number_or_zero(schedule, "fine_amount");
    const auto due_day = local_date_of(zone, json_str(schedule, "due_date"));
    if (in(due_day)) {
      due += total;
      // Capped at the instalment: 120 paid of 100 counts as 100, so paying too much on one cannot
      // hide what is missing on another.
      paid_of_due += std::min(paid_amount, total);
    }
    // Settled as the plan's own summary says; what is paid past the instalment goes to its fine.
    const double left = std::max(total + fine - paid_amount, 0.0);
    // Comes after the sums of the window on purpose: a paid instalment still belongs to the
    // collection rate, but has nothing overdue and no fine left.
    if (json_str(schedule, "status") == std::optional<std::string_view>("paid") || left <= 0.005) continue;
    // Payments cover the instalment first and its fine after. With total 100, fine 10 and 60 paid,
    // 50 is left: 10 of fine and 40 overdue. With 104 paid, 4 went to the fine and the 6 left is
    // all fine, so the overdue value grows by 0 while the count still grows by one.
    const double fine_left = std::max(std::max(fine, 0.0) - std::max(paid_amount - total, 0.0), 0.0);
    // Strictly before today, so an instalment due today is not late. The window plays no part:
    // overdue is as of today.
    if (due_day && !due_day->empty() && std::string_view(*due_day) < today) {
      ++out.overdue_count;
      overdue_value += left - fine_left;
    }
    // Added for undated and future instalments too, since a fine is owed whether or not the due
    // day has passed.
    fines += fine_left;
  }
  out.due_in_window = round_money(due);
  out.paid_of_due = round_money(paid_of_due);
  // Worked out from the unrounded sums. With nothing due the rate is left as it was, which avoids
  // a division by zero.
  if (due > 0) out.collection_rate = paid_of_due / due;
  out.overdue_value = round_money(overdue_value);
  out.fines_outstanding = round_money(fines);

  double collected = 0, advance = 0, installments = 0, previous = 0;
  std::unordered_map<std::string, std::size_t> method_index;
  // A view over the allocations that is handed to the reader on every turn until no fact comes
  // back, so the vector must stay alive and unchanged during the loop.
  std::span<const Json> unread(allocations);
  while (auto fact = next_plan_allocation_fact(unread, zone)) {
    if (fact->date >= from && fact->date <= to) {
      collected += fact->amount;
      (fact->is_advance ? advance : installments) += fact->amount;
      const std::string label = payment_method_label(opt_view(fact->method));
      // Grouped by the label, so methods that share a label are added into one line.
      add_to_breakdown(out.methods, method_index, label, label, fact->amount);
    }
    // A window that is not made of dates has an empty period before it, and then nothing counts as
    // previous.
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

// Fills the store with random plan books for a shop whose zone is UTC+5. All draws come from the
// one generator below, so adding a value or a draw changes every book made after it.
class PlanAnalyticsPicks : public ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    put("businesses", {{"id", kListShop}, {"name", "Reef Mart"}, {"timezone", "Indian/Maldives"}});
  }

  // One of `values`, or the member left out when the draw says so.
  void maybe(Json& doc, const char* key, const std::vector<Json>& values) {
    // The upper end is included, so there is one outcome more than there are values: four values
    // leave the member out one time in five.
    const auto pick = std::uniform_int_distribution<std::size_t>(0, values.size())(rng_);
    if (pick < values.size()) doc[key] = values[pick];
  }
  // A time of May 2025 or of its edges, some of them a few minutes either side of the shop's
  // midnight (UTC+5), or a date alone.
  Json some_time() {
    static const std::vector<std::string> times = {
        "2025-04-30T18:59:00Z", "2025-04-30T19:01:00Z", "2025-05-01T00:00:00Z", "2025-05-15T12:00:00Z",
        "2025-05-31T18:59:00Z", "2025-05-31T19:01:00Z", "2025-04-10T05:00:00Z", "2025-06-02T05:00:00Z",
        "2025-05-20",           "2025-05-19",           "2025-03-31T19:30:00Z", "2025-05-20T20:00:00+05:00"};
    return times[std::uniform_int_distribution<std::size_t>(0, times.size() - 1)(rng_)];
  }
  // Mixes numbers with texts of numbers, null and a boolean, because both readings must agree on
  // what counts as an amount.
  Json some_amount() {
    static const std::vector<Json> amounts = {100, 250.5, 0, -40, "300", "12.5", nullptr, true, 1e3, 99.994};
    return amounts[std::uniform_int_distribution<std::size_t>(0, amounts.size() - 1)(rng_)];
  }

  // Ids start again from p0, s0 and a0 on each call and nothing is deleted here, so a later book
  // writes over the earlier one, and instalments or allocations beyond its own count stay behind.
  void seed_random_book(int plans) {
    const std::vector<Json> statuses = {"active", "completed", "defaulted", "pending", "cancelled", "", 7, nullptr};
    const std::vector<Json> components = {"advance", "installment", "Advance", 1};
    const std::vector<Json> methods = {"cash", "bank_transfer", "card", "", 5, nullptr};
    int schedule = 0;
    int allocation = 0;
    for (int p = 0; p < plans; ++p) {
      const std::string id = "p" + std::to_string(p);
      Json plan = {{"id", id}};
      maybe(plan, "status", statuses);
      maybe(plan, "grand_total", {some_amount(), some_amount()});
      maybe(plan, "total_amount", {some_amount()});
      maybe(plan, "created_at", {some_time(), some_time(), 20250501});
      maybe(plan, "activated_at", {some_time(), nullptr});
      // Some plans belong to the other business, whose instalments are read and left out.
      if (p % 7 == 6) plan["business_id"] = kListOther;
      put("cloud_installment_plans", plan);
      const int count = std::uniform_int_distribution<int>(0, 5)(rng_);
      for (int k = 0; k < count; ++k) {
        Json s = {{"id", "s" + std::to_string(schedule++)}};
        // The plan's own id is listed three times to raise its odds: of six outcomes three are
        // right, and the others are an unknown plan, a number and no member.
        maybe(s, "plan_id", {id, id, id, "unknown-plan", 12});
        maybe(s, "total_amount", {some_amount(), some_amount()});
        maybe(s, "paid_amount", {some_amount()});
        maybe(s, "fine_amount", {some_amount(), 4.5});
        maybe(s, "status", {"paid", "pending", "overdue", 1});
        maybe(s, "paid_at", {some_time(), nullptr, 3});
        maybe(s, "due_date", {some_time(), some_time(), "2025-05-20", false});
        // Follows its plan into the other business, as do the allocations below, so a whole
        // foreign book is there to be left out.
        if (p % 7 == 6) s["business_id"] = kListOther;
        put("cloud_installment_schedules", s);
      }
      const int paid = std::uniform_int_distribution<int>(0, 4)(rng_);
      for (int k = 0; k < paid; ++k) {
        Json a = {{"id", "a" + std::to_string(allocation++)}, {"plan_id", id}};
        maybe(a, "applied_at", {some_time(), some_time(), nullptr, 9});
        maybe(a, "created_at", {some_time()});
        maybe(a, "amount", {some_amount(), some_amount()});
        maybe(a, "component", components);
        maybe(a, "payment_method", methods);
        if (p % 7 == 6) a["business_id"] = kListOther;
        put("cloud_installment_allocations", a);
      }
    }
  }

  // The fixed seed gives the same books on every run with one standard library. Another library
  // may turn the same numbers into other draws.
  std::mt19937 rng_{20251228};
};

TEST_F(PlanAnalyticsPicks, AnswerAsTheWholeDocumentsOverRandomBooks) {
  struct Window {
    const char* from;
    const char* to;
    const char* today;
  };
  // A whole month, a single day seen from a later today, and a window without dates.
  const std::vector<Window> windows = {
      {"2025-05-01", "2025-05-31", "2025-05-20"}, {"2025-05-20", "2025-05-20", "2025-06-01"}, {"", "", "2025-05-20"}};
  for (int round = 0; round < 6; ++round) {
    seed_random_book(40);
    for (const auto& w : windows) {
      // The reference is worked out with the same way of reading, so each way is held to its own
      // answer.
      for (const auto read : {PlanScheduleRead::BusinessPlans, PlanScheduleRead::EveryBusiness}) {
        const auto want = plan_analytics_of_whole_documents(conn(), kListShop, w.from, w.to, w.today, read);
        const auto got = UNWRAP(query_plan_analytics(conn(), kListShop, w.from, w.to, w.today, read));
        // Compared as written JSON, with no tolerance: a difference in a cent, in the order of a
        // breakdown or in an absent rate fails.
        EXPECT_EQ(dump_json(write_plan_analytics(got)), dump_json(write_plan_analytics(want)))
            << "round " << round << ", " << w.from << ".." << w.to << " as of " << w.today;
      }
    }
  }
}

}  // namespace
}  // namespace pos::test
