// The purchasing lists through the headless shell on a prepared data directory: purchase orders,
// supplier bills and suppliers with their tabs, and the purchasing figures on the caller's day.
// Every row is kept for a second business too, whose copies must never count.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/lists/back_office_fixture.hpp"

namespace pos::test {
namespace {

class PurchasingLists : public ::testing::Test {
 protected:
  void SetUp() override {
    shop_.add("cloud_suppliers", {{"id", "s-local"}, {"name", "Atoll Supply"}, {"country_code", "MV"},
                                  {"created_at", "2024-01-01T00:00:00Z"}});
    shop_.add("cloud_suppliers", {{"id", "s-abroad"}, {"name", "Bangkok Parts"}, {"country_code", "TH"},
                                  {"created_at", "2024-01-02T00:00:00Z"}});
    shop_.add("cloud_suppliers", {{"id", "s-old"}, {"name", "Closed Traders"}, {"is_active", 0}});
    const auto bill = [&](const char* id, Json row) {
      row["id"] = id;
      row["supplier_id"] = "s-local";
      row["bill_date"] = "2024-04-01";
      shop_.add("cloud_supplier_bills", std::move(row));
    };
    bill("bill-soon", {{"bill_number", "B-1"}, {"balance_due", 100}, {"due_date", "2024-05-08T09:00"}});
    bill("bill-late", {{"bill_number", "B-2"}, {"total", 50}, {"amount_paid", 10}, {"payment_status", "partial"},
                       {"due_date", "2024-04-30"}});
    bill("bill-later", {{"bill_number", "B-3"}, {"balance_due", 7}, {"due_date", "2024-05-09"}});
    bill("bill-settled", {{"bill_number", "B-4"}, {"balance_due", 0.004}, {"payment_status", "paid"},
                          {"due_date", "2024-04-01"}});
    shop_.add("cloud_purchase_orders", {{"id", "po-draft"}, {"order_number", "PO-1"}, {"status", "draft"},
                                        {"supplier_id", "s-local"}, {"total", 500}, {"order_date", "2024-04-01"}});
    shop_.add("cloud_purchase_orders",
              {{"id", "po-sent"}, {"order_number", "PO-2"}, {"status", "sent"}, {"supplier_id", "s-local"},
               {"total", 100}, {"order_date", "2024-04-02"},
               {"items", {{{"orderedQuantity", 10}, {"receivedQuantity", 4}, {"costPerUnit", 2.5}}}}});
    shop_.add("cloud_purchase_orders", {{"id", "po-done"}, {"order_number", "PO-3"}, {"status", "received"},
                                        {"supplier_id", "s-abroad"}, {"total", 900}, {"order_date", "2024-04-03"}});
    shop_.add("cloud_purchase_orders", {{"id", "po-ask"}, {"order_number", "PO-4"}, {"status", "enquiry"},
                                        {"total", 70}, {"order_date", "2024-04-04"}});
  }

  ListShop shop_;
};

TEST_F(PurchasingLists, TheFiguresOnTheCallersDay) {
  auto run = shop_.start();
  // Due in seven days (first ten characters) is due soon, yesterday overdue, eight days on neither;
  // all three are owed, the 0.004 bill is not.
  EXPECT_EQ(value_text(*run, "purchasing_figures", {{"today", "2024-05-01"}}),
            R"({"openOrders":1,"liveCount":2,"liveValue":600.0,"awaitingCount":1,"awaitingValue":15.0,)"
            R"("owed":147.0,"owingCount":3,"overdue":40.0,"overdueCount":1,"dueSoon":100.0,"dueSoonCount":1})");
  // A day without its leading zeros is the same day.
  const Json short_day = run->value("purchasing_figures", {{"today", "2024-5-1"}});
  EXPECT_EQ(short_day["overdue"], 40.0);
  EXPECT_EQ(short_day["dueSoon"], 100.0);

  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"2024-05-01x", "trailing input"},
      {"2024-13-01", "input is out of range"},
      {"2024-05", "premature end of input"},
      {"abc", "input contains invalid characters"},
  };
  for (const auto& [today, sentence] : refusals) {
    EXPECT_EQ(run->error("purchasing_figures", {{"today", today}}), sentence) << today;
  }
  EXPECT_NE(run->error("purchasing_figures", Json::object()).find("today"), std::string::npos);
}

