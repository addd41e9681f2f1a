// The sales report commands through the dispatch: the role gate on all eight, the period bounds
// as the page sends them, the limit's reading, and answers with the computer offline.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// Calls the report commands by name and compares their answers, or their refusals, for a handful
// of stored sales. SetUp signs in as owner, goes offline and stores four sales close to day and
// month edges in the business's own time zone, so a report that took its days from UTC would give
// other figures. The tests then vary the period, the limit and finally the role. The role test
// walks this list, so a new report command is covered there once its name is added.
const std::vector<std::string> kReportCommands = {"sales_report",  "top_products", "payments_by_method",
                                                  "takings_by_channel", "sales_by_day", "sales_summary",
                                                  "sales_margin",  "product_buyers"};

class SalesReportCommands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    sync_->online = false;
    // The zone decides the day of a sale. By UTC, May would hold t1, t2 and t5, 190 in all; by the
    // business's clock it holds t4, t1 and t2, which is the 170 expected below.
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
    // 00:30, 09:00 and 10:30 on 1 May there, and 00:10 on 1 June.
    sale("t4", "2025-04-30T19:30:00+00:00", 20);
    sale("t1", "2025-05-01T04:00:00Z", 100);
    sale("t2", "2025-05-01T05:30:00Z", 50);
    sale("t5", "2025-05-31T19:10:00Z", 40);
  }
  // One line of tea paid in full in cash, without a customer or a cost, so revenue, payments and
  // amount billed all come to the same total.
  void sale(const std::string& id, const std::string& at, double total) {
    put_row("cloud_transactions",
            {{"id", id}, {"business_id", "b1"}, {"status", "completed"}, {"transaction_number", id},
             {"created_at", at}, {"total", total}, {"payments", Json::array({{{"method", "cash"}, {"amount", total}}})},
             {"items", Json::array({{{"product_id", "tea"}, {"name", "Tea"}, {"quantity", 1}, {"total", total}}})}});
  }
  static Json period(const std::string& from, const std::string& to) { return {{"from", from}, {"to", to}}; }
};

TEST_F(SalesReportCommands, PeriodBoundsAsThePageSendsThem) {
  // Two instants cut within the day: 00:30 (20) and 09:00 (100) fall inside, 10:30 does not,
  // giving 120.
  EXPECT_EQ(ok_json("sales_by_day", period("2025-05-01T00:00:00+05:00", "2025-05-01T09:30:00+05:00")),
            Json::parse(R"([{"day":"2025-05-01","sales":2,"revenue":120.0}])"));
  // An instant at one end only: the other end is open.
  EXPECT_EQ(ok_json("sales_by_day", period("2025-05-01T00:00:00+05:00", "2025-05-01")).size(), 2u);
  EXPECT_EQ(ok_json("sales_by_day", period("2025-05-01", "2025-05-31")),
            Json::parse(R"([{"day":"2025-05-01","sales":3,"revenue":170.0}])"));
  // Empty or blank ends report the whole history.
  for (const char* open : {"", "   "}) {
    EXPECT_EQ(ok_json("sales_by_day", period(open, open)),
              Json::parse(R"([{"day":"2025-05-01","sales":3,"revenue":170.0},{"day":"2025-06-01","sales":1,"revenue":40.0}])"))
        << "[" << open << "]";
  }

  const Json report = ok_json("sales_report", period("2025-05-01", "2025-05-31"));
  EXPECT_EQ(report["from"], "2025-05-01");
  EXPECT_EQ(report["to"], "2025-05-31");
  EXPECT_EQ(report["totals"]["count"], 3);
  const Json takings = ok_json("takings_by_channel", period("2025-05-01", "2025-05-31"));
  // Days without sales are listed here too, 31 for May, whereas sales_by_day gives just the one
  // day that had some.
  EXPECT_EQ(takings["days"].size(), 31u);
  EXPECT_EQ(takings["totals"]["total"], 170.0);
  EXPECT_EQ(ok_json("sales_summary", period("2025-05-01", "2025-05-31"))["grossRevenue"], 170.0);
  EXPECT_EQ(ok_json("payments_by_method", period("2025-05-01", "2025-05-31")),
            Json::parse(R"([{"method":"Cash","count":3,"amount":170.0}])"));
  EXPECT_EQ(ok_json("sales_margin", period("2025-05-01", "2025-05-31"))["billed"], 170.0);
  // No period is passed, so the June sale counts as well: four sales, gathered under "Walk-in" as
  // none names a customer.
  const Json buyers = ok_json("product_buyers", {{"id", "tea"}});
  EXPECT_EQ(buyers["sales"], 4);
  EXPECT_EQ(buyers["buyers"][0]["name"], "Walk-in");
}

