// A plain day in a list's date filter is the shop's own day (b1 keeps Male time, five hours ahead
// of UTC) on every page that filters a stored time by it, end to end through the headless shell;
// a field that is itself a plain day keeps comparing as a day.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/lists/list_fixture.hpp"

namespace pos::test {
namespace {

// 00:00 on 27 December in Male, and 00:00 on the 28th: both fall on the 26th and the 27th in UTC.
constexpr const char* kFirstInstantThere = "2026-12-26T19:00:00.000000+00:00";
constexpr const char* kNextDayThere = "2026-12-27T19:00:00.000000+00:00";

TEST(ListDayFiltersEndToEnd, APlainDayIsTheShopsOwnDayOnEveryPage) {
  struct Page {
    const char* command;
    const char* table;
    const char* time_key;
    Json extra;  // what the page needs of a row to list it
    Json query;  // beside the days
  };
  const std::vector<Page> pages = {
      {"transactions_page", "cloud_transactions", "created_at", {{"total", 10}}, Json::object()},
      {"orders_page", "cloud_webshop_orders", "created_at", {{"total", 10}}, Json::object()},
      {"deliveries_page", "cloud_delivery_orders", "created_at", Json::object(), Json::object()},
      {"documents_page", "cloud_invoices", "created_at", {{"status", "sent"}}, {{"kind", "invoice"}}},
      {"purchase_orders_page", "cloud_purchase_orders", "created_at", {{"status", "sent"}}, Json::object()},
      {"stock_movements_page", "cloud_stock_adjustments", "created_at", Json::object(), Json::object()},
      {"installment_bills_page", "cloud_installment_bills", "created_at", {{"status", "sent"}}, {{"kind", "invoice"}}},
  };
  ListShop shop;
  for (const Page& p : pages) {
    for (const auto& [suffix, at] : {std::pair{"-first", kFirstInstantThere}, std::pair{"-next", kNextDayThere}}) {
      Json row = p.extra;
      row["id"] = std::string(p.table) + suffix;
      row[p.time_key] = at;
      shop.add(p.table, row);
    }
  }
  // A document and a purchase order dated by their own day, made a week earlier.
  shop.add("cloud_invoices", {{"id", "inv-dated"}, {"status", "sent"}, {"issue_date", "2026-12-27"},
                              {"created_at", "2026-12-20T10:00:00+00:00"}});
  shop.add("cloud_purchase_orders", {{"id", "po-dated"}, {"status", "sent"}, {"order_date", "2026-12-27"},
                                     {"created_at", "2026-12-20T10:00:00+00:00"}});
  auto run = shop.start();

  for (const Page& p : pages) {
    Json q = p.query;
    q["from"] = "2026-12-27";
    q["to"] = "2026-12-27";
    std::vector<std::string> ids = list_ids(run->value(p.command, {{"q", q}}));
    std::ranges::sort(ids);
    std::vector<std::string> want = {std::string(p.table) + "-first"};
    if (p.table == std::string("cloud_invoices")) want.push_back("inv-dated");
    if (p.table == std::string("cloud_purchase_orders")) want.push_back("po-dated");
    std::ranges::sort(want);
    EXPECT_EQ(ids, want) << p.command;

    // One side of the period alone is the same local instant.
    Json after = p.query;
    after["from"] = "2026-12-28";
    EXPECT_EQ(list_ids(run->value(p.command, {{"q", after}})), std::vector<std::string>{std::string(p.table) + "-next"})
        << p.command;
  }

  // The sales page's sum and the sales summary of the day agree.
  const Json day = run->value("transactions_page", {{"q", {{"from", "2026-12-27"}, {"to", "2026-12-27"}}}});
  EXPECT_EQ(day["sum"], 10);
  EXPECT_EQ(day["total"], 1);
}

TEST(ListDayFiltersEndToEnd, DeliveredSinceADayIsFromTheStartOfThatDayThere) {
  ListShop shop;
  shop.add("cloud_delivery_orders", {{"id", "d-first"}, {"created_at", "2026-12-01T10:00:00Z"},
                                     {"delivered_at", kFirstInstantThere}});
  shop.add("cloud_delivery_orders", {{"id", "d-before"}, {"created_at", "2026-12-01T10:00:00Z"},
                                     {"delivered_at", "2026-12-26T18:59:59.000000+00:00"}});
  shop.add("cloud_delivery_orders", {{"id", "d-none"}, {"created_at", "2026-12-01T10:00:00Z"}});
  auto run = shop.start();
  EXPECT_EQ(list_ids(run->value("deliveries_page", {{"q", {{"deliveredSince", "2026-12-27"}}}})),
            std::vector<std::string>{"d-first"});
}

}  // namespace
}  // namespace pos::test
