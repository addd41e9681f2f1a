// The expense and stock movement lists through the headless shell on a prepared data directory:
// the expenses page with its payment tabs, the expense figures on the caller's day (or the UTC day
// when it gives none that reads), and the stock movements with their kind tabs. Every row is kept
// for a second business too, whose copies must never count.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/time/zones.hpp"
#include "tests/app/lists/back_office_fixture.hpp"

namespace pos::test {
namespace {

class ExpenseLists : public ::testing::Test {
 protected:
  void SetUp() override {
    // Half paid: 50 owed and overdue, and half its tax of 10 paid.
    shop_.add("cloud_expenses", {{"id", "e-half"}, {"expense_number", "EXP-1"}, {"description", "Diesel"},
                                 {"expense_date", "2024-02-10"}, {"due_date", "2024-02-01"}, {"total", 100},
                                 {"tax_amount", 10}, {"amount_paid", 50}, {"payment_status", "partial"}});
    shop_.add("cloud_expenses", {{"id", "e-cent"}, {"expense_number", "EXP-2"}, {"description", "Stamps"},
                                 {"expense_date", "2023-09-05"}, {"due_date", "2023-09-06"}, {"total", 10},
                                 {"balance_due", 0.005}, {"payment_status", "partial"}});
    shop_.add("cloud_expenses", {{"id", "e-old"}, {"expense_number", "EXP-3"}, {"description", "Paint"},
                                 {"expense_date", "2023-08-31"}, {"total", 30}, {"amount_paid", 30},
                                 {"payment_status", "paid"}});
    shop_.add("cloud_expenses", {{"id", "e-rent"}, {"expense_number", "EXP-4"}, {"description", "Rent"},
                                 {"expense_date", "2024-01-15"}, {"total", 20}, {"amount_paid", 20},
                                 {"payment_status", "paid"}, {"is_recurring", 1}, {"recurring_next_date", "2024-02-15"}});
    shop_.add("cloud_expenses", {{"id", "e-later"}, {"expense_number", "EXP-5"}, {"description", "Ice"},
                                 {"expense_date", "2024-02-16"}, {"total", 4}, {"amount_paid", 4},
                                 {"payment_status", "paid"}, {"is_recurring", "true"},
                                 {"recurring_next_date", "2024-02-16"}});

    shop_.add("cloud_products", {{"id", "p-tuna"}, {"name", "Tuna"}, {"sku", "TUN-1"}, {"base_unit", "can"}});
    shop_.add("cloud_product_inventory", {{"id", "inv-a"}, {"product_id", "p-tuna"}, {"location_id", "loc-a"}});
    shop_.add("cloud_product_inventory", {{"id", "inv-b"}, {"product_id", "p-tuna"}, {"location_id", "loc-b"}});
    const auto move = [&](const char* id, Json row) {
      row["id"] = id;
      if (!row.contains("product_id")) row["product_id"] = "p-tuna";
      if (!row.contains("inventory_item_id")) row["inventory_item_id"] = "inv-a";
      shop_.add("cloud_stock_adjustments", std::move(row));
    };
    move("m-res", {{"adjustment_type", "reserved"}, {"quantity_change", -1}, {"created_at", "2024-03-01T10:00:00Z"}});
    move("m-rel", {{"adjustment_type", "reservation_release"}, {"quantity_change", 1},
                   {"created_at", "2024-03-01T11:00:00Z"}});
    move("m-com", {{"adjustment_type", "reservation_commit"}, {"quantity_change", -1},
                   {"created_at", "2024-03-01T12:00:00Z"}});
    move("m-plain", {{"quantity_change", 5}, {"reason", "found in the back"}, {"created_at", "2024-03-02T10:00:00Z"}});
    move("m-into-b", {{"adjustment_type", "transfer"}, {"quantity_change", 3}, {"to_location_id", "loc-b"},
                      {"created_at", "2024-03-03T10:00:00Z"}});
    move("m-sold-b", {{"adjustment_type", "sale"}, {"quantity_change", -2}, {"inventory_item_id", "inv-b"},
                      {"created_at", "2024-03-04T10:00:00Z"}});
    move("m-lost", {{"adjustment_type", "damage"}, {"quantity_change", -1}, {"product_id", "p-gone"},
                    {"created_at", "2024-03-05T10:00:00Z"}});
  }

