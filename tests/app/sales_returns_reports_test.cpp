// Till returns as the reports count them: sales and returns rung up through commit_sale and
// return_sale, then read back through gst_report, sales_report and sales_summary.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/clock.hpp"
#include "tests/app/sales_fixture.hpp"

namespace pos::test {
namespace {

using std::chrono::hours;
using std::chrono::sys_days;

// Checks that a return is counted on the day it happens, as negative figures against the sale's
// tax, quantity and base units. ring_up and give_back run the commands under a clock set to a
// given moment, and give_back needs the id that ring_up answers. Sale and return lie on
// neighbouring days, so the report for the month holds both and they offset each other, while the
// report for 11 November holds the return alone.
constexpr auto kSaleDay = sys_days(std::chrono::year{2026} / 11 / 10) + hours(5);
constexpr auto kNextDay = sys_days(std::chrono::year{2026} / 11 / 11) + hours(5);

class ReturnsInReports : public SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    open_register();
    sync_->online = false;
    // The zone is UTC, so 05:00 on 10 and 11 November falls on those same dates in the reports; a
    // zone more than five hours behind would move both to the day before.
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "UTC"}});
    put_row("cloud_categories", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Bakery"}});
    put_row("cloud_products", {{"id", "cake"}, {"business_id", "b1"}, {"name", "Cake"}, {"price", 108},
                               {"category_id", "c1"}, {"stock", 100}, {"track_stock", true}});
    put_row("cloud_products", {{"id", "bun"}, {"business_id", "b1"}, {"name", "Bun"}, {"price", 5},
                               {"category_id", "c1"}, {"stock", 100}, {"track_stock", true}});
  }
  // The sale's id, rung up and paid in cash at `at`.
  std::string ring_up(std::chrono::sys_time<std::chrono::seconds> at, Json lines, double paid) {
    // when is declared before scoped and so is destroyed after it: the clock outlives the object
    // that refers to it.
    ManualClock when(at);
    ScopedClock scoped(when);
    const Json r = ok_json("commit_sale", {{"input",
                                            {{"businessId", "b1"},
                                             {"lines", std::move(lines)},
                                             {"tenders", Json::array({tender("cash", paid)})}}}});
    return r["transaction"]["id"];
  }
  // Sets the clock to the time of the return, apart from that of the sale. refund has to equal the
  // worth of the lines given back, or return_sale refuses.
  void give_back(std::chrono::sys_time<std::chrono::seconds> at, const std::string& sale, Json lines, double refund) {
    ManualClock when(at);
    ScopedClock scoped(when);
    ok_json("return_sale", {{"input",
                             {{"transactionId", sale},
                              {"lines", std::move(lines)},
                              {"refunds", Json::array({tender("cash", refund)})}}}});
  }
  // rate is a percentage already inside price: 108 at 8 holds 100 of goods and 8 of tax.
  static Json taxed_line(const std::string& product, double quantity, double price, double rate) {
    Json l = line(product, quantity, price);
    l["taxRate"] = rate;
    return l;
  }
  // Both days are included, so the same date twice asks for that one day.
  static Json period(const std::string& from, const std::string& to) { return {{"from", from}, {"to", to}}; }
};

TEST_F(ReturnsInReports, AReturnGivesItsTaxBackInTheGstReportAndTheTaxByProductAndCategory) {
  // 108 including 8 % tax, refunded in full the next day.
  const std::string sale = ring_up(kSaleDay, Json::array({taxed_line("cake", 1, 108, 8)}), 108);
  give_back(kNextDay, sale, Json::array({{{"index", 0}, {"quantity", 1}}}), 108);

  const Json gst = ok_json("gst_report", period("2026-11-01", "2026-11-30"));
  // Sale and return share the 8% row: 100 - 100 taxable and 8 - 8 tax.
  ASSERT_EQ(gst["supplies"].size(), 1u) << gst["supplies"];
  EXPECT_EQ(gst["supplies"][0]["label"], "8%");
  EXPECT_EQ(gst["supplies"][0]["taxable"], 0.0);
  EXPECT_EQ(gst["supplies"][0]["tax"], 0.0);
  // A return adds to the count as a sale does, so it is 2 although the amounts cancel.
  EXPECT_EQ(gst["supplies"][0]["count"], 2);
  EXPECT_EQ(gst["outputTax"], 0.0);
  EXPECT_EQ(ok_json("sales_summary", period("2026-11-01", "2026-11-30"))["tax"], 0.0);

  // The return's own day holds its tax given back, as a negative figure.
  const Json return_day = ok_json("gst_report", period("2026-11-11", "2026-11-11"));
  ASSERT_EQ(return_day["supplies"].size(), 1u);
  EXPECT_EQ(return_day["supplies"][0]["taxable"], -100.0);
  EXPECT_EQ(return_day["supplies"][0]["tax"], -8.0);
  EXPECT_EQ(return_day["outputTax"], -8.0);

  const Json report = ok_json("sales_report", period("2026-11-01", "2026-11-30"));
  // A product whose figures cancel still has its row, so the zeros below are read from a real
  // entry.
  ASSERT_EQ(report["byProduct"].size(), 1u) << report["byProduct"];
  EXPECT_EQ(report["byProduct"][0]["tax"], 0.0);
  EXPECT_EQ(report["byProduct"][0]["net"], 0.0);
  ASSERT_EQ(report["byCategory"].size(), 1u) << report["byCategory"];
  EXPECT_EQ(report["byCategory"][0]["label"], "Bakery");
  EXPECT_EQ(report["byCategory"][0]["tax"], 0.0);
  EXPECT_EQ(report["totals"]["tax"], 0.0);
}