TEST_F(SalesReportCommands, TopProductsLimit) {
  // Brings tea in May to four sales: 20 + 100 + 50 + 10 = 180. The 40 of 1 June stays out.
  sale("t6", "2025-05-02T04:00:00Z", 10);
  put_row("cloud_transactions",
          {{"id", "t7"}, {"business_id", "b1"}, {"status", "completed"}, {"created_at", "2025-05-02T05:00:00Z"},
           {"total", 5}, {"items", Json::array({{{"product_id", "bun"}, {"name", "Bun"}, {"quantity", 1}, {"total", 5}}})}});
  EXPECT_EQ(ok_json("top_products", period("2025-05-01", "2025-05-31")).size(), 2u);
  // A null limit reads the same as no limit at all.
  EXPECT_EQ(ok_json("top_products", {{"from", "2025-05-01"}, {"to", "2025-05-31"}, {"limit", nullptr}}).size(), 2u);
  EXPECT_EQ(ok_json("top_products", {{"from", "2025-05-01"}, {"to", "2025-05-31"}, {"limit", 1}}),
            Json::parse(R"([{"productId":"tea","name":"Tea","quantity":4.0,"revenue":180.0,"margin":null,"estimated":false}])"));
  // Zero is a real limit that gives an empty list; it does not mean unlimited.
  EXPECT_EQ(ok_json("top_products", {{"from", "2025-05-01"}, {"to", "2025-05-31"}, {"limit", 0}}), Json::array());
  for (const Json& bad : {Json(-1), Json(2.5), Json("3")}) {
    // rfind with position 0 tests how the message begins, so the argument and command names are
    // fixed here and the wording after them is not.
    EXPECT_EQ(error_of("top_products", {{"from", "2025-05-01"}, {"to", "2025-05-31"}, {"limit", bad}})
                  .rfind("invalid args `limit` for command `top_products`", 0),
              0u)
        << bad;
  }
  // Both ends must be sent, although either may be blank.
  EXPECT_EQ(error_of("sales_report", {{"from", "2025-05-01"}}).rfind("invalid args `to` for command `sales_report`", 0),
            0u);
  EXPECT_EQ(error_of("sales_summary", {{"from", 1}, {"to", "2025-05-31"}})
                .rfind("invalid args `from` for command `sales_summary`", 0),
            0u);
}

TEST_F(SalesReportCommands, EveryCommandNeedsTheReportsRole) {
  // The denied permission belongs to the cashier role, and the next line gives the user that role
  // in place of the owner's from SetUp.
  permission_row("deny-analytics", "b1", "cashier", "analytics", false);
  member("b1", user_, "cashier");
  const Json args = {{"from", "2025-05-01"}, {"to", "2025-05-31"}, {"id", "tea"}};
  for (const std::string& name : kReportCommands) {
    Json mine = args;
    // Each command gets just the arguments it takes, product_buyers the id and the others the
    // period, so that the refusal is about the role.
    if (name == "product_buyers") mine.erase("from"), mine.erase("to");
    else mine.erase("id");
    EXPECT_EQ(error_of(name, mine),
              "Your role does not have access to reports. Ask the business owner to allow it on the web app "
              "(Settings → Team).")
        << name;
  }
  // The denial is still stored, yet with no business open that is the answer given.
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(error_of("sales_summary", period("", "")), "No business is open.");
}

}  // namespace
}  // namespace pos::test
