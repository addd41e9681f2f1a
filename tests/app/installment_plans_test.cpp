// Instalment plans against FakeCloud's plan tables and procedures: creation with its figures and
// link, the local mirror, the lists and figures read offline, changes, payments, settlement,
// refunds, steps, fulfilment, deletion and the settings.
#include <chrono>
#include <functional>
#include <future>
#include <cmath>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/support/cloud_access.hpp"
#include "core/store/row_writes.hpp"
#include "core/util/clock.hpp"
#include "tests/app/eventually.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/fake_payment_links.hpp"
#include "tests/support/fake_plan_cloud.hpp"

namespace pos::test {
namespace {

// The plan most tests build on. Its goods come to 2 × 400 + 200 = 1000, flat interest of 10 % adds
// 100, so the grand total is 1100; with 200 taken in advance, the remaining 900 over 10 months is
// 90 a month. Expected figures in the tests below rest on these numbers, so a change here has to
// be carried into them.
constexpr const char* kPlanBase =
    R"({"customerId":"c1","items":[{"name":"Fridge","quantity":2,"unitPrice":400},{"name":"Stand","quantity":1,"unitPrice":200}],)"
    R"("durationMonths":10,"paymentDueDay":15,"interestMethod":"flat","interestRate":10,"advanceMode":"amount",)"
    R"("advanceValue":200,"latePaymentFinePercentage":5})";

// A till signed in as owner of business b1, with a local store and a fake cloud side by side.
// Tests seed either side on its own (put_row here, cloud_.put_rows there) or both (both_have), run
// commands by name, then compare the two stores and the requests the cloud received.
class InstalmentPlans : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    // Installs the plan procedures on the fake cloud. Without them a command that calls a
    // procedure would have nothing there to carry it out.
    serve_instalment_plans(cloud_);
    // No plan here has been sent for signing.
    for (const char* table : {"cloud_agreement_links", "cloud_agreement_signatures"}) cloud_.put_rows(table, {});
    put_row("businesses", {{"id", "b1"}, {"name", "Island Hardware"}});
    // The spaces around the name matter: tests expect the plan's borrower name and the list's
    // customer name to carry them unchanged.
    put_row("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "  Aisha Ali "}, {"mobile", "7771234"}});
  }
  // The plan input: the first plan's, with `more` replacing or adding keys.
  static Json plan_input(const Json& more = Json::object()) {
    Json input = Json::parse(kPlanBase);
    // The merge is shallow, so a key in `more` replaces the whole value: giving "items" drops both
    // base lines and does not append to them.
    input.update(more);
    return input;
  }
  // Creates a plan through the real command and answers its id, or an empty string when the answer
  // is no string, so a caller that needs the plan checks for empty first.
  std::string create(const Json& more = Json::object()) {
    const Json id = ok_json("create_installment_plan", {{"input", plan_input(more)}});
    return id.is_string() ? id.get<std::string>() : std::string();
  }
  // "METHOD /path" of the cloud's table, procedure and function requests since the last clear.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests()) {
      // Requests outside these two prefixes are left out, so the expected lists hold just the
      // calls that touch plan data or run a function. Order is kept as received.
      if (r.path.starts_with("/rest/") || r.path.starts_with("/functions/")) out.push_back(r.method + " " + r.path);
    }
    return out;
  }
  // Lets a test pin the order of the opening calls without listing the reads that bring the plan
  // back afterwards. Fewer calls than `n` give a shorter list, which then fails the comparison.
  std::vector<std::string> first_calls(std::size_t n) {
    auto all = calls();
    if (all.size() > n) all.resize(n);
    return all;
  }
  // The parsed bodies of the requests to one path since the last clear, in the order received.
  // Comparing the whole vector therefore also proves how many times the path was called.
  std::vector<Json> bodies_to(const std::string& path) {
    std::vector<Json> out;
    for (const auto& r : cloud_.requests_to(path)) out.push_back(r.json());
    return out;
  }
  // Both flags are needed: one is the connection as last known, the other what a fresh probe would
  // find. A test that goes back online has to set both again.
  void offline() {
    sync_->online = false;
    sync_->probe_finds_cloud = false;
  }
  // Writes a row here together with a change context, so the store counts it as a local change
  // still waiting to be sent. Rows planted with put_row stand for ones without such a change, and
  // the refresh test depends on the difference.
  void unpushed_change(std::string_view table, const Json& row) {
    auto guard = lock_db(*app_->store);
    auto done = in_tx_on(*guard, [&](Tx& tx) { return insert_row(tx, make_change_context(user_, "b1"), table, row); });
    // A fatal assertion inside a helper leaves the helper alone; the test that called it carries
    // on and is marked as failed.
    ASSERT_TRUE(done.has_value()) << done.error().text;
  }
  // The ids held locally, sorted so that a comparison doesn't depend on insertion order. A query
  // that fails answers an empty list. The database lock is released on return, before the next
  // command needs it.
  std::vector<std::string> local_ids(const std::string& table) {
    auto guard = lock_db(*app_->store);
    return guard->query_texts("SELECT id FROM " + table + " ORDER BY id").value_or(std::vector<std::string>{});
  }
  // A plan of the open business kept here and in the cloud, with `fields` over a pending plan.
  void both_have(const std::string& id, const Json& fields = Json::object()) {
    Json plan = {{"id", id}, {"business_id", "b1"}, {"customer_id", "c1"}, {"status", "pending"},
                 {"grand_total", 1000}, {"advance_payment_amount", 0}, {"duration_months", 10}};
    // Given fields win over the defaults, so a test names just what differs from a pending plan of
    // 1000 over 10 months with no advance.
    plan.update(fields);
    // The same row goes to both sides, so any later difference between them comes from the command
    // under test.
    put_row("cloud_installment_plans", plan);
    cloud_.put_rows("cloud_installment_plans", {plan});
  }
};

// Creates one plan per case and checks the stored figures to within 1e-9, so rounding to cents on
// the way to the store would fail. Rounding belongs to the summary that is read back, which is
// checked apart.
TEST_F(InstalmentPlans, CreateStoresTheFiguresUnrounded) {
  // Flat interest is the rate on the full goods price however long the plan runs: 8 % of 5000 is
  // 400 even over 24 months. Yearly interest is charged on the price less the advance and grows
  // with the term: 1200 × 12 % for one year is 144.
  struct Case {
    const char* name;
    Json more;
    // `share` is the advance as a percentage of the grand total, not of the goods: 200 of 1100 is
    // 18.18, where 200 of 1000 would be 20.
    double advance, interest, grand_total, share, monthly;
  };
  // In the grace case interest and advance depend on each other. Interest is 15 % (12 % a year
  // over 12 + 3 months) of 1000 less the advance, and the advance is 20 % of the grand total G. So
  // G = 1000 + 0.15 × (1000 − 0.2 G), which gives G = 1150 / 1.03 = 1116.50, an advance of 223.30
  // and interest of 116.50.
  const std::vector<Case> cases = {
      {"flat, amount 200", Json::object(), 200, 100, 1100, 200.0 / 1100 * 100, 90},
      {"yearly, no advance",
       {{"items", {{{"name", "TV"}, {"quantity", 1}, {"unitPrice", 1200}}}}, {"interestMethod", "conventional_apr"},
        {"interestRate", 12}, {"durationMonths", 12}, {"advanceValue", 0}},
       0, 144, 1344, 0, 112},
      {"yearly, 20 %, grace charged",
       {{"items", {{{"name", "TV"}, {"quantity", 1}, {"unitPrice", 1000}}}}, {"interestMethod", "conventional_apr"},
        {"interestRate", 12}, {"durationMonths", 12}, {"graceMonths", 3}, {"chargeInterestDuringGrace", true},
        {"advanceMode", "percentage"}, {"advanceValue", 20}},
       223.30097087378641, 116.50485436893204, 1116.5048543689320, 20, 74.433656957928804},
      {"flat, 10 %",
       {{"items", {{{"name", "Boat engine"}, {"quantity", 1}, {"unitPrice", 5000}}}}, {"interestRate", 8},
        {"durationMonths", 24}, {"advanceMode", "percentage"}, {"advanceValue", 10}},
       540, 400, 5400, 10, 202.5},
      // An advance beyond the goods is the goods: nothing is financed and no more is asked for.
      {"advance above the price", {{"advanceValue", 1100}}, 1000, 0, 1000, 100, 0},
  };
  for (const auto& c : cases) {
    const std::string id = create(c.more);
    // Stops at the first plan that was not made, since the row read below would be missing and the
    // later link count would be off as well.
    ASSERT_FALSE(id.empty()) << c.name;
    const Json row = stored_row("cloud_installment_plans", id);
    ASSERT_TRUE(row.is_object()) << c.name;
    EXPECT_NEAR(row["advance_payment_amount"].get<double>(), c.advance, 1e-9) << c.name;
    EXPECT_NEAR(row["total_interest_amount"].get<double>(), c.interest, 1e-9) << c.name;
    EXPECT_NEAR(row["grand_total"].get<double>(), c.grand_total, 1e-9) << c.name;
    EXPECT_NEAR(row["advance_payment_percentage"].get<double>(), c.share, 1e-9) << c.name;
    // total_amount is the goods without interest, so the gap to the grand total has to be the
    // interest itself: 1100 − 1000 = 100 in the first case.
    EXPECT_NEAR(row["grand_total"].get<double>() - row["total_amount"].get<double>(), c.interest, 1e-9) << c.name;
    const double months = row["duration_months"].get<double>();
    // Grace months don't divide the balance: with 12 months and 3 of grace, 893.20 is still split
    // by 12, giving 74.43.
    EXPECT_NEAR((c.grand_total - c.advance) / months, c.monthly, 1e-9) << c.name;
    const Json detail = ok_json("installment_plan", {{"id", id}});
    // The detail view rounds to two decimals, so 74.4336… is shown as 74.43 while the stored
    // figures keep their full length.
    EXPECT_NEAR(detail["summary"]["monthly"].get<double>(), std::round(c.monthly * 100) / 100, 1e-9) << c.name;
    EXPECT_EQ(detail["items"].size(), c.more.contains("items") ? 1u : 2u) << c.name;
  }
  // Every plan with an advance has its link, asking for that advance.
  const auto links = cloud_.rows("cloud_payment_links");
  // Five plans but four links, because the yearly plan without an advance gets none. The link at
  // index 1 therefore belongs to the third case.
  ASSERT_EQ(links.size(), 4u);
  EXPECT_EQ(links.back()["amount"], 1000.0);
  // The link asks for the unrounded advance, the same value the plan stores.
  EXPECT_NEAR(links[1]["amount"].get<double>(), 223.30097087378641, 1e-9);
}

