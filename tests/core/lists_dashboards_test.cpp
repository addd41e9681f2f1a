// The money dashboard and the instalment plan analytics on one hand-worked shop in the Maldives
// (UTC+5), with a second business holding twins of its rows that must never show up.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <random>
#include <fmt/core.h>
#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/documents/plan_figures.hpp"
#include "core/lists/money_dashboard.hpp"
#include "core/lists/plan_analytics.hpp"
#include "core/lists/trading_dashboard.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos::test {
namespace {

// Fixture for the dashboard and plan analytics tests. put files a row under the shop unless the
// row names another business, and both adds a twin for the other business, so a query that forgets
// to filter by business shows too much. Tests that want the large book call seed_book; the others
// add the few rows they need. Today and the period are passed as arguments, so no result depends
// on the clock.
class DashboardStore : public ListStore {
 protected:
  void SetUp() override {
    // This override replaces the base set-up, which therefore has to be called by hand, before the
    // first put.
    ListStore::SetUp();
    put("businesses", {{"id", kListShop}, {"name", "Reef Mart"}, {"timezone", "Indian/Maldives"}});
  }
  // The row for the shop and its twin for the other business.
  void both(std::string_view table, Json doc) {
    Json twin = doc;
    // A schedule points at its plan by id. The twin's pointer moves to the twin plan, P1 becoming
    // other-P1, so the other business gets a plan book of its own instead of schedules hanging on
    // the shop's plans.
    if (twin.contains("plan_id")) twin["plan_id"] = "other-" + twin["plan_id"].get<std::string>();
    put_twin(table, std::move(twin));
    put(table, std::move(doc));
  }
  void seed_book() {
    // On 2025-05-20 the first four rows are owed: 300 from total less paid, 500 on a row with no
    // type, 100 at rate 15.42 = 1542, and 50 with no due date. Each of the last four has one thing
    // that keeps it out: a quotation, a paid status, a balance that rounds to 0.00, a deletion
    // time.
    const Json invoices = Json::parse(R"([
      {"id": "INV-1", "invoice_number": "INV-1", "customer_name": "Ali", "type": "invoice", "status": "sent",
       "due_date": "2025-05-25", "total": 300, "amount_paid": 0},
      {"id": "INV-2", "invoice_number": "INV-2", "customer_name": "Bo", "status": "overdue",
       "due_date": "2025-05-10T00:00:00Z", "balance_due": 500},
      {"id": "INV-3", "invoice_number": "INV-3", "customer_name": "", "type": "invoice", "status": "partial",
       "due_date": "2025-03-01", "balance_due": 100, "exchange_rate": 15.42},
      {"id": "INV-4", "type": "invoice", "status": "sent", "balance_due": 50},
      {"id": "Q-1", "type": "quotation", "status": "sent", "balance_due": 70, "due_date": "2025-05-01"},
      {"id": "INV-5", "type": "invoice", "status": "paid", "balance_due": 90, "due_date": "2025-05-01"},
      {"id": "INV-6", "type": "invoice", "status": "sent", "balance_due": 0.004, "due_date": "2025-05-01"},
      {"id": "INV-7", "type": "invoice", "status": "sent", "balance_due": 60, "deleted_at": "2025-05-02T00:00:00Z"}
    ])");
    for (const Json& row : invoices) both("cloud_invoices", row);
    // Still owes 1000 - 400 = 600 and is five days late on 2025-05-20. Its link to po-1 decides
    // how expense X3 is treated.
    both("cloud_supplier_bills", {{"id", "B1"}, {"payment_status", "unpaid"}, {"total", 1000}, {"amount_paid", 400},
                                  {"due_date", "2025-05-15"}, {"linked_purchase_order_id", "po-1"}});
    // Due in June, so its 200 is payable but not overdue.
    both("cloud_supplier_bills", {{"id", "B2"}, {"payment_status", "partial"}, {"balance_due", 200},
                                  {"due_date", "2025-06-01"}});
    both("cloud_expenses", {{"id", "X1"}, {"payment_status", "unpaid"}, {"total", 150}, {"due_date", "2025-05-01"},
                            {"expense_date", "2025-05-01"}});
    // Already paid, so nothing is owed, yet its 80 is still an expense of May.
    both("cloud_expenses", {{"id", "X2"}, {"payment_status", "paid"}, {"total", 80}, {"expense_date", "2025-05-05"}});
    // Belongs to the same order as bill B1. While that bill is open, these 40 stay out of the
    // payable total. The April date keeps them out of the May expenses too.
    both("cloud_expenses", {{"id", "X3"}, {"payment_status", "unpaid"}, {"total", 40}, {"purchase_order_id", "po-1"},
                            {"expense_date", "2025-04-28"}});
    // One incoming order comes out of these three: po-3 is already received, and po-1 and po-2,
    // tied by import_goods_of, count once together.
    both("cloud_purchase_orders", {{"id", "po-1"}, {"status", "sent"}});
    both("cloud_purchase_orders", {{"id", "po-2"}, {"status", "approved"}, {"import_goods_of", "po-1"}});
    both("cloud_purchase_orders", {{"id", "po-3"}, {"status", "received"}});
    // Worth 12000, with 2000 - 1000 = 1000 of the advance still owed.
    both("cloud_installment_plans", {{"id", "P1"}, {"status", "active"}, {"grand_total", 12000},
                                     {"advance_payment_amount", 2000}, {"advance_paid_amount", 1000},
                                     {"created_at", "2025-05-02T10:00:00Z"}, {"activated_at", "2025-05-03T10:00:00Z"}});
    // A grand_total of 0 counts as not set, so total_amount gives the value, 5000. The plan was
    // created in April, outside the May window.
    both("cloud_installment_plans", {{"id", "P2"}, {"status", "pending"}, {"grand_total", 0}, {"total_amount", 5000},
                                     {"created_at", "2025-04-15T10:00:00Z"}});
    // Part paid and five days late: the 600 left is both the amount due this month and the one
    // overdue instalment.
    both("cloud_installment_schedules", {{"id", "S1"}, {"plan_id", "P1"}, {"status", "partial"}, {"total_amount", 1000},
                                         {"paid_amount", 400}, {"due_date", "2025-05-15"}});
    // Due next month. The 1000 is part of the outstanding 1600; the fine of 50 is not, and shows
    // up in the analytics as finesOutstanding.
    both("cloud_installment_schedules", {{"id", "S2"}, {"plan_id", "P1"}, {"status", "pending"}, {"total_amount", 1000},
                                         {"fine_amount", 50}, {"due_date", "2025-06-15"}});
    // Settled, so nothing is owed, but it falls due in May and so raises both dueInWindow and
    // paidOfDue by 1000.
    both("cloud_installment_schedules", {{"id", "S3"}, {"plan_id", "P1"}, {"status", "paid"}, {"total_amount", 1000},
                                         {"paid_amount", 1000}, {"due_date", "2025-05-05"}});
    both("cloud_register_sessions", {{"id", "r1"}, {"status", "open"}});
    both("cloud_register_sessions", {{"id", "r2"}, {"status", "closed"}});
  }
  // Gives the whole dashboard as JSON text, so one comparison fixes the figures together with the
  // key order, the null for a missing due date and the way numbers are written.
  std::string money(std::string_view business, std::string_view today, std::string_view from = "2025-05-01",
                    std::string_view to = "2025-05-31") {
    return dump_json(write_money_dashboard(UNWRAP(query_dashboard_money(conn(), business, today, from, to))));
  }
  // Keeps the period at May 2025 whatever today is. That is enough for tests of lateness and
  // plans, since those figures follow today and not the period.
  MoneyDashboard money_of(std::string_view business, std::string_view today) {
    return UNWRAP(query_dashboard_money(conn(), business, today, "2025-05-01", "2025-05-31"));
  }
};

