// The dashboards and the customer statement through the dispatch: the business's own day, the
// role gate, and the trading dashboard's cloud part against the cloud double (link takings, the
// visitor funnel, the activity log, and each of them failing on its own).
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/meta.hpp"
#include "core/till/register_session.hpp"
#include "core/util/clock.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/shifted_clock.hpp"

namespace pos::test {
namespace {

// Compared whole, so a changed word, or a changed arrow, in the refusal fails the role test.
constexpr const char* kRefusal =
    "Your role does not have access to reports. Ask the business owner to allow it on the web app (Settings → Team).";

// Gives the dashboard and statement tests an owner in business b1 and a clock set so that the two
// calendars disagree: 20:00 UTC on 19 May is 01:00 on 20 May at UTC+5. A test that gets 19 May
// where it expects 20 May has therefore caught a day taken from UTC.
class DashboardCommands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    business("Indian/Maldives");
  }
  // Writes the row of b1 under the same id each time, so a test can call it again midway to change
  // the zone. With null the timezone key is left out altogether, not stored as null.
  void business(const Json& zone) {
    Json row = {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}};
    if (!zone.is_null()) row["timezone"] = zone;
    put_row("businesses", row);
  }
  // Puts a completed sale straight into the local store, without the sale command, so the test
  // chooses its time and total.
  void till_sale(const std::string& id, const std::string& at, double total) {
    put_row("cloud_transactions",
            {{"id", id}, {"business_id", "b1"}, {"status", "completed"}, {"created_at", at}, {"total", total}});
  }
  static Json days(const std::string& from, const std::string& to) { return {{"fromDay", from}, {"toDay", to}}; }

  // 20:00 UTC on 19 May: already 20 May in the Maldives.
  ShiftedClock clock_{std::chrono::sys_days{std::chrono::year{2025} / 5 / 19} + std::chrono::hours{20}};
  // Must stay below clock_: members are built in order of declaration and destroyed in reverse, so
  // the clock exists before it is put to use and outlives that use.
  ScopedClock use_clock_{clock_};
};

// The invoice is due on 19 May. By the Maldives day, 20 May, it is one day late and falls in
// d1_30; by the UTC day it is due today and still current.
TEST_F(DashboardCommands, MoneyDashboardCountsLatenessInTheBusinessesOwnDay) {
  put_row("cloud_invoices", {{"id", "i1"}, {"business_id", "b1"}, {"status", "sent"}, {"balance_due", 500},
                             {"due_date", "2025-05-19"}, {"invoice_number", "INV-1"}});
  put_row("cloud_expenses", {{"id", "x1"}, {"business_id", "b1"}, {"total", 80}, {"payment_status", "paid"},
                             {"expense_date", "2025-05-05"}});
  // Belongs to another business. If it were counted, receivable would be 507 and not 500.
  put_row("cloud_invoices", {{"id", "i2"}, {"business_id", "b2"}, {"status", "sent"}, {"balance_due", 7}});
  struct Case {
    Json zone;
    const char* bucket;
  };
  // A missing zone, an unknown one and a known one in the wrong letter case all fall back to the
  // UTC day. Zone names are therefore matched by case, and a bad one is no error.
  for (const Case& c : {Case{"Indian/Maldives", "d1_30"}, Case{nullptr, "current"}, Case{"Mars/Olympus", "current"},
                        Case{"indian/maldives", "current"}}) {
    business(c.zone);
    const Json answer = ok_json("dashboard_money", days("2025-05-01", "2025-05-31"));
    EXPECT_EQ(answer["receivable"], 500.0) << c.zone;
    EXPECT_EQ(answer["unpaid"][0]["bucket"], c.bucket) << c.zone;
    EXPECT_EQ(answer["expensesThisPeriod"], 80.0) << c.zone;
  }
  // Starting on 6 May leaves out the expense of 5 May, which is why the same figure drops from 80
  // to 0 further down.
  const Json answer = ok_json("dashboard_money", days("2025-05-06", "2025-05-31"));
  std::vector<std::string> keys;
  // Parsed from the raw text into the ordered type, because the order of the keys is part of what
  // is checked and the other parse does not show it.
  const OrderedJson ordered = OrderedJson::parse(*call("dashboard_money", days("2025-05-06", "2025-05-31")));
  for (const auto& [key, value] : ordered.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"receivable", "ageing", "unpaid", "overdueInvoices", "payable",
                                            "payableOverdue", "expensesThisPeriod", "incomingPurchaseOrders", "plans",
                                            "openRegisters"}));
  EXPECT_EQ(answer["expensesThisPeriod"], 0.0);

  // rfind with position 0 gives 0 only when the text begins with the prefix, so the rest of the
  // message is left free.
  EXPECT_EQ(error_of("dashboard_money", {{"fromDay", "2025-05-01"}}).rfind("invalid args `toDay` for command `dashboard_money`", 0),
            0u);
  // A number where a day text belongs is reported the same way as a missing argument, under the
  // name of the argument at fault.
  EXPECT_EQ(error_of("dashboard_money", {{"fromDay", 1}, {"toDay", "2025-05-31"}})
                .rfind("invalid args `fromDay` for command `dashboard_money`", 0),
            0u);
}

