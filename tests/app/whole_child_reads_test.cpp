// A record that takes its rows with it (a bill its lines, an expense its payments, an order its
// landed costs, an area its delivery methods) reads every one of them first: a read cut at a round
// number leaves the rest behind, still counted in the figures of a record that is gone.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

class WholeChildReads : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
    as_role("owner");
    put_row("cloud_suppliers", {{"id", "s1"}, {"business_id", "b1"}, {"name", "Male Traders"}});
  }
  std::int64_t rows_where(const std::string& table, const std::string& path, const std::string& value) {
    auto guard = lock_db(*app_->store);
    return guard->query_int("SELECT count(*) FROM " + table + " WHERE json_extract(data, '" + path + "') = ?1", {value})
        .value_or(-1);
  }
  // `n` lines of 1.00 each.
  static Json bill_lines(int n, double unit_cost = 1) {
    Json lines = Json::array();
    for (int i = 0; i < n; ++i) {
      lines.push_back({{"description", "Line " + std::to_string(i)}, {"quantity", 1}, {"unitCost", unit_cost}});
    }
    return lines;
  }
  Json bill_of(int lines) {
    return ok_json("save_supplier_bill", {{"input", {{"businessId", "b1"}, {"supplierId", "s1"},
                                                     {"billDate", "2025-03-01"}, {"lines", bill_lines(lines)}}}});
  }
};

TEST_F(WholeChildReads, ABillOfMoreThanAThousandLinesEditedToOneKeepsOnlyThatLine) {
  const Json bill = bill_of(1001);
  const std::string id = bill["id"];
  ASSERT_EQ(rows_where("cloud_supplier_bill_items", "$.bill_id", id), 1001);
  EXPECT_EQ(bill["total"], 1001);

  const Json edited =
      ok_json("save_supplier_bill", {{"input", {{"id", id}, {"businessId", "b1"}, {"supplierId", "s1"},
                                                {"billDate", "2025-03-01"}, {"lines", bill_lines(1, 7)}}}});
  EXPECT_EQ(edited["total"], 7);
  EXPECT_EQ(rows_where("cloud_supplier_bill_items", "$.bill_id", id), 1);
  const Json shown = ok_json("supplier_bill", {{"id", id}});
  ASSERT_EQ(shown["items"].size(), 1u);
  EXPECT_EQ(shown["items"][0]["total"], 7);
  EXPECT_EQ(shown["items"][0]["description"], "Line 0");
  EXPECT_EQ(shown["bill"]["total"], 7);
}

TEST_F(WholeChildReads, ABillOfMoreThanAThousandLinesShowsEveryLine) {
  const std::string id = bill_of(1500)["id"];
  const Json shown = ok_json("supplier_bill", {{"id", id}});
  ASSERT_EQ(shown["items"].size(), 1500u);
  double sum = 0;
  for (const auto& item : shown["items"]) sum += item["total"].get<double>();
  EXPECT_EQ(sum, 1500);
}

// Each record deleted with more rows of its own than any round read holds: none may stay.
TEST_F(WholeChildReads, ADeletedRecordLeavesNoneOfItsRows) {
  struct Case {
    const char* name;
    const char* table;  // the record's own table
    Json record;
    const char* rows_table;
    const char* key;  // the rows' member naming the record
    int rows;
    const char* command;
  };
  const Case cases[] = {
      {"a bill's lines", nullptr, nullptr, "cloud_supplier_bill_items", "$.bill_id", 1001, "delete_supplier_bill"},
      {"an expense's payments", "cloud_expenses",
       {{"id", "e1"}, {"business_id", "b1"}, {"expense_number", "EXP-1"}, {"description", "Rent"},
        {"expense_date", "2025-03-01"}, {"total", 1001}, {"amount_paid", 1001}},
       "cloud_expense_payments", "$.expense_id", 1001, "delete_expense"},
      {"an order's landed costs", "cloud_purchase_orders",
       {{"id", "po1"}, {"business_id", "b1"}, {"supplier_id", "s1"}, {"po_number", "PO-1"}, {"status", "draft"},
        {"items", Json::array()}},
       "po_landed_costs", "$.purchase_order_id", 1001, "delete_purchase_order"},
      {"an area's delivery methods", "cloud_service_areas",
       {{"id", "a1"}, {"business_id", "b1"}, {"name", "Male"}, {"type", "city_island"}, {"is_active", true}},
       "cloud_delivery_options", "$.service_area_id", 1001, "delete_service_area"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id;
    if (c.table) {
      id = c.record["id"];
      put_row(c.table, c.record);
      std::vector<Json> rows;
      for (int i = 0; i < c.rows; ++i) {
        Json row = {{"id", id + "-" + std::to_string(i)}, {"business_id", "b1"}, {"amount", 1}};
        row[std::string(c.key).substr(2)] = id;
        rows.push_back(std::move(row));
      }
      put_rows(c.rows_table, rows);
    } else {
      id = bill_of(c.rows)["id"];
    }
    ASSERT_EQ(rows_where(c.rows_table, c.key, id), c.rows);
    EXPECT_EQ(ok_json(c.command, {{"id", id}}), Json(nullptr));
    EXPECT_EQ(rows_where(c.rows_table, c.key, id), 0);
  }
}

// A bill made against an order takes the place of every stand-in expense nothing was paid on.
TEST_F(WholeChildReads, ABillForAnOrderReplacesEveryUnpaidStandInExpense) {
  put_row("cloud_purchase_orders", {{"id", "po2"}, {"business_id", "b1"}, {"supplier_id", "s1"}, {"status", "sent"},
                                    {"items", Json::array()}});
  std::vector<Json> expenses;
  for (int i = 0; i < 60; ++i) {
    expenses.push_back({{"id", "x" + std::to_string(100 + i)}, {"business_id", "b1"}, {"purchase_order_id", "po2"},
                        {"total", 1}, {"amount_paid", i == 59 ? 1 : 0}});
  }
  put_rows("cloud_expenses", expenses);
  ok_json("save_supplier_bill", {{"input", {{"businessId", "b1"}, {"supplierId", "s1"}, {"billDate", "2025-03-01"},
                                            {"linkedPurchaseOrderId", "po2"}, {"lines", bill_lines(1)}}}});
  // Only the one with a payment on it stays.
  EXPECT_EQ(rows_where("cloud_expenses", "$.purchase_order_id", "po2"), 1);
  EXPECT_FALSE(stored_row("cloud_expenses", "x159").is_null());
}

}  // namespace
}  // namespace pos::test
