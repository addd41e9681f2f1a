// Instalment plans as the local rows show them: one plan's figures, the paged list with its tags
// and counts, the business totals, one plan loaded whole, the builders the plan commands use, the
// financing figures, and the exact text of the records written for the front end.
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/documents/plan_detail.hpp"
#include "core/documents/plan_figures.hpp"
#include "core/documents/plan_financing.hpp"
#include "core/lists/invoice_analytics.hpp"
#include "core/store/rows.hpp"
#include "tests/core/documents_fixture.hpp"

namespace pos {
namespace {

using test::DocumentsStore;
using test::kShop;

// The plan queries and figures take the day as an argument, so one fixed date keeps "overdue"
// stable whenever the tests run. Due dates in the rows are chosen around it: 2025-03-09 is late,
// 2025-03-10 itself is not.
constexpr std::string_view kPlanToday = "2025-03-10";

// Builds one instalment row for plan "p" with plain numeric amounts. `extra` is applied last, so
// it can replace a default; rows for another plan pass their own plan_id that way.
Json schedule(const std::string& id, Json due, std::int64_t number, double total, double paid = 0,
              Json extra = Json::object()) {
  Json row = {{"id", id}, {"plan_id", "p"}, {"installment_number", number}, {"total_amount", total},
              {"paid_amount", paid}};
  // A null due date leaves the key out of the row altogether instead of storing a null.
  if (!due.is_null()) row["due_date"] = due;
  // A null in `extra` removes the key, which is how the tests get a row with no id; any other
  // value overwrites what was set above.
  for (auto& [k, v] : extra.items()) {
    if (v.is_null()) {
      row.erase(k);
    } else {
      row[k] = v;
    }
  }
  return row;
}

// The rows are listed out of due order on purpose, so the next instalment can only come out right
// if the figures order them by due date and then by number.
TEST(PlanFigures, OnePlansSummary) {
  const Json plan = {{"advance_payment_amount", 200}, {"advance_paid_amount", 150}, {"grand_total", 1200},
                     {"duration_months", 10}, {"status", "active"}};
  const std::vector<Json> rows = {
      schedule("s3", "2025-04-01", 3, 100),
      schedule("s-settled", "2025-01-01", 1, 100, 99.996),                       // 0.004 left: settled
      schedule("s-paid-fine", "2025-02-01", 2, 100, 100, {{"fine_amount", 5}, {"status", "paid"}}),  // paid, 5 left
      schedule("s-b", "2025-03-09", 5, 100, 40),                                 // overdue, 60 left
      schedule("s-a", "2025-03-09", 4, 100),                                     // same day, lower number
      schedule("s-today", "2025-03-10", 6, 100),
      schedule("s-text", "2025-05-01", 7, 0, 0, {{"total_amount", "100"}}),      // text amounts count 0
  };
  const PlanSummary s = plan_figures(plan, rows, kPlanToday);
  EXPECT_DOUBLE_EQ(s.advance_due, 50);
  // The raw sum is 389.996; the text-amount row adds nothing to it.
  EXPECT_DOUBLE_EQ(s.collected, 390);  // 150 + 99.996 + 100 + 40, rounded to cents
  // Two earlier rows are passed over: s-settled has only 0.004 left, and s-paid-fine is marked
  // paid although its fine of 5 is still open. s-b and s-a share a due date, so number 4 goes
  // before number 5 even though s-b comes first in the list.
  EXPECT_EQ(s.next_id, std::optional<std::string>("s-a"));
  EXPECT_EQ(s.next_due_date, std::optional<std::string>("2025-03-09"));
  EXPECT_DOUBLE_EQ(s.next_amount, 100);
  EXPECT_EQ(s.installments_left, 4);  // s-a, s-b, s-today, s3
  // s-a and s-b only. The instalment due on the day itself is not late yet, and neither settled
  // nor paid rows count, however old they are.
  EXPECT_EQ(s.overdue_count, 2);
  // What is left on the late rows, not their face value: 100 on s-a plus 100 - 40 on s-b.
  EXPECT_DOUBLE_EQ(s.overdue_amount, 160);
  // The fine comes from a row marked paid, so paid rows drop out of the instalment count but still
  // feed the fines and the balance.
  EXPECT_DOUBLE_EQ(s.fines, 5);
  // 50 advance + 0.004 + 5 + 60 + 100 + 100 + 100
  EXPECT_DOUBLE_EQ(s.balance, 415);
  // The agreed advance comes off, not the part already paid: (1200 - 200) / 10 = 100. Using the
  // 150 paid would give 105.
  EXPECT_DOUBLE_EQ(s.monthly, 100);
}

TEST(PlanFigures, EdgesOfTheNextInstalmentAndPlansWithoutSchedules) {
  const Json plan = {{"advance_payment_amount", 200}, {"advance_paid_amount", 50}, {"grand_total", 1200},
                     {"duration_months", 10}, {"status", "active"}};
  // With no instalment rows the figures fall back on the plan itself.
  PlanSummary none = plan_figures(plan, {}, kPlanToday);
  EXPECT_DOUBLE_EQ(none.advance_due, 150);
  // The grand total less the advance actually paid: 1200 - 50. The monthly figure below still
  // takes off the full agreed 200.
  EXPECT_DOUBLE_EQ(none.balance, 1150);
  EXPECT_DOUBLE_EQ(none.monthly, 100);
  // With no rows to count, the plan's duration stands in for the instalments left.
  EXPECT_EQ(none.installments_left, 10);
  EXPECT_EQ(none.next_id, std::nullopt);
  EXPECT_DOUBLE_EQ(none.next_amount, 0);

  // A completed plan without rows owes no instalments, so its balance is only the unpaid advance,
  // 200 - 50 = 150, and the duration no longer counts as instalments left.
  Json completed = plan;
  completed["status"] = "completed";
  completed.erase("duration_months");
  const PlanSummary done = plan_figures(completed, {}, kPlanToday);
  EXPECT_DOUBLE_EQ(done.balance, 150);
  EXPECT_EQ(done.installments_left, 0);
  EXPECT_DOUBLE_EQ(done.monthly, 1000);  // no duration: one month

  // An instalment without a due date sorts first, may be next, and is never overdue.
  const std::vector<Json> undated = {schedule("later", "2025-01-01", 2, 30), schedule("first", nullptr, 1, 20)};
  const PlanSummary u = plan_figures(plan, undated, kPlanToday);
  // "later" has been due since January and is listed first, yet the undated row goes ahead of it.
  EXPECT_EQ(u.next_id, std::optional<std::string>("first"));
  EXPECT_EQ(u.next_due_date, std::nullopt);
  // Only "later" is counted, since the undated row has no day to be late against.
  EXPECT_EQ(u.overdue_count, 1);
  // An unsettled instalment without an id holds the place until one with an id comes.
  const std::vector<Json> idless = {schedule("x", "2025-01-01", 1, 20, 0, {{"id", nullptr}}),
                                    schedule("y", "2025-02-01", 2, 30)};
  EXPECT_EQ(plan_figures(plan, idless, kPlanToday).next_id, std::optional<std::string>("y"));
  // The amount moves together with the id: 30 from y, not the 20 still owed on x.
  EXPECT_DOUBLE_EQ(plan_figures(plan, idless, kPlanToday).next_amount, 30);
}

// Puts plan rows in the fixture's store and reads them back through plan_rows as bare ids, so an
// expected page can be written as a short list.
class PlanRows : public DocumentsStore {
 protected:
  // `minute` sets created_at and with it the newest-first order, so it must stay within 0 to 59.
  // The zero padding keeps the timestamps the same width, so they also sort correctly as text. The
  // defaults of 1000 over 10 months give a balance of 1000 and a monthly figure of 100 when there
  // are no instalments.
  void plan(const std::string& id, const std::string& status, int minute, Json extra = Json::object()) {
    Json row = {{"id", id},         {"business_id", kShop},
                {"status", status}, {"grand_total", 1000},
                {"duration_months", 10},
                {"created_at", "2025-03-01T08:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00Z"}};
    // Unlike in schedule(), a null here is stored as a null and does not remove the key.
    for (auto& [k, v] : extra.items()) row[k] = v;
    seed("cloud_installment_plans", row);
  }
  // Keeps the order of the page, so comparing the result checks filter, sort and paging at once.
  std::vector<std::string> ids(const PlanQuery& q) {
    std::vector<std::string> out;
    for (const auto& r : UNWRAP(plan_rows(conn(), kShop, q, kPlanToday)).rows) out.push_back(r["id"]);
    return out;
  }
};

// One plan for each kind of status, created a minute apart, plus one belonging to another
// business. The cases further down all depend on this set, so a new plan here changes the counts,
// sums and lists they expect.
TEST_F(PlanRows, TagsCountsSortsAndPages) {
  seed("cloud_customers", {{"id", "c1"}, {"business_id", kShop}, {"name", "Aminath"}, {"mobile", "7771234"},
                           {"email", "a@reef.mv"}});
  plan("active-late", "active", 1, {{"customer_id", "c1"}, {"plan_code", "HP-1"}});
  plan("active", "active", 2, {{"grand_total", 2000}, {"borrower_full_name", "Ibrahim"}});
  plan("done", "completed", 3);
  plan("cancelled", "cancelled", 4);
  plan("defaulted", "defaulted", 5);
  plan("accepted", "accepted", 6);
  plan("odd", "weird", 7, {{"customer_id", "gone"}, {"borrower_full_name", "Mariyam"}});
  // Another business's plan in the same table; if the shop filter were lost, the total would be 8.
  seed("cloud_installment_plans", {{"id", "theirs"}, {"business_id", "biz-2"}, {"status", "active"}});
  // The first instalment is past due on the test day and the second is still to come, which makes
  // this plan both active and overdue.
  seed("cloud_installment_schedules",
       schedule("late-1", "2025-02-01", 1, 100, 0, {{"plan_id", "active-late"}}));
  seed("cloud_installment_schedules",
       schedule("late-2", "2025-04-01", 2, 100, 0, {{"plan_id", "active-late"}}));

  PlanQuery all;
  auto page = UNWRAP(plan_rows(conn(), kShop, all, kPlanToday));
  EXPECT_EQ(page.total, 7u);
  // The tags overlap: active-late counts under both "active" and "overdue", so the tags add up to
  // 8 for 7 plans. "closed" gathers cancelled and defaulted, and the unknown status "weird" is
  // counted as pending.
  EXPECT_EQ(page.counts, (std::map<std::string, std::int64_t>{{"all", 7}, {"active", 2}, {"overdue", 1},
                                                               {"completed", 1}, {"closed", 2}, {"accepted", 1},
                                                               {"pending", 1}}));
  // Newest first by default, so minute 7 leads and minute 1 comes last.
  EXPECT_EQ(ids(all), (std::vector<std::string>{"odd", "accepted", "defaulted", "cancelled", "done", "active",
                                                "active-late"}));
  // The oldest plan closes the default order, so the last row is active-late, the one with a
  // customer and instalments.
  const Json& late = page.rows.back();
  EXPECT_EQ(late["customer_name"], "Aminath");
  EXPECT_EQ(late["summary"]["overdueCount"], 1);
  EXPECT_EQ(late["summary"]["nextId"], "late-1");
  EXPECT_EQ(page.rows[0]["customer_name"], "Mariyam");  // the customer row is gone: the borrower's name
  // Balances: active-late 200, active 2000, accepted/odd 1000 each; closed plans owe nothing.
  EXPECT_DOUBLE_EQ(page.sum, 4200);

  struct Case {
    PlanQuery query;
    std::vector<std::string> expected;
  };
  // Starts from a default query and changes only the fields a case names, so each case shows just
  // what it tests.
  const auto q = [](auto&& set) {
    PlanQuery query;
    set(query);
    return query;
  };
  // A search is trimmed, ignores case, and matches customer name, mobile or plan code. An empty id
  // list matches nothing, while leaving ids unset does not filter, and "theirs" stays out even
  // when asked for by id. Sorting by balance gives 2000, 1000, 1000, 200, with the tie kept newest
  // first. Sorting by next due date puts plans without one last, again newest first. Offset 5 of 7
  // leaves two rows, and an offset past the end gives an empty page, not an error.
  const std::vector<Case> cases = {
      {q([](PlanQuery& x) { x.status = "overdue"; }), {"active-late"}},
      {q([](PlanQuery& x) { x.status = "active"; }), {"active", "active-late"}},
      {q([](PlanQuery& x) { x.status = "all"; }), {"odd", "accepted", "defaulted", "cancelled", "done", "active", "active-late"}},
      {q([](PlanQuery& x) { x.status = "closed"; }), {"defaulted", "cancelled"}},
      {q([](PlanQuery& x) { x.status = "nonsense"; }), {}},
      {q([](PlanQuery& x) { x.search = "  AMINATH "; }), {"active-late"}},
      {q([](PlanQuery& x) { x.search = "777"; }), {"active-late"}},
      {q([](PlanQuery& x) { x.search = "hp-1"; }), {"active-late"}},
      {q([](PlanQuery& x) { x.ids = std::vector<std::string>{"done", "theirs"}; }), {"done"}},
      {q([](PlanQuery& x) { x.ids = std::vector<std::string>{}; }), {}},
      {q([](PlanQuery& x) { x.sort = "oldest"; x.limit = 3; }), {"active-late", "active", "done"}},
      {q([](PlanQuery& x) { x.sort = "balance"; x.limit = 4; }), {"active", "odd", "accepted", "active-late"}},
      {q([](PlanQuery& x) { x.sort = "next_due"; x.limit = 2; }), {"active-late", "odd"}},
      {q([](PlanQuery& x) { x.offset = 5; }), {"active", "active-late"}},
      {q([](PlanQuery& x) { x.offset = 50; }), {}},
      {q([](PlanQuery& x) { x.limit = 0; }), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.query), c.expected);
  // A page of none still counts everything.
  PlanQuery none;
  // Limit and status would each empty the page on their own; together they show that the counts
  // depend on neither.
  none.limit = 0;
  none.status = "nonsense";
  const auto empty = UNWRAP(plan_rows(conn(), kShop, none, kPlanToday));
  // The counts cover the whole shop, whereas `total` below follows the filter and is 0 because no
  // plan has this status.
  EXPECT_EQ(empty.counts.at("all"), 7);
  EXPECT_EQ(empty.total, 0u);

  // Only the two active plans enter these figures: owed is 200 + 2000, monthly is 1000 / 10 + 2000
  // / 10. The accepted and "weird" plans are left out here, although their balances are part of
  // the page sum of 4200.
  const PlanTotals t = UNWRAP(plan_summary(conn(), kShop, kPlanToday));
  EXPECT_EQ(dump_json(plan_totals_value(t)),
            R"({"plans":7,"running":2,"owed":2200.0,"monthly":300.0,"overdue":1,"overdueAmount":100.0,"collected":0.0})");
  // "odd" also names a customer, but a different one, so c1 has a single plan.
  const auto mine = UNWRAP(customer_plans(conn(), kShop, "c1", kPlanToday));
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["summary"]["installmentsLeft"], 2);
}

TEST_F(PlanRows, LimitIsCapped) {
  // There are exactly 60 plans, so each gets its own valid minute.
  for (int i = 0; i < 60; ++i) plan("p" + std::to_string(i), "active", i % 60);
  PlanQuery huge;
  huge.limit = 500000;
  // Asking for far more than exists returns all 60 plans; the default query below stops at 50.
  EXPECT_EQ(ids(huge).size(), 60u);
  EXPECT_EQ(ids(PlanQuery{}).size(), 50u);
}

// Each child table is seeded in an order that differs from the expected one, so the lists can only
// match if the loader sorts them.
TEST_F(PlanRows, DetailOfOnePlan) {
  plan("p", "active", 1, {{"customer_id", "c1"}});
  seed("cloud_customers", {{"id", "c1"}, {"business_id", kShop}, {"name", "Aminath"}});
  // The due dates run against the numbers: n % 9 + 1 puts s10 in February, s9 in January and s2 in
  // March. By date the order would be s9, s10, s2 and by id as text s10, s2, s9; only the
  // instalment number gives s2, s9, s10.
  for (int n : {10, 9, 2}) {
    seed("cloud_installment_schedules", schedule("s" + std::to_string(n), "2025-0" + std::to_string(n % 9 + 1) + "-01",
                                                 n, 50));
  }
  // 10 and 9 are told apart only by a numeric sort; compared as text, "10" would come before "9".
  seed("cloud_installment_guarantors", {{"id", "g10"}, {"plan_id", "p"}, {"sort_order", 10}});
  seed("cloud_installment_guarantors", {{"id", "g9"}, {"plan_id", "p"}, {"sort_order", 9}});
  seed("cloud_installment_bills", {{"id", "b1"}, {"plan_id", "p"}, {"billing_month", "2025-01"}});
  seed("cloud_installment_bills", {{"id", "b2"}, {"plan_id", "p"}, {"billing_month", "2025-02"}});
  seed("cloud_installment_allocations", {{"id", "a1"}, {"plan_id", "p"}, {"payment_id", "pay-1"},
                                         {"applied_at", "2025-03-02T00:00:00Z"}});
  // This allocation has no payment_id; its own id is the payment id that a1 refers to.
  seed("cloud_installment_allocations", {{"id", "pay-1"}, {"plan_id", "p"}, {"applied_at", "2025-03-01T00:00:00Z"}});
  seed("cloud_installment_allocations", {{"id", "a3"}, {"plan_id", "p"}, {"payment_id", "pay-2"},
                                         {"applied_at", "2025-03-03T00:00:00Z"}});

  const auto detail = UNWRAP(load_plan_detail(conn(), kShop, "p", kPlanToday));
  // Stops the test here if the plan was not found, since the lines below dereference the optional.
  ASSERT_TRUE(detail.has_value());
  const auto ids_of = [](const std::vector<Json>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["id"]);
    return out;
  };
  EXPECT_EQ(ids_of(detail->schedules), (std::vector<std::string>{"s2", "s9", "s10"}));  // numeric order
  EXPECT_EQ(ids_of(detail->guarantors), (std::vector<std::string>{"g9", "g10"}));
  // Bills come latest month first, and payments likewise by applied_at, latest first.
  EXPECT_EQ(ids_of(detail->bills), (std::vector<std::string>{"b2", "b1"}));
  EXPECT_EQ(ids_of(detail->payments), (std::vector<std::string>{"a3", "a1", "pay-1"}));
  EXPECT_EQ((*detail->customer)["name"], "Aminath");
  EXPECT_EQ(detail->summary.installments_left, 3);
  // A payment's allocations are matched by payment_id or by the row's own id, so both rows come
  // back. They run oldest first, the reverse of the payments list above.
  EXPECT_EQ(ids_of(UNWRAP(plan_allocations(conn(), "p", "pay-1"))), (std::vector<std::string>{"pay-1", "a1"}));

