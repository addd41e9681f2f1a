/*
 * Seeds one shop before each test and gives the tests short ways to build a cart, open a register
 * and read tables back. SetUp writes the business, its owner's profile, the location and two
 * products, and the cart helpers build JSON that refers to those ids. The reading helpers go
 * straight to the store behind app_, so a test can compare what a command answered with what it
 * left in the tables.
 */
#pragma once
// A shop for the till command tests: an owner signed in to FakeCloud with the business open, a
// stock location, products with stock, and helpers for carts and the register.
#include <string>

#include <nlohmann/json.hpp>

#include "core/store/meta.hpp"
#include "core/till/register_session.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {

class SalesTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"store_slug", "reef"}});
    put_row("profiles", {{"id", user_}, {"full_name", "Aisha Owner"}});
    put_row("cloud_inventory_locations",
            {{"id", "loc1"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}});
    product("p1", "Tuna can", 25, 10);
    product("p2", "Rice 1kg", 18, 5);
  }

  // Stock is written twice, on the product and as the quantity of one active batch, so both start
  // equal. The batch id is derived: "p1" gives "batch-p1", which the disk fault tests look up.
  void product(const std::string& id, const std::string& name, double price, double stock,
               const std::string& business = "b1") {
    put_row("cloud_products", {{"id", id}, {"business_id", business}, {"name", name}, {"price", price},
                               {"stock", stock}, {"track_stock", true}});
    put_row("cloud_product_inventory", {{"id", "batch-" + id}, {"business_id", business}, {"product_id", id},
                                        {"location_id", "loc1"}, {"quantity", stock}, {"status", "active"},
                                        {"created_at", "2025-01-01T00:00:00.000000+00:00"}});
  }

  // An open register session kept as this till's for the business.
  void open_register(const std::string& business = "b1") {
    // The row and the meta entry must carry the same id, "rs-b1" for "b1".
    put_row("cloud_register_sessions", {{"id", "rs-" + business}, {"business_id", business}, {"status", "open"},
                                        {"opened_at", "2025-01-01T08:00:00.000000+00:00"}});
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(meta_set(*guard, register_session_key(business), "rs-" + business).has_value());
  }

  // The line id comes from the product, so two lines of one product in a cart would share "l-p1".
  static Json line(const std::string& product, double quantity, double price) {
    return {{"lineId", "l-" + product}, {"productId", product}, {"name", product}, {"quantity", quantity},
            {"unitPrice", price},       {"trackStock", true}};
  }
  static Json tender(const std::string& kind, double amount) {
    return {{"id", kind}, {"kind", kind}, {"label", kind}, {"amount", amount}};
  }
  // One tuna can paid in cash.
  static Json cash_sale() {
    // One can at 25 against 30 in cash leaves 5 over; stock of 10 drops to 9 once sold.
    return {{"businessId", "b1"}, {"lines", Json::array({line("p1", 1, 25)})}, {"tenders", Json::array({tender("cash", 30)})}};
  }

  // A failed query marks the test failed and yields an empty vector, so a caller's at(0) then
  // throws.
  std::vector<Json> rows(const std::string& table, const std::string& condition = "",
                         const std::vector<std::string>& params = {}) {
    auto guard = lock_db(*app_->store);
    auto r = select_rows(*guard, table, condition, params, "id", 1000, 0);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
    return r ? *r : std::vector<Json>{};
  }
  // Returns -1 on failure, a value no count(*) can give.
  std::int64_t count(std::string_view sql) {
    auto guard = lock_db(*app_->store);
    auto n = guard->query_int(sql);
    EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().text);
    return n ? *n : -1;
  }
};

// The members of a commit result come in the record's order in the answer's text.
inline void expect_commit_result_order(const std::string& text) {
  // Finds the first quoted key with a colon right after it; "transaction" at 1 means it directly
  // follows the opening brace.
  const auto at = [&](std::string_view key) { return text.find("\"" + std::string(key) + "\":"); };
  EXPECT_EQ(at("transaction"), 1u);
  EXPECT_LT(at("transaction"), at("totals"));
  EXPECT_LT(at("totals"), at("changeDue"));
  EXPECT_LT(at("changeDue"), at("oversold"));
  EXPECT_LT(at("oversold"), at("numberedLocally"));
}

}  // namespace pos::test