  ListShop shop_;
};

TEST_F(ExpenseLists, TheFiguresOnTheCallersDayOrTheUtcDay) {
  auto run = shop_.start();
  const auto figures = [&](Json q) { return run->value("expense_figures", {{"q", std::move(q)}}); };

  const Json mid_feb = figures({{"today", "2024-02-15"}});
  EXPECT_EQ(mid_feb["owed"], 50.0);  // 0.005 is not owed
  EXPECT_EQ(mid_feb["owedCount"], 1);
  EXPECT_EQ(mid_feb["overdue"], 50.0);
  EXPECT_EQ(mid_feb["overdueCount"], 1);
  EXPECT_EQ(mid_feb["inputTax"], 5.0);
  const Json months = Json::parse(R"([{"month":"2023-09","total":10.0,"sales":1},{"month":"2023-10","total":0.0,)"
                                  R"("sales":0},{"month":"2023-11","total":0.0,"sales":0},{"month":"2023-12",)"
                                  R"("total":0.0,"sales":0},{"month":"2024-01","total":20.0,"sales":1},)"
                                  R"({"month":"2024-02","total":104.0,"sales":2}])");
  EXPECT_EQ(mid_feb["months"], months);
  ASSERT_EQ(mid_feb["due"].size(), 1u);  // the one due tomorrow waits
  EXPECT_EQ(mid_feb["due"][0]["id"], "e-rent");
  EXPECT_TRUE(value_text(*run, "expense_figures", {{"q", {{"today", "2024-02-15"}}}})
                  .starts_with(R"({"owed":50.0,"owedCount":1,"overdue":50.0,"overdueCount":1,"inputTax":5.0,)"
                               R"("months":[{"month":"2023-09","total":10.0,"sales":1},)"));

  // The period narrows the input tax only.
  const Json january = figures({{"today", "2024-02-15"}, {"from", "2024-01-01"}, {"to", "2024-01-31"}});
  EXPECT_EQ(january["inputTax"], 0.0);
  EXPECT_EQ(january["owed"], 50.0);
  // A day without its leading zeros is the same day: the rent is due, the ice (due on the 16th) not.
  const Json short_day = figures({{"today", "2024-2-15"}});
  EXPECT_EQ(short_day["months"], months);
  EXPECT_EQ(short_day["due"].size(), 1u);

  // A day that does not read, or reads with more after it, is the business's today (its zone's).
  const std::string this_month = today_in_zone("Indian/Maldives").substr(0, 7);
  for (const char* today : {"2024-02-30", "2024-05-01T10:00", "someday"}) {
    const Json now = figures({{"today", today}});
    ASSERT_EQ(now["months"].size(), 6u) << today;
    EXPECT_EQ(now["months"][5]["month"], this_month) << today;
    EXPECT_EQ(now["due"].size(), 2u) << today;
  }
  EXPECT_EQ(figures(Json::object())["months"][5]["month"], this_month);
  EXPECT_NE(run->error("expense_figures", {{"q", {{"today", 20240215}}}}).find("expected a string"),
            std::string::npos);
}

TEST_F(ExpenseLists, ExpensesWithTheirPaymentTabs) {
  auto run = shop_.start();
  const auto page = [&](Json q) { return run->value("expenses_page", {{"q", std::move(q)}}); };

  const Json all = page(Json::object());
  EXPECT_EQ(list_ids(all), (std::vector<std::string>{"e-later", "e-half", "e-rent", "e-cent", "e-old"}));
  EXPECT_EQ(all["sum"], 164.0);
  const TabCounts tabs = {{"all", 5}, {"overdue", 2}, {"paid", 3}, {"partial", 2}, {"unpaid", 0}};
  EXPECT_EQ(all["counts"].get<TabCounts>(), tabs);
  expect_own_rows(all);

  const Json overdue = page({{"status", "overdue"}, {"search", "EXP-1"}});
  EXPECT_EQ(list_ids(overdue), std::vector<std::string>{"e-half"});
  EXPECT_EQ(overdue["counts"].size(), 5u);
  EXPECT_EQ(overdue["counts"]["all"], 1);
  EXPECT_EQ(list_ids(page({{"from", "2024-01-01"}, {"to", "2024-02-10"}, {"sort", "total_asc"}})),
            (std::vector<std::string>{"e-rent", "e-half"}));
}

TEST_F(ExpenseLists, StockMovementsByKindAndLocation) {
  auto run = shop_.start();
  const auto page = [&](Json q) { return run->value("stock_movements_page", {{"q", std::move(q)}}); };

  const Json all = page(Json::object());
  EXPECT_EQ(all["total"], 7);
  EXPECT_EQ(all["sum"], 4.0);
  const TabCounts kinds = {{"all", 7},    {"manual", 2}, {"orders", 3},   {"received", 0},
                                            {"returned", 0}, {"sales", 1},  {"transfers", 1}};
  EXPECT_EQ(all["counts"].get<TabCounts>(), kinds);
  expect_own_rows(all);
  // Newest first; the product's name, SKU and unit come with each movement whose product is here.
  EXPECT_EQ(all["rows"][0]["id"], "m-lost");
  EXPECT_FALSE(all["rows"][0].contains("product_name"));
  EXPECT_EQ(all["rows"][1]["product_name"], "Tuna");
  EXPECT_EQ(all["rows"][1]["product_sku"], "TUN-1");
  EXPECT_EQ(all["rows"][1]["product_unit"], "can");

  EXPECT_EQ(list_ids(page({{"kind", "orders"}, {"sort", "date_asc"}})),
            (std::vector<std::string>{"m-res", "m-rel", "m-com"}));
  // A movement without a type is a manual one.
  EXPECT_EQ(list_ids(page({{"kind", "manual"}})), (std::vector<std::string>{"m-lost", "m-plain"}));
  // At loc-b: what moved in an item held there, and the transfer into it from loc-a's item.
  EXPECT_EQ(list_ids(page({{"locationId", "loc-b"}})), (std::vector<std::string>{"m-sold-b", "m-into-b"}));
  EXPECT_EQ(list_ids(page({{"search", "tun"}, {"kind", "sales"}})), std::vector<std::string>{"m-sold-b"});
  EXPECT_EQ(list_ids(page({{"sort", "name_asc"}, {"limit", 1}})), std::vector<std::string>{"m-lost"});
}

}  // namespace
}  // namespace pos::test
