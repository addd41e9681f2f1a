// The sales lists end to end through the headless shell: the till sales page with its tabs,
// facets, search and sum; the six-month series in the business's zone; one sale in its context.
// Every row is also kept for a second business, which must never show.
#include <chrono>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/time/zones.hpp"
#include "tests/app/lists/list_fixture.hpp"

namespace pos::test {
namespace {

using std::chrono::year_month;

year_month sales_month_of(const std::string& day) {
  return year_month{std::chrono::year{std::stoi(day.substr(0, 4))},
                    std::chrono::month{static_cast<unsigned>(std::stoi(day.substr(5, 2)))}};
}
std::string sales_month_text(year_month ym) {
  return fmt::format("{:04}-{:02}", static_cast<int>(ym.year()), static_cast<unsigned>(ym.month()));
}

TEST(SalesListsEndToEnd, TransactionsPage) {
  ListShop shop;
  const auto sale = [&](const char* id, const char* number, const char* at, double total, Json extra) {
    Json row = {{"id", id}, {"transaction_number", number}, {"created_at", at}, {"total", total}};
    row.update(extra);
    shop.add("cloud_transactions", row);
  };
  sale("t1", "S-50", "2026-03-01T09:00:00+00:00", 50, {{"payment_method", "cash"}, {"payment_status", "paid"}});
  sale("t2", "S-a_b", "2026-03-02T23:59:59+00:00", 20, {{"payment_method", "card"}});
  sale("t3", "S-axb", "2026-03-03T08:00:00+00:00", 30,
       {{"payment_method", "card"}, {"payment_status", "unpaid"}, {"customer_name", "Ali"}});
  sale("t4", "S-4", "2026-03-02T10:00:00+00:00", 70, {{"payment_method", "cash"}, {"status", "cancelled"}});
  sale("t5", "R-5", "2026-03-02T11:00:00+00:00", -5, {{"transaction_type", "return"}});
  auto run = shop.start();
  const auto page = [&](Json q) { return run->value("transactions_page", {{"q", std::move(q)}}); };

  // Every tab key, zeros included; the facets name every method, a missing one as "".
  const Json all = page(Json::object());
  EXPECT_EQ(all["total"], 5);
  EXPECT_EQ(all["counts"], Json::parse(R"({"all":5,"paid":2,"refunded":1,"unpaid":1,"voided":1})"));
  EXPECT_EQ(all["facets"], Json::parse(R"({"":1,"card":2,"cash":2})"));
  // The cancelled sale adds 0, the return its negative total.
  EXPECT_EQ(all["sum"], 50 + 20 + 30 - 5);

  // A method narrows the rows and the tabs, not the facets.
  const Json card = page({{"method", "card"}});
  EXPECT_EQ(list_ids(card), (std::vector<std::string>{"t3", "t2"}));
  EXPECT_EQ(card["counts"], Json::parse(R"({"all":2,"paid":1,"refunded":0,"unpaid":1,"voided":0})"));
  EXPECT_EQ(card["facets"], all["facets"]);
  EXPECT_EQ(page({{"status", "voided"}})["sum"], 0);
  EXPECT_EQ(page({{"status", "nonsense"}})["rows"], all["rows"]);

  // "%" is dropped and "_" is a character of its own; an unmatched search keeps the tab keys.
  EXPECT_EQ(list_ids(page({{"search", "50%"}})), std::vector<std::string>{"t1"});
  EXPECT_EQ(list_ids(page({{"search", "a_b"}})), std::vector<std::string>{"t2"});
  EXPECT_EQ(list_ids(page({{"search", " ali "}})), std::vector<std::string>{"t3"});
  const Json none = page({{"search", "zzz"}});
  EXPECT_EQ(none["counts"], Json::parse(R"({"all":0,"paid":0,"refunded":0,"unpaid":0,"voided":0})"));
  EXPECT_FALSE(none.contains("facets"));
  EXPECT_EQ(none["sum"], 0);

  // A day is the whole of the shop's own day (Male, five hours ahead): 23:59 UTC on the 2nd is
  // already the 3rd there. A moment compares the whole stored time.
  EXPECT_EQ(list_ids(page({{"from", "2026-03-02"}, {"to", "2026-03-02"}, {"sort", "date_asc"}})),
            (std::vector<std::string>{"t4", "t5"}));
  EXPECT_EQ(list_ids(page({{"from", "2026-03-03"}, {"to", "2026-03-03"}, {"sort", "date_asc"}})),
            (std::vector<std::string>{"t2", "t3"}));
  EXPECT_EQ(list_ids(page({{"to", "2026-03-02T15:00:00+05:00"}, {"sort", "date_asc"}})),
            (std::vector<std::string>{"t1", "t4"}));
}

TEST(SalesListsEndToEnd, SalesMonthsInTheBusinessZone) {
  ListShop shop;
  const std::string today = today_in_zone("Indian/Maldives");
  const year_month current = sales_month_of(today);
  const year_month previous = current - std::chrono::months{1};
  const std::chrono::year_month_day last_of_previous{previous / std::chrono::last};
  const std::string last_day = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(last_of_previous.year()),
                                           static_cast<unsigned>(last_of_previous.month()),
                                           static_cast<unsigned>(last_of_previous.day()));
  const std::string two_back = sales_month_text(current - std::chrono::months{2}) + "-10T08:00:00+00:00";
  // 23:30 UTC on the last day of last month is already this month in Male.
  shop.add("cloud_transactions", {{"id", "late"}, {"created_at", last_day + "T23:30:00+00:00"}, {"total", 100}});
  shop.add("cloud_transactions", {{"id", "sale"}, {"created_at", two_back}, {"total", 40.01}});
  shop.add("cloud_transactions",
           {{"id", "ret"}, {"created_at", two_back}, {"total", -15}, {"transaction_type", "return"}});
  shop.add("cloud_transactions", {{"id", "void"}, {"created_at", two_back}, {"total", 999}, {"status", "cancelled"}});
  shop.add("cloud_transactions", {{"id", "web"}, {"created_at", two_back}, {"total", 7}, {"source", "storefront"}});
  auto run = shop.start();

