// The customer, catalogue, purchasing and expense lists with no business open: each answers that
// no business is open before the store could refuse its arguments, while a "q" that does not read
// is refused first.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/lists/back_office_fixture.hpp"

namespace pos::test {
namespace {

TEST(BackOfficeListsClosed, EveryCommandNeedsTheOpenBusinessAfterItsArguments) {
  ListShop shop;
  shop.add("cloud_customers", {{"id", "c1"}, {"name", "Aminath"}});
  auto run = shop.start(false);

  struct Call {
    const char* cmd;
    Json args;
  };
  const std::vector<Call> calls = {
      {"customers_page", {{"q", {{"joinedFrom", "not a day"}, {"sort", "nonsense"}}}}},
      {"customer_summary", {{"tz", "Nowhere/Atall"}}},
      {"customer_lifetime", {{"customerId", ""}}},
      {"products_page", {{"q", {{"ids", Json::array()}}}}},
      {"catalogue_summary", Json::object()},
      {"category_counts", Json::object()},
      {"product_field_values", Json::object()},
      {"purchase_orders_page", {{"q", Json::object()}}},
      {"supplier_bills_page", {{"q", {{"status", "overdue"}}}}},
      {"suppliers_page", {{"q", Json::object()}}},
      // The store would refuse this day with the date reader's sentence.
      {"purchasing_figures", {{"today", "2024-13-01"}}},
      {"expenses_page", {{"q", Json::object()}}},
      {"expense_figures", {{"q", {{"today", "2024-02-30"}}}}},
      {"stock_movements_page", {{"q", {{"kind", "orders"}}}}},
  };
  for (const auto& c : calls) EXPECT_EQ(run->error(c.cmd, c.args), "No business is open.") << c.cmd;

  // The arguments are read first.
  for (const char* cmd : {"customers_page", "products_page", "purchase_orders_page", "supplier_bills_page",
                          "suppliers_page", "expenses_page", "expense_figures", "stock_movements_page"}) {
    const std::string refused = run->error(cmd, {{"q", 5}});
    EXPECT_NE(refused.find("invalid type: integer `5`"), std::string::npos) << cmd << ": " << refused;
    EXPECT_NE(run->error(cmd, Json::object()), "No business is open.") << cmd;
  }
  EXPECT_NE(run->error("customers_page", {{"q", {{"offset", -1}}}}).find("invalid value: integer `-1`"),
            std::string::npos);
  EXPECT_NE(run->error("products_page", {{"q", {{"limit", 2.5}}}}).find("invalid type: floating point `2.5`"),
            std::string::npos);
}

}  // namespace
}  // namespace pos::test