  // Another business's plan, and a missing one, are not found; no customer id, no customer.
  seed("cloud_installment_plans", {{"id", "theirs"}, {"business_id", "biz-2"}});
  // Not found is an empty optional inside a successful result, so callers can tell it apart from a
  // failed read.
  EXPECT_FALSE(UNWRAP(load_plan_detail(conn(), kShop, "theirs", kPlanToday)).has_value());
  EXPECT_FALSE(UNWRAP(load_plan_detail(conn(), kShop, "nothing", kPlanToday)).has_value());
  // The number 7 is not usable as a customer id, so the plan loads with a null customer and does
  // not fail.
  plan("bare", "pending", 2, {{"customer_id", 7}});
  const auto bare = UNWRAP(load_plan_detail(conn(), kShop, "bare", kPlanToday));
  ASSERT_TRUE(bare.has_value());
  const std::string text = dump_json(write_plan_detail(*bare));
  // Empty lists are written as [] and a missing customer as null, so every key is present. The
  // summary shows the fallback for a plan without instalments: balance 1000, monthly 1000 / 10,
  // ten left.
  EXPECT_NE(text.find(R"("customer":null,"items":[],"schedules":[],"bills":[],"payments":[],"guarantors":[],)"
                      R"("reminders":[],"summary":{"collected":0.0,"balance":1000.0,"advanceDue":0.0,)"
                      R"("monthly":100.0,"installmentsLeft":10,"nextId":null,"nextDueDate":null,"nextAmount":0.0,)"
                      R"("overdueCount":0,"overdueAmount":0.0,"fines":0.0}})"),
            std::string::npos)
      << text;
  // rfind with position 0 can match only at the start, so this checks that "plan" is the first
  // key.
  EXPECT_EQ(text.rfind(R"({"plan":{)", 0), 0u);
}