TEST_F(PurchasingLists, OrdersBillsAndSuppliersWithTheirTabs) {
  auto run = shop_.start();
  const auto page = [&](const char* cmd, Json q) { return run->value(cmd, {{"q", std::move(q)}}); };

  // Price enquiries are no orders; the tabs count under the other filters.
  const Json orders = page("purchase_orders_page", Json::object());
  EXPECT_EQ(list_ids(orders), (std::vector<std::string>{"po-done", "po-sent", "po-draft"}));
  EXPECT_EQ(orders["sum"], 1500.0);
  const TabCounts order_tabs = {{"all", 3},     {"draft", 1},    {"approval", 0}, {"open", 1},
                                                 {"overdue", 0}, {"received", 1}, {"cancelled", 0}};
  EXPECT_EQ(orders["counts"].get<TabCounts>(), order_tabs);
  expect_own_rows(orders);
  const Json local = page("purchase_orders_page", {{"supplierId", "s-local"}, {"status", "open"}});
  EXPECT_EQ(list_ids(local), std::vector<std::string>{"po-sent"});
  EXPECT_EQ(local["counts"]["all"], 2);

  const Json bills = page("supplier_bills_page", {{"sort", "no_such_sort"}});
  EXPECT_EQ(bills["total"], 4);
  EXPECT_EQ(bills["sum"], 147.0);  // 147.004, in cents
  EXPECT_EQ(bills["counts"]["unpaid"], 2);  // no payment status reads unpaid
  EXPECT_EQ(bills["counts"]["paid"], 1);
  EXPECT_EQ(bills["counts"].size(), 5u);
  const Json partial = page("supplier_bills_page", {{"status", "partial"}, {"search", "B-2"}});
  EXPECT_EQ(list_ids(partial), std::vector<std::string>{"bill-late"});
  EXPECT_EQ(partial["sum"], 40.0);

  // Suppliers carry what they are owed and their open orders, and the list has no sum.
  const Json suppliers = page("suppliers_page", {{"status", "all"}});
  EXPECT_EQ(list_ids(suppliers), (std::vector<std::string>{"s-local", "s-abroad", "s-old"}));
  EXPECT_FALSE(suppliers.contains("sum"));
  const TabCounts supplier_tabs = {{"active", 2}, {"inactive", 1}, {"local", 1}, {"overseas", 1}};
  EXPECT_EQ(suppliers["counts"].get<TabCounts>(), supplier_tabs);
  EXPECT_EQ(suppliers["rows"][0]["owed"], 147.0);
  EXPECT_EQ(suppliers["rows"][0]["open_orders"], 1);
  EXPECT_EQ(list_ids(page("suppliers_page", {{"status", "overseas"}})), std::vector<std::string>{"s-abroad"});
  EXPECT_FALSE(value_text(*run, "suppliers_page", {{"q", Json::object()}}).contains("\"sum\""));
}

// Sorting by what is owed counts the open business's bills only, as each row's "owed" does.
TEST_F(PurchasingLists, SuppliersByWhatTheyAreOwedCountOnlyTheOpenBusinesssBills) {
  shop_.put("cloud_supplier_bills", {{"id", "bill-elsewhere"}, {"business_id", kOtherBusiness},
                                     {"supplier_id", "s-abroad"}, {"balance_due", 900}});
  auto run = shop_.start();
  const Json owed = run->value("suppliers_page", {{"q", {{"sort", "owed_desc"}}}});
  EXPECT_EQ(list_ids(owed), (std::vector<std::string>{"s-local", "s-abroad", "s-old"}));
  EXPECT_EQ(owed["rows"][1]["owed"], 0.0);
}

}  // namespace
}  // namespace pos::test