  const Json months = run->value("sales_months");
  ASSERT_EQ(months.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(months[i]["month"], sales_month_text(current - std::chrono::months{5 - i})) << i;
  }
  EXPECT_EQ(months[5], (Json{{"month", sales_month_text(current)}, {"total", 100.0}, {"sales", 1}}));
  EXPECT_EQ(months[4]["total"], 0.0);
  // The return lowers the month's total but is no sale; the cancelled one adds nothing.
  EXPECT_EQ(months[3], (Json{{"month", sales_month_text(current - std::chrono::months{2})}, {"total", 32.01}, {"sales", 2}}));
  EXPECT_EQ(run->value("sales_months", {{"source", "storefront"}})[3]["total"], 7.0);
  EXPECT_EQ(run->value("sales_months", {{"source", "pos"}})[3]["total"], 25.01);
}

TEST(SalesListsEndToEnd, SaleContext) {
  ListShop shop;
  shop.add("cloud_customers", {{"id", "c1"}, {"name", "Ali"}});
  shop.add("cloud_transactions", {{"id", "t1"}, {"transaction_number", "S-1"}, {"customer_id", "c1"},
                                  {"created_at", "2026-03-05T10:00:00+00:00"}, {"total", 30}});
  shop.add("cloud_transactions", {{"id", "t0"}, {"transaction_number", "S-0"}, {"customer_id", "c1"},
                                  {"created_at", "2026-02-01T10:00:00+00:00"}, {"total", 12.5}, {"status", "completed"}});
  shop.add("cloud_transactions", {{"id", "walk"}, {"transaction_number", "S-9"}, {"customer_id", "walk-in"},
                                  {"created_at", "2026-03-06T10:00:00+00:00"}, {"total", 5}});
  shop.add("cloud_webshop_orders", {{"id", "o1"}, {"order_number", "W-1"}, {"customer_id", "c1"},
                                    {"created_at", "2026-03-01T10:00:00+00:00"}, {"total", 8}, {"status", "cancelled"}});
  // The same product adjusted twice by the sale, once by number only; another product once.
  shop.add("cloud_stock_adjustments", {{"id", "a1"}, {"product_id", "p1"}, {"reference_id", "t1"},
                                       {"created_at", "2026-03-05T10:00:01+00:00"}, {"quantity_change", -2},
                                       {"previous_stock", 10}, {"new_stock", 8}});
  shop.add("cloud_stock_adjustments", {{"id", "a2"}, {"product_id", "p2"}, {"reference_id", "t1"},
                                       {"created_at", "2026-03-05T10:00:02+00:00"}, {"quantity_change", -1},
                                       {"quantity_before", 4}, {"quantity_after", 3}});
  shop.add("cloud_stock_adjustments", {{"id", "a3"}, {"product_id", "p1"}, {"reference", "S-1"},
                                       {"created_at", "2026-03-05T10:00:03+00:00"}, {"quantity_change", -3},
                                       {"previous_stock", 8}, {"new_stock", 5}});
  shop.add("cloud_purchase_orders", {{"id", "po1"}, {"order_number", "PO-1"}, {"status", "draft"}, {"total", 90},
                                     {"source_type", "order"}, {"source_id", "t1"}, {"order_date", "2026-03-06"}});
  auto run = shop.start();

  const Json context = run->value("sale_context", {{"kind", "sale"}, {"id", "t1"}});
  EXPECT_EQ(context["moves"], Json::parse(R"([{"productId":"p1","before":10.0,"after":5.0,"change":-5.0},
                                              {"productId":"p2","before":4.0,"after":3.0,"change":-1.0}])"));
  ASSERT_EQ(context["purchaseOrders"].size(), 1u);
  EXPECT_EQ(context["purchaseOrders"][0]["number"], "PO-1");
  // The customer's other purchases: the older sale and the cancelled order, which adds nothing.
  const Json& customer = context["customer"];
  EXPECT_EQ(customer["count"], 2);
  EXPECT_EQ(customer["spent"], 12.5);
  EXPECT_EQ(customer["lastAt"], "2026-03-01T10:00:00+00:00");
  EXPECT_EQ(customer["firstAt"], "2026-02-01T10:00:00+00:00");
  EXPECT_EQ(customer["recent"][0]["kind"], "order");
  EXPECT_EQ(customer["recent"][1]["id"], "t0");

  EXPECT_TRUE(run->value("sale_context", {{"kind", "sale"}, {"id", "walk"}})["customer"].is_null());
  // Not here, and another business's sale on this computer: the empty context.
  const Json empty = Json::parse(R"({"moves":[],"purchaseOrders":[],"customer":null})");
  EXPECT_EQ(run->value("sale_context", {{"kind", "sale"}, {"id", "nope"}}), empty);
  EXPECT_EQ(run->value("sale_context", {{"kind", "sale"}, {"id", other_business_id("t1")}}), empty);
  EXPECT_EQ(run->value("sale_context", {{"kind", "order"}, {"id", "t1"}}), empty);
  EXPECT_EQ(run->error("sale_context", {{"kind", "sale"}}),
            "invalid args `id` for command `sale_context`: command sale_context missing required key id");
}

}  // namespace
}  // namespace pos::test
