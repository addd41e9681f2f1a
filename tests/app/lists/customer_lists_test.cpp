// The customer lists through the headless shell on a prepared data directory: the customers page
// with what each owes, the customer cards' figures in the chosen zone, and one customer's buying
// history. Every row is kept for a second business too, whose copies must never count.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/lists/back_office_fixture.hpp"

namespace pos::test {
namespace {

class CustomerLists : public ::testing::Test {
 protected:
  void SetUp() override {
    shop_.add("cloud_customers", {{"id", "c-owe"}, {"name", "Aminath"}, {"type", "business"}, {"tags", {"vip"}},
                                  {"credit_allowed", true}, {"created_at", "2026-03-10T08:00:00Z"}});
    shop_.add("cloud_customers", {{"id", "c-tiny"}, {"name", "bashir"}, {"outstanding_balance", 0.004},
                                  {"created_at", "2026-03-10T12:00:00Z"}});
    shop_.add("cloud_customers", {{"id", "c-none"}, {"name", "Chandra"}, {"created_at", "2026-03-11T00:00:00Z"}});
    shop_.add("cloud_customers", {{"id", "c-edge"}, {"name", "Dhon"}, {"created_at", edge_.created_at}});
    // 60 still owed on a sent invoice; a draft owes nothing yet.
    shop_.add("cloud_invoices", {{"id", "inv-sent"}, {"customer_id", "c-owe"}, {"type", "invoice"}, {"status", "sent"},
                                 {"total", 100}, {"amount_paid", 40}});
    shop_.add("cloud_invoices", {{"id", "inv-draft"}, {"customer_id", "c-owe"}, {"status", "draft"},
                                 {"balance_due", 500}});
    // A web-shop order paid through the storefront also left a till sale: one purchase.
    shop_.add("cloud_webshop_orders", {{"id", "o-web"}, {"customer_id", "c-owe"}, {"order_number", "W-1"},
                                       {"transaction_id", "t-web"}, {"total", 30}, {"status", "confirmed"},
                                       {"created_at", "2026-03-12T09:00:00Z"}});
    shop_.add("cloud_transactions", {{"id", "t-web"}, {"customer_id", "c-owe"}, {"source", "storefront"},
                                     {"transaction_number", "S-1"}, {"total", 30}, {"status", "completed"},
                                     {"created_at", "2026-03-12T09:05:00Z"}});
    shop_.add("cloud_transactions", {{"id", "t-shop"}, {"customer_id", "c-owe"}, {"transaction_number", "S-2"},
                                     {"total", 20}, {"status", "completed"}, {"created_at", "2026-03-13T10:00:00Z"}});
    shop_.add("cloud_transactions", {{"id", "t-ret"}, {"customer_id", "c-owe"}, {"transaction_type", "return"},
                                     {"total", -5}, {"status", "completed"}, {"created_at", "2026-03-14T10:00:00Z"}});
    // Only the second business has bought from this customer.
    shop_.put("cloud_transactions", {{"id", "t-elsewhere"}, {"business_id", kOtherBusiness},
                                     {"customer_id", "c-elsewhere"}, {"total", 80}, {"status", "completed"},
                                     {"created_at", "2026-03-15T10:00:00Z"}});
  }

