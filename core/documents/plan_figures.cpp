#include "core/documents/plan_figures.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/reports/text_case.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// A JSON number as a double; anything else (text spelling a number included) is 0.
double plan_number(const Json& row, std::string_view key) {
  if (!row.is_object()) return 0;
  const auto it = row.find(key);
  return it != row.end() && it->is_number() ? it->get<double>() : 0.0;
}

// A whole JSON number; a float or anything else is 0.
std::int64_t plan_whole(const Json& row, std::string_view key) {
  if (!row.is_object()) return 0;
  const auto it = row.find(key);
  if (it == row.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

constexpr std::uint64_t kPlanRowLimit = 100000;

}  // namespace

double schedule_left(const Json& schedule) {
  const double left = plan_number(schedule, "total_amount") + plan_number(schedule, "fine_amount") -
                      plan_number(schedule, "paid_amount");
  return left > 0 ? left : 0;
}

PlanSummary plan_figures(const Json& plan, std::span<const Json> schedules, std::string_view today) {
  PlanSummary s;
  const double advance = plan_number(plan, "advance_payment_amount");
  const double advance_paid = plan_number(plan, "advance_paid_amount");
  const double advance_due = advance - advance_paid > 0 ? advance - advance_paid : 0.0;
  double collected = advance_paid;
  double balance = advance_due;
  double fines = 0;
  double overdue_amount = 0;

  std::vector<const Json*> ordered;
  ordered.reserve(schedules.size());
  for (const auto& row : schedules) ordered.push_back(&row);
  std::ranges::stable_sort(ordered, [](const Json* a, const Json* b) {
    const std::string_view da = json_str(*a, "due_date").value_or("");
    const std::string_view db = json_str(*b, "due_date").value_or("");
    if (da != db) return da < db;
    return plan_whole(*a, "installment_number") < plan_whole(*b, "installment_number");
  });

  for (const Json* row : ordered) {
    collected += plan_number(*row, "paid_amount");
    fines += plan_number(*row, "fine_amount");
    const double left = schedule_left(*row);
    balance += left;
    if (left <= 0.005 || json_str(*row, "status") == std::optional<std::string_view>("paid")) continue;
    ++s.installments_left;
    const auto due = json_str(*row, "due_date");
    // The first unsettled instalment that has an id decides the next one; one without an id
    // holds the place until then.
    if (!s.next_id) {
      s.next_id = json_string(*row, "id");
      s.next_due_date = due ? std::optional<std::string>(*due) : std::nullopt;
      s.next_amount = round_money(left);
    }
    if (due && *due < today) {
      ++s.overdue_count;
      overdue_amount += left;
    }
  }

  const double months = plan_number(plan, "duration_months") > 0 ? plan_number(plan, "duration_months") : 1.0;
  const double grand_total = plan_number(plan, "grand_total");
  s.monthly = round_money((grand_total - advance) / months);
  if (schedules.empty()) {
    const auto status = json_str(plan, "status");
    const bool closed = status && (*status == "cancelled" || *status == "defaulted" || *status == "completed");
    if (!closed) {
      const double financed = grand_total - advance;
      balance += financed > 0 ? financed : 0;
      s.installments_left = static_cast<std::int64_t>(std::trunc(months));
    }
  }
  s.collected = round_money(collected);
  s.balance = round_money(balance > 0 ? balance : 0);
  s.advance_due = round_money(advance_due);
  s.overdue_amount = round_money(overdue_amount);
  s.fines = round_money(fines);
  return s;
}

// The summary's object: as an answer writes it (keys in order), or as a listed row carries it.
template <class J>
static J plan_summary_object(const PlanSummary& s) {
  const auto number = [](double v) { return std::isfinite(v) ? J(v) : J(nullptr); };
  const auto text = [](const std::optional<std::string>& t) { return t ? J(*t) : J(nullptr); };
  J out = J::object();
  out["collected"] = number(s.collected);
  out["balance"] = number(s.balance);
  out["advanceDue"] = number(s.advance_due);
  out["monthly"] = number(s.monthly);
  out["installmentsLeft"] = s.installments_left;
  out["nextId"] = text(s.next_id);
  out["nextDueDate"] = text(s.next_due_date);
  out["nextAmount"] = number(s.next_amount);
  out["overdueCount"] = s.overdue_count;
  out["overdueAmount"] = number(s.overdue_amount);
  out["fines"] = number(s.fines);
  return out;
}

OrderedJson plan_summary_value(const PlanSummary& s) { return plan_summary_object<OrderedJson>(s); }

void write_plan_summary(OrderedJson& answer, const PlanSummary& summary) {
  answer["summary"] = plan_summary_value(summary);
}

void write_plans_dashboard(OrderedJson& answer, const PlansFigures& f) {
  OrderedJson counts = OrderedJson::object();
  for (const auto& [status, n] : f.counts) counts[status] = n;
  OrderedJson out = OrderedJson::object();
  out["counts"] = std::move(counts);
  out["active"] = f.active;
  out["bookValue"] = ordered_finite_or_null(f.book_value);
  out["outstanding"] = ordered_finite_or_null(f.outstanding);
  out["dueThisMonth"] = ordered_finite_or_null(f.due_this_month);
  out["overdueInstallments"] = f.overdue_installments;
  out["advanceOutstanding"] = ordered_finite_or_null(f.advance_outstanding);
  out["pendingValue"] = ordered_finite_or_null(f.pending_value);
  answer["plans"] = std::move(out);
}

std::vector<std::string> plan_status_tags(const Json& plan, const PlanSummary& summary) {
  const std::string_view status = json_str(plan, "status").value_or("");
  if (status == "active") {
    if (summary.overdue_count > 0) return {"active", "overdue"};
    return {"active"};
  }
  if (status == "completed") return {"completed"};
  if (status == "cancelled" || status == "defaulted") return {"closed"};
  if (status == "accepted") return {"accepted"};
  return {"pending"};
}

namespace {

// The page of `query`, its row count held to `page_cap`.
StoreResult<PlanPage> plan_rows_within(Connection& c, std::string_view business_id, const PlanQuery& query,
                                       std::string_view today, std::uint64_t page_cap) {
  const std::vector<std::string> business{std::string(business_id)};
  auto plans = select_rows(c, "cloud_installment_plans", "business_id = ?1", business,
                           "json_extract(data, '$.created_at') DESC", kEveryRow, 0);
  if (!plans) return std::unexpected(std::move(plans.error()));
  auto schedules = select_rows(c, "cloud_installment_schedules",
                               "json_extract(data, '$.plan_id') IN (SELECT id FROM cloud_installment_plans WHERE "
                               "business_id = ?1)",
                               business, "id", kEveryRow, 0);
  if (!schedules) return std::unexpected(std::move(schedules.error()));
  auto customers = select_rows(c, "cloud_customers", "business_id = ?1", business, "id", kEveryRow, 0);
  if (!customers) return std::unexpected(std::move(customers.error()));

  std::unordered_map<std::string, std::vector<Json>> by_plan;
  for (auto& row : *schedules) {
    if (auto plan_id = json_string(row, "plan_id")) by_plan[std::move(*plan_id)].push_back(std::move(row));
  }
  std::unordered_map<std::string, const Json*> customer_by_id;
  for (const auto& row : *customers) {
    if (auto id = json_string(row, "id")) customer_by_id.emplace(std::move(*id), &row);
  }
  const std::string search = query.search ? lower_text(trim_ws(*query.search)) : std::string();
  const std::optional<std::string> status_filter =
      query.status && !query.status->empty() && *query.status != "all" ? query.status : std::nullopt;

  struct Kept {
    Json row;
    PlanSummary summary;
    std::optional<std::string> name;
  };
  std::vector<Kept> kept;
  PlanPage page;
  for (auto& plan : *plans) {
    const std::string id = json_string(plan, "id").value_or("");
    if (query.ids && std::ranges::find(*query.ids, id) == query.ids->end()) continue;
    const auto found = by_plan.find(id);
    const std::span<const Json> own = found == by_plan.end() ? std::span<const Json>() : std::span<const Json>(found->second);
    const PlanSummary summary = plan_figures(plan, own, today);

    const Json* customer = nullptr;
    if (const auto customer_id = json_str(plan, "customer_id")) {
      if (const auto it = customer_by_id.find(std::string(*customer_id)); it != customer_by_id.end()) customer = it->second;
    }
    std::optional<std::string> name = customer ? json_string(*customer, "name") : std::nullopt;
    if (!name) name = json_string(plan, "borrower_full_name");
    if (!search.empty()) {
      std::string haystack;
      const auto add = [&](const std::optional<std::string>& text) {
        if (!text) return;
        if (!haystack.empty()) haystack += ' ';
        haystack += lower_text(*text);
      };
      add(name);
      add(json_string(plan, "plan_code"));
      add(json_string(plan, "reference"));
      if (customer) {
        add(json_string(*customer, "mobile"));
        add(json_string(*customer, "email"));
      }
      if (haystack.find(search) == std::string::npos) continue;
    }
    const auto tags = plan_status_tags(plan, summary);
    ++page.counts["all"];
    for (const auto& tag : tags) ++page.counts[tag];
    if (status_filter && std::ranges::find(tags, *status_filter) == tags.end()) continue;
    kept.push_back({std::move(plan), summary, std::move(name)});
  }

  const std::string sort = query.sort.value_or("");
  if (sort == "oldest") {
    std::ranges::reverse(kept);
  } else if (sort == "balance") {
    std::ranges::stable_sort(kept, [](const Kept& a, const Kept& b) { return a.summary.balance > b.summary.balance; });
  } else if (sort == "next_due") {
    std::ranges::stable_sort(kept, [](const Kept& a, const Kept& b) {
      return a.summary.next_due_date.value_or("9999") < b.summary.next_due_date.value_or("9999");
    });
  }
  double sum = 0;
  for (const auto& k : kept) sum += k.summary.balance;
  page.sum = round_money(sum);
  page.total = kept.size();
  const std::uint64_t offset = std::min<std::uint64_t>(query.offset.value_or(0), kept.size());
  const std::uint64_t limit = std::min<std::uint64_t>(query.limit.value_or(50), page_cap);
  const std::uint64_t end = offset + std::min<std::uint64_t>(limit, kept.size() - offset);
  // Only the rows of the page are dressed with their name and summary.
  for (std::uint64_t i = offset; i < end; ++i) {
    Json& row = kept[i].row;
    row["customer_name"] = text_or_null(kept[i].name);
    row["summary"] = plan_summary_object<Json>(kept[i].summary);
    page.rows.push_back(std::move(row));
  }
  return page;
}

}  // namespace

StoreResult<PlanPage> plan_rows(Connection& c, std::string_view business_id, const PlanQuery& query,
                                std::string_view today) {
  return plan_rows_within(c, business_id, query, today, kPlanRowLimit);
}

StoreResult<PlanTotals> plan_summary(Connection& c, std::string_view business_id, std::string_view today) {
  // Every plan counts in the totals, however many pages they would fill.
  PlanQuery all;
  all.limit = kEveryRow;
  auto page = plan_rows_within(c, business_id, all, today, kEveryRow);
  if (!page) return std::unexpected(std::move(page.error()));
  PlanTotals t;
  t.plans = static_cast<std::int64_t>(page->total);
  for (const auto& row : page->rows) {
    const Json& summary = row.at("summary");
    t.collected += plan_number(summary, "collected");
    if (json_str(row, "status") != std::optional<std::string_view>("active")) continue;
    ++t.running;
    t.owed += plan_number(summary, "balance");
    t.monthly += plan_number(summary, "monthly");
    if (plan_number(summary, "overdueCount") > 0) {
      ++t.overdue;
      t.overdue_amount += plan_number(summary, "overdueAmount");
    }
  }
  t.owed = round_money(t.owed);
  t.monthly = round_money(t.monthly);
  t.overdue_amount = round_money(t.overdue_amount);
  t.collected = round_money(t.collected);
  return t;
}

OrderedJson plan_totals_value(const PlanTotals& t) {
  OrderedJson out = OrderedJson::object();
  out["plans"] = t.plans;
  out["running"] = t.running;
  out["owed"] = ordered_finite_or_null(t.owed);
  out["monthly"] = ordered_finite_or_null(t.monthly);
  out["overdue"] = t.overdue;
  out["overdueAmount"] = ordered_finite_or_null(t.overdue_amount);
  out["collected"] = ordered_finite_or_null(t.collected);
  return out;
}

StoreResult<std::vector<Json>> customer_plans(Connection& c, std::string_view business_id,
                                              std::string_view customer_id, std::string_view today) {
  auto plans = select_rows(c, "cloud_installment_plans",
                           "business_id = ?1 AND json_extract(data, '$.customer_id') = ?2",
                           {std::string(business_id), std::string(customer_id)},
                           "json_extract(data, '$.created_at') DESC", 1000, 0);
  if (!plans) return plans;
  for (auto& plan : *plans) {
    auto schedules = select_rows(c, "cloud_installment_schedules", "json_extract(data, '$.plan_id') = ?1",
                                 {json_string(plan, "id").value_or("")}, "id", 10000, 0);
    if (!schedules) return std::unexpected(std::move(schedules.error()));
    plan["summary"] = plan_summary_object<Json>(plan_figures(plan, *schedules, today));
  }
  return plans;
}

}  // namespace pos
