// Suppliers and the bill inbox through the headless shell on a prepared data directory, with
// FakeCloud as the cloud: the list, a save, a refused and a granted removal reaching the cloud
// through the sync loop, the statement and figures of the day, and an inbox item filed as an
// expense.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/eventually.hpp"
#include "core/time/zones.hpp"
#include "tests/app/headless_run.hpp"
#include "tests/app/shell_run.hpp"

namespace pos::test {
namespace {

class SupplierShop : public CloudShop {
 public:
  explicit SupplierShop(FakeCloud& cloud) : CloudShop(cloud, "buyer@reef.test") {
    add("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"},
                       {"owner_id", owner()}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    add("profiles", {{"id", owner()}, {"full_name", "Aisha Owner"}});
    add("cloud_suppliers", {{"id", "s-acme"}, {"business_id", "b1"}, {"name", "ACME Ltd"}, {"phone", "7771234"}});
    add("cloud_suppliers", {{"id", "s-old"}, {"business_id", "b1"}, {"name", "Old Fish Co"}, {"is_active", false}});
    add("cloud_suppliers", {{"id", "s-else"}, {"business_id", "b2"}, {"name", "Acme Elsewhere"}});
    add("cloud_purchase_orders", {{"id", "po1"}, {"business_id", "b1"}, {"supplier_id", "s-acme"}, {"status", "cancelled"},
                                  {"total", 80}});
    add("cloud_supplier_bills", {{"id", "bill1"}, {"business_id", "b1"}, {"supplier_id", "s-acme"}, {"total", 120},
                                 {"amount_paid", 20}, {"bill_date", "2020-01-10"}, {"bill_number", "B-7"}});
    add("cloud_expenses", {{"id", "exp1"}, {"business_id", "b1"}, {"amount", 40}});
    for (const char* table : {"cloud_bill_inbox"}) cloud_.put_rows(table, {});
    copy_to_store("b1");
  }
};

TEST(SuppliersEndToEnd, KeepingSuppliersAndSortingTheInbox) {
  RunEnvironment env;
  FakeCloud cloud;
  SupplierShop shop(cloud);
  HeadlessRun run(shop.data(), cloud.range_url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());

  // Every supplier of the business, inactive ones too, by name; a search by phone.
  const auto names = [](const Json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.value("name", std::string()));
    return out;
  };
  EXPECT_EQ(names(run.value("suppliers", {{"search", " "}})), (std::vector<std::string>{"ACME Ltd", "Old Fish Co"}));
  EXPECT_EQ(names(run.value("suppliers", {{"search", "1234"}})), std::vector<std::string>{"ACME Ltd"});

  const Json saved = run.value("save_supplier", {{"row", {{"name", " Blue Reef "}, {"email", "sales@blue.test"}}}});
  EXPECT_EQ(saved["name"], " Blue Reef ");
  EXPECT_EQ(saved["is_active"], true);
  const std::string blue = saved["id"];

  // A supplier with a cancelled order stays; one without history goes, in the cloud too.
  EXPECT_EQ(run.error("delete_supplier", {{"id", "s-acme"}}),
            "ACME Ltd has orders on record. A supplier with history stays; their records still point at them.");
  EXPECT_EQ(run.error("delete_supplier", {{"id", "s-else"}}), "That supplier is not here.");
  EXPECT_TRUE(eventually([&] {
    for (const auto& r : cloud.rows("cloud_suppliers")) {
      if (r.value("id", std::string()) == blue) return true;
    }
    return false;
  }));
  EXPECT_TRUE(run.value("delete_supplier", {{"id", blue}}).is_null());
  EXPECT_TRUE(eventually([&] {
    for (const auto& r : cloud.rows("cloud_suppliers")) {
      if (r.value("id", std::string()) == blue) return false;
    }
    return run.pending_outbox() == 0;
  }));

  // The old bill still owes 100 and is listed though older than 30 days; the cancelled order
  // counts nowhere.
  const Json statement = run.value("supplier_statement", {{"supplierId", "s-acme"}});
  EXPECT_EQ(statement["date"], today_in_zone("Indian/Maldives"));
  EXPECT_EQ(statement["amountDue"], 100);
  EXPECT_EQ(statement["ageing"]["d90Plus"], 100);
  ASSERT_EQ(statement["lines"].size(), 1u);
  EXPECT_EQ(statement["lines"][0]["reference"], "B-7");
  const Json figures = run.value("supplier_analytics", {{"supplierId", "s-acme"}});
  EXPECT_EQ(figures["orderCount"], 0);
  EXPECT_EQ(figures["months"].size(), 12u);

  // An inbox item sorted and filed as an expense, and the filing pushed to the cloud.
  Json item = run.value("save_bill_inbox_item", {{"row", {{"file_name", "receipt.jpg"}, {"kind", "expense"}}}});
  EXPECT_EQ(item["missing"], Json::array({"supplier", "date", "total"}));
  const std::string item_id = item["id"];
  EXPECT_EQ(run.value("bill_inbox").size(), 1u);
  const Json filed =
      run.value("file_bill_inbox_item", {{"id", item_id}, {"filedType", "expense"}, {"filedId", "exp1"}});
  EXPECT_EQ(filed["status"], "filed");
  EXPECT_EQ(run.value("bill_inbox").size(), 0u);
  EXPECT_EQ(run.value("bill_inbox", {{"status", "filed"}}).size(), 1u);
  EXPECT_TRUE(eventually([&] {
    for (const auto& r : cloud.rows("cloud_bill_inbox")) {
      if (r.value("id", std::string()) == item_id && r.value("status", std::string()) == "filed") return true;
    }
    return false;
  }));
}

}  // namespace
}  // namespace pos::test