TEST_F(DashboardStore, MoneyDashboardOfTheHandWorkedBook) {
  seed_book();
  // Receivable is 300 + 500 + 1542 + 50 = 2392. INV-3 was due 80 days before today, hence d61_90.
  // Payable is B1 600 + B2 200 + X1 150 = 950, of which B1 and X1 are late: 750. The expenses of
  // May are X1 150 + X2 80 = 230.
  EXPECT_EQ(money(kListShop, "2025-05-20"),
            R"({"receivable":2392.0,"ageing":{"current":350.0,"d1_30":500.0,"d31_60":0.0,"d61_90":1542.0,)"
            R"("d90_plus":0.0},"unpaid":[)"
            R"({"id":"INV-3","number":"INV-3","customer":"No customer","dueDate":"2025-03-01","balance":1542.0,)"
            R"("bucket":"d61_90"},)"
            R"({"id":"INV-2","number":"INV-2","customer":"Bo","dueDate":"2025-05-10","balance":500.0,)"
            R"("bucket":"d1_30"},)"
            R"({"id":"INV-1","number":"INV-1","customer":"Ali","dueDate":"2025-05-25","balance":300.0,)"
            R"("bucket":"current"},)"
            R"({"id":"INV-4","number":"Invoice","customer":"No customer","dueDate":null,"balance":50.0,)"
            R"("bucket":"current"}],)"
            R"("overdueInvoices":2,"payable":950.0,"payableOverdue":750.0,"expensesThisPeriod":230.0,)"
            R"("incomingPurchaseOrders":1,"plans":{"counts":{"active":1,"pending":1},"active":1,"bookValue":12000.0,)"
            R"("outstanding":1600.0,"dueThisMonth":600.0,"overdueInstallments":1,"advanceOutstanding":1000.0,)"
            R"("pendingValue":5000.0},"openRegisters":1})");

  // Only the period decides the period's expenses; a reversed or open-ended period.
  EXPECT_EQ(UNWRAP(query_dashboard_money(conn(), kListShop, "2025-05-20", "2025-05-31", "2025-05-01")).expenses_this_period,
            0);
  // An empty start leaves the period open on that side, so X3 from April comes in: 150 + 80 + 40 =
  // 270.
  EXPECT_EQ(UNWRAP(query_dashboard_money(conn(), kListShop, "2025-05-20", "", "2025-05-31")).expenses_this_period, 270);
  // Both ends belong to the period, so a single day still finds X2, dated that very day.
  EXPECT_EQ(UNWRAP(query_dashboard_money(conn(), kListShop, "2025-05-20", "2025-05-05", "2025-05-05")).expenses_this_period,
            80);

  // Once the bill of po-1 is paid, the expense for that order is owed on its own.
  put("cloud_supplier_bills", {{"id", "B1"}, {"payment_status", "paid"}, {"total", 1000}, {"amount_paid", 1000},
                               {"linked_purchase_order_id", "po-1"}});
  const MoneyDashboard paid = money_of(kListShop, "2025-05-20");
  // With B1 settled, B2 200 + X1 150 + X3 40 are left.
  EXPECT_EQ(paid.payable, 390);
  // X3 has no due date, so it is payable but not late; the 150 is X1 alone.
  EXPECT_EQ(paid.payable_overdue, 150);
}