// The refusal has to come before any cloud read, and having no open business has to win over the
// role.
TEST_F(DashboardCommands, BothDashboardsNeedTheReportsRole) {
  permission_row("deny-analytics", "b1", "cashier", "analytics", false);
  member("b1", user_, "cashier");
  // Drops whatever the setup may have sent, so that the later check for no requests speaks of the
  // two dashboards alone.
  cloud_.clear_requests();
  for (const char* name : {"dashboard_money", "dashboard_trading"}) {
    EXPECT_EQ(error_of(name, days("2025-05-01", "2025-05-31")), kRefusal) << name;
  }
  EXPECT_TRUE(cloud_.requests().empty());
  // The user is still the refused cashier here, yet the answer is now about the business and no
  // longer about the role.
  app_->set_business_id(std::nullopt);
  for (const char* name : {"dashboard_money", "dashboard_trading"}) {
    EXPECT_EQ(error_of(name, days("2025-05-01", "2025-05-31")), "No business is open.") << name;
  }
}

// One till sale in the store and a set of cloud rows in which nearly each one tests a separate
// rule of counting. The expected figures of the tests below are sums over these rows, so a row
// added or changed here moves them.
class TradingDashboard : public DashboardCommands {
 protected:
  void SetUp() override {
    DashboardCommands::SetUp();
    // 09:00 on Thursday 1 May there.
    till_sale("t1", "2025-05-01T04:00:00Z", 100);
    // The link decides the channel of its payments. L-plan carries both a plan and an invoice and
    // counts as plan; L-plain carries neither and counts as link; L-inv carries just an invoice
    // and its payment adds to no channel.
    cloud_.put_rows("cloud_payment_links",
                    {{{"id", "L-plan"}, {"business_id", "b1"}, {"installment_plan_id", "P1"}, {"invoice_id", "INV-9"}},
                     {{"id", "L-plain"}, {"business_id", "b1"}, {"installment_plan_id", nullptr}, {"invoice_id", nullptr}},
                     {{"id", "L-inv"}, {"business_id", "b1"}, {"invoice_id", "INV-1"}}});
    // The id is the link joined to the time, so two payments on one link need different times to
    // stay two rows.
    const auto paid = [](const char* link, const char* at, Json extra) {
      Json row = {{"id", std::string(link) + at}, {"business_id", "b1"}, {"link_id", link}, {"status", "paid"},
                  {"paid_at", at}, {"created_at", at}};
      // Merged last, so a row can replace a default such as status or created_at as well as add
      // its amounts.
      row.update(extra);
      return row;
    };
    // For May this gives plan 250 and link 1562. The first plain payment has a base_amount of 0,
    // so it is 100 × 15.42 = 1542; the second has its base_amount as text and adds 20. Nothing is
    // added by the invoice link, the payment tied to a transaction, the one whose link does not
    // exist, the one whose paid_at has no time of day, or the pending one.
    cloud_.put_rows("cloud_payment_link_payments",
                    {paid("L-plan", "2025-05-03T09:00:00Z", {{"amount", 250}}),
                     paid("L-plain", "2025-05-04T05:00:00Z", {{"base_amount", 0}, {"amount", 100}, {"exchange_rate", 15.42}}),
                     paid("L-plain", "2025-05-04T06:00:00Z", {{"base_amount", "20"}}),
                     paid("L-inv", "2025-05-04T05:00:00Z", {{"amount", 70}}),
                     paid("L-plain", "2025-05-05T05:00:00Z", {{"amount", 80}, {"transaction_id", "t9"}}),
                     // 23:30 on 30 April there: read, since it is after the day before, but not counted.
                     paid("L-plain", "2025-04-30T18:30:00Z", {{"amount", 40}}),
                     paid("L-gone", "2025-05-04T05:00:00Z", {{"amount", 10}}),
                     paid("L-plain", "2025-05-06", {{"amount", 5}, {"created_at", "2025-05-06T00:00:00Z"}}),
                     paid("L-plain", "2025-05-07T05:00:00Z", {{"amount", 3}, {"status", "pending"}})});
    std::vector<Json> events;
    // The running size of the list goes into the id, so ids stay unique over repeated calls with
    // the same type. The default time lies well inside May in both calendars.
    const auto event = [&](const std::string& type, int n, const char* at = "2025-05-10T00:00:00+00:00") {
      for (int i = 0; i < n; ++i) {
        events.push_back({{"id", type + std::to_string(events.size())}, {"business_id", "b1"}, {"event_type", type},
                          {"created_at", at}});
      }
    };
    event("page_view", 57);
    event("product_view", 3);
    event("add_to_cart", 2);
    event("begin_checkout", 1);
    // 18:00 UTC on 30 April is 23:00 there, an hour short of the period. Counting these would give
    // 61 views and not 57.
    event("page_view", 4, "2025-04-30T18:00:00+00:00");  // before the period starts there
    // The one order_placed event is another business's, so orders must come out as 0; a count
    // without the business filter would give 1.
    events.push_back({{"id", "elsewhere"}, {"business_id", "b2"}, {"event_type", "order_placed"},
                      {"created_at", "2025-05-10T00:00:00+00:00"}});
    cloud_.put_rows("cloud_storefront_events", events);
    std::vector<Json> log;
    // Nine entries for a log that shows eight, so the oldest, log1, has to fall off the end.
    for (int i = 1; i <= 9; ++i) {
      log.push_back({{"id", "log" + std::to_string(i)}, {"business_id", "b1"}, {"user_name", "Aisha"},
                     {"action", "create"}, {"entity_type", "invoice"},
                     {"created_at", "2025-05-0" + std::to_string(i) + "T00:00:00Z"}});
    }
    // Newer than the rest, so it would head the log if entries were not kept to the open business.
    log.push_back({{"id", "theirs"}, {"business_id", "b2"}, {"created_at", "2025-06-01T00:00:00Z"}});
    cloud_.put_rows("cloud_activity_logs", log);
  }
};