// Follows creation down its two branches: an advance leaves the plan pending behind a payment
// link, no advance activates it at once. The order of cloud calls is checked in both.
TEST_F(InstalmentPlans, CreateWithAnAdvanceOpensItsLinkAndWithoutOneActivates) {
  // The theme key is there to be dropped: the plan's snapshot further down keeps the terms and
  // nothing else of the settings.
  cloud_.put_rows("cloud_installment_settings",
                  {{{"business_id", "b1"}, {"settings", {{"quotation_terms", "Valid 7 days"}, {"theme", "dark"}}}}});
  cloud_.clear_requests();
  // Three inputs that creation adjusts: due day 45 is brought down to 31, and because the start is
  // left for later the 3 grace months are stored as 0 with the dynamic flag set.
  const std::string id = create({{"paymentDueDay", 45}, {"graceMonths", 3}, {"startLater", true}});
  // The plan row goes first since its lines and link refer to it. The link is made before the last
  // PATCH because the plan can name it only once it has an id.
  EXPECT_EQ(first_calls(5), (std::vector<std::string>{
                            "GET /rest/v1/cloud_installment_settings", "POST /rest/v1/cloud_installment_plans",
                            "POST /rest/v1/cloud_installment_plan_items", "POST /rest/v1/cloud_payment_links",
                            "PATCH /rest/v1/cloud_installment_plans"}));
  const auto links = cloud_.rows("cloud_payment_links");
  ASSERT_EQ(links.size(), 1u);
  const Json& link = links[0];
  const std::string token = link["token"].get<std::string>();
  EXPECT_EQ(token.size(), 10u);
  // The token is limited to digits and lowercase letters, and the check prints it when another
  // character turns up.
  EXPECT_EQ(token.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << token;
  EXPECT_EQ(link["slug"], token);
  EXPECT_EQ(link["title"], "Advance Payment - Plan #" + id.substr(0, 8));
  EXPECT_EQ(link["amount"], 200.0);
  // The business row has no currency at this point, so this is the default. The end of the test
  // sets USD and expects the link to follow.
  EXPECT_EQ(link["currency"], "MVR");
  EXPECT_EQ(link["installment_plan_id"], id);
  EXPECT_EQ(link["link_type"], "installment_advance");

  const Json plan = stored_row("cloud_installment_plans", id);
  EXPECT_EQ(plan["advance_payment_link_id"], link["id"]);
  EXPECT_EQ(plan["status"], "pending");
  EXPECT_EQ(plan["advance_payment_status"], "pending");
  // Day 45 was asked for; the stored day is capped at 31.
  EXPECT_EQ(plan["payment_due_day"], 31);
  EXPECT_EQ(plan["grace_period_months"], 0);
  EXPECT_EQ(plan["is_dynamic_grace"], true);
  EXPECT_EQ(plan["borrower_full_name"], "  Aisha Ali ");
  EXPECT_EQ(plan["borrower_contact_number"], "7771234");
  // Equality with the whole object shows that the theme was left out, not merely that the terms
  // are present.
  EXPECT_EQ(plan["terms_snapshot"], Json({{"quotation_terms", "Valid 7 days"}}));
  EXPECT_EQ(local_ids("cloud_installment_plan_items").size(), 2u);

  // No advance: the plan is activated at once, and no link is made. The settings cannot be read,
  // so the plan keeps no terms; the business's own currency would not matter without a link.
  put_row("businesses", {{"id", "b1"}, {"name", "Island Hardware"}, {"currency", "USD"}});
  // The failed read of the settings must not stop the sale. The plan is still made, with a null
  // snapshot in place of its terms.
  cloud_.fail_next("/rest/v1/cloud_installment_settings", 500, R"({"code":"XX000","message":"down"})");
  cloud_.clear_requests();
  const std::string free = create({{"advanceValue", 0}});
  EXPECT_EQ(first_calls(4), (std::vector<std::string>{
                            "GET /rest/v1/cloud_installment_settings", "POST /rest/v1/cloud_installment_plans",
                            "POST /rest/v1/cloud_installment_plan_items", "POST /rest/v1/rpc/activate_installment_plan"}));
  // Creation forces the activation, whereas the "activate" step a user takes later sends p_force
  // false. The procedure has to be called exactly once, for the new plan.
  EXPECT_EQ(bodies_to("/rest/v1/rpc/activate_installment_plan"), std::vector<Json>{Json({{"p_plan_id", free}, {"p_force", true}})});
  // Still the one link from the first half of the test; the plan without an advance added none.
  EXPECT_EQ(cloud_.rows("cloud_payment_links").size(), 1u);
  EXPECT_EQ(stored_row("cloud_installment_plans", free)["terms_snapshot"], nullptr);
  EXPECT_EQ(stored_row("cloud_installment_plans", free)["status"], "active");

  // With an advance again, the link carries the business's currency.
  create();
  // The currency is read from the business when the link is made, so the change to USD shows on
  // the next link.
  EXPECT_EQ(cloud_.rows("cloud_payment_links").back()["currency"], "USD");
}

// Tells failures before the cloud holds a plan, which are reported, from a failure after it, which
// is not. The last part shows which check answers when several would refuse.
TEST_F(InstalmentPlans, CreateRefusalsAndARefreshThatFailsAfterTheCloudHasThePlan) {
  cloud_.clear_requests();
  // Missing goods and an unknown customer are both refused before the plan is posted, so neither
  // leaves anything behind at the cloud.
  EXPECT_EQ(error_of("create_installment_plan", {{"input", plan_input({{"items", Json::array()}})}}),
            "Add at least one product or service.");
  EXPECT_EQ(error_of("create_installment_plan", {{"input", plan_input({{"customerId", "nobody"}})}}),
            "Pick the customer first.");
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_installment_plans").empty());

  // The insert answers something without a row: no goods lines follow.
  cloud_.fail_next("/rest/v1/cloud_installment_plans", 201, R"({"id":"x"})");
  EXPECT_EQ(error_of("create_installment_plan", {{"input", plan_input()}}), "The cloud did not hand back the new plan.");
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_installment_plan_items").empty());

  // Once the cloud holds the plan, a failed copy back is no failure: the id is answered, a full
  // round is asked for, and a retry does not make a second plan.
  const auto plans_before = cloud_.rows("cloud_installment_plans").size();
  // Guarantors are one of the tables read back after creation. Failing that read breaks the copy
  // into the local store while the plan at the cloud is complete.
  cloud_.fail_next("/rest/v1/cloud_installment_guarantors", 503, R"({"code":"XX000","message":"busy"})");
  const int rounds = sync_->full_rounds;
  const std::string id = create();
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(cloud_.rows("cloud_installment_plans").size(), plans_before + 1);
  EXPECT_EQ(sync_->full_rounds, rounds + 1);
  // Nothing of the plan is kept here after the failed copy. The full round counted above is what
  // will bring it later.
  EXPECT_EQ(stored_row("cloud_installment_plans", id), Json());

  app_->set_business_id("b9");
  // The membership is needed for the role check to pass; otherwise the refusal would be about
  // access and not about the missing business row.
  member("b9", user_, "owner");
  EXPECT_EQ(error_of("create_installment_plan", {{"input", plan_input()}}), "This business is not on this computer yet.");

  offline();
  cloud_.clear_requests();
  // The open business is still the absent b9, yet the answer is about the connection, so the
  // connection is checked before the business is looked up.
  EXPECT_EQ(error_of("create_installment_plan", {{"input", plan_input()}}), "This needs an internet connection.");
  EXPECT_TRUE(calls().empty());
}

// One plan worked from creation to a late instalment, then read offline on a fixed day. It proves
// that the figures come from the mirrored rows and the clock, with no help from the cloud.
TEST_F(InstalmentPlans, TheWorkedPlanReadsBackItsSummaryAndFigures) {
  const std::string id = create();
  // The 200 covers the whole advance, so the two later payments go to instalments: 90 pays the
  // first in full and 40 goes towards the second, leaving 50 on it.
  ok_json("record_installment_payment", {{"input", {{"planId", id}, {"amount", 200}, {"method", "cash"}}}});
  // With due day 15 and a start on 1 February, the first instalment falls on 15 February and the
  // third on 15 April.
  ok_json("installment_plan_step", {{"planId", id}, {"step", "start"}, {"date", "2025-02-01"}});
  ok_json("record_installment_payment", {{"input", {{"planId", id}, {"amount", 90}, {"method", "cash"}}}});
  ok_json("record_installment_payment", {{"input", {{"planId", id}, {"amount", 40}, {"method", "card"}}}});
  // Changes rows at the cloud alone. The refresh on the next line has to come before going
  // offline, or the fine would be missing from the local figures.
  fine_late_instalments(cloud_, id, "2025-04-20");
  ok_json("refresh_installment_plan", {{"planId", id}});

  // Five days after the third instalment fell due. The scoped clock holds for the rest of the
  // test, so the overdue counts don't depend on the day the test runs.
  ManualClock clock(std::chrono::sys_days(std::chrono::year(2025) / 4 / 20) + std::chrono::hours(9));
  ScopedClock use(clock);
  offline();
  const Json detail = ok_json("installment_plan", {{"id", id}});
  ASSERT_EQ(detail["schedules"].size(), 10u);
  EXPECT_EQ(detail["schedules"][0]["due_date"], "2025-02-15");
  // 5 % of the instalment of 90 is 4.5.
  EXPECT_EQ(detail["schedules"][2]["fine_amount"], 4.5);
  const Json& s = detail["summary"];
  // Collected is 200 + 90 + 40 = 330, and the balance 1100 − 330 + 4.5 = 774.5. Overdue is the 50
  // left of March plus April's 90 with its 4.5 fine, 144.5 over two instalments. The part-paid
  // second instalment still counts as left, hence 9.
  const Json want = Json::parse(R"({"collected":330.0,"balance":774.5,"advanceDue":0.0,"monthly":90.0,"installmentsLeft":9,
      "nextDueDate":"2025-03-15","nextAmount":50.0,"overdueCount":2,"overdueAmount":144.5,"fines":4.5})");
  for (const auto& [key, value] : want.items()) EXPECT_EQ(s[key], value) << key;
  // Next is the part-paid instalment, not the first one with nothing paid on it.
  EXPECT_EQ(s["nextId"], id + "-s2");
  // Here "overdue" counts plans, so it is 1, where the plan's own overdueCount of 2 counts
  // instalments. The money figures match the summary because this is the one plan there is.
  EXPECT_EQ(ok_json("installment_figures"), Json::parse(R"({"plans":1,"running":1,"owed":774.5,"monthly":90.0,
      "overdue":1,"overdueAmount":144.5,"collected":330.0})"));

  // On the day the third instalment falls due it is not yet overdue.
  clock.set(std::chrono::sys_days(std::chrono::year(2025) / 4 / 15) + std::chrono::hours(9));
  // What is left is March's part-paid instalment. An instalment becomes overdue on the day after
  // its due date, not on it.
  EXPECT_EQ(ok_json("installment_plan", {{"id", id}})["summary"]["overdueCount"], 1);
}