// The amount owed comes from a numeric balance_due when there is one, else from total less
// amount_paid: the text "10" is passed over and 99 - 1 = 98 is owed. A rate of 0 or below is read
// as 1. The type may be missing, but a missing status keeps the invoice out, as a draft does.
TEST_F(DashboardStore, InvoiceLatenessAndWhatCountsAsOwed) {
  struct Case {
    const char* name;
    // Holds the fields that matter to the case; the loop adds id and business_id.
    Json invoice;
    double receivable;
    const char* bucket;  // of the one invoice, empty when it is not counted
  };
  // The bucket edges on 2025-05-20: due today is current, 30 days late is still d1_30, 31 opens
  // d31_60, 90 is still d61_90 and 91 is d90_plus. A date written day first does not read as a
  // day, so that invoice is owed but not late. A balance of 0.002 at rate 2 is 0.004, less than
  // half a cent, and is not counted, while 0.006 becomes 0.01.
  const Case cases[] = {
      {"due today", {{"status", "sent"}, {"balance_due", 10}, {"due_date", "2025-05-20"}}, 10, "current"},
      {"due tomorrow", {{"status", "sent"}, {"balance_due", 10}, {"due_date", "2025-05-21"}}, 10, "current"},
      {"due yesterday", {{"status", "sent"}, {"balance_due", 10}, {"due_date", "2025-05-19"}}, 10, "d1_30"},
      {"30 days", {{"status", "sent"}, {"balance_due", 10}, {"due_date", "2025-04-20"}}, 10, "d1_30"},
      {"31 days", {{"status", "sent"}, {"balance_due", 10}, {"due_date", "2025-04-19"}}, 10, "d31_60"},
      {"90 days", {{"status", "sent"}, {"balance_due", 10}, {"due_date", "2025-02-19"}}, 10, "d61_90"},
      {"91 days", {{"status", "sent"}, {"balance_due", 10}, {"due_date", "2025-02-18"}}, 10, "d90_plus"},
      {"day first", {{"status", "sent"}, {"balance_due", 10}, {"due_date", "19/04/2025"}}, 10, "current"},
      {"owing 0.004 at its rate", {{"status", "sent"}, {"balance_due", 0.002}, {"exchange_rate", 2}}, 0, ""},
      {"owing 0.006", {{"status", "sent"}, {"balance_due", 0.006}}, 0.01, "current"},
      {"rate 0 is 1", {{"status", "sent"}, {"balance_due", 10}, {"exchange_rate", 0}}, 10, "current"},
      {"negative rate is 1", {{"status", "sent"}, {"balance_due", 10}, {"exchange_rate", -3}}, 10, "current"},
      {"balance_due wins", {{"status", "sent"}, {"balance_due", 10}, {"total", 99}, {"amount_paid", 1}}, 10, "current"},
      {"text balance_due ignored",
       {{"status", "sent"}, {"balance_due", "10"}, {"total", 99}, {"amount_paid", 1}}, 98, "current"},
      {"no type counts", {{"status", "partial"}, {"balance_due", 10}}, 10, "current"},
      {"draft", {{"status", "draft"}, {"balance_due", 10}}, 0, ""},
      {"no status", {{"balance_due", 10}}, 0, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a business of its own, which keeps the invoices of earlier cases out of its
    // totals without deleting anything.
    const std::string business = "age-" + std::to_string(++n);
    Json invoice = c.invoice;
    invoice["id"] = business + "-inv";
    invoice["business_id"] = business;
    put("cloud_invoices", invoice);
    const MoneyDashboard got = money_of(business, "2025-05-20");
    EXPECT_DOUBLE_EQ(got.receivable, c.receivable) << c.name;
    // An invoice that is not counted must also be missing from the list, not just add 0 to the
    // total.
    if (std::string_view(c.bucket).empty()) {
      EXPECT_TRUE(got.unpaid.empty()) << c.name;
      continue;
    }
    // Stops the test on a wrong size, because the next lines index the first element.
    ASSERT_EQ(got.unpaid.size(), 1u) << c.name;
    EXPECT_EQ(got.unpaid[0].bucket, c.bucket) << c.name;
    // Lateness must begin on the same day for the count as for the bucket. The string_view makes
    // == compare the text; two char pointers would compare addresses.
    EXPECT_EQ(got.overdue_invoices, std::string_view(c.bucket) == "current" ? 0 : 1) << c.name;
  }
}

// The order is due day first, then the larger balance, with undated invoices last. a and c share
// 2025-05-03, so c with 20 goes before a with 10. b owes the most, 30, but has no due day, comes
// sixth and is cut.
TEST_F(DashboardStore, UnpaidListKeepsTheFiveDueFirst) {
  const std::pair<const char*, Json> rows[] = {
      {"a", {{"balance_due", 10}, {"due_date", "2025-05-03"}}}, {"b", {{"balance_due", 30}}},
      {"c", {{"balance_due", 20}, {"due_date", "2025-05-03"}}}, {"d", {{"balance_due", 5}, {"due_date", "2025-05-01"}}},
      {"e", {{"balance_due", 5}, {"due_date", "2025-06-01"}}},  {"f", {{"balance_due", 5}, {"due_date", "2025-05-09"}}},
  };
  for (const auto& [id, fields] : rows) {
    Json row = fields;
    row["id"] = id;
    row["status"] = "sent";
    put("cloud_invoices", row);
  }
  std::vector<std::string> order;
  for (const UnpaidInvoice& u : money_of(kListShop, "2025-05-20").unpaid) order.push_back(u.id);
  EXPECT_EQ(order, (std::vector<std::string>{"d", "c", "a", "f", "e"}));
  // Paying f frees a place, and b moves up to be the fifth.
  put("cloud_invoices", {{"id", "f"}, {"status", "paid"}});
  order.clear();
  for (const UnpaidInvoice& u : money_of(kListShop, "2025-05-20").unpaid) order.push_back(u.id);
  EXPECT_EQ(order, (std::vector<std::string>{"d", "c", "a", "e", "b"}));
}

// Many unpaid invoices with few due days and balances, ties everywhere: the five listed are the first
// five of all of them stable-sorted in id order, as the whole list sorted would give.
TEST_F(DashboardStore, UnpaidListOfManyIsTheFirstFiveOfAllSorted) {
  // The fixed seed gives the same invoices on each run, so a failure can be repeated.
  std::mt19937 rng(77);
  // Four due days and the three balances 5, 10 and 15 make 12 combinations for 60 invoices, so
  // ties are certain.
  const std::optional<std::string> dues[] = {"2025-05-01", "2025-05-03", "2025-06-01", std::nullopt};
  struct Row {
    std::string id;
    std::optional<std::string> due;
    double balance;
  };
  std::vector<Row> rows;
  for (int i = 0; i < 60; ++i) {
    // Padding to two digits makes the ids sort as text in the order they are made, i09 before i10.
    // A braced initializer runs left to right, so the due day takes the first random number and
    // the balance the second.
    Row r{fmt::format("i{:02d}", i), dues[rng() % 4], static_cast<double>(5 * (1 + rng() % 3))};
    Json doc = {{"id", r.id}, {"status", "sent"}, {"balance_due", r.balance}};
    if (r.due) doc["due_date"] = *r.due;
    put("cloud_invoices", doc);
    rows.push_back(std::move(r));
  }
  // This is the plain form of the rule that the query is checked against. rows is still in id
  // order here, and a stable sort keeps that order for equals, so a tie goes to the lower id.
  std::ranges::stable_sort(rows, [](const Row& a, const Row& b) {
    if (a.due.has_value() != b.due.has_value()) return a.due.has_value();
    // Reading *b.due is allowed because the line above has returned when just one of the two has a
    // day. Days written year first compare as text in date order.
    if (a.due && *a.due != *b.due) return *a.due < *b.due;
    return a.balance > b.balance;
  });
  std::vector<std::string> want, got;
  for (std::size_t i = 0; i < 5; ++i) want.push_back(rows[i].id);
  for (const UnpaidInvoice& u : money_of(kListShop, "2025-05-20").unpaid) got.push_back(u.id);
  EXPECT_EQ(got, want);
}

TEST_F(DashboardStore, DueDaysAreTheirFirstTenCharacters) {
  // Eight characters in ten bytes, and ten characters in eighteen bytes.
  const std::string short_day = "2025-\u0665-\u0661";
  // These digits take two bytes each, so a cut after ten bytes would end in the middle of one.
  const std::string other_digits = "\u0662\u0660\u0662\u0665-\u0660\u0665-\u0661\u0660";
  // Longer text is cut to ten characters and shorter text gives no day, as with the nine of
  // 2025-05-1. A number or null gives no day either, even when its digits look like one.
  const std::pair<Json, std::optional<std::string>> days[] = {
      {"2025-05-10T00:00:00Z", "2025-05-10"}, {"2025-05-1", std::nullopt}, {short_day, std::nullopt},
      {other_digits + "T00:00", other_digits}, {20250510, std::nullopt}, {nullptr, std::nullopt},
  };
  for (const auto& [value, day] : days) EXPECT_EQ(json_day_text(Json{{"due_date", value}}, "due_date"), day) << value;

  const std::pair<const char*, Json> invoices[] = {
      {"a", "2025-05-19"}, {"b", short_day}, {"c", other_digits}};
  for (const auto& [id, due] : invoices) {
    put("cloud_invoices", {{"id", id}, {"status", "sent"}, {"balance_due", 10}, {"due_date", due}});
  }
  const MoneyDashboard got = money_of(kListShop, "2025-05-20");
  ASSERT_EQ(got.unpaid.size(), 3u);
  // The short one has no due day: it comes last, without one; the other digits are kept whole.
  EXPECT_EQ(got.unpaid[0].id, "a");
  // Having a due day puts c ahead of b. It comes after a because these digits sort behind the
  // ASCII ones.
  EXPECT_EQ(got.unpaid[1].id, "c");
  EXPECT_EQ(got.unpaid[1].due_date, other_digits);
  // The day is kept as text but does not read as a date, so the invoice is not late.
  EXPECT_EQ(got.unpaid[1].bucket, "current");
  EXPECT_EQ(got.unpaid[2].id, "b");
  EXPECT_EQ(got.unpaid[2].due_date, std::nullopt);
  EXPECT_EQ(got.overdue_invoices, 1);
}

// Completed and defaulted plans make up the book value here, 700 + 200 = 900. Accepted plans and
// those without a status make up the pending value, 300 + 500 = 800. The cancelled 900 is counted
// by status but is in neither sum.
TEST_F(DashboardStore, PlanBookCountsOnlyBookedPlans) {
  put("cloud_installment_plans", {{"id", "p-none"}, {"grand_total", 0}, {"total_amount", 500}});
  // The status alone marks this advance as paid; with no paid amount given, its 100 is still not
  // outstanding.
  put("cloud_installment_plans", {{"id", "p-done"}, {"status", "completed"}, {"grand_total", 700},
                                  {"advance_payment_amount", 100}, {"advance_payment_status", "paid"}});
  put("cloud_installment_plans", {{"id", "p-acc"}, {"status", "accepted"}, {"grand_total", 300}});
  // Nothing says this advance was paid, so all 50 is owed although the plan has defaulted.
  put("cloud_installment_plans", {{"id", "p-bad"}, {"status", "defaulted"}, {"grand_total", 200},
                                  {"advance_payment_amount", 50}});
  put("cloud_installment_plans", {{"id", "p-off"}, {"status", "cancelled"}, {"grand_total", 900}});
  // Leap-year February: the 29th is this month, 1 March is not.
  put("cloud_installment_schedules", {{"id", "s1"}, {"plan_id", "p-done"}, {"total_amount", 100}, {"due_date", "2024-02-29"}});
  // 100 - 30 = 70 is outstanding, but falls due one day after the month ends.
  put("cloud_installment_schedules", {{"id", "s2"}, {"plan_id", "p-bad"}, {"total_amount", 100}, {"paid_amount", 30},
                                      {"due_date", "2024-03-01"}});
  // Due this month, but on a pending plan, so its 100 is left out.
  put("cloud_installment_schedules", {{"id", "s3"}, {"plan_id", "p-none"}, {"total_amount", 100}, {"due_date", "2024-02-01"}});
  put("cloud_installment_schedules", {{"id", "s4"}, {"plan_id", "p-bad"}, {"status", "overdue"}, {"total_amount", 100},
                                      {"paid_at", "2024-02-02T00:00:00Z"}, {"due_date", "2024-02-01"}});
  // Overpaid by 20. What is left counts as 0 and not as -20, which would eat into what other
  // instalments owe.
  put("cloud_installment_schedules", {{"id", "s5"}, {"plan_id", "p-bad"}, {"total_amount", 100}, {"paid_amount", 120},
                                      {"due_date", "2024-02-01"}});
  // This month means the month of today, 2024-02, and not the May 2025 period that money_of
  // passes.
  const PlansFigures plans = money_of(kListShop, "2024-02-10").plans;
  EXPECT_EQ(plans.counts, (std::map<std::string, std::int64_t>{
                              {"accepted", 1}, {"cancelled", 1}, {"completed", 1}, {"defaulted", 1}, {"pending", 1}}));
  EXPECT_EQ(plans.active, 0);
  EXPECT_EQ(plans.book_value, 900);
  EXPECT_EQ(plans.pending_value, 800);
  EXPECT_EQ(plans.advance_outstanding, 50);
  // The 100 of s1 plus the 70 of s2.
  EXPECT_EQ(plans.outstanding, 170);
  EXPECT_EQ(plans.due_this_month, 100);
  EXPECT_EQ(plans.overdue_installments, 1);
}

// An unreadable due date on an invoice is tolerated, but an unreadable today fails the whole
// query. One text is too short, one has a month 13 and one uses slashes; each has its own message,
// compared in full.
TEST_F(DashboardStore, MoneyDashboardRefusesADayThatDoesNotRead) {
  for (const auto& [today, reason] : std::vector<std::pair<std::string, std::string>>{
           {"2025-05", "premature end of input"}, {"2025-13-01", "input is out of range"}, {"15/03/2024", "input contains invalid characters"}}) {
    auto got = query_dashboard_money(conn(), kListShop, today, "", "");
    // Must stop the test on success, since error() may be read only when there is no value.
    ASSERT_FALSE(got.has_value()) << today;
    EXPECT_EQ(got.error().text, reason) << today;
  }
}

TEST_F(DashboardStore, PlanAnalyticsOfTheHandWorkedBook) {
  seed_book();
  // a1 and a2 fall in May: 2000 + 1000 = 3000 collected, with a2 dated by created_at because it
  // has no applied_at. a3 is from April and goes to previousCollected. a4 has no time, so its 800
  // is in neither sum, nor under Cash.
  const Json allocations = Json::parse(R"([
    {"id": "a1", "component": "advance", "amount": 2000, "payment_method": "cash", "applied_at": "2025-05-03T05:00:00Z"},
    {"id": "a2", "component": "installment", "amount": 1000, "payment_method": "bank_transfer",
     "created_at": "2025-05-16T05:00:00Z"},
    {"id": "a3", "amount": 500, "payment_method": "cash", "applied_at": "2025-04-10T05:00:00Z"},
    {"id": "a4", "amount": 800, "payment_method": "cash"}
  ])");
  for (const Json& row : allocations) both("cloud_installment_allocations", row);
  // A schedule of another business's plan is read with every schedule and still left out.
  put("cloud_installment_schedules", {{"id", "S9"}, {"business_id", kListOther}, {"plan_id", "other-P1"},
                                      {"total_amount", 400}, {"due_date", "2025-05-10"}, {"fine_amount", 9}});
  // S1 and S3 fall due in May, 2000 together, with 400 + 1000 paid, so the rate is 1400 / 2000 =
  // 0.7. Had S9 slipped in, dueInWindow would be 2400 and the fines 59. The status list is not
  // limited to the window, which is why P2 from April is in it.
  const std::string want =
      R"({"created":1,"createdValue":12000.0,"activated":1,"activatedValue":12000.0,"statuses":[)"
      R"({"key":"active","label":"active","value":12000.0,"count":1},)"
      R"({"key":"pending","label":"pending","value":5000.0,"count":1}],)"
      R"("collected":3000.0,"previousCollected":500.0,"advanceCollected":2000.0,"installmentCollected":1000.0,)"
      R"("dueInWindow":2000.0,"paidOfDue":1400.0,"collectionRate":0.7,"overdueCount":1,"overdueValue":600.0,)"
      R"("finesOutstanding":50.0,"methods":[)"
      R"({"key":"Cash","label":"Cash","value":2000.0,"count":1},)"
      R"({"key":"Bank transfer","label":"Bank transfer","value":1000.0,"count":1}]})";
  // Both ways of reading the schedules must give the same text: the choice may change which rows
  // are read, not the answer.
  for (const auto read : {PlanScheduleRead::BusinessPlans, PlanScheduleRead::EveryBusiness}) {
    EXPECT_EQ(dump_json(write_plan_analytics(
                  UNWRAP(query_plan_analytics(conn(), kListShop, "2025-05-01", "2025-05-31", "2025-05-20", read)))),
              want);
  }
}