// The comparisons are on exact text, so a renamed or reordered key, or a figure written as 0
// instead of 0.0, fails here.
TEST(PlanRecords, WritersKeepTheirKeyOrderAndNullTheUnfinite) {
  PlanSummary s;
  // JSON has no way to write NaN or infinity, so such figures must come out as null.
  s.collected = std::numeric_limits<double>::quiet_NaN();
  s.balance = 12.5;
  s.installments_left = 3;
  s.next_id = "s1";
  s.next_due_date = "2025-04-01";
  s.next_amount = std::numeric_limits<double>::infinity();
  OrderedJson answer = OrderedJson::object();
  // A key already in the answer shows that the writer adds its own key after it and leaves the
  // rest alone.
  answer["first"] = 1;
  write_plan_summary(answer, s);
  EXPECT_EQ(dump_json(answer),
            R"({"first":1,"summary":{"collected":null,"balance":12.5,"advanceDue":0.0,"monthly":0.0,)"
            R"("installmentsLeft":3,"nextId":"s1","nextDueDate":"2025-04-01","nextAmount":null,"overdueCount":0,)"
            R"("overdueAmount":0.0,"fines":0.0}})");

  PlansFigures f;
  // Given as pending, active but expected as active, pending: the counts come out sorted by key,
  // while the other keys follow the writer's order.
  f.counts = {{"pending", 2}, {"active", 1}};
  f.active = 1;
  f.book_value = 1500;
  f.outstanding = std::numeric_limits<double>::quiet_NaN();
  OrderedJson dash = OrderedJson::object();
  write_plans_dashboard(dash, f);
  EXPECT_EQ(dump_json(dash),
            R"({"plans":{"counts":{"active":1,"pending":2},"active":1,"bookValue":1500.0,"outstanding":null,)"
            R"("dueThisMonth":0.0,"overdueInstallments":0,"advanceOutstanding":0.0,"pendingValue":0.0}})");

  AgeingBuckets a;
  a.current = 10;
  a.d90_plus = std::numeric_limits<double>::quiet_NaN();
  OrderedJson with_ageing = OrderedJson::object();
  write_ageing(with_ageing, a);
  EXPECT_EQ(dump_json(with_ageing),
            R"({"ageing":{"current":10.0,"d1_30":0.0,"d31_60":0.0,"d61_90":0.0,"d90_plus":null}})");
}

