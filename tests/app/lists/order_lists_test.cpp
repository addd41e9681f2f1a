// The web-shop order and delivery lists end to end through the headless shell: status groups and
// stored statuses, the payment filter, the sum over every page, the order figures and the
// delivered-since filter. Every row is also kept for a second business, which must never count.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/lists/list_fixture.hpp"

namespace pos::test {
namespace {

class OrderListsShop : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto order = [&](const char* id, const char* at, double total, Json fields) {
      Json row = {{"id", id}, {"order_number", std::string("W-") + id}, {"created_at", at}, {"total", total}};
      row.update(fields);
      shop_.add("cloud_webshop_orders", row);
    };
    order("o1", "2026-03-01T08:00:00+00:00", 10, Json::object());  // no status: pending, unpaid
    order("o2", "2026-03-02T08:00:00+00:00", 20, {{"status", "paid"}, {"payment_status", "paid"}});
    order("o3", "2026-03-03T08:00:00+00:00", 30, {{"status", "confirmed"}, {"payment_status", "unpaid"}});
    order("o4", "2026-03-04T08:00:00+00:00", 40,
          {{"status", "ready"}, {"payment_status", "refunded"}, {"delivery_method", "pickup"}});
    order("o5", "2026-03-05T08:00:00+00:00", 50, {{"status", "cancelled"}});
    order("o6", "2026-03-06T08:00:00+00:00", 60, {{"status", "delivered"}, {"payment_status", "paid"}});
    const auto delivery = [&](const char* id, Json fields) {
      Json row = {{"id", id}, {"order_number", std::string("D-") + id}, {"created_at", "2026-03-01T08:00:00+00:00"}};
      row.update(fields);
      shop_.add("cloud_delivery_orders", row);
    };
    delivery("d1", {{"status", "pending"}});
    delivery("d2", {{"status", "delivered"}, {"delivered_at", "2026-03-04T12:00:00+00:00"}});
    delivery("d3", {{"status", "delivered"}, {"delivered_at", "2026-03-02T12:00:00+00:00"}});
    delivery("d4", {{"delivery_address", {{"island", "Hulhumale"}}}});  // no status
  }
  ListShop shop_;
};

TEST_F(OrderListsShop, OrdersPage) {
  auto run = shop_.start();
  const auto page = [&](Json q) { return run->value("orders_page", {{"q", std::move(q)}}); };

  const Json all = page(Json::object());
  EXPECT_EQ(all["total"], 6);
  EXPECT_EQ(all["counts"], Json::parse(R"({"cancelled":1,"confirmed":1,"done":1,"new":2,"ready":1})"));
  EXPECT_EQ(all["sum"], 210);
  EXPECT_FALSE(all.contains("facets"));

  // "new" is a group and takes in the order without a status; "paid" is one stored status.
  EXPECT_EQ(list_ids(page({{"status", "new"}})), (std::vector<std::string>{"o2", "o1"}));
  EXPECT_EQ(list_ids(page({{"status", "paid"}})), std::vector<std::string>{"o2"});
  // The counts do not follow the status.
  EXPECT_EQ(page({{"status", "done"}})["counts"], all["counts"]);

  // The payment word is compared exactly, after trimming.
  EXPECT_EQ(page({{"payment", "Paid"}})["total"], 6);
  EXPECT_EQ(list_ids(page({{"payment", " unpaid "}})), (std::vector<std::string>{"o5", "o3", "o1"}));

  // The sum is over every page of the filter.
  const Json first = page({{"limit", 2}});
  const Json second = page({{"limit", 2}, {"offset", 2}});
  EXPECT_EQ(first["sum"], 210);
  EXPECT_EQ(second["sum"], 210);
  EXPECT_EQ(list_ids(second), (std::vector<std::string>{"o4", "o3"}));
  EXPECT_EQ(list_ids(page({{"from", "2026-03-02"}, {"to", "2026-03-03"}, {"sort", "total_desc"}})),
            (std::vector<std::string>{"o3", "o2"}));
}

TEST_F(OrderListsShop, OrderFigures) {
  auto run = shop_.start();
  // Without a start no order is new today; the other figures as always.
  const std::string figures = run->answer_text(run->send("order_figures", {{"q", Json::object()}}));
  EXPECT_NE(figures.find(R"("value":{"newToday":0,"unpaid":2,"unpaidSum":40.0,"toDeliver":1})"), std::string::npos)
      << figures;
  // Since 2026-03-02T12:00 in Male (07:00 UTC): o2 is new, o1 too early.
  EXPECT_EQ(run->value("order_figures", {{"q", Json::array({"2026-03-02T12:00:00+05:00", nullptr})}})["newToday"], 1);
  EXPECT_EQ(run->value("order_figures", {{"q", {{"dayStart", "2026-03-01"}, {"dayEnd", "2026-03-02"}}}})["newToday"],
            1);
  EXPECT_EQ(run->error("order_figures", {{"q", Json::array({"2026-03-01"})}}),
            "invalid args `q` for command `order_figures`: invalid length 1, expected struct OrderFiguresQuery with 2 "
            "elements");
  EXPECT_EQ(run->error("order_figures", {{"q", {{"dayStart", 5}}}}),
            "invalid args `q` for command `order_figures`: invalid type: integer `5`, expected a string");
}

TEST_F(OrderListsShop, DeliveriesPage) {
  auto run = shop_.start();
  const auto page = [&](Json q) { return run->value("deliveries_page", {{"q", std::move(q)}}); };

  // The delivery without a status is listed but counted in no group.
  const Json all = page({{"sort", "number_asc"}});
  EXPECT_EQ(list_ids(all), (std::vector<std::string>{"d1", "d2", "d3", "d4"}));
  EXPECT_EQ(all["counts"], Json::parse(R"({"done":2,"on_the_way":0,"problem":0,"ready":0,"to_prepare":1})"));
  EXPECT_FALSE(all.contains("sum"));

  EXPECT_EQ(list_ids(page({{"deliveredSince", "2026-03-03"}})), std::vector<std::string>{"d2"});
  EXPECT_EQ(list_ids(page({{"deliveredSince", "2026-03-01"}, {"sort", "number_asc"}})),
            (std::vector<std::string>{"d2", "d3"}));
  EXPECT_EQ(list_ids(page({{"search", "hulhu"}})), std::vector<std::string>{"d4"});
  EXPECT_EQ(list_ids(page({{"status", "done"}, {"sort", "number_desc"}})), (std::vector<std::string>{"d3", "d2"}));
}

}  // namespace
}  // namespace pos::test