TEST_F(DashboardStore, PlanAnalyticsEdges) {
  // Without rows the rate has no value instead of 0, because nothing fell due and there is nothing
  // to divide by.
  const PlanAnalytics empty = UNWRAP(query_plan_analytics(conn(), kListShop, "2025-05-01", "2025-05-31", "2025-05-20"));
  EXPECT_TRUE(empty.statuses.empty());
  EXPECT_TRUE(empty.methods.empty());
  EXPECT_FALSE(empty.collection_rate.has_value());
  EXPECT_EQ(empty.collected, 0);

  // When both totals are set, grand_total wins: 600, not 10.
  put("cloud_installment_plans", {{"id", "p1"}, {"status", "active"}, {"grand_total", 600}, {"total_amount", 10}});
  put("cloud_installment_plans", {{"id", "p2"}, {"grand_total", 0}, {"total_amount", 500}});
  // Overpaid in the window: counts its total on both sides.
  put("cloud_installment_schedules", {{"id", "s1"}, {"plan_id", "p1"}, {"total_amount", 1000}, {"paid_amount", 1200},
                                      {"due_date", "2025-05-10"}});
  // A paid time with nothing paid settles nothing: overdue as its plan shows it, its fine owed.
  put("cloud_installment_schedules", {{"id", "s2"}, {"plan_id", "p1"}, {"status", "late"}, {"total_amount", 100},
                                      {"fine_amount", 20}, {"paid_at", "2025-06-01T00:00:00Z"}, {"due_date", "2025-04-01"}});
  // Due today: not overdue. No due date: its fine still counts.
  put("cloud_installment_schedules", {{"id", "s3"}, {"plan_id", "p1"}, {"total_amount", 100}, {"due_date", "2025-06-20"}});
  put("cloud_installment_schedules", {{"id", "s4"}, {"plan_id", "p1"}, {"total_amount", 100}, {"fine_amount", 7}});
  // The plan without a status is pending: its schedules do not count.
  put("cloud_installment_schedules", {{"id", "s5"}, {"plan_id", "p2"}, {"total_amount", 100}, {"fine_amount", 3},
                                      {"due_date", "2025-05-01"}});
  // The window decides what was due, today decides what is late. So s2, due in April, is overdue
  // on 2025-06-20 without being part of the window.
  const PlanAnalytics got = UNWRAP(query_plan_analytics(conn(), kListShop, "2025-05-01", "2025-05-31", "2025-06-20"));
  ASSERT_EQ(got.statuses.size(), 2u);
  EXPECT_EQ(got.statuses[0].key, "active");
  EXPECT_EQ(got.statuses[0].value, 600);
  EXPECT_EQ(got.statuses[1].key, "pending");
  EXPECT_EQ(got.statuses[1].value, 500);
  // This is s1 alone; s5 is due in the window as well, but its plan is pending.
  EXPECT_EQ(got.due_in_window, 1000);
  EXPECT_EQ(got.paid_of_due, 1000);
  // An empty optional does not equal 1.0, so this also checks that there is a rate.
  EXPECT_EQ(got.collection_rate, 1.0);
  EXPECT_EQ(got.overdue_count, 1u);
  EXPECT_EQ(got.overdue_value, 100);
  // 20 from s2 and 7 from s4, without the 3 of s5.
  EXPECT_EQ(got.fines_outstanding, 27);
}