TEST(PlanBuilders, RemindersDocumentsAndFulfilment) {
  // Returns the built row or the refusal. The sender is left out in each call, hence the null
  // sent_by in the expected row.
  const auto reminder = [](std::string method, std::string status, std::optional<std::string> message,
                           std::optional<std::string> schedule) {
    ManualReminder r;
    r.plan_id = "p";
    r.method = std::move(method);
    r.status = std::move(status);
    r.message = std::move(message);
    r.schedule_id = std::move(schedule);
    return reminder_row(r, kShop, std::nullopt);
  };
  // The method must match exactly, so upper-case "SMS" is refused although "sms" in the next call
  // passes that check.
  EXPECT_EQ(reminder("SMS", "sent", {}, {}).error(), "Choose how they were reminded.");
  EXPECT_EQ(reminder("sms", "read", {}, {}).error(), "Choose whether it reached them.");
  // A message of only spaces and an empty schedule id are both stored as null, not as empty text.
  EXPECT_EQ(*reminder("whatsapp", "delivered", "  ", ""),
            (Json{{"business_id", kShop}, {"plan_id", "p"}, {"schedule_id", nullptr}, {"method", "whatsapp"},
                  {"status", "delivered"}, {"message", nullptr}, {"sent_by", nullptr}}));
  EXPECT_EQ((*reminder("call", "sent", " Called twice ", "s1"))["message"], "Called twice");

  struct DocCase {
    std::string kind;
    bool guarantor;
    std::string result;  // the column, or the refusal
  };
  // The guarantor flag picks the set of columns: id_back maps to different columns for customer
  // and guarantor, a contract exists only for the plan, and a letter only for a guarantor. A valid
  // kind on the wrong side gets the same refusal as an unknown one.
  for (const auto& c : std::vector<DocCase>{{"id_front", false, "customer_id_document_url"},
                                            {"id_back", true, "id_document_back_url"},
                                            {"contract", false, "contract_document_url"},
                                            {"letter", true, "employment_letter_url"},
                                            {"letter", false, "A plan has no such document."},
                                            {"contract", true, "A plan has no such document."},
                                            {"passport", false, "A plan has no such document."}}) {
    const auto got = plan_document_kind(c.kind, c.guarantor);
    // Column and refusal are folded into one string, so a single field in the table covers both
    // outcomes.
    EXPECT_EQ(got ? *got : got.error(), c.result) << c.kind;
  }
  // Taking the contract away also clears its signing time, even though a time is passed in;
  // setting one writes both columns. The two must change together.
  EXPECT_EQ(*plan_document_change("contract", false, std::nullopt, "2025-03-10T12:00:00Z"),
            (Json{{"contract_document_url", nullptr}, {"contract_signed_at", nullptr}}));
  EXPECT_EQ(*plan_document_change("contract", false, "https://x/c.pdf", "2025-03-10T12:00:00Z"),
            (Json{{"contract_document_url", "https://x/c.pdf"}, {"contract_signed_at", "2025-03-10T12:00:00Z"}}));
  // Other documents change only their own column, and the time passed in is not used.
  EXPECT_EQ(*plan_document_change("id_front", true, "u", "t"), (Json{{"id_document_url", "u"}}));

  struct FileCase {
    std::string kind;
    std::optional<std::string> guarantor;
    std::string result;
  };
  // A guarantor's file is named from the guarantor id and the column, a customer's from the kind.
  // The id becomes part of the name, so slashes, dots and an empty id are refused, while letters,
  // digits, "-" and "_" pass. A letter without a guarantor does get a name here, unlike in
  // plan_document_kind.
  for (const auto& c : std::vector<FileCase>{{"id_front", {}, "customer_id_front"},
                                             {"contract", {}, "contract"},
                                             {"letter", {}, "letter"},
                                             {"id_back", "g-1_A", "guarantor_g-1_A_id_document_back_url"},
                                             {"letter", "g1", "guarantor_g1_employment_letter_url"},
                                             {"../../etc", {}, "A plan has no such document."},
                                             {"id_front", "../x", "That guarantor is not here."},
                                             {"id_front", "", "That guarantor is not here."},
                                             {"id_front", "a/b", "That guarantor is not here."}}) {
    const auto got = plan_document_file_name(c.kind, c.guarantor);
    EXPECT_EQ(got ? *got : got.error(), c.result) << c.kind;
  }

  // Runs the input through the record's own reader first, as a command would. `made` says whether
  // the plan's schedule already exists.
  const auto fulfil = [](Json input, bool made) {
    auto f = Fulfilment::json_reader().read(input);
    EXPECT_TRUE(f.has_value());
    auto r = plan_fulfilment_change(*f, made);
    return r ? r->dump() : r.error();
  };
  EXPECT_EQ(fulfil({{"method", "post"}}, false), "The goods are either delivered or collected.");
  EXPECT_EQ(fulfil({{"expectedDate", "10/03/2025"}}, false), "Pick the expected date.");
  // A blank date clears the column, whereas a date in another format is refused. Fields the input
  // leaves out do not appear in the change.
  EXPECT_EQ(fulfil({{"expectedDate", "  "}}, false), R"({"estimated_delivery_date":null})");
  // Waiting for the handover can only be asked for while there is no schedule; the same flag with
  // `made` false would not meet this refusal.
  EXPECT_EQ(fulfil({{"method", "delivery"}, {"startsOnDelivery", true}}, true),
            "The schedule is already made, so it can no longer wait for the handover.");
  EXPECT_EQ(fulfil({{"method", "collection"}, {"expectedDate", " 2025-04-01 "}, {"startsOnDelivery", false}}, false),
            R"({"estimated_delivery_date":"2025-04-01","fulfilment_method":"collection","schedule_starts_on_delivery":false})");
  EXPECT_EQ(fulfil(Json::object(), false), "Nothing to change.");

  // The whole table name has to match: neither a shared prefix nor a longer name is accepted.
  EXPECT_TRUE(is_plan_table("cloud_installment_allocations"));
  EXPECT_FALSE(is_plan_table("cloud_invoices"));
  EXPECT_FALSE(is_plan_table("cloud_installment"));
  EXPECT_FALSE(is_plan_table("cloud_installment_plans_x"));
}