// Without the cloud the dashboard still answers from the store: takings and heatmap are there, the
// activity is an empty list, and the funnel key is missing, not null or zero.
TEST_F(TradingDashboard, OfflineTheStoreAlone) {
  // Both settings are needed for a true offline state: the app is marked offline, and a probe for
  // the cloud finds none either.
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  const std::string text = *call("dashboard_trading", days("2025-05-01", "2025-05-31"));
  const Json answer = Json::parse(text);
  // Checked on the raw text, since parsing would hide the order of the keys and the difference
  // between 0.0 and 0.
  EXPECT_EQ(text.rfind(R"({"byChannel":{"invoice":0.0,"link":0.0,"plan":0.0,"pos":100.0,"storefront":0.0},"heatmap":)", 0),
            0u)
      << text;
  // The first index is the weekday with Sunday as 0, the second the hour there. 04:00 UTC on
  // Thursday 1 May is 09:00, hence row 4, column 9.
  EXPECT_EQ(answer["heatmap"][4][9], 100.0);
  EXPECT_EQ(answer["peak"], 100.0);
  EXPECT_FALSE(answer.contains("funnel"));
  EXPECT_EQ(answer["activity"], Json::array());
  // Here peak is followed at once by activity, the place where the funnel stands in an online
  // answer.
  EXPECT_NE(text.find(R"("peak":100.0,"activity":[],"basis":"sales at their totals less returns)"), std::string::npos)
      << text;
}

// Checks both sides of the online path: the merged figures in the answer, and the filters and
// headers of the requests that fetched them.
TEST_F(TradingDashboard, OnlineAddsLinkTakingsTheFunnelAndTheLog) {
  cloud_.clear_requests();
  const std::string text = *call("dashboard_trading", days("2025-05-01", "2025-05-31"));
  const Json answer = Json::parse(text);
  // The expected numbers are written as integers; the JSON library compares numbers by value, so
  // 1562 equals 1562.0.
  EXPECT_EQ(answer["byChannel"], Json::parse(R"({"invoice":0,"link":1562,"plan":250,"pos":100,"storefront":0})"));
  EXPECT_EQ(answer["heatmap"][6][14], 250.0);  // Saturday 14:00 there
  // 05:00 UTC on Sunday 4 May is 10:00 there. The payments of 70 and 10 that must not count share
  // this very hour, so letting both in would show as 1622.
  EXPECT_EQ(answer["heatmap"][0][10], 1542.0);
  EXPECT_EQ(answer["heatmap"][0][11], 20.0);
  EXPECT_EQ(answer["peak"], 1542.0);
  EXPECT_NE(text.find(R"("funnel":{"views":57,"productViews":3,"carts":2,"checkouts":1,"orders":0},"activity":)"),
            std::string::npos)
      << text;
  ASSERT_EQ(answer["activity"].size(), 8u);
  // Whole-object comparison: the entry holds these five fields and no others, so business_id must
  // not come along.
  EXPECT_EQ(answer["activity"][0], Json::parse(R"({"id":"log9","user_name":"Aisha","action":"create",
      "entity_type":"invoice","created_at":"2025-05-09T00:00:00Z"})"));
  EXPECT_EQ(answer["activity"][7]["id"], "log2");

  // The starts of 1 May and of 30 April there, with "+" sent encoded.
  int counts = 0;
  // The two tables are read from different starts. Events begin exactly at the period, midnight of
  // 1 May there, which is 19:00 UTC the evening before. Payments begin a day earlier, and those
  // outside the period are sorted out after the read.
  for (const FakeRequest& r : cloud_.requests()) {
    if (r.path == "/rest/v1/cloud_payment_link_payments") {
      EXPECT_EQ(r.param("created_at"), "gte.2025-04-29T19:00:00+00:00");
      EXPECT_EQ(r.param("status"), "eq.paid");
      // An unencoded plus sign in a query is commonly read as a space, which would spoil the time
      // offset.
      EXPECT_NE(r.target.find("%2B00"), std::string::npos) << r.target;
    }
    if (r.path == "/rest/v1/cloud_storefront_events") {
      ++counts;
      EXPECT_EQ(r.param("created_at"), "gte.2025-04-30T19:00:00+00:00");
      // Asks the service for the exact number of matching rows, so the count does not depend on
      // how many rows come back.
      EXPECT_EQ(r.header("Prefer"), "count=exact");
    }
    if (r.path == "/rest/v1/cloud_activity_logs") {
      EXPECT_EQ(r.param("order"), "created_at.desc");
      EXPECT_EQ(r.param("limit"), "8");
    }
  }
  // One request for each of the five funnel steps.
  EXPECT_EQ(counts, 5);

  // Without a zone the period starts at midnight UTC.
  business(nullptr);
  // Cleared so that the loop sees just the requests made after the zone was taken away. The starts
  // now end in Z and no longer in +00:00.
  cloud_.clear_requests();
  ok_json("dashboard_trading", days("2025-05-01", "2025-05-31"));
  for (const FakeRequest& r : cloud_.requests()) {
    if (r.path == "/rest/v1/cloud_storefront_events") EXPECT_EQ(r.param("created_at"), "gte.2025-05-01T00:00:00Z");
    if (r.path == "/rest/v1/cloud_payment_link_payments") EXPECT_EQ(r.param("created_at"), "gte.2025-04-30T00:00:00Z");
  }
}

// Both tables go past one page. A payment counts only when its link is found, so a links read that
// stopped early would lose money just as a short payments read would.
TEST_F(TradingDashboard, LinkTakingsReadEveryRowPastTheServicesCapOfAThousand) {
  // 1,500 more plain links, and 1,100 more paid payments: 1,099 of 1.00 on the 6th link and one
  // each on the 6th (40.00) and the 1,200th (100.00).
  std::vector<Json> links, payments;
  // Pads to four digits, 6 to L-0006, so that text order is number order. It takes numbers of at
  // most four digits: a longer one would make the subtraction wrap around.
  const auto link_id = [](int i) {
    std::string digits = std::to_string(i);
    return "L-" + std::string(4 - digits.size(), '0') + digits;
  };
  for (int i = 1; i <= 1500; ++i) {
    links.push_back({{"id", link_id(i)}, {"business_id", "b1"}, {"installment_plan_id", nullptr}, {"invoice_id", nullptr}});
  }
  const auto paid = [](const std::string& id, const std::string& link, double amount) {
    return Json{{"id", id},         {"business_id", "b1"}, {"link_id", link},
                {"status", "paid"}, {"amount", amount},    {"paid_at", "2025-05-10T05:00:00Z"},
                {"created_at", "2025-05-10T05:00:00Z"}};
  };
  for (int i = 0; i < 1099; ++i) payments.push_back(paid("small-" + std::to_string(i), link_id(6), 1.0));
  payments.push_back(paid("forty", link_id(6), 40.0));
  payments.push_back(paid("hundred", link_id(1200), 100.0));
  cloud_.put_rows("cloud_payment_links", links);
  cloud_.put_rows("cloud_payment_link_payments", payments);
  const Json answer = ok_json("dashboard_trading", days("2025-05-01", "2025-05-31"));
  // The rows from the setup are still there, so their 1562 is part of the sum: 2801 in all.
  EXPECT_EQ(answer["byChannel"]["link"], 1562.0 + 1099.0 + 40.0 + 100.0);
  EXPECT_EQ(answer["byChannel"]["plan"], 250.0);
}

// Each injected failure is used up by one request, so the next call starts from a working cloud
// again. After each one the parts that did not fail must be unchanged.
TEST_F(TradingDashboard, EachCloudReadFailsOnItsOwn) {
  const Json days_of_may = days("2025-05-01", "2025-05-31");
  // One count without an answer: no funnel, the rest stands.
  cloud_.drop_after_apply("/rest/v1/cloud_storefront_events", 1);
  // One lost count out of five takes the whole funnel away, since a funnel with an unknown step is
  // not shown. The takings and the log come from other tables and stay.
  Json answer = ok_json("dashboard_trading", days_of_may);
  EXPECT_FALSE(answer.contains("funnel"));
  EXPECT_EQ(answer["byChannel"]["plan"], 250.0);
  EXPECT_EQ(answer["activity"].size(), 8u);

  // A refused count is no failure: it counts 0.
  cloud_.fail_next("/rest/v1/cloud_storefront_events", 401, R"({"message":"JWT expired"})");
  answer = ok_json("dashboard_trading", days_of_may);
  ASSERT_TRUE(answer.contains("funnel"));
  // Which of the five counts meets the refusal is not fixed, so the loop accepts a zero at any one
  // step. If it meets orders, which is 0 anyway, no step differs and zeroed stays 0; hence at most
  // one, not exactly one.
  const std::pair<const char*, int> full[] = {{"views", 57}, {"productViews", 3}, {"carts", 2}, {"checkouts", 1},
                                              {"orders", 0}};
  int zeroed = 0;
  for (const auto& [key, n] : full) {
    if (answer["funnel"][key] != n) {
      EXPECT_EQ(answer["funnel"][key], 0) << key;
      ++zeroed;
    }
  }
  EXPECT_LE(zeroed, 1);
  EXPECT_EQ(answer["byChannel"]["link"], 1562.0);

  // Links refused: no link takings; link payments refused: the same.
  for (const char* path : {"/rest/v1/cloud_payment_links", "/rest/v1/cloud_payment_link_payments"}) {
    // A payment can be placed only together with its link, so losing either read brings both plan
    // and link to 0.
    cloud_.fail_next(path, 500, R"({"message":"down"})");
    answer = ok_json("dashboard_trading", days_of_may);
    EXPECT_EQ(answer["byChannel"]["plan"], 0.0) << path;
    EXPECT_EQ(answer["byChannel"]["link"], 0.0) << path;
    EXPECT_EQ(answer["funnel"]["views"], 57) << path;
  }

  // An activity answer that is an object gives an empty log.
  cloud_.fail_next("/rest/v1/cloud_activity_logs", 200, R"({"id":"log1"})");
  // The status was 200, so it is the shape of the body, not the status, that leads to the empty
  // list.
  answer = ok_json("dashboard_trading", days_of_may);
  EXPECT_EQ(answer["activity"], Json::array());
  EXPECT_EQ(answer["funnel"]["views"], 57);

  // A first day that is no day fails before any cloud read, online or not.
  cloud_.clear_requests();
  // A month without its day is too short to be read as a day, and the parser's own message reaches
  // the caller unchanged.
  EXPECT_EQ(error_of("dashboard_trading", days("2025-05", "2025-05-31")), "premature end of input");
  EXPECT_EQ(error_of("dashboard_trading", days("", "2025-05-31")), "premature end of input");
  EXPECT_TRUE(cloud_.requests().empty());
  // A last day that is no day is refused as the first is: the period needs both its ends.
  EXPECT_EQ(error_of("dashboard_trading", days("2025-05-01", "2025-05")), "premature end of input");
}

// The store's own part of the trading dashboard, offline, against the sales figures every other
// report gives.
class TradingDashboardStore : public DashboardCommands {
 protected:
  // Kept offline so that the figures come from the store alone and can be set against the other
  // reports.
  void SetUp() override {
    DashboardCommands::SetUp();
    sync_->online = false;
    sync_->probe_finds_cloud = false;
  }
  // The sales reports name their period from and to, while the dashboards take fromDay and toDay.
  static Json period(const std::string& from, const std::string& to) { return {{"from", from}, {"to", to}}; }
};

// Guards against a read that caps its rows before filtering or adding up: by id or by time, the
// January sale lies at the far end from the 100,000 others.
TEST_F(TradingDashboardStore, EveryReadKeepsAllItsRowsHoweverManyCameAfterThem) {
  // One sale of 100 on 10 January, under an id that sorts after every other, then 100,000 sales of
  // 1 on 10 May (this month there), all to one customer.
  put_row("cloud_transactions", {{"id", "zz-january"}, {"business_id", "b1"}, {"status", "completed"},
                                 {"customer_id", "c1"}, {"created_at", "2025-01-10T05:00:00.000000+00:00"},
                                 {"total", 100}});
  {
    // The inner braces let go of the store lock before the commands below run.
    auto g = lock_db(*app_->store);
    // One recursive statement writes all the rows, far quicker than a call for each. Ids run from
    // may-000001 to may-100000, all sorting before zz-january.
    ASSERT_TRUE(g->execute(R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
        INSERT INTO cloud_transactions (id, business_id, updated_at, data)
        SELECT printf('may-%06d', i), 'b1', '2025-05-10T05:00:00.000000+00:00',
               json_object('id', printf('may-%06d', i), 'business_id', 'b1', 'status', 'completed',
                           'customer_id', 'c1', 'created_at', '2025-05-10T05:00:00.000000+00:00', 'total', 1)
        FROM n)"));
  }
  EXPECT_EQ(ok_json("dashboard_trading", days("2025-01-01", "2025-01-31"))["byChannel"]["pos"], 100.0);
  EXPECT_EQ(ok_json("sales_summary", period("2025-01-01", "2025-01-31"))["grossRevenue"], 100.0);

  const Json months = ok_json("sales_months", Json::object());
  // Six months ending with the current one there: index 0 is December 2024, index 1 January and
  // index 5 May.
  ASSERT_EQ(months.size(), 6u);
  EXPECT_EQ(months[1], Json::parse(R"({"month":"2025-01","total":100.0,"sales":1})"));
  EXPECT_EQ(months[5], Json::parse(R"({"month":"2025-05","total":100000.0,"sales":100000})"));

  // The customer's other purchases, the January one among them.
  const Json context = ok_json("sale_context", {{"kind", "sale"}, {"id", "may-000001"}});
  // The sale asked about is itself left out: 100,001 sales less one is 100,000, and 99,999 × 1 +
  // 100 is 100,099.
  EXPECT_EQ(context["customer"]["count"], 100000);
  EXPECT_EQ(context["customer"]["spent"], 100099.0);
  EXPECT_EQ(context["customer"]["firstAt"], "2025-01-10T05:00:00.000000+00:00");
}

// Goes through the real sale command, so the rate is stored as a sale stores it, and then four
// figures from three reports must agree on 639.70.
TEST_F(TradingDashboardStore, ASaleInAnotherCurrencyCountsInTheBusinessCurrencyByItsRate) {
  put_row("cloud_inventory_locations", {{"id", "loc1"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}});
  // The sales below are made on an open register session, so the session row and the store's note
  // of which session is this register's are both put in place first.
  put_row("cloud_register_sessions", {{"id", "rs-b1"}, {"business_id", "b1"}, {"status", "open"},
                                      {"opened_at", "2025-05-01T00:00:00.000000+00:00"}});
  {
    auto g = lock_db(*app_->store);
    ASSERT_TRUE(meta_set(*g, register_session_key("b1"), "rs-b1").has_value());
  }
  // USD 35 at 15.42 and MVR 100: 539.70 + 100 in rufiyaa.
  const Json usd_line = {{"lineId", "l1"}, {"name", "Snorkel"}, {"quantity", 1}, {"unitPrice", 35}};
  // Price and tender are both in the currency of the sale, so 35 settles it in full; the rate
  // matters only when reports convert it.
  ok_json("commit_sale", {{"input",
                           {{"businessId", "b1"},
                            {"currency", "USD"},
                            {"exchangeRate", 15.42},
                            {"lines", Json::array({usd_line})},
                            {"tenders", Json::array({{{"id", "cash"}, {"kind", "cash"}, {"label", "Cash"}, {"amount", 35}}})}}}});
  const Json mvr_line = {{"lineId", "l2"}, {"name", "Mask"}, {"quantity", 1}, {"unitPrice", 100}};
  ok_json("commit_sale", {{"input",
                           {{"businessId", "b1"},
                            {"lines", Json::array({mvr_line})},
                            {"tenders", Json::array({{{"id", "cash"}, {"kind", "cash"}, {"label", "Cash"}, {"amount", 100}}})}}}});
  const std::string today = "2025-05-20";  // the shifted clock's day there
  const Json dashboard = ok_json("dashboard_trading", days(today, today));
  EXPECT_EQ(dashboard["byChannel"]["pos"], 639.7);
  // Both sales fall in the same hour of the same day, so the busiest cell equals the whole total.
  EXPECT_EQ(dashboard["peak"], 639.7);
  EXPECT_EQ(ok_json("sales_summary", period(today, today))["grossRevenue"], 639.7);
  EXPECT_EQ(ok_json("takings_by_channel", period(today, today))["totals"]["total"], 639.7);
}

// Adds a customer with one unpaid invoice of 300, and a customer of another business who must stay
// out of reach.
class CustomerStatement : public DashboardCommands {
 protected:
  void SetUp() override {
    DashboardCommands::SetUp();
    put_row("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Ali"}});
    put_row("cloud_customers", {{"id", "c2"}, {"business_id", "b2"}, {"name", "Theirs"}});
    put_row("cloud_invoices", {{"id", "i1"}, {"business_id", "b1"}, {"customer_id", "c1"}, {"type", "invoice"},
                               {"status", "sent"}, {"invoice_number", "INV-1"}, {"issue_date", "2025-05-02"},
                               {"due_date", "2025-05-10"}, {"total", 300}, {"amount_paid", 0}, {"balance_due", 300}});
  }
};