// The report's overdue and fines are the plans' own: a residue of less than half a cent is
// settled, and what is paid beyond an instalment goes to its fine, so the overdue value and the
// fines left add up to the overdue amount the plan shows.
TEST_F(DashboardStore, PlanAnalyticsOverdueAgreesWithThePlans) {
  struct Case {
    const char* why;
    Json schedule;  // due 2025-05-10, today 2025-06-20
    std::uint64_t overdue;
    double overdue_value, fines;
  };
  // With 105 paid on 100 and a fine of 10, the instalment is covered and 5 of the fine is left, so
  // the row is still overdue, with an overdue value of 0. With 40 paid, 60 and the whole fine are
  // left.
  const Case cases[] = {
      {"a residue of 0.004", {{"total_amount", 100}, {"paid_amount", 99.996}}, 0, 0, 0},
      {"half the fine paid", {{"total_amount", 100}, {"paid_amount", 105}, {"fine_amount", 10}}, 1, 0, 5},
      {"the instalment part paid", {{"total_amount", 100}, {"paid_amount", 40}, {"fine_amount", 10}}, 1, 60, 10},
      {"all paid with the fine", {{"total_amount", 100}, {"paid_amount", 110}, {"fine_amount", 10}}, 0, 0, 0},
      {"due on no day, fined", {{"total_amount", 100}, {"fine_amount", 10}, {"due_date", ""}}, 0, 0, 10},
  };
  put("cloud_installment_plans", {{"id", "p1"}, {"business_id", kListShop}, {"status", "active"}, {"grand_total", 100}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The cases share one plan and one schedule id, so the table is emptied to leave a single
    // schedule for each round.
    UNWRAP(conn().execute("DELETE FROM cloud_installment_schedules"));
    Json schedule = c.schedule;
    schedule["id"] = "s1";
    schedule["plan_id"] = "p1";
    schedule["installment_number"] = 1;
    // Tests for the key and not for empty text, because the last case carries an empty due_date
    // that has to stay.
    if (!schedule.contains("due_date")) schedule["due_date"] = "2025-05-10";
    put("cloud_installment_schedules", schedule);
    const PlanAnalytics got = UNWRAP(query_plan_analytics(conn(), kListShop, "2025-05-01", "2025-05-31", "2025-06-20"));
    EXPECT_EQ(got.overdue_count, c.overdue);
    EXPECT_EQ(got.overdue_value, c.overdue_value);
    EXPECT_EQ(got.fines_outstanding, c.fines);
    // The plan's own summary on the same day.
    const auto plan = UNWRAP(get_row(conn(), "cloud_installment_plans", "p1"));
    const PlanSummary own = plan_figures(*plan, std::vector<Json>{schedule}, "2025-06-20");
    EXPECT_EQ(static_cast<std::uint64_t>(own.overdue_count), c.overdue);
    // Skipped when nothing is overdue, because an undated fine breaks the sum: it leaves 10 of
    // fines while the plan has no overdue instalment.
    if (c.overdue > 0) {
      // In the two overdue cases this is 0 + 5 = 5 and 60 + 10 = 70.
      EXPECT_EQ(round_money(got.overdue_value + got.fines_outstanding), own.overdue_amount);
    }
  }
}

}  // namespace
}  // namespace pos::test