  MonthEdge edge_ = month_edge();
  ListShop shop_;
};

TEST_F(CustomerLists, ThePageFiltersByBalanceAndJoiningDayWithWhatEachOwes) {
  auto run = shop_.start();
  const auto page = [&](Json q) { return run->value("customers_page", {{"q", std::move(q)}}); };

  const Json all = page(Json::object());
  EXPECT_EQ(list_ids(all), (std::vector<std::string>{"c-owe", "c-tiny", "c-none", "c-edge"}));  // name, any case
  EXPECT_EQ(all["total"], 4);
  EXPECT_FALSE(all.contains("counts"));
  EXPECT_FALSE(all.contains("facets"));
  EXPECT_EQ(all["sum"], 60.0);  // the whole set's exact sum (60.004), in cents
  EXPECT_EQ(all["rows"][0]["owed"], 60.0);
  EXPECT_EQ(all["rows"][1]["owed"], 0.0);  // 0.004 rounds to nothing
  expect_own_rows(all);

  // 0.004 is not owing.
  const Json owing = page({{"balance", " owing "}});
  EXPECT_EQ(list_ids(owing), std::vector<std::string>{"c-owe"});
  EXPECT_EQ(owing["sum"], 60.0);

  // The upper bound is exclusive: one day is from that day to the next.
  EXPECT_EQ(page({{"joinedFrom", "2026-03-10"}, {"joinedTo", "2026-03-10"}})["total"], 0);
  EXPECT_EQ(list_ids(page({{"joinedFrom", "2026-03-10"}, {"joinedTo", "2026-03-11"}})),
            (std::vector<std::string>{"c-owe", "c-tiny"}));

  EXPECT_EQ(list_ids(page({{"sort", "balance_desc"}, {"limit", 1}, {"offset", 1}})),
            std::vector<std::string>{"c-tiny"});
  EXPECT_NE(run->error("customers_page", {{"q", {{"tag", 5}}}}).find("invalid type: integer `5`, expected a string"),
            std::string::npos);
}

TEST_F(CustomerLists, TheSummaryCountsInTheZoneTheCallerNamesOrTheBusinesss) {
  auto run = shop_.start();
  const auto summary = [&](Json args) { return run->value("customer_summary", std::move(args)); };

  // The stored zone (Indian/Maldives) puts the edge customer in the current month.
  const Json stored = summary(Json::object());
  EXPECT_EQ(stored["total"], 4);
  EXPECT_EQ(stored["businesses"], 1);
  EXPECT_EQ(stored["owed"], 60.0);
  EXPECT_EQ(stored["owing"], 1);
  ASSERT_EQ(stored["months"].size(), 6u);
  EXPECT_EQ(stored["months"][5]["month"], edge_.local_month);
  EXPECT_EQ(stored["months"][5]["sales"], 1);
  EXPECT_EQ(stored["months"][5]["total"], 1.0);
  EXPECT_EQ(month_entry(stored["months"], edge_.utc_month)["sales"], 0);

  // A real zone named by the caller wins over the stored one; a misspelt one does not.
  const Json utc = summary({{"tz", "UTC"}});
  EXPECT_EQ(month_entry(utc["months"], edge_.utc_month)["sales"], 1);
  EXPECT_EQ(summary({{"tz", "Indian/maldives"}})["months"], stored["months"]);
  EXPECT_EQ(summary({{"tz", nullptr}})["months"], stored["months"]);

  EXPECT_TRUE(value_text(*run, "customer_summary", Json::object())
                  .starts_with(R"({"total":4,"businesses":1,"owed":60.0,"owing":1,"months":[{"month":)"));
  EXPECT_NE(run->error("customer_summary", {{"tz", 5}}).find("expected a string"), std::string::npos);
}

TEST_F(CustomerLists, TheLifetimeCountsAStorefrontSaleOnceAndOnlyTheOpenBusinesssRows) {
  auto run = shop_.start();

  // The order stands for its storefront sale; the return and the invoice payment come in beside.
  const Json lifetime = run->value("customer_lifetime", {{"customerId", "c-owe"}});
  EXPECT_EQ(lifetime["count"], 2);
  EXPECT_EQ(lifetime["spent"], 50.0);
  EXPECT_EQ(lifetime["firstAt"], "2026-03-12T09:00:00Z");
  EXPECT_EQ(lifetime["lastAt"], "2026-03-13T10:00:00Z");
  ASSERT_EQ(lifetime["recent"].size(), 2u);
  EXPECT_EQ(lifetime["recent"][0]["id"], "t-shop");
  EXPECT_EQ(lifetime["recent"][1]["kind"], "order");
  EXPECT_EQ(lifetime["recent"][1]["number"], "W-1");
  EXPECT_EQ(lifetime["returned"], 5.0);
  EXPECT_EQ(lifetime["paidOnInvoices"], 40.0);
  EXPECT_EQ(lifetime["value"], 85.0);

  const std::string nothing =
      R"({"count":0,"spent":0.0,"firstAt":null,"lastAt":null,"recent":[],"returned":0.0,"paidOnInvoices":0.0,"value":0.0})";
  EXPECT_EQ(value_text(*run, "customer_lifetime", {{"customerId", "c-none"}}), nothing);
  EXPECT_EQ(value_text(*run, "customer_lifetime", {{"customerId", "no-such-customer"}}), nothing);
  // Another business's customer is looked up among the open business's rows only.
  EXPECT_EQ(value_text(*run, "customer_lifetime", {{"customerId", "c-elsewhere"}}), nothing);

  EXPECT_FALSE(run->error("customer_lifetime", Json::object()).empty());
  EXPECT_FALSE(run->error("customer_lifetime", {{"customerId", 7}}).empty());
}

}  // namespace
}  // namespace pos::test
