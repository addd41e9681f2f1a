// The instalment plans' kept figures against a plain recomputation from the rows: the plan list
// (every sort, filter, search and page) and the business totals, over random plans with payments,
// refunds, settlement, cancelled and deleted plans, foreign currency and instalments moved between
// plans, as a pull writes them, as a plan's refresh from the cloud writes them, after a rebuild,
// and in a store made before the figures were kept, on days before, among and after the due dates.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/documents/plan_figures.hpp"
#include "core/documents/plan_mirror_rows.hpp"
#include "core/json/json.hpp"
#include "core/json/row_read.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/plan_kept_figures.hpp"
#include "core/store/backups.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos {
namespace {

// The business that the queries and totals ask for. The random books also hold rows of "other",
// such as customer c6 and about one plan in eight, and those have to stay out of both answers.
constexpr std::string_view kBookShop = "shop";

// ---- The plain recomputation: each plan's summary from its instalment documents, and the list
// ---- and totals from every plan, instalment and customer of the business.

double plain_number(const Json& row, std::string_view key) {
  // An amount stored as text, such as "100", counts as 0 here, just like a missing key. The random
  // rows carry such amounts, so the kept figures have to read them the same way.
  if (!row.is_object()) return 0;
  const auto it = row.find(key);
  return it != row.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Takes integers only: an instalment number of 2.5 reads as 0 and so sorts before instalment 1 of
// the same due date.
std::int64_t plain_whole(const Json& row, std::string_view key) {
  if (!row.is_object()) return 0;
  const auto it = row.find(key);
  return it != row.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// Works out one plan's summary from scratch: the advance first, then the instalments in due order,
// then the monthly amount and the case of a plan without instalments. The result depends on the
// order of the schedules passed in, because equal instalments keep that order and floating-point
// sums follow it.
PlanSummary plain_summary(const Json& plan, const std::vector<Json>& schedules, std::string_view today) {
  PlanSummary s;
  const double advance = plain_number(plan, "advance_payment_amount");
  const double advance_paid = plain_number(plan, "advance_paid_amount");
  // An overpaid advance leaves nothing due instead of a negative amount. With an advance of 100
  // and 250.5 paid, 0 is due, while collected still starts at 250.5.
  const double advance_due = advance - advance_paid > 0 ? advance - advance_paid : 0.0;
  double collected = advance_paid;
  double balance = advance_due;
  double fines = 0;
  double overdue_amount = 0;
  std::vector<const Json*> ordered;
  for (const auto& row : schedules) ordered.push_back(&row);
  // ISO dates sort correctly as text. A missing or non-text due date reads as "" and comes before
  // the dated rows. The sort has to be stable: rows equal in date and number stay in the order
  // they were read, which decides which one is next.
  std::ranges::stable_sort(ordered, [](const Json* a, const Json* b) {
    const std::string_view da = json_str(*a, "due_date").value_or("");
    const std::string_view db = json_str(*b, "due_date").value_or("");
    if (da != db) return da < db;
    return plain_whole(*a, "installment_number") < plain_whole(*b, "installment_number");
  });
  for (const Json* row : ordered) {
    collected += plain_number(*row, "paid_amount");
    fines += plain_number(*row, "fine_amount");
    const double left = schedule_left(*row);
    balance += left;
    // An instalment is settled when at most half a cent is left or its status is "paid". The check
    // comes after the balance is added up, so the remainder of a settled row still counts in the
    // balance but not in the instalments left, the next one or the overdue amount.
    if (left <= 0.005 || json_str(*row, "status") == std::optional<std::string_view>("paid")) continue;
    ++s.installments_left;
    const auto due = json_str(*row, "due_date");
    // The rows are in due order, so the first open one becomes the next instalment. It may have no
    // due date, and then the plan has a next id and amount but no next date.
    if (!s.next_id) {
      s.next_id = json_string(*row, "id");
      s.next_due_date = due ? std::optional<std::string>(*due) : std::nullopt;
      s.next_amount = round_money(left);
    }
    // Strictly before today, so an instalment due today is not overdue. The empty date needs its
    // own check because "" compares less than any day.
    if (due && !due->empty() && *due < today) {
      ++s.overdue_count;
      overdue_amount += left;
    }
  }
  // A missing or zero duration becomes 1, which avoids dividing by zero. A fraction is kept for
  // the monthly amount: 3000 over 7.5 months with no advance gives 400.
  const double months = plain_number(plan, "duration_months") > 0 ? plain_number(plan, "duration_months") : 1.0;
  const double grand_total = plain_number(plan, "grand_total");
  s.monthly = round_money((grand_total - advance) / months);
  // Without instalment rows the financed amount itself is still owed, unless the plan is closed.
  // For a grand total of 1200, an advance of 100 with 50 paid, and 6 months, the balance is 50 +
  // 1100 = 1150 with 6 instalments left; 7.5 months would count as 7.
  if (schedules.empty()) {
    const auto status = json_str(plan, "status");
    if (!(status && (*status == "cancelled" || *status == "defaulted" || *status == "completed"))) {
      const double financed = grand_total - advance;
      balance += financed > 0 ? financed : 0;
      s.installments_left = static_cast<std::int64_t>(std::trunc(months));
    }
  }
  // Rounding happens once, on the finished sums. Rounding each instalment first could move the
  // result by a cent.
  s.collected = round_money(collected);
  s.balance = round_money(balance > 0 ? balance : 0);
  s.advance_due = round_money(advance_due);
  s.overdue_amount = round_money(overdue_amount);
  s.fines = round_money(fines);
  return s;
}

// The pages are compared as dumped text, so the kinds of number matter as well as their values:
// the counts stay integers and the amounts doubles. An amount that is not finite becomes null.
Json plain_summary_json(const PlanSummary& s) {
  const auto number = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
  const auto text = [](const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); };
  return Json{{"collected", number(s.collected)},   {"balance", number(s.balance)},
              {"advanceDue", number(s.advance_due)}, {"monthly", number(s.monthly)},
              {"installmentsLeft", s.installments_left}, {"nextId", text(s.next_id)},
              {"nextDueDate", text(s.next_due_date)},  {"nextAmount", number(s.next_amount)},
              {"overdueCount", s.overdue_count},       {"overdueAmount", number(s.overdue_amount)},
              {"fines", number(s.fines)}};
}

// Answers a list query the slow way: it reads all plans, instalments and customers of the
// business, then filters, counts, sorts and pages in memory. The order of these steps fixes what
// the counts, the total and the sum cover. The cap bounds the page size whatever limit the query
// asks for.
PlanPage plain_page(Connection& c, const PlanQuery& query, std::string_view today, std::uint64_t cap = 100000) {
  const std::vector<std::string> business{std::string(kBookShop)};
  // Newest first is the base order that the other sorts start from. SQLite treats a missing
  // created_at as the smallest value, so those plans come last.
  auto plans = UNWRAP(select_rows(c, "cloud_installment_plans", "business_id = ?1", business,
                                  "json_extract(data, '$.created_at') DESC", kEveryRow, 0));
  // Read in id order, which is the order that plain_summary keeps for instalments with the same
  // date and number.
  auto schedules = UNWRAP(select_rows(c, "cloud_installment_schedules",
                                      "json_extract(data, '$.plan_id') IN (SELECT id FROM cloud_installment_plans "
                                      "WHERE business_id = ?1)",
                                      business, "id", kEveryRow, 0));
  auto customers = UNWRAP(select_rows(c, "cloud_customers", "business_id = ?1", business, "id", kEveryRow, 0));
  std::unordered_map<std::string, std::vector<Json>> by_plan;
  for (auto& row : schedules) {
    // A plan_id that is not text, such as the number 5, belongs to no plan and is left out.
    if (auto plan_id = json_string(row, "plan_id")) by_plan[*plan_id].push_back(row);
  }
  std::unordered_map<std::string, const Json*> customer_by_id;
  for (const auto& row : customers) {
    // The map points into the customers vector, so that vector must not change while the map is in
    // use.
    if (auto id = json_string(row, "id")) customer_by_id.emplace(*id, &row);
  }
  // The search is trimmed and lower-cased once, and each field is lower-cased when added below. A
  // search of blanks alone ends up empty and filters nothing.
  const std::string search = query.search ? lower_text(trim_ws(*query.search)) : std::string();
  const std::optional<std::string> status_filter =
      query.status && !query.status->empty() && *query.status != "all" ? query.status : std::nullopt;
  // A plan that passed the filters, with its summary and shown name kept beside it so that sorting
  // and paging need not work them out again.
  struct Kept {
    Json row;
    PlanSummary summary;
    std::optional<std::string> name;
  };
  std::vector<Kept> kept;
  PlanPage page;
  for (auto& plan : plans) {
    const std::string id = json_string(plan, "id").value_or("");
    // Plans outside the asked ids are dropped before counting, so the counts cover the asked plans
    // alone.
    if (query.ids && std::ranges::find(*query.ids, id) == query.ids->end()) continue;
    // Indexing the map gives a plan without instalments an empty list, which leads plain_summary
    // into its case for plans with no rows.
    const PlanSummary summary = plain_summary(plan, by_plan[id], today);
    const Json* customer = nullptr;
    // The customer stays unknown when the id is not text, names nobody (c8 is never written) or
    // names c6, who belongs to the other business.
    if (const auto customer_id = json_str(plan, "customer_id")) {
      const auto it = customer_by_id.find(std::string(*customer_id));
      if (it != customer_by_id.end()) customer = it->second;
    }
    std::optional<std::string> name = customer ? json_string(*customer, "name") : std::nullopt;
    // The borrower's name stands in when the customer is unknown or has no text name, as with c2,
    // who has none, and c4, whose name is a number.
    if (!name) name = json_string(plan, "borrower_full_name");
    // The fields are joined by single spaces into one text, so a search may run from the end of
    // one field into the next. The name searched is the one shown, so a borrower's name hidden
    // behind the customer's is not found.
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
    // Counted after the search but before the status filter, so choosing a status does not change
    // the counts. A plan adds one to each of its tags and may count under several.
    ++page.counts["all"];
    for (const auto& tag : tags) ++page.counts[tag];
    if (status_filter && std::ranges::find(tags, *status_filter) == tags.end()) continue;
    kept.push_back({plan, summary, name});
  }
  const std::string sort = query.sort.value_or("");
  if (sort == "oldest") {
    // Reverses ties too. A fresh ascending sort on created_at could leave plans of the same time
    // in their old order.
    std::ranges::reverse(kept);
  } else if (sort == "balance") {
    std::ranges::stable_sort(kept, [](const Kept& a, const Kept& b) { return a.summary.balance > b.summary.balance; });
  } else if (sort == "next_due") {
    std::ranges::stable_sort(kept, [](const Kept& a, const Kept& b) {
      // A plan with no next date sorts behind the dated ones, since "9999" is greater than any
      // date used here. Ties stay newest first.
      return a.summary.next_due_date.value_or("9999") < b.summary.next_due_date.value_or("9999");
    });
  }
  double sum = 0;
  // The sum covers the whole filtered list, not just the page, and adds in the sorted order. It is
  // compared exactly, so the order of the additions can matter.
  for (const auto& k : kept) sum += k.summary.balance;
  page.sum = round_money(sum);
  page.total = kept.size();
  // An offset past the end is pulled back to the end and gives an empty page. Subtracting the
  // offset from the size before adding the limit keeps a huge limit from overflowing. Offset 3
  // with limit 7 over 36 plans gives indexes 3 to 9; a limit of 0 gives no rows but leaves the
  // total and sum in place.
  const std::uint64_t offset = std::min<std::uint64_t>(query.offset.value_or(0), kept.size());
  const std::uint64_t limit = std::min<std::uint64_t>(query.limit.value_or(50), cap);
  const std::uint64_t end = offset + std::min<std::uint64_t>(limit, kept.size() - offset);
  for (std::uint64_t i = offset; i < end; ++i) {
    Json row = kept[i].row;
    row["customer_name"] = text_or_null(kept[i].name);
    row["summary"] = plain_summary_json(kept[i].summary);
    page.rows.push_back(std::move(row));
  }
  return page;
}

// Built on plain_page, with both the limit and the cap lifted so that no plan falls off the page.
// It adds up figures already rounded per plan, so the totals match what the list shows.
PlanTotals plain_totals(Connection& c, std::string_view today) {
  PlanQuery all;
  all.limit = kEveryRow;
  const PlanPage page = plain_page(c, all, today, kEveryRow);
  PlanTotals t;
  t.plans = static_cast<std::int64_t>(page.total);
  for (const auto& row : page.rows) {
    const Json& summary = row.at("summary");
    // The money collected counts for plans of any status; the figures below the status check are
    // for active plans alone.
    t.collected += plain_number(summary, "collected");
    if (json_str(row, "status") != std::optional<std::string_view>("active")) continue;
    ++t.running;
    t.owed += plain_number(summary, "balance");
    t.monthly += plain_number(summary, "monthly");
    // Counts plans that have something overdue, not the overdue instalments: a plan with three
    // late ones adds 1.
    if (plain_number(summary, "overdueCount") > 0) {
      ++t.overdue;
      t.overdue_amount += plain_number(summary, "overdueAmount");
    }
  }
  t.owed = round_money(t.owed);
  t.monthly = round_money(t.monthly);
  t.overdue_amount = round_money(t.overdue_amount);
  t.collected = round_money(t.collected);
  return t;
}

// ---- Random plan books.

class PlanBook {
 public:
  // The same seed gives the same book only while the draws are made in the same order. Adding or
  // removing a pick changes all the data drawn after it.
  explicit PlanBook(unsigned seed) : rng_(seed) {}

  // Gives 0 to n - 1, so n must be at least 1. A check such as pick(3) == 0 holds about one time
  // in three.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  template <class T>
  T one_of(std::initializer_list<T> values) {
    return *(values.begin() + pick(static_cast<int>(values.size())));
  }

  // Fixed indexes carry the odd cases: c2 has no name, c4 a number for a name, and c6 belongs to
  // the other business. The mobiles run from 7710000 up, so a search for "7710" finds the
  // customers by phone.
  Json customer(int i) {
    Json row = {{"id", "c" + std::to_string(i)}, {"business_id", i == 6 ? "other" : std::string(kBookShop)}};
    if (i != 2) row["name"] = i == 4 ? Json(44) : Json(one_of({"Aminath Ali", "Ibrahim", "Mariyam Shafeeq"}));
    row["mobile"] = "77" + std::to_string(10000 + i);
    if (pick(2)) row["email"] = "c" + std::to_string(i) + "@reef.mv";
    return row;
  }

  // Makes a plan with fields missing or of the wrong type as well as ordinary ones. A status may
  // be a number or absent, an advance may be text, and a duration may be 0 or a fraction.
  Json plan(const std::string& id) {
    Json row = {{"id", id}, {"business_id", pick(8) == 0 ? "other" : std::string(kBookShop)}};
    const int status = pick(10);
    if (status < 4) row["status"] = "active";
    else if (status < 9) row["status"] = one_of({"completed", "cancelled", "defaulted", "accepted", "pending"});
    else if (pick(2)) row["status"] = 3;
    // Few distinct times, so plans created together keep the order they were read in.
    if (pick(12) != 0) {
      row["created_at"] = "2025-0" + std::to_string(1 + pick(3)) + "-1" + std::to_string(pick(3)) + "T08:00:00Z";
    }
    row["advance_payment_amount"] = one_of<Json>({0, 100, 250.5, "100"});
    if (pick(3)) row["advance_paid_amount"] = one_of<Json>({0, 50, 100.25, 250.5});
    if (pick(6)) row["grand_total"] = one_of<Json>({1200, 999.99, 3000, 1234.567});
    if (pick(6)) row["duration_months"] = one_of<Json>({12, 6, 0, 7.5, 3});
    if (pick(3) == 0) {
      row["currency"] = "USD";
      row["exchange_rate"] = 15.42;
    } else {
      row["currency"] = "MVR";
    }
    const int customer = pick(12);
    // Draws 0 to 8 name a customer, though c8 does not exist; 9 stores a number instead of an id,
    // and 10 and 11 leave the field out.
    if (customer < 9) row["customer_id"] = "c" + std::to_string(customer);
    else if (customer == 9) row["customer_id"] = 7;
    if (pick(2)) row["borrower_full_name"] = one_of({"Hawwa Ali", "Moosa Didi"});
    if (pick(4)) row["plan_code"] = "HP-" + id;
    if (pick(3) == 0) row["reference"] = "REF-" + std::to_string(pick(100));
    return row;
  }

  Json schedule(const std::string& id, const Json& plan_id, int number) {
    Json row = {{"id", id}, {"plan_id", plan_id}};
    const int due = pick(15);
    if (due < 12) {
      // Two dates in each month from January to June: 4 gives 2025-03-25 and 5 gives 2025-03-10,
      // both of which are also days the checks run on. Draw 14 leaves the due date out.
      row["due_date"] = "2025-0" + std::to_string(1 + due / 2) + "-" + (due % 2 ? "10" : "25");
    } else if (due == 12) {
      row["due_date"] = 20250301;
    } else if (due == 13) {
      row["due_date"] = "";
    }
    // Repeated number 1s make ties within a due date, and 2.5 tests a number that is not whole.
    row["installment_number"] = pick(8) == 0 ? Json(2.5) : Json(pick(6) == 0 ? 1 : number);
    row["total_amount"] = one_of<Json>({100, 83.33, 33.335, "100"});
    // The total has to be set before this call, since pay works out the paid amount from it.
    pay(row, one_of({0, 0, 1, 2, 3}));
    if (pick(4) == 0) row["fine_amount"] = one_of<Json>({5, 2.5, 0.333});
    return row;
  }

  // 0 none, 1 a part, 2 all of it, 3 all but a fraction of a cent.
  void pay(Json& row, int how) {
    const double total = plain_number(row, "total_amount");
    // A part is 37 percent cut down to the cent: 83.33 gives 30.83. All but 0.004 stays under the
    // half-cent limit, so such an instalment counts as settled.
    row["paid_amount"] = how == 0 ? 0.0 : how == 1 ? std::floor(total * 37) / 100 : how == 2 ? total : total - 0.004;
    // Only about half of the fully paid rows get the status "paid". The others have to be
    // recognised as settled by their amounts.
    if (how >= 2 && pick(2)) {
      row["status"] = "paid";
    } else {
      row["status"] = one_of<Json>({"pending", "partial", nullptr});
      // A drawn null means no status at all, so the key is removed; this also clears a status left
      // from an earlier payment.
      if (row["status"].is_null()) row.erase("status");
    }
  }

  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
};

class PlanKeptFigures : public test::StoreTest {
 protected:
  // The kept answers and the recomputed ones agree on every query on each day.
  void expect_agreement(const std::string& when) {
    // One day before all the due dates, two that fall on due dates and one after them all. The
    // kept figures do not know the day in advance, so what is overdue has to come out right for
    // each.
    static const std::array<std::string_view, 4> kDays = {"2024-12-31", "2025-03-10", "2025-03-25", "2025-12-01"};
    const auto q = [](auto&& set) {
      PlanQuery query;
      set(query);
      return query;
    };
    // Besides the sorts and filters these cover the default page of 50, a search with blanks
    // around it, an id that no plan has, and a page with a limit of 0.
    const std::vector<PlanQuery> queries = {
        q([](PlanQuery& x) { x.limit = 100000; }),
        q([](PlanQuery&) {}),
        q([](PlanQuery& x) { x.sort = "oldest"; x.limit = 7; x.offset = 3; }),
        q([](PlanQuery& x) { x.sort = "balance"; x.limit = 100000; }),
        q([](PlanQuery& x) { x.sort = "next_due"; x.limit = 100000; }),
        q([](PlanQuery& x) { x.status = "overdue"; x.limit = 100000; }),
        q([](PlanQuery& x) { x.status = "active"; x.sort = "next_due"; }),
        q([](PlanQuery& x) { x.status = "closed"; }),
        q([](PlanQuery& x) { x.status = "pending"; x.sort = "balance"; }),
        q([](PlanQuery& x) { x.search = " aminath "; x.limit = 100000; }),
        q([](PlanQuery& x) { x.search = "hp-p1"; x.sort = "balance"; }),
        q([](PlanQuery& x) { x.search = "7710"; x.status = "active"; }),
        q([](PlanQuery& x) { x.search = "REF"; }),
        q([](PlanQuery& x) { x.ids = std::vector<std::string>{"p3", "p7", "p11", "nothing"}; }),
        q([](PlanQuery& x) { x.offset = 20; x.limit = 0; }),
    };
    for (const auto day : kDays) {
      for (std::size_t n = 0; n < queries.size(); ++n) {
        SCOPED_TRACE(when + ", " + std::string(day) + ", query " + std::to_string(n));
        const PlanPage kept = UNWRAP(plan_rows(conn(), kBookShop, queries[n], day));
        const PlanPage plain = plain_page(conn(), queries[n], day);
        EXPECT_EQ(kept.total, plain.total);
        EXPECT_EQ(kept.counts, plain.counts);
        EXPECT_EQ(kept.sum, plain.sum);
        // Stops here when the sizes differ, because the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(kept.rows.size(), plain.rows.size());
        // Compares the dumped text, so a difference in the last bit of an amount, or an integer in
        // place of a double, fails.
        for (std::size_t i = 0; i < kept.rows.size(); ++i) EXPECT_EQ(kept.rows[i].dump(), plain.rows[i].dump());
      }
      SCOPED_TRACE(when + ", " + std::string(day) + ", totals");
      EXPECT_EQ(dump_json(plan_totals_value(UNWRAP(plan_summary(conn(), kBookShop, day)))),
                dump_json(plan_totals_value(plain_totals(conn(), day))));
    }
  }

  void write(std::string_view table, const Json& row) { UNWRAP(upsert_row(conn(), table, row)); }
  void remove(std::string_view table, const std::string& id) {
    // Only the id is bound; the table name goes into the SQL as it is, so it must be a fixed name
    // from the test.
    UNWRAP(conn().execute(fmt::format("DELETE FROM {} WHERE id = ?1", table), {id}));
  }
  std::vector<Json> rows_of(std::string_view table) {
    return UNWRAP(select_rows(conn(), table, "", {}, "id", kEveryRow, 0));
  }
  std::int64_t kept_rows() { return *conn().query_int("SELECT count(*) FROM plan_kept_figures"); }
  bool figures_whole() { return UNWRAP(kept_build_state(conn(), kPlanFiguresBuild)).whole; }
  // Runs the background builds `steps` runs of `rows` plans at a time (all of them when 0).
  void advance_builds(std::int64_t rows, int steps = 0) {
    unlock();
    for (int n = 0; steps == 0 || n < steps; ++n) {
      // An empty name means that no build had work left, which is what ends the loop when steps is
      // 0.
      if (UNWRAP(advance_kept_builds(*store_, rows)).name.empty()) break;
    }
  }
};

class PlanKeptBook : public PlanKeptFigures, public ::testing::WithParamInterface<unsigned> {};

// Each stage starts from the rows the one before it left, so the stages cannot be reordered on
// their own. After each change the kept answers are checked against the recomputation.
TEST_P(PlanKeptBook, AgreeWithTheRowsThroughEveryWriter) {
  {
    PlanBook book(GetParam());
    constexpr int kPlans = 36;
    for (int i = 0; i < 8; ++i) write("cloud_customers", book.customer(i));
    // A pull writes plans and their instalments a page at a time, in either order.
    std::vector<Json> plans;
    std::vector<Json> schedules;
    for (int i = 0; i < kPlans; ++i) {
      const std::string id = "p" + std::to_string(i);
      plans.push_back(book.plan(id));
      const int count = book.pick(9);
      for (int n = 1; n <= count; ++n) {
        // Ids that do not follow the instalments' numbers, and a few that name no plan of here.
        Json plan_id = book.pick(30) == 0 ? Json(book.one_of({"ghost", "p-other"})) : Json(id);
        if (book.pick(40) == 0) plan_id = 5;
        schedules.push_back(book.schedule("s" + std::to_string(book.pick(1000)) + "-" + id + "-" + std::to_string(n),
                                          plan_id, n));
      }
    }
    // Mixes the plans' instalments, so one plan can have some rows arrive before its own row and
    // the rest after it.
    std::shuffle(schedules.begin(), schedules.end(), book.rng());
    const std::size_t half = schedules.size() / 2;
    // The first half is stored while none of the plans exist yet. The figures have to pick those
    // instalments up when their plans arrive.
    UNWRAP(apply_cloud_rows(conn(), "cloud_installment_schedules",
                            std::vector<Json>(schedules.begin(),
                                              schedules.begin() + static_cast<std::ptrdiff_t>(half))));
    UNWRAP(apply_cloud_rows(conn(), "cloud_installment_plans", plans));
    UNWRAP(apply_cloud_rows(conn(), "cloud_installment_schedules",
                            std::vector<Json>(schedules.begin() + static_cast<std::ptrdiff_t>(half), schedules.end())));
    expect_agreement("pulled");

    // Payments, refunds, settlement, cancellation, instalments moved and removed, plans removed.
    for (auto& row : schedules) {
      switch (book.pick(8)) {
        case 0: book.pay(row, 2); break;                          // paid
        case 1: book.pay(row, 1); break;                          // a part
        case 2: book.pay(row, 0); break;                          // refunded
        case 3: row["fine_amount"] = 7.25; break;                 // fined
        // Changes two plans at once: the one left must lose the instalment's amounts and the one
        // joined must gain them.
        case 4: row["plan_id"] = "p" + std::to_string(book.pick(kPlans)); break;  // moved
        case 5: row["note"] = "called"; break;                    // nothing the figures read
        // Skips the write below, so about a quarter of the rows stay as they were pulled.
        default: continue;
      }
      write("cloud_installment_schedules", row);
    }
    for (int i = 0; i < kPlans; i += 5) {
      Json& plan = plans[static_cast<std::size_t>(i)];
      // p0, p10, p20 and p30 are cancelled with their instalments left as they are; p5, p15, p25
      // and p35 are completed, with the advance and all their instalments paid.
      plan["status"] = i % 10 == 0 ? "cancelled" : "completed";
      if (i % 10 != 0) plan["advance_paid_amount"] = plan["advance_payment_amount"];
      write("cloud_installment_plans", plan);
      for (auto& row : schedules) {
        if (row["plan_id"] == plan["id"] && i % 10 != 0) {
          book.pay(row, 2);
          write("cloud_installment_schedules", row);
        }
      }
    }
    // Only the plan's row is deleted by this call. Instalments that still name p4 must not count
    // in any list or total.
    remove("cloud_installment_plans", "p4");
    for (std::size_t i = 0; i < schedules.size(); i += 9) {
      remove("cloud_installment_schedules", schedules[i]["id"].get<std::string>());
    }
    expect_agreement("changed");

    // A plan's refresh: its row and instalments as the cloud answers them now, one plan gone.
    for (const int i : {1, 2, 9}) {
      const std::string id = "p" + std::to_string(i);
      std::array<Json, 6> children;
      // Each slot has to be an array, even when it carries no rows; the instalments go in slot 1.
      for (auto& c : children) c = Json::array();
      for (int n = 1; n <= 3 + i % 4; ++n) {
        children[1].push_back(book.schedule(id + "-fresh-" + std::to_string(n), id, n));
      }
      // p9 gets an empty answer for its own row although instalments come with it, which is how a
      // plan that is gone looks here. p1 and p2 get newly drawn rows and may even change business.
      const Json plan = i == 9 ? Json::array() : Json::array({book.plan(id)});
      UNWRAP(in_tx([&](Tx& tx) { return mirror_plan_rows(tx, id, plan, children); }));
    }
    expect_agreement("refreshed");

    // A store made before the figures were kept gets them when it opens.
    UNWRAP(conn().execute_batch(
        "DROP TABLE plan_kept_figures; DROP TABLE plan_schedule_facts; DROP TRIGGER plan_kept_schedule_insert; "
        "DROP TRIGGER plan_kept_schedule_update; DROP TRIGGER plan_kept_schedule_delete; "
        "DROP TRIGGER plan_kept_plan_insert; DROP TRIGGER plan_kept_plan_update; DROP TRIGGER plan_kept_plan_delete;"));
    reopen();
    // The plans' figures are made in the background; until then each plan's come from its rows.
    EXPECT_EQ(kept_rows(), 0);
    EXPECT_FALSE(figures_whole());
    expect_agreement("reopened, none made yet");
    // Three runs of 5 make at most 15 plans' figures, fewer than the book holds, so the build
    // stops partway.
    advance_builds(5, 3);
    EXPECT_GT(kept_rows(), 0);
    EXPECT_FALSE(figures_whole());
    expect_agreement("reopened, some made");
    // A plan written while the build runs is kept once, on either side of the mark.
    write("cloud_installment_plans", book.plan("p-new"));
    write("cloud_installment_schedules", book.schedule("s-new-1", Json("p-new"), 1));
    // p3 already exists, so this changes a plan that the build may or may not have reached.
    write("cloud_installment_schedules", book.schedule("s-new-2", Json("p3"), 7));
    expect_agreement("written while being made");
    advance_builds(5);
    EXPECT_TRUE(figures_whole());
    // One row of figures for each plan, those of the other business included. A plan skipped or
    // kept twice during the build would show up here.
    EXPECT_EQ(kept_rows(), *conn().query_int("SELECT count(*) FROM cloud_installment_plans"));
    expect_agreement("reopened");

    // A rebuild empties the mirror, then the pull brings every row back.
    const auto kept_plans = rows_of("cloud_installment_plans");
    const auto kept_schedules = rows_of("cloud_installment_schedules");
    unlock();
    UNWRAP(reset_local_data(*store_));
    EXPECT_EQ(kept_rows(), 0);
    EXPECT_EQ(UNWRAP(plan_rows(conn(), kBookShop, PlanQuery{}, "2025-03-10")).total, 0u);
    UNWRAP(apply_cloud_rows(conn(), "cloud_installment_plans", kept_plans));
    UNWRAP(apply_cloud_rows(conn(), "cloud_installment_schedules", kept_schedules));
    // The customers are drawn afresh, so names and emails may differ from the first time; the list
    // has to show and search the new ones.
    for (int i = 0; i < 8; ++i) write("cloud_customers", book.customer(i));
    expect_agreement("rebuilt");
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PlanKeptBook, ::testing::Values(7u, 1234u, 99991u));

// Instalments with the same due date and number keep the order of their ids, and what is left
// on the overdue ones is summed in that order, to the cent the recomputation gives.
TEST_F(PlanKeptFigures, TiesAndSumsKeepTheReadOrder) {
  write("cloud_installment_plans", {{"id", "p"}, {"business_id", kBookShop}, {"status", "active"}, {"grand_total", 1}});
  // Written out of id order, with 0.9, 0.1 and 0.5 left. The order of insertion must not show: s1
  // is next.
  for (const auto* id : {"s9", "s1", "s5"}) {
    write("cloud_installment_schedules", {{"id", id}, {"plan_id", "p"}, {"installment_number", 1},
                                          {"due_date", "2025-02-01"}, {"total_amount", 0.1 * (id[1] - '0')}});
  }
  // Brings the overdue sum to about 1.605, right between two cents. The last bit of the
  // floating-point sum decides the rounding, so adding in another order could give a different
  // cent.
  write("cloud_installment_schedules", {{"id", "s0"}, {"plan_id", "p"}, {"installment_number", 1},
                                        {"due_date", "2025-03-01"}, {"total_amount", 0.105}});
  const PlanPage page = UNWRAP(plan_rows(conn(), kBookShop, PlanQuery{}, "2025-03-02"));
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(page.rows[0]["summary"]["nextId"], "s1");
  EXPECT_EQ(page.rows[0]["summary"]["overdueCount"], 4);
  EXPECT_EQ(page.rows[0]["summary"].dump(), plain_page(conn(), PlanQuery{}, "2025-03-02").rows[0]["summary"].dump());
  // The day the last one falls due it is not yet overdue.
  EXPECT_EQ(UNWRAP(plan_rows(conn(), kBookShop, PlanQuery{}, "2025-03-01")).rows[0]["summary"]["overdueCount"], 3);
}

// An instalment due "" falls due on no day: never overdue, in the plan's summary, the list's tag
// and counts and the figures, also where the store kept its figures before that was so.
TEST_F(PlanKeptFigures, AnInstalmentDueOnNoDayIsNeverOverdue) {
  struct Case {
    const char* why;
    std::vector<const char*> dues;  // 100 each
    // Serves both as the number of overdue instalments and of overdue plans, which works because
    // no case has more than one of either.
    std::int64_t overdue;
  };
  const Case cases[] = {
      {"due on no day", {""}, 0},
      {"on no day and later", {"", "2025-06-15"}, 0},
      {"on no day and a past day", {"", "2025-04-10"}, 1},
      {"a past day, today and no day", {"2025-04-10", "2025-04-20", ""}, 1},
      {"today", {"2025-04-20"}, 0},
  };
  constexpr std::string_view kToday = "2025-04-20";
  // Checks the same expectation through the list's summary and counts, the business totals and
  // plan_figures worked out directly from the rows. A failed ASSERT leaves only this lambda, so
  // the test goes on.
  const auto expect_figures = [&](const Case& c, const std::string& when) {
    SCOPED_TRACE(std::string(c.why) + ", " + when);
    const PlanPage page = UNWRAP(plan_rows(conn(), kBookShop, PlanQuery{}, kToday));
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.rows[0]["summary"]["overdueCount"], c.overdue);
    EXPECT_EQ(page.rows[0]["summary"]["overdueAmount"], 100.0 * static_cast<double>(c.overdue));
    // The counts may have no "overdue" entry when nothing is overdue, and at() would throw then.
    EXPECT_EQ(page.counts.contains("overdue") ? page.counts.at("overdue") : 0, c.overdue);
    const PlanTotals totals = UNWRAP(plan_summary(conn(), kBookShop, kToday));
    EXPECT_EQ(totals.overdue, c.overdue);
    EXPECT_EQ(totals.overdue_amount, 100.0 * static_cast<double>(c.overdue));
    const auto schedules = rows_of("cloud_installment_schedules");
    EXPECT_EQ(plan_figures(rows_of("cloud_installment_plans").at(0), schedules, kToday).overdue_count, c.overdue);
  };
  for (const Case& c : cases) {
    // Leaves one plan per case, which the size check and the UPDATE without a WHERE further down
    // rely on.
    UNWRAP(conn().execute_batch("DELETE FROM cloud_installment_schedules; DELETE FROM cloud_installment_plans;"));
    write("cloud_installment_plans", {{"id", "p"}, {"business_id", kBookShop}, {"status", "active"}, {"grand_total", 300}});
    for (std::size_t i = 0; i < c.dues.size(); ++i) {
      write("cloud_installment_schedules", {{"id", "s" + std::to_string(i)}, {"plan_id", "p"},
                                            {"installment_number", static_cast<int>(i) + 1}, {"due_date", c.dues[i]},
                                            {"total_amount", 100}});
    }
    expect_figures(c, "kept");

    // The figures as a store kept them before: the undated instalment first among the dated ones.
    std::optional<KeptPlanFigures> kept;
    {
      // The statement lives in its own block, so it is finished before the table is updated and
      // the store reopened. The bytes are decoded while it is still open.
      auto st = UNWRAP(conn().prepare("SELECT figures FROM plan_kept_figures"));
      ASSERT_TRUE(UNWRAP(st.step()));
      kept = decode_kept_plan_figures(st.bytes(0));
    }
    ASSERT_TRUE(kept.has_value());
    // The amounts in dues are running sums, so an entry put in front raises all the later ones.
    // For a past day of 100 the list becomes "" with 100, then 2025-04-10 with 200, which would
    // read as two overdue.
    for (auto& entry : kept->dues) entry.second += 100;
    kept->dues.insert(kept->dues.begin(), std::pair<std::string, double>("", 100.0));
    UNWRAP(conn().execute("UPDATE plan_kept_figures SET figures = CAST(?1 AS BLOB)", {encode_kept_plan_figures(*kept)}));
    // Without the version entry the store takes the figures as made under the old rule and works
    // them out again once it is opened.
    UNWRAP(conn().execute("DELETE FROM meta WHERE key = 'plan_kept_figures_version'"));
    reopen();
    // Worked out again in the background; the reads take the plan's own rows until then.
    EXPECT_FALSE(figures_whole());
    expect_figures(c, "kept before, opened again");
    advance_builds(100);
    EXPECT_TRUE(figures_whole());
    expect_figures(c, "kept before, made again");
  }
}

// The kept blobs read back as written, and a cut or lengthened one reads as none.
TEST(PlanKeptBlobs, ReadBackWhatWasWritten) {
  KeptPlanFigures k;
  // This sum is not exactly the double 0.3, so it comes back equal only if its full precision is
  // kept. The negative zero below equals 0.0 in a comparison, so only comparing the encoded bytes
  // can show that its sign survived.
  k.summary.collected = 0.1 + 0.2;
  k.summary.balance = -0.0;
  k.summary.installments_left = 7;
  k.summary.next_id = "";
  k.summary.next_amount = 12.345;
  k.status = "active";
  k.dues = {{"2025-01-01", 10.5}, {"", 3}};
  const std::string bytes = encode_kept_plan_figures(k);
  const auto back = decode_kept_plan_figures(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(encode_kept_plan_figures(*back), bytes);
  EXPECT_EQ(back->summary.collected, 0.1 + 0.2);
  // An empty id and a missing date have to stay apart: the first comes back as "", the second as
  // no value.
  EXPECT_EQ(back->summary.next_id, std::optional<std::string>(""));
  EXPECT_EQ(back->summary.next_due_date, std::nullopt);
  EXPECT_EQ(back->dues, k.dues);
  EXPECT_FALSE(decode_kept_plan_figures(bytes.substr(0, bytes.size() - 1)).has_value());
  EXPECT_FALSE(decode_kept_plan_figures(bytes + "x").has_value());

  // A due date stored as a number counts as no date. With 9.999 of 10 paid, 0.001 is left, below
  // half a cent, so the instalment is settled although its status says pending.
  ScheduleFacts f = schedule_facts(Json{{"id", "s"}, {"due_date", 20250101}, {"installment_number", 3},
                                        {"total_amount", 10}, {"paid_amount", 9.999}, {"status", "pending"}});
  EXPECT_EQ(f.due, std::nullopt);
  EXPECT_TRUE(f.settled);
  const auto facts = decode_schedule_facts(encode_schedule_facts(f));
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(encode_schedule_facts(*facts), encode_schedule_facts(f));
  EXPECT_FALSE(decode_schedule_facts("").has_value());
}

}  // namespace
}  // namespace pos