// Seeds three plans with different statuses and reads the list, its counts and the advance invoice
// without a connection, so each answer has to come from the local store.
TEST_F(InstalmentPlans, TheListCountsFiltersAndSortsOffline) {
  const auto plan = [&](const std::string& id, const std::string& status, const std::string& created) {
    both_have(id, {{"status", status}, {"created_at", created}});
  };
  plan("p-active", "active", "2025-01-01");
  plan("p-accepted", "accepted", "2025-01-02");
  plan("p-pending", "pending", "2025-01-03");
  // The one instalment among the three plans, dated far ahead so that it stays in the future. It
  // is what puts p-active first when sorting by next due date.
  put_row("cloud_installment_schedules", {{"id", "s1"}, {"plan_id", "p-active"}, {"installment_number", 1},
                                          {"due_date", "2099-01-15"}, {"total_amount", 100}, {"status", "pending"}});
  put_row("cloud_invoices", {{"id", "inv-old"}, {"business_id", "b1"}, {"installment_plan_id", "p-active"},
                             {"installment_component", "advance"}, {"invoice_number", "INV-1"}, {"created_at", "2025-01-01"}});
  // Newer than inv-old but deleted. Were deleted rows not skipped, this one would be the answer to
  // the advance invoice lookup below.
  put_row("cloud_invoices", {{"id", "inv-gone"}, {"business_id", "b1"}, {"installment_plan_id", "p-active"},
                             {"installment_component", "advance"}, {"invoice_number", "INV-2"}, {"created_at", "2025-02-01"},
                             {"deleted_at", "2025-02-02"}});
  offline();

  const Json all = ok_json("installment_plans", {{"q", Json::object()}});
  EXPECT_EQ(all["total"], 3);
  EXPECT_EQ(all["counts"], Json::parse(R"({"accepted":1,"active":1,"all":3,"pending":1})"));
  // An empty id list matches no plan; it is not the same as leaving the filter out, which gave all
  // three above.
  const Json none = ok_json("installment_plans", {{"q", {{"ids", Json::array()}}}});
  EXPECT_EQ(none["rows"], Json::array());
  EXPECT_EQ(none["total"], 0);
  // A limit of 0 asks for the figures without rows. Total, sum and counts describe the whole
  // match, so they have to equal those of the unlimited list.
  const Json counted = ok_json("installment_plans", {{"q", {{"limit", 0}}}});
  EXPECT_EQ(counted["rows"], Json::array());
  EXPECT_EQ(counted["total"], 3);
  EXPECT_EQ(counted["sum"], all["sum"]);
  EXPECT_EQ(counted["counts"], all["counts"]);
  // The plans without an instalment have no due date and come after the one that has. The size is
  // asserted first because the next lines index row 0.
  const Json due = ok_json("installment_plans", {{"q", {{"sort", "next_due"}}}});
  ASSERT_EQ(due["rows"].size(), 3u);
  EXPECT_EQ(due["rows"][0]["id"], "p-active");
  EXPECT_EQ(due["rows"][0]["customer_name"], "  Aisha Ali ");
  EXPECT_EQ(ok_json("installment_plans", {{"q", {{"status", "pending"}}}})["total"], 1);
  EXPECT_EQ(ok_json("customer_installment_plans", {{"customerId", "c1"}}).size(), 3u);

  // The whole object is compared, so the answer carries the id and number and no other invoice
  // column.
  EXPECT_EQ(ok_json("plan_advance_invoice", {{"planId", "p-active"}}), Json({{"id", "inv-old"}, {"invoice_number", "INV-1"}}));
  // A plan without an advance invoice answers null and not an error.
  EXPECT_EQ(ok_json("plan_advance_invoice", {{"planId", "p-pending"}}), Json());
}

// Refreshing a plan makes the local rows match the cloud's as a whole: rows gone there go here,
// waiting local changes stay, and a failure part way leaves the local copy as it was.
TEST_F(InstalmentPlans, RefreshMirrorsWholeAnswersOrNothing) {
  both_have("p1");
  cloud_.put_rows("cloud_installment_schedules", {{{"id", "s1"}, {"plan_id", "p1"}, {"total_amount", 100}}});
  // The cloud has no such row, so the refresh has to remove it, and likewise the stale bill below.
  put_row("cloud_installment_schedules", {{"id", "s-stale"}, {"plan_id", "p1"}});
  put_row("cloud_installment_bills", {{"id", "b-stale"}, {"plan_id", "p1"}});
  // Belongs to another plan. The cleaning is bound to the refreshed plan, so this bill has to
  // survive it.
  put_row("cloud_installment_bills", {{"id", "b-other"}, {"plan_id", "p2"}});
  // The cloud doesn't have this reminder either, but it was made here and not sent yet. Removing
  // it would lose the user's change.
  unpushed_change("cloud_installment_reminders", {{"id", "r-waiting"}, {"plan_id", "p1"}, {"business_id", "b1"}});
  ok_json("refresh_installment_plan", {{"planId", "p1"}});
  EXPECT_EQ(local_ids("cloud_installment_schedules"), std::vector<std::string>{"s1"});
  EXPECT_EQ(local_ids("cloud_installment_bills"), std::vector<std::string>{"b-other"});
  EXPECT_EQ(local_ids("cloud_installment_reminders"), std::vector<std::string>{"r-waiting"});

  // A child answer that is not a list leaves the plan no rows of that table.
  cloud_.fail_next("/rest/v1/cloud_installment_schedules", 200, R"({"rows":[]})");
  ok_json("refresh_installment_plan", {{"planId", "p1"}});
  EXPECT_TRUE(local_ids("cloud_installment_schedules").empty());

  // A failure on the fifth request, or a row without an id, changes nothing here.
  cloud_.edit_rows("cloud_installment_plans", [](std::vector<Json>& rows) { rows[0]["status"] = "active"; });
  cloud_.fail_next("/rest/v1/cloud_installment_allocations", 500, R"({"code":"XX000","message":"The cloud is busy."})");
  EXPECT_EQ(error_of("refresh_installment_plan", {{"planId", "p1"}}), "The cloud is busy.");
  // Still pending although the plan row itself was answered before the failing request: nothing is
  // written until the answers are in.
  EXPECT_EQ(stored_row("cloud_installment_plans", "p1")["status"], "pending");
  // A row without an id can't be stored under a key. The refresh is refused as a whole, and the
  // plan row that came with it isn't kept either.
  cloud_.put_rows("cloud_installment_guarantors", {{{"plan_id", "p1"}, {"full_name", "No id"}}});
  EXPECT_FALSE(error_of("refresh_installment_plan", {{"planId", "p1"}}).empty());
  EXPECT_EQ(stored_row("cloud_installment_plans", "p1")["status"], "pending");
  // Removes the faulty row, so that the refresh below fails or succeeds on the missing plan alone.
  cloud_.edit_rows("cloud_installment_guarantors", [](std::vector<Json>& rows) { rows.clear(); });

  // The plan gone from the cloud goes from here.
  cloud_.edit_rows("cloud_installment_plans", [](std::vector<Json>& rows) { rows.clear(); });
  // An empty answer for the plan is a result and not an error: the command succeeds and the local
  // plan is removed.
  ok_json("refresh_installment_plan", {{"planId", "p1"}});
  EXPECT_EQ(stored_row("cloud_installment_plans", "p1"), Json());

  offline();
  both_have("p3");
  // The plan is present on both sides, so the missing connection is what refuses.
  EXPECT_EQ(error_of("refresh_installment_plan", {{"planId", "p3"}}), "This needs an internet connection.");
}

TEST_F(InstalmentPlans, RefreshKeepsEveryScheduleRowOfALongPlan) {
  // More rows than one answer of the cloud holds (1,000): a short read would take the rest away here.
  both_have("p1");
  std::vector<Json> schedules;
  // 1,200 rows take two answers, 1,000 and then 200. Starting the ids at 10000 gives them equal
  // width, so their text order is also their number order.
  for (int i = 0; i < 1200; ++i) {
    Json row{{"id", "s" + std::to_string(10000 + i)}, {"plan_id", "p1"}, {"installment_number", i + 1}, {"total_amount", 10}};
    // The row is stored here first and moved into the cloud's list afterwards; the other way round
    // put_row would get an emptied value.
    put_row("cloud_installment_schedules", row);
    schedules.push_back(std::move(row));
  }
  cloud_.put_rows("cloud_installment_schedules", std::move(schedules));
  ok_json("refresh_installment_plan", {{"planId", "p1"}});
  EXPECT_EQ(local_ids("cloud_installment_schedules").size(), 1200u);
}

