#include "core/documents/plan_figures.hpp"

#include "core/kept/kept_builds.hpp"
#include "core/kept/plan_kept_figures.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/error.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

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

ScheduleFacts schedule_facts(const Json& schedule) {
  ScheduleFacts f;
  const auto due = json_str(schedule, "due_date");
  f.due_key = std::string(due.value_or(""));
  f.number = plan_whole(schedule, "installment_number");
  if (due) f.due = std::string(*due);
  f.id = json_string(schedule, "id");
  f.paid = plan_number(schedule, "paid_amount");
  f.fine = plan_number(schedule, "fine_amount");
  f.left = schedule_left(schedule);
  f.settled = f.left <= 0.005 || json_str(schedule, "status") == std::optional<std::string_view>("paid");
  return f;
}

KeptPlanFigures kept_plan_figures(const Json& plan, std::vector<ScheduleFacts> facts) {
  KeptPlanFigures kept;
  PlanSummary& s = kept.summary;
  const double advance = plan_number(plan, "advance_payment_amount");
  const double advance_paid = plan_number(plan, "advance_paid_amount");
  const double advance_due = advance - advance_paid > 0 ? advance - advance_paid : 0.0;
  double collected = advance_paid;
  double balance = advance_due;
  double fines = 0;
  // What is left on the unsettled instalments with a due date, summed in the summary's order: the
  // overdue ones of any day are the first of them, so the day's overdue amount is one of these sums.
  double dated_left = 0;

  std::ranges::stable_sort(facts, [](const ScheduleFacts& a, const ScheduleFacts& b) {
    if (a.due_key != b.due_key) return a.due_key < b.due_key;
    return a.number < b.number;
  });

  for (const ScheduleFacts& row : facts) {
    collected += row.paid;
    fines += row.fine;
    balance += row.left;
    if (row.settled) continue;
    ++s.installments_left;
    // The first unsettled instalment that has an id decides the next one; one without an id
    // holds the place until then.
    if (!s.next_id) {
      s.next_id = row.id;
      s.next_due_date = row.due;
      s.next_amount = round_money(row.left);
    }
    // An empty due date is no day at all: such an instalment is never overdue.
    if (row.due && !row.due->empty()) {
      dated_left += row.left;
      kept.dues.emplace_back(*row.due, dated_left);
    }
  }

  const double months = plan_number(plan, "duration_months") > 0 ? plan_number(plan, "duration_months") : 1.0;
  const double grand_total = plan_number(plan, "grand_total");
  s.monthly = round_money((grand_total - advance) / months);
  kept.status = json_string(plan, "status");
  if (facts.empty()) {
    const auto& status = kept.status;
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
  s.overdue_amount = round_money(0.0);
  s.fines = round_money(fines);
  return kept;
}

PlanSummary plan_summary_on(const KeptPlanFigures& kept, std::string_view today) {
  PlanSummary s = kept.summary;
  double overdue_amount = 0;
  for (const auto& [due, left_so_far] : kept.dues) {
    if (!(std::string_view(due) < today)) break;
    ++s.overdue_count;
    overdue_amount = left_so_far;
  }
  s.overdue_amount = round_money(overdue_amount);
  return s;
}

PlanSummary plan_figures(const Json& plan, std::span<const Json> schedules, std::string_view today) {
  std::vector<ScheduleFacts> facts;
  facts.reserve(schedules.size());
  for (const auto& row : schedules) facts.push_back(schedule_facts(row));
  return plan_summary_on(kept_plan_figures(plan, std::move(facts)), today);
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

namespace {

std::vector<std::string> plan_tags_of_status(std::string_view status, const PlanSummary& summary) {
  if (status == "active") {
    if (summary.overdue_count > 0) return {"active", "overdue"};
    return {"active"};
  }
  if (status == "completed") return {"completed"};
  if (status == "cancelled" || status == "defaulted") return {"closed"};
  if (status == "accepted") return {"accepted"};
  return {"pending"};
}

}  // namespace

std::vector<std::string> plan_status_tags(const Json& plan, const PlanSummary& summary) {
  return plan_tags_of_status(json_str(plan, "status").value_or(""), summary);
}

namespace {

// A member of a row's document as `json_string` reads it: its text when it is text, else NULL.
std::string plan_text_member(std::string_view row, std::string_view key) {
  return fmt::format("CASE json_type({0}.data, '$.{1}') WHEN 'text' THEN json_extract({0}.data, '$.{1}') END", row,
                     key);
}

// One plan of the business with its summary as of the day, in the list's first order.
struct ListedPlan {
  std::int64_t rowid = 0;
  std::string id;
  std::optional<std::string> status;
  PlanSummary summary;
  std::string haystack;  // the searched texts in lower case, when searching
};

// The kept figures of a plan worked out from its rows, for a plan whose kept row is missing or
// does not read (its document or an instalment's did not when it was written).
StoreResult<KeptPlanFigures> plan_kept_from_rows(Connection& c, std::int64_t rowid) {
  auto plan = select_rows(c, "cloud_installment_plans", "rowid = CAST(?1 AS INTEGER)", {std::to_string(rowid)}, "id",
                          1, 0);
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (plan->empty()) return KeptPlanFigures{};
  auto schedules = select_rows(c, "cloud_installment_schedules", "json_extract(data, '$.plan_id') = ?1",
                               {json_string(plan->front(), "id").value_or("")}, "id", kEveryRow, 0);
  if (!schedules) return std::unexpected(std::move(schedules.error()));
  std::vector<ScheduleFacts> facts;
  facts.reserve(schedules->size());
  for (const auto& row : *schedules) facts.push_back(schedule_facts(row));
  return kept_plan_figures(plan->front(), std::move(facts));
}

// Every plan of the business with its kept summary, newest first as the documents' creation
// times say. With `search`, each entry's searched texts from the plan and its customer.
StoreResult<std::vector<ListedPlan>> listed_plans(Connection& c, std::string_view business_id, std::string_view today,
                                                 bool search) {
  std::string sql = "SELECT p.rowid, p.id, k.figures";
  if (search) {
    sql += fmt::format(", c.rowid IS NOT NULL, {}, {}, {}, {}, {}, {}", plan_text_member("c", "name"),
                       plan_text_member("p", "borrower_full_name"), plan_text_member("p", "plan_code"),
                       plan_text_member("p", "reference"), plan_text_member("c", "mobile"),
                       plan_text_member("c", "email"));
  }
  // While the figures are made again in the background, a plan the build has not passed yet
  // has its figures worked out from its rows below.
  auto build = kept_build_state(c, kPlanFiguresBuild);
  if (!build) return std::unexpected(std::move(build.error()));
  sql += " FROM cloud_installment_plans p LEFT JOIN plan_kept_figures k ON k.plan_id = p.id";
  if (!build->whole) sql += " AND p.rowid <= ?2";
  if (search) {
    sql += fmt::format(" LEFT JOIN cloud_customers c ON c.business_id = ?1 AND c.id = ({})",
                       plan_text_member("p", "customer_id"));
  }
  // The plans' own order as the list read them before their figures were kept, ties included: the
  // same values in the same walk of the plans; a plan without a kept row has its value read.
  sql += fmt::format(" WHERE p.business_id = ?1 ORDER BY coalesce(k.created, {}) DESC", kPlanCreatedOrder);
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->bind(1, std::string(business_id)); !b) return std::unexpected(std::move(b.error()));
  if (!build->whole) {
    if (auto b = st->bind(2, build->mark); !b) return std::unexpected(std::move(b.error()));
  }
  std::vector<ListedPlan> out;
  std::vector<std::size_t> unkept;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    ListedPlan e;
    auto rowid = st->int64(0);
    if (!rowid) return std::unexpected(std::move(rowid.error()));
    e.rowid = *rowid;
    auto id = st->opt_text(1);
    if (!id) return std::unexpected(std::move(id.error()));
    e.id = id->value_or("");
    std::optional<KeptPlanFigures> kept;
    if (!st->is_null(2)) kept = decode_kept_plan_figures(st->bytes(2));
    if (kept) {
      e.status = std::move(kept->status);
      e.summary = plan_summary_on(*kept, today);
    } else {
      unkept.push_back(out.size());
    }
    if (search) {
      std::vector<std::optional<std::string>> texts;
      for (int col = 4; col <= 9; ++col) {
        auto text = st->opt_text(col);
        if (!text) return std::unexpected(std::move(text.error()));
        texts.push_back(std::move(*text));
      }
      auto found = st->int64(3);
      if (!found) return std::unexpected(std::move(found.error()));
      const bool customer = *found != 0;
      std::optional<std::string> name = customer ? texts[0] : std::nullopt;
      if (!name) name = texts[1];
      const auto add = [&](const std::optional<std::string>& text) {
        if (!text) return;
        if (!e.haystack.empty()) e.haystack += ' ';
        e.haystack += lower_text(*text);
      };
      add(name);
      add(texts[2]);
      add(texts[3]);
      if (customer) {
        add(texts[4]);
        add(texts[5]);
      }
    }
    out.push_back(std::move(e));
  }
  for (const std::size_t i : unkept) {
    auto kept = plan_kept_from_rows(c, out[i].rowid);
    if (!kept) return std::unexpected(std::move(kept.error()));
    out[i].status = std::move(kept->status);
    out[i].summary = plan_summary_on(*kept, today);
  }
  return out;
}

// A listed plan's document dressed with its customer's name and its summary.
StoreResult<Json> dressed_listed_plan(Connection& c, std::string_view business_id, const ListedPlan& entry) {
  auto plan = select_rows(c, "cloud_installment_plans", "rowid = CAST(?1 AS INTEGER)", {std::to_string(entry.rowid)},
                          "id", 1, 0);
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (plan->empty()) return std::unexpected(store_error("a listed plan is gone"));
  Json row = std::move(plan->front());
  std::optional<std::string> name;
  if (const auto customer_id = json_str(row, "customer_id")) {
    auto customer = select_rows(c, "cloud_customers", "business_id = ?1 AND id = ?2",
                                {std::string(business_id), std::string(*customer_id)}, "id", 1, 0);
    if (!customer) return std::unexpected(std::move(customer.error()));
    if (!customer->empty()) name = json_string(customer->front(), "name");
  }
  if (!name) name = json_string(row, "borrower_full_name");
  row["customer_name"] = text_or_null(name);
  row["summary"] = plan_summary_object<Json>(entry.summary);
  return row;
}

// The page of `query`, its row count held to `page_cap`.
StoreResult<PlanPage> plan_rows_within(Connection& c, std::string_view business_id, const PlanQuery& query,
                                       std::string_view today, std::uint64_t page_cap) {
  const std::string search = query.search ? lower_text(trim_ws(*query.search)) : std::string();
  auto entries = listed_plans(c, business_id, today, !search.empty());
  if (!entries) return std::unexpected(std::move(entries.error()));
  const std::optional<std::string> status_filter =
      query.status && !query.status->empty() && *query.status != "all" ? query.status : std::nullopt;

  std::vector<ListedPlan> kept;
  PlanPage page;
  for (auto& entry : *entries) {
    if (query.ids && std::ranges::find(*query.ids, entry.id) == query.ids->end()) continue;
    if (!search.empty() && entry.haystack.find(search) == std::string::npos) continue;
    const auto tags = plan_tags_of_status(entry.status.value_or(""), entry.summary);
    ++page.counts["all"];
    for (const auto& tag : tags) ++page.counts[tag];
    if (status_filter && std::ranges::find(tags, *status_filter) == tags.end()) continue;
    kept.push_back(std::move(entry));
  }

  const std::string sort = query.sort.value_or("");
  if (sort == "oldest") {
    std::ranges::reverse(kept);
  } else if (sort == "balance") {
    std::ranges::stable_sort(
        kept, [](const ListedPlan& a, const ListedPlan& b) { return a.summary.balance > b.summary.balance; });
  } else if (sort == "next_due") {
    std::ranges::stable_sort(kept, [](const ListedPlan& a, const ListedPlan& b) {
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
  // Only the rows of the page are read whole and dressed with their name and summary.
  for (std::uint64_t i = offset; i < end; ++i) {
    auto row = dressed_listed_plan(c, business_id, kept[i]);
    if (!row) return std::unexpected(std::move(row.error()));
    page.rows.push_back(std::move(*row));
  }
  return page;
}

double plan_finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

StoreResult<PlanPage> plan_rows(Connection& c, std::string_view business_id, const PlanQuery& query,
                                std::string_view today) {
  return plan_rows_within(c, business_id, query, today, kPlanRowLimit);
}

StoreResult<PlanTotals> plan_summary(Connection& c, std::string_view business_id, std::string_view today) {
  // Every plan counts in the totals, summed in the list's first order.
  auto entries = listed_plans(c, business_id, today, false);
  if (!entries) return std::unexpected(std::move(entries.error()));
  PlanTotals t;
  t.plans = static_cast<std::int64_t>(entries->size());
  for (const auto& entry : *entries) {
    // A figure the list would show as null counts as 0, as it did when summed from the list.
    const PlanSummary& s = entry.summary;
    t.collected += plan_finite_or_zero(s.collected);
    if (entry.status != std::optional<std::string>("active")) continue;
    ++t.running;
    t.owed += plan_finite_or_zero(s.balance);
    t.monthly += plan_finite_or_zero(s.monthly);
    if (s.overdue_count > 0) {
      ++t.overdue;
      t.overdue_amount += plan_finite_or_zero(s.overdue_amount);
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
                           "json_extract(data, '$.created_at') DESC", kEveryRow, 0);
  if (!plans) return plans;
  for (auto& plan : *plans) {
    auto schedules = select_rows(c, "cloud_installment_schedules", "json_extract(data, '$.plan_id') = ?1",
                                 {json_string(plan, "id").value_or("")}, "id", kEveryRow, 0);
    if (!schedules) return std::unexpected(std::move(schedules.error()));
    plan["summary"] = plan_summary_object<Json>(plan_figures(plan, *schedules, today));
  }
  return plans;
}

}  // namespace pos
