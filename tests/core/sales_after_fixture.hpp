#pragma once
// A business "b1" with a default location, two stock-kept products and a customer, beside a
// business "b2"; sales are stored as rows the way the till writes them, so returns, later payments
// and voids can be run against exactly the figures a case needs.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {

class SalesAfterTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    put("businesses", {{"id", "b1"}, {"business_id", "b1"}, {"name", "Shop"}, {"currency", "MVR"}});
    put("cloud_inventory_locations", {{"id", "loc"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}});
    put("cloud_products", {{"id", "tea"}, {"business_id", "b1"}, {"name", "Tea"}, {"stock", 10}, {"track_stock", true},
                           {"cost", 4}});
    put("cloud_products", {{"id", "cup"}, {"business_id", "b1"}, {"name", "Cup"}, {"stock", 5}, {"track_stock", true}});
    put("cloud_products", {{"id", "gift"}, {"business_id", "b1"}, {"name", "Gift card"}, {"track_stock", false}});
    put("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Aishath"}, {"outstanding_balance", 100},
                            {"wallet_balance", 5}, {"loyalty_points", 50}});
  }

  void put(const char* table, const Json& row) {
    auto r = upsert_row(conn(), table, row);
    ASSERT_TRUE(r.has_value()) << r.error().text;
  }
  Json stored(const char* table, const std::string& id) {
    auto row = UNWRAP(get_row(conn(), table, id));
    return row ? *row : Json(nullptr);
  }
  std::int64_t count(const std::string& sql) { return UNWRAP(conn().query_int(sql)); }
  std::vector<std::string> outbox_labels() {
    std::vector<std::string> out;
    auto st = UNWRAP(conn().prepare("SELECT table_name || ':' || coalesce(label, '') FROM outbox ORDER BY id"));
    while (UNWRAP(st.step())) out.push_back(UNWRAP(st.text(0)));
    return out;
  }
  std::vector<Json> rows_of(const char* table, const std::string& product_id) {
    return UNWRAP(select_rows(conn(), table, "json_extract(data, '$.product_id') = ?1", {product_id},
                              "json_extract(data, '$.created_at'), id", 100, 0));
  }

  // A stored sale item as the till writes it: the net unit price, its total and tax.
  static Json item(const std::string& product, double quantity, double price, double total, Json extra = {}) {
    Json i = {{"productId", product}, {"name", product == "tea" ? "Tea" : product == "cup" ? "Cup" : product},
              {"quantity", quantity}, {"price", price}, {"unit_price", price}, {"total", total}, {"lineTotal", total},
              {"tax_exclusive", false}, {"tax_rate", 0}, {"tax_amount", 0}, {"selling_unit", nullptr},
              {"base_quantity", quantity}, {"bundleItems", nullptr}};
    if (extra.is_object()) i.update(extra);
    return i;
  }

  // A completed sale of b1, numbered "S-1", fully paid in cash unless `extra` says otherwise.
  Json sale(const std::string& id, Json items, Json extra = {}) {
    double total = 0;
    for (const Json& i : items) total += i["total"].get<double>();
    Json s = {{"id", id}, {"business_id", "b1"}, {"transaction_number", "S-1"}, {"transaction_type", "sale"},
              {"status", "completed"}, {"customer_id", nullptr}, {"customer_name", "Walk-in"}, {"items", items},
              {"total", total}, {"amount_paid", total}, {"balance_due", 0}, {"delivery_fee", 0},
              {"fee_lines", nullptr}, {"tax_rate", 0}, {"currency", "MVR"}, {"exchange_rate", 1},
              {"base_currency_total", total}, {"payments", Json::array({{{"method", "cash"}, {"amount", total}}})},
              {"payment_status", "paid"}, {"notes", nullptr}};
    if (extra.is_object()) s.update(extra);
    put("cloud_transactions", s);
    return s;
  }
};

}  // namespace pos::test