// Two plans that may not be changed, one by status and one by money, then a pending unpaid plan
// whose change goes out as one procedure call.
TEST_F(InstalmentPlans, OnlyAPendingPlanWithNothingPaidChanges) {
  both_have("p-active", {{"status", "active"}});
  both_have("p-paid");
  // The allocation is kept here alone, so the refusal for p-paid shows that the local rows are
  // consulted. Its status is still pending, which leaves the payment as the reason.
  put_row("cloud_installment_allocations", {{"id", "a1"}, {"plan_id", "p-paid"}, {"amount", 10}});
  for (const char* id : {"p-active", "p-paid"}) {
    EXPECT_EQ(error_of("update_installment_plan", {{"planId", id}, {"input", plan_input()}}),
              "Only a plan still pending, with nothing paid, can be changed.")
        << id;
  }
  both_have("p1");
  // A goods line from before the change. After it the plan has exactly the two lines of the input,
  // so the new lines replace the old and are not added to them.
  cloud_.put_rows("cloud_installment_plan_items", {{{"id", "old"}, {"plan_id", "p1"}, {"product_name", "Old"}}});
  EXPECT_EQ(ok_json("update_installment_plan", {{"planId", "p1"}, {"input", plan_input({{"advanceValue", 300}})}}), Json());
  const auto sent = bodies_to("/rest/v1/rpc/update_installment_plan");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["p_plan_id"], "p1");
  // The input names no guarantors, and null is sent in place of an empty list.
  EXPECT_EQ(sent[0]["p_guarantors"], nullptr);
  EXPECT_EQ(sent[0]["p_plan"]["terms_snapshot"], nullptr);
  EXPECT_EQ(sent[0]["p_items"].size(), 2u);
  // The procedure's result was copied back: the plan started with an advance of 0 and now shows
  // the 300 from the input.
  EXPECT_EQ(stored_row("cloud_installment_plans", "p1")["advance_payment_amount"], 300.0);
  EXPECT_EQ(local_ids("cloud_installment_plan_items").size(), 2u);
  // The plan named no link before the change, and raising its advance from 0 to 300 makes none.
  EXPECT_TRUE(cloud_.rows("cloud_payment_links").empty());
}

// A change of the advance leaves no live link asking the old amount: the plan names one at the new
// advance and the old one is switched off. A change that keeps the advance keeps its link; a plan
// whose advance is gone names none.
TEST_F(InstalmentPlans, AChangedAdvanceSwitchesItsOldLinkOffForOneAtTheNewAmount) {
  // Adds the payment links function to the fake cloud and records its calls, which the check of
  // the switch-offs at the end reads.
  FakePaymentLinks pay_links(cloud_);
  const std::string id = create();
  // Rows stay in the table when switched off, so live links have to be filtered by their flag. A
  // row without the flag counts as off.
  const auto live = [&] {
    std::vector<Json> out;
    for (const auto& l : cloud_.rows("cloud_payment_links")) {
      if (l.value("is_active", false)) out.push_back(l);
    }
    return out;
  };
  ASSERT_EQ(live().size(), 1u);
  const Json first = live()[0]["id"];
  struct Step {
    const char* name;
    Json more;
    std::size_t links;      // rows made so far
    bool asks;              // one live link, asking the plan's new advance; else none
    bool same_as_before;    // the live link is the one the step found
  };
  // Each step's input is laid over the base plan, not over the step before, which is why the
  // second step repeats the advance of 300. In the third, 50 % of the grand total 1100 is 550, a
  // new amount and so a third link.
  const std::vector<Step> steps = {
      {"advance raised", {{"advanceValue", 300}}, 2, true, false},
      {"months changed, advance kept", {{"advanceValue", 300}, {"durationMonths", 12}}, 2, true, true},
      {"advance as a share", {{"advanceMode", "percentage"}, {"advanceValue", 50}}, 3, true, false},
      {"advance dropped", {{"advanceValue", 0}}, 3, false, false},
  };
  // The link the plan is expected to have named before the current step; it moves on after each
  // step that leaves one live.
  Json named = first;
  for (const auto& step : steps) {
    EXPECT_EQ(ok_json("update_installment_plan", {{"planId", id}, {"input", plan_input(step.more)}}), Json()) << step.name;
    EXPECT_EQ(cloud_.rows("cloud_payment_links").size(), step.links) << step.name;
    const Json plan = stored_row("cloud_installment_plans", id);
    const auto on = live();
    if (!step.asks) {
      EXPECT_TRUE(on.empty()) << step.name;
      EXPECT_TRUE(plan["advance_payment_link_id"].is_null()) << step.name;
      // The dropped advance leaves no live link, so there is no row for the amount and id checks
      // to read.
      continue;
    }
    ASSERT_EQ(on.size(), 1u) << step.name;
    EXPECT_NEAR(on[0]["amount"].get<double>(), plan["advance_payment_amount"].get<double>(), 1e-9) << step.name;
    // 200 was the original advance. This catches the old link being left on while the new one is
    // missing.
    EXPECT_NE(on[0]["amount"], 200.0) << step.name;
    EXPECT_EQ(on[0]["link_type"], "installment_advance") << step.name;
    EXPECT_EQ(plan["advance_payment_link_id"], on[0]["id"]) << step.name;
    // Compares two yes-or-no answers: the link has to be kept exactly when the step says the
    // advance did not change.
    EXPECT_EQ(on[0]["id"] == named, step.same_as_before) << step.name;
    named = on[0]["id"];
  }
  // Every link switched off went through the links function, each once.
  const auto offs = pay_links.bodies("set-active");
  // The links for 200, 300 and 550, each replaced or dropped in turn. The step that kept the
  // advance sent no switch-off.
  ASSERT_EQ(offs.size(), 3u);
  EXPECT_EQ(offs[0]["link_id"], first);
  for (const auto& off : offs) {
    EXPECT_EQ(off["is_active"], false);
    EXPECT_EQ(off["business_id"], "b1");
  }
}