// Worked examples that pin each method's base for interest and the defaults for missing terms.
TEST(PlanBuilders, FinancingExamples) {
  FinancingInput flat;
  flat.method = "flat";
  flat.advance_kind = "amount";
  flat.price = 1000;
  flat.rate = 10;
  flat.months = 10;
  flat.advance = 200;
  const Financing f = plan_financing(flat);
  EXPECT_DOUBLE_EQ(f.advance, 200);
  EXPECT_DOUBLE_EQ(f.financed, 800);
  // Flat interest is taken on the full price, 10% of 1000, not on the 800 financed, which would
  // give 80.
  EXPECT_DOUBLE_EQ(f.interest, 100);
  EXPECT_DOUBLE_EQ(f.total, 1100);
  // The advance is not spread over the months: (800 + 100) / 10 = 90.
  EXPECT_DOUBLE_EQ(f.monthly, 90);
  // The share is measured against the total with interest: 200 / 1100, not 200 / 1000.
  EXPECT_NEAR(f.advance_share, 18.1818, 1e-4);

  FinancingInput apr;
  apr.method = "conventional_apr";
  apr.advance_kind = "amount";
  apr.price = 1200;
  apr.rate = 12;
  apr.months = 12;
  const Financing c = plan_financing(apr);
  EXPECT_DOUBLE_EQ(c.advance, 0);
  EXPECT_DOUBLE_EQ(c.financed, 1200);
  // 1200 at 12% for a full year, charged on the opening amount throughout; interest on a falling
  // balance would be lower. The total is then 1344 and each month 1344 / 12 = 112.
  EXPECT_NEAR(c.interest, 144, 1e-9);
  EXPECT_NEAR(c.total, 1344, 1e-9);
  EXPECT_NEAR(c.monthly, 112, 1e-9);

  FinancingInput plain = apr;
  // Zero months falls back to 36, which also avoids dividing by zero.
  plain.months = 0;
  plain.rate = 0;
  const Financing p = plan_financing(plain);
  EXPECT_DOUBLE_EQ(p.interest, 0);
  EXPECT_DOUBLE_EQ(p.monthly, 1200.0 / 36);
}

}  // namespace
}  // namespace pos