TEST_F(ReturnsInReports, AReturnCountsTheBaseUnitsOfWhatCameBack) {
  // Four packs of six cakes and four buns; one pack and one bun come back the next day.
  Json packs = line("cake", 4, 60);
  // quantity counts packs and baseQty the cakes in one, so the line stands for 4 x 6 = 24 cakes.
  // The price of 60 is for a pack: 4 x 60 + 4 x 5 = 260 paid.
  packs["unit"] = {{"name", "Pack of 6"}, {"baseQty", 6}, {"basePrice", 10}};
  const std::string sale = ring_up(kSaleDay, Json::array({packs, line("bun", 4, 5)}), 260);
  give_back(kNextDay, sale, Json::array({{{"index", 0}, {"quantity", 1}}, {{"index", 1}, {"quantity", 1}}}), 65);

  // The quantity fields count in the unit sold, the base fields in single pieces; for buns, sold
  // without a unit, the two agree.
  struct Case {
    const char* what;
    std::string from, to;
    double cake_quantity, cake_base, bun_quantity, bun_base;
  };
  // Over the month 4 - 1 = 3 packs and 24 - 6 = 18 cakes stay sold.
  const Case cases[] = {
      {"the sale and its return", "2026-11-01", "2026-11-30", 3, 18, 3, 3},
      // The return's day alone: the sale it gives back lies outside the period.
      {"the return alone", "2026-11-11", "2026-11-11", -1, -6, -1, -1},
  };
  for (const Case& c : cases) {
    const Json report = ok_json("sales_report", period(c.from, c.to));
    // Without this stop an empty list would skip the loop below and pass.
    ASSERT_EQ(report["byProduct"].size(), 2u) << c.what << ": " << report["byProduct"];
    for (const Json& p : report["byProduct"]) {
      const bool cake = p["productId"] == "cake";
      EXPECT_EQ(p["quantity"], cake ? c.cake_quantity : c.bun_quantity) << c.what << " " << p["name"];
      // SetUp gives neither product a cost, so their whole base quantity shows up as uncosted.
      EXPECT_EQ(p["uncostedBaseQuantity"], cake ? c.cake_base : c.bun_base) << c.what << " " << p["name"];
    }
  }
  const Json return_day = ok_json("sales_report", period("2026-11-11", "2026-11-11"));
  ASSERT_EQ(return_day["sales"].size(), 1u);
  // The figure follows the share returned: 24 cakes in 4 packs make 6 for one pack, negative
  // because they came back.
  EXPECT_EQ(return_day["sales"][0]["lines"][0]["baseQuantity"], -6.0);
  EXPECT_EQ(return_day["sales"][0]["lines"][1]["baseQuantity"], -1.0);
  // The stored return keeps its sale line's figure, as the cloud receives it.
  const auto returns = rows("cloud_transactions", "json_extract(data, '$.transaction_type') = 'return'");
  ASSERT_EQ(returns.size(), 1u);
  // So base_quantity on a return row is not what came back: one pack is 6 cakes, yet the row says
  // 24. A total that took it as it stands would be 18 cakes out.
  EXPECT_EQ(returns[0]["items"][0]["base_quantity"], 24.0);
}

}  // namespace
}  // namespace pos::test