// A change of the advance sent again after one of its steps was refused ends as the first send
// would have: the plan names the one live link, which asks the new advance. The refused step is
// the plan's write naming the new link, or the old link's switching off.
TEST_F(InstalmentPlans, AnAdvanceChangeSentAgainAfterARefusalNamesTheLiveLink) {
  FakePaymentLinks pay_links(cloud_);
  struct Case {
    const char* name;
    // Arms a single refusal. The first send runs into it, and the second finds the cloud answering
    // normally.
    std::function<void()> refuse_once;
  };
  const std::vector<Case> cases = {
      {"the plan's write naming the new link",
       [&] { cloud_.fail_next_of("PATCH", "/rest/v1/cloud_installment_plans", 503, R"({"code":"XX000","message":"Service Unavailable"})"); }},
      {"the old link's switching off",
       [&] { pay_links.script("set-active", FakeReply{503, Json{{"error", "Service Unavailable"}}}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = create();
    const auto live = [&] {
      std::vector<Json> out;
      // Both cases run against the same cloud, so links are also matched by plan. Otherwise the
      // first case's live link would be counted in the second.
      for (const auto& l : cloud_.rows("cloud_payment_links")) {
        if (l.value("is_active", false) && l.value("installment_plan_id", std::string()) == id) out.push_back(l);
      }
      return out;
    };
    ASSERT_EQ(live().size(), 1u);
    const Json first = live()[0]["id"];
    const Json raised = plan_input({{"advanceValue", 300}});
    // Armed after creation, because creating a plan with an advance also writes the new link's id
    // onto the plan and would use up the refusal.
    c.refuse_once();
    EXPECT_FALSE(error_of("update_installment_plan", {{"planId", id}, {"input", raised}}).empty());
    EXPECT_EQ(ok_json("update_installment_plan", {{"planId", id}, {"input", raised}}), Json());
    const auto on = live();
    ASSERT_EQ(on.size(), 1u);
    EXPECT_NE(on[0]["id"], first);
    EXPECT_EQ(on[0]["amount"], 300.0);
    EXPECT_EQ(stored_row("cloud_installment_plans", id)["advance_payment_link_id"], on[0]["id"]);
    // Counts the plan's links whether live or not: the one for 200 and the one for 300. A third
    // would mean that the second send made a link again.
    std::size_t made = 0;
    for (const auto& l : cloud_.rows("cloud_payment_links")) made += l.value("installment_plan_id", std::string()) == id;
    EXPECT_EQ(made, 2u) << "the link of the new advance is made once";
  }
}

// Checks how each field of a payment is translated on its way to the procedure, then what the till
// shows when the copy back fails, and last which check comes first offline.
TEST_F(InstalmentPlans, PaymentsSendTheirCodesAndDays) {
  // An advance of 100 is enough to take in the twelve payments of 5 below, so their sum can be
  // read from one field.
  both_have("p1", {{"status", "active"}, {"advance_payment_amount", 100}});
  struct Case {
    Json more;
    const char* key;
    Json sent;
  };
  // Methods match by exact spelling, so "Cash" with a capital falls to "other". A bare date is
  // sent as noon UTC. A blank reference becomes null, but one with text keeps its spaces, and an
  // empty schedule id is passed on as it is.
  const std::vector<Case> cases = {
      {{{"method", "bank_transfer"}}, "p_payment_method", "transfer"},
      {{{"method", "transfer"}}, "p_payment_method", "transfer"},
      {{{"method", "Cash"}}, "p_payment_method", "other"},
      {{{"method", "card"}}, "p_payment_method", "card"},
      {{{"date", "2025-03-20"}}, "p_paid_at", "2025-03-20T12:00:00Z"},
      {{{"reference", "   "}}, "p_reference", nullptr},
      {{{"reference", " ref "}}, "p_reference", " ref "},
      {{{"scheduleId", ""}}, "p_schedule_id", ""},
      {Json::object(), "p_schedule_id", nullptr},
      {Json::object(), "p_amount", 5},
      {Json::object(), "p_source", "manual"},
  };
  for (const auto& c : cases) {
    Json input = {{"planId", "p1"}, {"amount", 5}, {"method", "cash"}};
    input.update(c.more);
    // Cleared per case, so each check sees its own payment. It also means that the bodies read
    // after the loop hold the last case alone.
    cloud_.clear_requests();
    ok_json("record_installment_payment", {{"input", input}});
    const auto sent = bodies_to("/rest/v1/rpc/apply_installment_payment");
    ASSERT_EQ(sent.size(), 1u) << c.more.dump();
    EXPECT_EQ(sent[0][c.key], c.sent) << c.more.dump();
  }
  // Each payment has an id of its own, made here: two payments alike are two payments.
  const auto sent = bodies_to("/rest/v1/rpc/apply_installment_payment");
  cloud_.clear_requests();
  // "2025-3-1" lacks the leading zeros and isn't taken as a date, so the payment is stamped with
  // the current time.
  ok_json("record_installment_payment", {{"input", {{"planId", "p1"}, {"amount", 5}, {"method", "cash"}, {"date", "2025-3-1"}}}});
  const std::string now = bodies_to("/rest/v1/rpc/apply_installment_payment")[0]["p_paid_at"].get<std::string>();
  ASSERT_TRUE(sent.back()["p_payment_id"].is_string());
  ASSERT_TRUE(bodies_to("/rest/v1/rpc/apply_installment_payment")[0]["p_payment_id"].is_string());
  EXPECT_NE(sent.back()["p_payment_id"], bodies_to("/rest/v1/rpc/apply_installment_payment")[0]["p_payment_id"]);
  // 32 characters is a full timestamp with microseconds and offset: 19 for date and time, 7 for
  // the fraction, 6 for "+00:00".
  EXPECT_EQ(now.size(), 32u) << now;
  EXPECT_TRUE(now.ends_with("+00:00")) << now;
  // Each payment came back with the plan's rows: twelve of 5 towards the advance.
  EXPECT_NEAR(stored_row("cloud_installment_plans", "p1")["advance_paid_amount"].get<double>(), 60, 1e-9);

  // Recorded, then not brought back: the procedure's answer still reaches the page, once. The
  // plan's read after the one of what it owes fails.
  cloud_.clear_requests();
  // The last two numbers are one failure after one request let through, so the read before the
  // payment works and the one after it fails.
  cloud_.fail_next("/rest/v1/cloud_installment_plans", 500, R"({"code":"XX000","message":"busy"})", 1, 1);
  const int rounds = sync_->full_rounds;
  const Json answer = ok_json("record_installment_payment", {{"input", {{"planId", "p1"}, {"amount", 7}, {"method", "cash"}}}});
  // The copy back failed, but the money is recorded, so the command succeeds with the procedure's
  // own answer. An error here would invite a second payment.
  EXPECT_TRUE(answer.contains("payment_id")) << answer.dump();
  EXPECT_EQ(bodies_to("/rest/v1/rpc/apply_installment_payment").size(), 1u);
  // The cloud has 60 + 7 while the till still shows 60. The full round asked for below is what
  // closes the gap.
  EXPECT_NEAR(cloud_.rows("cloud_installment_plans")[0]["advance_paid_amount"].get<double>(), 67, 1e-9);
  EXPECT_NEAR(stored_row("cloud_installment_plans", "p1")["advance_paid_amount"].get<double>(), 60, 1e-9);
  EXPECT_EQ(sync_->full_rounds, rounds + 1);

  offline();
  // A zero amount is refused by its own message even offline, so the input is checked before the
  // connection; the valid amount that follows gets the connection message.
  EXPECT_EQ(error_of("record_installment_payment", {{"input", {{"planId", "p1"}, {"amount", 0}, {"method", "cash"}}}}),
            "Enter an amount greater than zero.");
  EXPECT_EQ(error_of("record_installment_payment", {{"input", {{"planId", "p1"}, {"amount", 5}, {"method", "cash"}}}}),
            "This needs an internet connection.");
}

// Looks up one payment: its allocations come from the local store, and the link record is fetched
// from the cloud where there can be one.
TEST_F(InstalmentPlans, OnePaymentWithItsLinkRecord) {
  both_have("p1", {{"status", "active"}});
  put_row("cloud_installment_allocations", {{"id", "a1"}, {"plan_id", "p1"}, {"payment_id", "lp-1"}, {"applied_at", "2025-03-02"}});
  // Stored second but applied a day earlier, so it has to come first in the answer: allocations
  // are ordered by when they were applied.
  put_row("cloud_installment_allocations", {{"id", "a0"}, {"plan_id", "p1"}, {"payment_id", "lp-1"}, {"applied_at", "2025-03-01"}});
  // A payment taken by hand has no payment id. It is found by the allocation's own id, as the
  // lookup of "hand" below does.
  put_row("cloud_installment_allocations", {{"id", "hand"}, {"plan_id", "p1"}, {"payment_id", nullptr}, {"applied_at", "2025-03-03"}});
  cloud_.put_rows("cloud_payment_link_payments", {{{"id", "lp-1"}, {"business_id", "b1"}, {"amount", 90}},
                                                  {{"id", "lp-far"}, {"business_id", "b2"}, {"amount", 1}}});
  const Json linked = ok_json("installment_payment", {{"planId", "p1"}, {"paymentId", "lp-1"}});
  ASSERT_EQ(linked["allocations"].size(), 2u);
  EXPECT_EQ(linked["allocations"][0]["id"], "a0");
  EXPECT_EQ(linked["record"]["amount"], 90);
  EXPECT_EQ(linked["online"], true);
  // Another business's link payment is not found by its id.
  EXPECT_EQ(ok_json("installment_payment", {{"planId", "p1"}, {"paymentId", "lp-far"}})["record"], nullptr);

  cloud_.clear_requests();
  const Json by_hand = ok_json("installment_payment", {{"planId", "p1"}, {"paymentId", "hand"}});
  EXPECT_EQ(by_hand["allocations"].size(), 1u);
  EXPECT_EQ(by_hand["record"], nullptr);
  EXPECT_EQ(by_hand["online"], true);
  // With no payment id there is no link record to look for, so no request is made, and "online"
  // still reports true.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_payment_link_payments").empty());

  offline();
  const Json away = ok_json("installment_payment", {{"planId", "p1"}, {"paymentId", "lp-1"}});
  EXPECT_EQ(away["allocations"].size(), 2u);
  EXPECT_EQ(away["record"], nullptr);
  // Tells the page that the missing record is due to the connection; for the payment by hand above
  // the record was null with online true.
  EXPECT_EQ(away["online"], false);
}

// Settles a plan, checks what can be given back, then sends refunds with well-formed and malformed
// input to see exactly what reaches the procedure.
TEST_F(InstalmentPlans, SettlementAndRefunds) {
  both_have("p1", {{"status", "active"}, {"advance_paid_amount", 100}});
  cloud_.put_rows("cloud_installment_schedules", {{{"id", "s1"}, {"plan_id", "p1"}, {"total_amount", 100}, {"paid_amount", 0}}});
  // An amount of 0 is accepted for a settlement, unlike for a payment. Method and reference follow
  // the payment rules: "Card" becomes "other" and a blank reference null.
  ok_json("settle_installment_plan", {{"input", {{"planId", "p1"}, {"amount", 0}, {"method", "Card"}, {"reference", "  "}}}});
  EXPECT_EQ(bodies_to("/rest/v1/rpc/settle_installment_plan"),
            std::vector<Json>{Json::parse(R"({"p_plan_id":"p1","p_amount":0,"p_payment_method":"other",
                "p_bank_account_id":null,"p_reference":null,"p_receipt_url":null})")});
  EXPECT_EQ(stored_row("cloud_installment_plans", "p1")["status"], "completed");
  // The settlement's effect on the instalments is copied back along with the plan's status.
  EXPECT_EQ(stored_row("cloud_installment_schedules", "s1")["status"], "paid");

  // The 100 already paid in advance plus the instalment of 100 that the settlement paid.
  EXPECT_EQ(ok_json("installment_plan_refundable", {{"planId", "p1"}}), Json({{"refundable", 200.0}}));
  struct Case {
    Json input;
    Json sent;
  };
  // Refunds pass values on more literally than payments: the method stays "bank_transfer" and a
  // blank reason keeps its spaces. Restocking takes a real true, so the text "true" counts as
  // false. Input that isn't an object gives nulls, and the call is still sent.
  const std::vector<Case> cases = {
      {Json::parse(R"({"planId":"p1","amount":50,"method":"bank_transfer","bankAccountId":"ba1","restock":true,"reason":"  "})"),
       Json::parse(R"({"p_plan_id":"p1","p_amount":50,"p_method":"bank_transfer","p_account":"ba1","p_restock":true,"p_reason":"  "})")},
      {Json::parse(R"({"planId":"p1","amount":"50","restock":"true"})"),
       Json::parse(R"({"p_plan_id":"p1","p_amount":"50","p_method":null,"p_account":null,"p_restock":false,"p_reason":null})")},
      {Json::parse(R"(["p1",50])"),
       Json::parse(R"({"p_plan_id":null,"p_amount":null,"p_method":null,"p_account":null,"p_restock":false,"p_reason":null})")},
  };
  for (const auto& c : cases) {
    cloud_.clear_requests();
    const int rounds = sync_->full_rounds;
    // Uses call and not ok_json because some cases are meant to be refused, and both outcomes are
    // checked below.
    auto result = call("refund_installment_plan", {{"input", c.input}});
    EXPECT_EQ(bodies_to("/rest/v1/rpc/refund_installment_plan"), std::vector<Json>{c.sent}) << c.input.dump();
    // The double refuses an amount that is not a number: the refusal is shown without its status
    // and asks for no sync round.
    if (c.sent["p_amount"].is_number()) {
      EXPECT_TRUE(result.has_value()) << c.input.dump();
      EXPECT_EQ(sync_->full_rounds, rounds + 1);
    } else {
      ASSERT_FALSE(result.has_value()) << c.input.dump();
      EXPECT_EQ(result.error(), "Give the amount to refund.");
      EXPECT_EQ(sync_->full_rounds, rounds);
    }
  }
}

// Runs each step in turn on one plan and compares the whole body sent, so an extra or missing
// argument fails as well as a wrong one.
TEST_F(InstalmentPlans, EveryStepCallsItsProcedure) {
  both_have("p1");
  struct Case {
    Json args;
    const char* procedure;
    Json sent;
  };
  // The start date goes out as a plain date, a delivery date as noon UTC. A blank reference or
  // reason becomes null, while one with text keeps its spaces. The reopening has to stay last,
  // since the status check after the loop depends on it.
  const std::vector<Case> cases = {
      {{{"step", "start"}, {"date", "2025-02-01"}}, "start_installment_schedule", {{"p_start_date", "2025-02-01"}}},
      {{{"step", "delivered"}, {"date", "2025-03-01"}, {"reference", "DN-4"}}, "record_installment_delivery",
       {{"p_delivered_at", "2025-03-01T12:00:00Z"}, {"p_note_url", nullptr}, {"p_note_reference", "DN-4"}}},
      {{{"step", "delivered"}, {"date", "2025-03-01"}, {"reference", "  "}}, "record_installment_delivery",
       {{"p_delivered_at", "2025-03-01T12:00:00Z"}, {"p_note_url", nullptr}, {"p_note_reference", nullptr}}},
      {{{"step", "undeliver"}}, "clear_installment_delivery", Json::object()},
      {{{"step", "accept"}}, "accept_installment_plan", {{"p_accepted", true}}},
      {{{"step", "unaccept"}}, "accept_installment_plan", {{"p_accepted", false}}},
      {{{"step", "activate"}}, "activate_installment_plan", {{"p_force", false}}},
      {{{"step", "cancel"}, {"reason", " moved away "}}, "close_installment_plan",
       {{"p_status", "cancelled"}, {"p_reason", " moved away "}}},
      {{{"step", "default"}, {"reason", "   "}}, "close_installment_plan", {{"p_status", "defaulted"}, {"p_reason", nullptr}}},
      {{{"step", "reopen"}}, "reopen_installment_plan", Json::object()},
  };
  for (const auto& c : cases) {
    cloud_.clear_requests();
    Json args = c.args;
    args["planId"] = "p1";
    ok_json("installment_plan_step", args);
    Json want = c.sent;
    // The plan id is part of each procedure's arguments; it is added here so that the table lists
    // what differs.
    want["p_plan_id"] = "p1";
    EXPECT_EQ(bodies_to(std::string("/rest/v1/rpc/") + c.procedure), std::vector<Json>{want}) << c.args.dump();
  }
  // The step's effect came back: the plan was reopened last.
  EXPECT_EQ(stored_row("cloud_installment_plans", "p1")["status"], "active");
  // Step names match by exact spelling, so the capital makes this one unknown. A known step
  // without its date gets a message of its own.
  EXPECT_EQ(error_of("installment_plan_step", {{"planId", "p1"}, {"step", "Start"}}), "Unknown step Start.");
  EXPECT_EQ(error_of("installment_plan_step", {{"planId", "p1"}, {"step", "start"}}), "Pick the date the schedule starts.");
  offline();
  // Both inputs were refused for other reasons a moment ago. Offline they get the connection
  // message, so for steps the connection is checked first, the reverse of payments.
  for (const char* step : {"Start", "start"}) {
    EXPECT_EQ(error_of("installment_plan_step", {{"planId", "p1"}, {"step", step}}), "This needs an internet connection.");
  }
}

// Bad fulfilment input is explained even offline, since those checks need local rows alone. A
// valid change is the one that gets as far as the connection.
TEST_F(InstalmentPlans, FulfilmentIsCheckedBeforeTheConnection) {
  both_have("p1");
  both_have("p-made");
  // An instalment means that the schedule exists. That alone is what sets p-made apart from p1.
  put_row("cloud_installment_schedules", {{"id", "s1"}, {"plan_id", "p-made"}});
  offline();
  // The last case is valid input and shows the connection message, which proves the ones above it
  // were refused earlier. For p-made even a startsOnDelivery of false is refused: once a schedule
  // exists, naming the setting at all is enough.
  const std::vector<std::tuple<const char*, Json, const char*>> refusals = {
      {"p1", {{"method", "Delivery"}}, "The goods are either delivered or collected."},
      {"p1", {{"expectedDate", "01/06/2025"}}, "Pick the expected date."},
      {"p-made", {{"startsOnDelivery", false}, {"method", "delivery"}},
       "The schedule is already made, so it can no longer wait for the handover."},
      {"p1", Json::object(), "Nothing to change."},
      {"p1", {{"method", "collection"}}, "This needs an internet connection."},
  };
  for (const auto& [plan, input, sentence] : refusals) {
    EXPECT_EQ(error_of("set_installment_fulfilment", {{"planId", plan}, {"input", input}}), sentence) << input.dump();
  }
  sync_->online = true;
  // Both flags that offline() cleared have to be restored before the change can go through.
  sync_->probe_finds_cloud = true;
  ok_json("set_installment_fulfilment",
          {{"planId", "p1"}, {"input", {{"method", "delivery"}, {"expectedDate", " 2025-06-01 "}, {"startsOnDelivery", true}}}});
  const Json plan = stored_row("cloud_installment_plans", "p1");
  EXPECT_EQ(plan["fulfilment_method"], "delivery");
  // The spaces around the date were trimmed before it was sent and stored.
  EXPECT_EQ(plan["estimated_delivery_date"], "2025-06-01");
  EXPECT_EQ(plan["schedule_starts_on_delivery"], true);
}

TEST_F(InstalmentPlans, DeleteTakesAwayAPendingPlanAndLetsItsFilesGo) {
  // Only the plan's own files go: the shop's logo and another business's card stay where they are.
  both_have("p1", {{"contract_document_url", "https://files.test/installments/b1/p1/a1/contract.pdf"},
                   {"customer_id_back_url", ""},
                   {"customer_id_document_url", "https://files.test/business-assets/b1/logo-1.png"}});
  cloud_.put_rows("cloud_installment_schedules", {{{"id", "s1"}, {"plan_id", "p1"}}});
  cloud_.put_rows("cloud_installment_plan_items", {{{"id", "i1"}, {"plan_id", "p1"}}});
  cloud_.put_rows("cloud_installment_guarantors",
                  {{{"id", "g1"}, {"plan_id", "p1"},
                    {"id_document_url", "https://files.test/installments/b2/p1/c3/g-front.jpg"},
                    {"employment_letter_url", "https://files.test/installments/b1/p1/b2/g-letter.pdf"}}});
  // Brings the instalment, goods line and guarantor into the local store, so the checks after the
  // deletion have rows that could disappear.
  ok_json("refresh_installment_plan", {{"planId", "p1"}});
  cloud_.clear_requests();
  EXPECT_EQ(ok_json("delete_installment_plan", {{"planId", "p1"}}), Json());
  // The plan row is read once more just before its delete: what a lost answer is told by.
  EXPECT_EQ(first_calls(9), (std::vector<std::string>{
                             "GET /rest/v1/cloud_installment_plans", "GET /rest/v1/cloud_installment_allocations",
                             "GET /rest/v1/cloud_installment_plans", "GET /rest/v1/cloud_installment_guarantors",
                             "GET /rest/v1/cloud_installment_plans", "DELETE /rest/v1/cloud_installment_plans", "DELETE /rest/v1/cloud_installment_schedules",
                             "DELETE /rest/v1/cloud_installment_plan_items", "POST /functions/v1/retail-storage-cleanup"}));
  // Two of the five file fields qualify: those under this business and this plan. The logo lies in
  // another folder, the guarantor's card under b2, and the empty address is skipped.
  EXPECT_EQ(bodies_to("/functions/v1/retail-storage-cleanup"),
            std::vector<Json>{Json::parse(R"({"action":"release","businessId":"b1","urls":[
                "https://files.test/installments/b1/p1/a1/contract.pdf",
                "https://files.test/installments/b1/p1/b2/g-letter.pdf"]})")});
  EXPECT_EQ(stored_row("cloud_installment_plans", "p1"), Json());
  EXPECT_TRUE(local_ids("cloud_installment_schedules").empty());
  EXPECT_TRUE(local_ids("cloud_installment_plan_items").empty());
  // The deletion clears instalments and goods lines here but leaves the local guarantor row in
  // place.
  EXPECT_EQ(local_ids("cloud_installment_guarantors"), std::vector<std::string>{"g1"});

  both_have("p-active", {{"status", "active"}});
  both_have("p-paid");
  cloud_.put_rows("cloud_installment_allocations", {{{"id", "a1"}, {"plan_id", "p-paid"}}});
  // Stored here alone and under b2, so the open business does not own it.
  put_row("cloud_installment_plans", {{"id", "p-far"}, {"business_id", "b2"}, {"status", "pending"}});
  both_have("p-gone");
  // Removes the plan from the cloud while this till still has it. That gives the message with "any
  // more", as opposed to the one for a plan the business never had.
  cloud_.edit_rows("cloud_installment_plans", [](std::vector<Json>& rows) {
    std::erase_if(rows, [](const Json& r) { return r["id"] == "p-gone"; });
  });
  const std::vector<std::pair<const char*, const char*>> refusals = {
      {"p-active", "Only a plan still pending can be deleted. Cancel it instead."},
      {"p-paid", "Money has been taken on this plan, so it cannot be deleted. Cancel it instead."},
      {"p-far", "That plan is not here."},
      {"p-gone", "That plan is not here any more."},
  };
  for (const auto& [id, sentence] : refusals) {
    cloud_.clear_requests();
    EXPECT_EQ(error_of("delete_installment_plan", {{"planId", id}}), sentence) << id;
    // A refusal has to come before the delete is sent, not after the cloud has turned it down.
    EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_installment_plans", "DELETE").empty()) << id;
  }
}


// The deletion's checks pass, then the plan moves on at the cloud while its one conditional delete
// is on its way: the plan, its instalments and goods lines all stay, and the answer says why.
TEST_F(InstalmentPlans, APlanThatMovesOnDuringItsDeletionKeepsEverything) {
  struct Case {
    const char* name;
    std::function<void(FakeCloud&)> meanwhile;
    const char* sentence;
  };
  // Builds the change another till would make while the delete is under way: the advance paid,
  // optionally with activation and ten instalments, and the allocation that goes with it.
  const auto pay = [](double amount, bool activate) {
    // Captured by value because the returned function runs long after `pay` has returned.
    return [amount, activate](FakeCloud& cloud) {
      cloud.edit_rows("cloud_installment_plans", [&](std::vector<Json>& rows) {
        for (auto& row : rows) {
          if (row["id"] != "p1") continue;
          row["advance_paid_amount"] = amount;
          if (activate) row["status"] = "active";
        }
      });
      if (activate) {
        std::vector<Json> schedules;
        for (int k = 1; k <= 10; ++k) schedules.push_back({{"id", "p1-s" + std::to_string(k)}, {"plan_id", "p1"}});
        cloud.put_rows("cloud_installment_schedules", schedules);
      }
      cloud.put_rows("cloud_installment_allocations",
                     {{{"id", "a-adv"}, {"plan_id", "p1"}, {"schedule_id", nullptr}, {"amount", amount}}});
    };
  };
  const std::vector<Case> cases = {
      {"made active with its advance paid", pay(200, true),
       "Money has been taken on this plan, so it cannot be deleted. Cancel it instead."},
      {"50 paid, still pending", pay(50, false),
       "Money has been taken on this plan, so it cannot be deleted. Cancel it instead."},
      {"accepted at another till",
       [](FakeCloud& cloud) {
         cloud.edit_rows("cloud_installment_plans", [](std::vector<Json>& rows) {
           for (auto& row : rows) row["status"] = "accepted";
         });
       },
       "Only a plan still pending can be deleted. Cancel it instead."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* table : {"cloud_installment_plans", "cloud_installment_plan_items", "cloud_installment_schedules",
                              "cloud_installment_allocations"}) {
      // Each case starts from empty tables, so the row counts at the end are its own.
      cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
    }
    both_have("p1", {{"advance_payment_amount", 200}, {"contract_document_url", "https://files.test/contract.pdf"}});
    cloud_.put_rows("cloud_installment_plan_items", {{{"id", "i1"}, {"plan_id", "p1"}}});
    cloud_.clear_requests();
    // The status, file and row reads pass; the delete of the plan row is held.
    cloud_.delay_next("/rest/v1/cloud_installment_plans", std::chrono::milliseconds(1500), 1, 3);
    // The command has to run on another thread, because it blocks on the held delete while this
    // one changes the plan at the cloud.
    auto deleting = std::async(std::launch::async, [&] { return error_of("delete_installment_plan", {{"planId", "p1"}}); });
    // Waits until the delete has reached the cloud. The second condition ends the loop if the
    // command finishes early, so a failure shows in the checks below and does not hang the test.
    while (cloud_.requests_to("/rest/v1/cloud_installment_plans", "DELETE").empty() &&
           deleting.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    }
    // Has to land while the delete is still held; after that the plan would already be gone.
    c.meanwhile(cloud_);
    // The delete matched no row, and the message comes from what the plan looks like now: paid
    // money is named first, even where the status has changed too.
    EXPECT_EQ(deleting.get(), c.sentence);
    EXPECT_EQ(cloud_.rows("cloud_installment_plans").size(), 1u);
    EXPECT_EQ(cloud_.rows("cloud_installment_plan_items").size(), 1u);
    // The instalments and goods lines are deleted after the plan row is known to be gone, so a
    // plan that stayed keeps them, its files and its local copy.
    EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_installment_schedules", "DELETE").empty());
    EXPECT_TRUE(cloud_.requests_to("/functions/v1/retail-storage-cleanup").empty());
    EXPECT_FALSE(stored_row("cloud_installment_plans", "p1").is_null());
  }
}

// The hosted service commits, then the connection breaks before its answer: each call is recorded
// once and goes on as after a success; with the read after it cut too, the user is told to look.
TEST_F(InstalmentPlans, ALostAnswerRecordsOnceAndNeverShowsTheClientsText) {
  // Counts the allocations of one plan at the cloud; a payment recorded twice would show as 2.
  const auto allocations_of = [this](const char* plan) {
    std::size_t n = 0;
    for (const auto& row : cloud_.rows("cloud_installment_allocations")) n += row["plan_id"] == plan ? 1 : 0;
    return n;
  };
  struct Case {
    const char* name;
    const char* path;      // where the answer is lost
    const char* read;      // the read after it, cut in the second run
    // Creating a plan reads no plan row beforehand, so its value is 0. The other three commands
    // read the named path once before their call.
    int read_skip;         // the reads of that path before the one after the call
    // A function and not a value, so each run builds its input afresh.
    std::function<Json()> input;
    const char* command;
    std::function<void()> recorded_once;
  };
  // Each entry pairs a command with the request whose answer is lost and with a check of its full
  // effect. For a new plan that includes the two goods lines and the link, which are sent after
  // the lost answer.
  const std::vector<Case> cases = {
      {"a payment", "/rest/v1/rpc/apply_installment_payment", "/rest/v1/cloud_installment_allocations", 1,
       [] { return Json{{"input", {{"planId", "p1"}, {"amount", 90}, {"method", "cash"}}}}; },
       "record_installment_payment",
       [&] {
         EXPECT_EQ(allocations_of("p1"), 1u);
         EXPECT_NEAR(cloud_.rows("cloud_installment_plans")[0]["advance_paid_amount"].get<double>(), 90, 1e-9);
       }},
      {"a settlement", "/rest/v1/rpc/settle_installment_plan", "/rest/v1/cloud_installment_plans", 1,
       [] { return Json{{"input", {{"planId", "p1"}, {"amount", 800}, {"method", "cash"}}}}; }, "settle_installment_plan",
       [&] { EXPECT_EQ(cloud_.rows("cloud_installment_plans")[0]["status"], "completed"); }},
      {"a refund", "/rest/v1/rpc/refund_installment_plan", "/rest/v1/cloud_installment_plans", 1,
       [] { return Json{{"input", {{"planId", "p1"}, {"amount", 50}, {"method", "cash"}}}}; }, "refund_installment_plan",
       [&] { EXPECT_EQ(cloud_.rows("cloud_installment_plans")[0]["refunded_amount"], 50); }},
      {"a new plan", "/rest/v1/cloud_installment_plans", "/rest/v1/cloud_installment_plans", 0,
       [] { return Json{{"input", plan_input()}}; }, "create_installment_plan",
       [&] {
         ASSERT_EQ(cloud_.rows("cloud_installment_plans").size(), 2u);
         EXPECT_EQ(cloud_.rows("cloud_installment_plan_items").size(), 2u);
         EXPECT_EQ(cloud_.rows("cloud_payment_links").size(), 1u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both runs of a case start from an empty cloud and the same plan, so the checks can count
    // exact rows.
    for (const char* table : kPlanCloudTables) cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
    both_have("p1", {{"status", "active"}, {"advance_payment_amount", 200}});
    cloud_.drop_after_apply(c.path);
    auto first = call(c.command, c.input());
    // The read after the lost answer finds the effect, so the user sees a success and has no
    // reason to repeat the command.
    ASSERT_TRUE(first.has_value()) << first.error();
    c.recorded_once();

    for (const char* table : kPlanCloudTables) cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
    both_have("p1", {{"status", "active"}, {"advance_payment_amount", 200}});
    cloud_.clear_requests();
    cloud_.drop_after_apply(c.path);
    // Lets the reads before the call through and fails the one that would have settled whether it
    // was recorded.
    cloud_.fail_next(c.read, 503, R"({"code":"XX000","message":"busy"})", 1, c.read_skip);
    EXPECT_EQ(error_of(c.command, c.input()),
              "The cloud did not confirm this. It may already be recorded: look before trying again.");
    // The client doesn't repeat the call by itself when it can't tell; that decision is left to
    // the user.
    EXPECT_EQ(cloud_.requests_to(c.path, "POST").size(), 1u);
  }
}

// A payment above what the plan owes is applied only up to that, the rest left unapplied: after
// a lost answer the new allocations make up what was owed, not the amount, and the payment is
// still the one recorded. The retry an error would invite records it again.
TEST_F(InstalmentPlans, ALostAnswerOfAPaymentAboveWhatIsOwedRecordsOnce) {
  struct Case {
    const char* name;
    Json plan;
    std::vector<Json> schedules;
    double amount;
    double owed;
  };
  // The first case owes 200 of advance, so 250 leaves 50 unapplied. The second owes 50 of advance,
  // 100 − 40 + 10 = 70 on the first instalment and 100 on the second: 220 out of the 500 handed
  // over.
  const std::vector<Case> cases = {
      {"the advance only", {{"status", "pending"}, {"advance_payment_amount", 200}}, {}, 250, 200},
      {"the advance and instalments with a fine",
       {{"status", "active"}, {"advance_payment_amount", 200}, {"advance_paid_amount", 150}},
       {{{"id", "s1"}, {"plan_id", "p1"}, {"due_date", "2025-05-15"}, {"total_amount", 100}, {"paid_amount", 40},
         {"fine_amount", 10}},
        {{"id", "s2"}, {"plan_id", "p1"}, {"due_date", "2025-06-15"}, {"total_amount", 100}, {"paid_amount", 0},
         {"fine_amount", 0}}},
       500, 220},
  };
  const char* path = "/rest/v1/rpc/apply_installment_payment";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* table : kPlanCloudTables) cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
    both_have("p1", c.plan);
    cloud_.put_rows("cloud_installment_schedules", c.schedules);
    cloud_.clear_requests();
    cloud_.drop_after_apply(path);
    const Json input = {{"input", {{"planId", "p1"}, {"amount", c.amount}, {"method", "cash"}}}};
    auto first = call("record_installment_payment", input);
    EXPECT_TRUE(first.has_value()) << first.error();
    // The retry the answer invites, as the user takes it.
    if (!first) call("record_installment_payment", input);
    EXPECT_EQ(cloud_.requests_to(path, "POST").size(), 1u);
    double applied = 0;
    // Sums the allocations, since one payment may be spread over the advance and several
    // instalments.
    for (const auto& row : cloud_.rows("cloud_installment_allocations")) applied += row["amount"].get<double>();
    EXPECT_NEAR(applied, c.owed, 1e-9);
  }
}

// Another till's payment on the same plan lands while this one's answer is lost. The payment goes
// with an id of its own, so the read after it finds this payment among the others. Where the cloud
// gives payments ids of its own instead, this payment is told from another only by what is new on
// the plan: when another till's payment is among it, which one is this cannot be told and the
// cashier is asked to look (never told it failed, or the money would be taken again).
TEST_F(InstalmentPlans, ALostAnswerBesideAnotherTillsPaymentIsNeverCalledFailed) {
  const char* path = "/rest/v1/rpc/apply_installment_payment";
  // Pays straight into the fake cloud under a fixed id, without passing through this till's
  // client.
  const auto other_till = [this](double amount) {
    pay_instalment_plan(cloud_, {{"p_plan_id", "p1"}, {"p_amount", amount}, {"p_payment_id", "other-till"}});
  };
  // This payment as the cloud records it: under the id it was sent with, or under one of its own.
  const auto ours = [this](const FakeRequest& r, bool keeps_id) {
    Json args = r.json();
    // Replacing the id makes the payment impossible to find by the one the till sent, so just the
    // change in the plan's rows is left to go by.
    if (!keeps_id) args["p_payment_id"] = "cloud-made";
    return pay_instalment_plan(cloud_, args);
  };
  struct Case {
    const char* name;
    std::function<FakeReply(const FakeRequest&, bool keeps_id)> cloud_side;
    std::string_view kept_id;   // what the cashier is told when the cloud keeps the payment's id
    std::string_view own_id;    // and when it gives one of its own
    double advance_paid;
  };
  // With 200 owed: 90 and then 40 make 130; 150 first leaves 50 for the payment of 90, making 200;
  // in the last case only the other till's 40 arrives. There even a cloud with its own ids can be
  // read: a recorded 90 would have added at least 90, so this payment was not taken.
  const std::vector<Case> cases = {
      {"another till pays after it",
       [&](const FakeRequest& r, bool keeps_id) {
         auto reply = ours(r, keeps_id);
         other_till(40);
         return reply;
       },
       "answered null", kRecordingNotConfirmed, 130},
      {"another till pays first, this one applied only up to what was left",
       [&](const FakeRequest& r, bool keeps_id) {
         other_till(150);
         return ours(r, keeps_id);
       },
       "answered null", kRecordingNotConfirmed, 200},
      {"another till pays another amount, this one never applied",
       [&](const FakeRequest&, bool) {
         other_till(40);
         return FakeReply{200, Json{{"payment_id", "other-till"}, {"unapplied", 0}}};
       },
       "The cloud could not be reached", "The cloud could not be reached", 40},
  };
  for (const bool keeps_id : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (keeps_id ? ", the cloud keeping the id" : ", the cloud making its own"));
      for (const char* table : kPlanCloudTables) cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
      both_have("p1", {{"status", "active"}, {"advance_payment_amount", 200}});
      // Set again for each case, replacing the handler before it. keeps_id is copied into the
      // handler, while the case is used by reference within this turn of the loop.
      cloud_.on_rpc("apply_installment_payment", [&, keeps_id](const FakeRequest& r) { return c.cloud_side(r, keeps_id); });
      cloud_.clear_requests();
      cloud_.drop_after_apply(path);
      auto answer = call("record_installment_payment", {{"input", {{"planId", "p1"}, {"amount", 90}, {"method", "cash"}}}});
      ASSERT_EQ(bodies_to(path).size(), 1u);
      EXPECT_TRUE(bodies_to(path)[0]["p_payment_id"].is_string());
      // Folds both outcomes into one text, so the table can hold either. "answered null" is a
      // success without the procedure's own answer, which was lost on the way.
      EXPECT_EQ(answer ? "answered " + *answer : answer.error(), keeps_id ? c.kept_id : c.own_id);
      EXPECT_NEAR(cloud_.rows("cloud_installment_plans")[0]["advance_paid_amount"].get<double>(), c.advance_paid, 1e-9);
    }
  }
}

// A payment held past the client's time limit lands after the read that follows it. Nothing is
// called not recorded, and the retry that the answer invites finds the payment by its own id and
// records nothing more: 90 paid for one payment of 90, not 180.
TEST_F(InstalmentPlans, APaymentLandingAfterItsTimeLimitIsRecordedOnce) {
  const char* path = "/rest/v1/rpc/apply_installment_payment";
  both_have("p1", {{"status", "active"}, {"advance_payment_amount", 200}});
  const Json input = {{"input", {{"planId", "p1"}, {"amount", 90}, {"method", "cash"}}}};
  // Reads the cloud's current figure at each call, so it can be polled while the held payment is
  // still to land.
  const auto paid = [this] { return cloud_.rows("cloud_installment_plans")[0]["advance_paid_amount"]; };
  // The time limit cut short for the payment's own request alone, which the cloud holds until
  // after the reads around it: those keep the usual limit.
  struct ShortLimitForPayments final : HttpClient {
    std::shared_ptr<HttpClient> inner;
    // The request is constant, so the time limit is changed on a copy. Other requests pass through
    // with the limit they came with.
    std::expected<HttpResponse, HttpError> send(const HttpRequest& request) override {
      HttpRequest r = request;
      if (r.url.find("/rpc/apply_installment_payment") != std::string::npos) r.timeout = std::chrono::milliseconds(300);
      return inner->send(r);
    }
  };
  auto short_limit = std::make_shared<ShortLimitForPayments>();
  short_limit->inner = app_->cloud->http;
  // Put in front of the real client after it was saved as `inner`; the other way round it would
  // forward to itself.
  app_->cloud->http = short_limit;
  cloud_.hold_next(path, false);
  // The payment isn't at the cloud yet when the till looks, but a request that timed out may still
  // land, so the answer is "not confirmed" and not "failed".
  EXPECT_EQ(error_of("record_installment_payment", input), kRecordingNotConfirmed);
  ASSERT_TRUE(cloud_.wait_for_held(std::chrono::seconds(10)));
  cloud_.let_held_go();
  // The released request is applied on the cloud's own time, so the test polls for it. Retrying
  // before it lands would test a different case.
  ASSERT_TRUE(eventually([&] { return paid().is_number() && paid().get<double>() > 0; }));
  // Restores the usual limit, so that the last payment below isn't cut short.
  app_->cloud->http = short_limit->inner;

  cloud_.clear_requests();
  // The same input is taken as the unconfirmed payment, whose id was kept. The till reads the
  // cloud first, finds that id and has nothing left to send.
  auto retry = call("record_installment_payment", input);
  EXPECT_TRUE(retry.has_value()) << retry.error();
  EXPECT_NEAR(paid().get<double>(), 90, 1e-9);
  EXPECT_TRUE(cloud_.requests_to(path, "POST").empty());
  // Settled: the same payment again is a new payment.
  EXPECT_TRUE(call("record_installment_payment", input).has_value());
  EXPECT_NEAR(paid().get<double>(), 180, 1e-9);
}

// A plan id made of characters that mean something in a query string has to arrive at the cloud as
// one value and not as further filters.
TEST_F(InstalmentPlans, HostilePlanIdsStayValues) {
  const std::string hostile = "p1&business_id=eq.b2,or=(id.eq.p2)";
  both_have(hostile);
  cloud_.clear_requests();
  ok_json("refresh_installment_plan", {{"planId", hostile}});
  ok_json("installment_plan_step", {{"planId", hostile}, {"step", "activate"}});
  // The path is a prefix that covers the plan tables. Procedure calls lie elsewhere and carry the
  // id in their body, where no encoding is needed.
  const auto sent = cloud_.requests_to("/rest/v1/cloud_installment_");
  ASSERT_FALSE(sent.empty());
  for (const auto& r : sent) {
    // The separators & = , ( ) have to be percent-encoded in each request. Left bare, they would
    // end the id's filter and start another.
    EXPECT_NE(r.target.find("p1%26business_id%3Deq.b2%2Cor%3D%28id.eq.p2%29"), std::string::npos) << r.target;
  }
  EXPECT_EQ(stored_row("cloud_installment_plans", hostile)["status"], "active");
}

// The plan exists on both sides under b2 while b1 is open. Reading it answers null, and the
// commands that act on it refuse.
TEST_F(InstalmentPlans, APlanOfAnotherBusinessIsNotHere) {
  put_row("cloud_installment_plans", {{"id", "far"}, {"business_id", "b2"}, {"status", "pending"}});
  cloud_.put_rows("cloud_installment_plans", {{{"id", "far"}, {"business_id", "b2"}, {"status", "pending"}}});
  EXPECT_EQ(ok_json("installment_plan", {{"id", "far"}}), Json());
  cloud_.clear_requests();
  // The other arguments are valid, so the plan's owner is the one reason left to refuse.
  const std::vector<std::pair<const char*, Json>> calls_of = {
      {"refresh_installment_plan", {{"planId", "far"}}},
      {"installment_plan_step", {{"planId", "far"}, {"step", "cancel"}}},
      {"record_installment_payment", {{"input", {{"planId", "far"}, {"amount", 5}, {"method", "cash"}}}}},
      {"settle_installment_plan", {{"input", {{"planId", "far"}, {"amount", 5}, {"method", "cash"}}}}},
      {"installment_plan_refundable", {{"planId", "far"}}},
      {"refund_installment_plan", {{"input", {{"planId", "far"}, {"amount", 5}}}}},
      {"installment_payment", {{"planId", "far"}, {"paymentId", "x"}}},
      {"set_installment_fulfilment", {{"planId", "far"}, {"input", {{"method", "delivery"}}}}},
      {"update_installment_plan", {{"planId", "far"}, {"input", plan_input()}}},
  };
  for (const auto& [name, args] : calls_of) EXPECT_EQ(error_of(name, args), "That plan is not here.") << name;
  // The owner is decided from the local rows: not one request is sent, although the till is
  // online.
  EXPECT_TRUE(calls().empty());
}

// The settings live at the cloud as one document per business. Saving replaces the whole document,
// and reading and saving fall under different permissions.
TEST_F(InstalmentPlans, SettingsReadAndSaveWhole) {
  // Null means that nothing was saved yet, which differs from the empty object a saved but empty
  // document answers below.
  EXPECT_EQ(ok_json("installment_settings"), Json());
  EXPECT_EQ(ok_json("save_installment_settings", {{"settings", {{"agreement_terms", "A"}}}}), Json());
  // Saving an empty object removes the terms saved before it; keys are not merged. The row count
  // below shows that the second save replaced the row and added none.
  EXPECT_EQ(ok_json("save_installment_settings", {{"settings", Json::object()}}), Json());
  EXPECT_EQ(ok_json("installment_settings"), Json::object());
  EXPECT_EQ(cloud_.rows("cloud_installment_settings").size(), 1u);
  for (const Json& bad : {Json::array(), Json("x"), Json(12)}) {
    EXPECT_EQ(error_of("save_installment_settings", {{"settings", bad}}), "The settings are not in a shape that can be kept.")
        << bad.dump();
  }
  // The user becomes a cashier who may use instalments but not the till's setup: enough to read
  // the settings, not to save them.
  member("b1", user_, "cashier");
  permission_row("rp1", "b1", "cashier", "installments", true);
  permission_row("rp2", "b1", "cashier", "settings", false);
  EXPECT_EQ(ok_json("installment_settings"), Json::object());
  EXPECT_EQ(error_of("save_installment_settings", {{"settings", Json::object()}}),
            "Your role does not have access to this till's setup. Ask the business owner to allow it on the web app "
            "(Settings → Team).");
  offline();
  // Unlike plans, the settings have no local copy to fall back on, so even reading them needs the
  // connection.
  EXPECT_EQ(error_of("installment_settings"), "This needs an internet connection.");
}

}  // namespace
}  // namespace pos::test