TEST_F(CustomerStatement, PeriodAndDateFollowTheBusinessesDay) {
  // With no period given the statement is open at the start, from being null, and ends on today's
  // date there.
  Json answer = ok_json("customer_statement", {{"customerId", "c1"}});
  EXPECT_EQ(answer["from"], nullptr);
  EXPECT_EQ(answer["to"], "2025-05-20");
  EXPECT_EQ(answer["date"], "2025-05-20");
  EXPECT_EQ(answer["customer"]["name"], "Ali");
  EXPECT_EQ(answer["closingBalance"], 300.0);
  std::vector<std::string> keys;
  const OrderedJson ordered = OrderedJson::parse(*call("customer_statement", {{"customerId", "c1"}}));
  for (const auto& [key, value] : ordered.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"customer", "date", "currency", "baseCurrency", "rate", "from", "to",
                                            "openingBalance", "closingBalance", "lines", "ageing", "invoicesDue",
                                            "tillBalance", "amountDue"}));

  // An explicit null for the end counts as not given and becomes today.
  answer = ok_json("customer_statement", {{"customerId", "c1"}, {"from", "2025-05-01"}, {"to", nullptr}});
  EXPECT_EQ(answer["from"], "2025-05-01");
  EXPECT_EQ(answer["to"], "2025-05-20");
  answer = ok_json("customer_statement", {{"customerId", "c1"}, {"from", ""}, {"to", "2025-05-05"}});
  EXPECT_EQ(answer["from"], nullptr);
  EXPECT_EQ(answer["to"], "2025-05-05");

  // Without a zone the same instant is still 19 May, so both dates move back a day.
  business(nullptr);
  answer = ok_json("customer_statement", {{"customerId", "c1"}});
  EXPECT_EQ(answer["date"], "2025-05-19");
  EXPECT_EQ(answer["to"], "2025-05-19");
}

TEST_F(CustomerStatement, OnlyTheOpenBusinesssCustomersAndAnyRole) {
  // Another business's customer and an unknown id get the same words, so the answer does not tell
  // whether the id exists elsewhere.
  for (const char* id : {"c2", "nobody"}) {
    EXPECT_EQ(error_of("customer_statement", {{"customerId", id}}), "That customer is not here.") << id;
  }
  EXPECT_EQ(error_of("customer_statement", Json::object()).rfind("invalid args `customerId` for command `customer_statement`", 0),
            0u);
  // The same denial that closes both dashboards to a cashier does not touch the statement.
  permission_row("deny-analytics", "b1", "cashier", "analytics", false);
  member("b1", user_, "cashier");
  EXPECT_EQ(ok_json("customer_statement", {{"customerId", "c1"}})["closingBalance"], 300.0);
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(error_of("customer_statement", {{"customerId", "c1"}}), "No business is open.");
}

}  // namespace
}  // namespace pos::test
