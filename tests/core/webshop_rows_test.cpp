/*
 * Pins down how single web-shop rows are read, with literal JSON and no store behind it. The rule
 * running through the tests is that a value of the wrong JSON type is not converted: a numeric
 * phone, id or text tax rate counts as not given. Customer rows are tested for belonging to the
 * shop, order rows for their recipient and confirmation. Two fixed error texts are compared as
 * well.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/webshop/order_rows.hpp"
#include "core/webshop/shop_customers.hpp"

namespace pos::test {
namespace {

TEST(WebshopCustomers, ActiveBusinessCustomerKeepsOnlyKeptCustomersOfTheShop) {
  struct Case {
    const char* row;
    bool kept;
  };
  // Only the boolean true deletes a customer; the text "true" and the number 1 do not. The
  // business must be the text b1, so a missing or numeric one drops the row.
  const Case cases[] = {
      {R"({"id":"c1","business_id":"b1"})", true},
      {R"({"id":"c1","business_id":"b1","is_deleted":false})", true},
      {R"({"id":"c1","business_id":"b1","is_deleted":"true"})", true},
      {R"({"id":"c1","business_id":"b1","is_deleted":1})", true},
      {R"({"id":"c1","business_id":"b1","is_deleted":true})", false},
      {R"({"id":"c1","business_id":"b2"})", false},
      {R"({"id":"c1","business_id":7})", false},
      {R"({"id":"c1"})", false},
  };
  for (const auto& c : cases) {
    const Json row = Json::parse(c.row);
    auto kept = active_business_customer(row, "b1");
    EXPECT_EQ(kept.has_value(), c.kept) << c.row;
    if (kept) {
      EXPECT_EQ(*kept, row);
    }
  }
  EXPECT_FALSE(active_business_customer(std::nullopt, "b1"));
}

TEST(WebshopCustomers, OtherCustomerAndEmailLocalPart) {
  EXPECT_FALSE(is_other_customer("c1", {{"id", "c1"}}));
  EXPECT_TRUE(is_other_customer("c1", {{"id", "c2"}}));
  // The number 1 is not the id "1", so the customer counts as another one, as does a row with no
  // id.
  EXPECT_TRUE(is_other_customer("1", {{"id", 1}}));
  EXPECT_TRUE(is_other_customer("c1", Json::object()));

  // The cut is at the first @, so a@b@c gives a; a text without one is returned whole.
  const std::pair<const char*, const char*> emails[] = {
      {"ali@example.com", "ali"}, {"a@b@c", "a"}, {"@shop.mv", ""}, {"no-at-sign", "no-at-sign"}, {"", ""}};
  for (const auto& [email, local] : emails) EXPECT_EQ(email_local_part(email), local) << email;

  EXPECT_EQ(session_ended_error(), store_error("Your session has ended. Sign in again."));
}

TEST(WebshopOrderRows, RecipientFallsBackToTheOrder) {
  const Json order = Json::parse(R"({"customer_name":"Mariyam","customer_phone":7771234})");
  EXPECT_EQ(or_order_customer_name(std::string("Ali"), order), "Ali");
  EXPECT_EQ(or_order_customer_name(std::nullopt, order), "Mariyam");
  EXPECT_EQ(or_order_customer_phone(std::string("+960 777"), order), "+960 777");
  EXPECT_EQ(or_order_customer_phone(std::nullopt, order), std::nullopt);  // a number is not a phone text
  EXPECT_EQ(or_order_customer_name(std::nullopt, Json::object()), std::nullopt);
}

TEST(WebshopOrderRows, ConfirmedOrder) {
  // The status must match in exact case. Failing that, a confirmed_at that is text is enough, even
  // an empty one, while null or a number is not.
  const std::pair<const char*, bool> cases[] = {
      {R"({"status":"confirmed"})", true},
      {R"({"status":"Confirmed"})", false},
      {R"({"status":"Confirmed","confirmed_at":""})", true},
      {R"({"status":"pending","confirmed_at":"2025-01-01T10:00:00Z"})", true},
      {R"({"status":"pending","confirmed_at":null})", false},
      {R"({"confirmed_at":123})", false},
      {R"({})", false},
  };
  for (const auto& [row, confirmed] : cases) EXPECT_EQ(is_confirmed_order(Json::parse(row)), confirmed) << row;
}

TEST(WebshopOrderRows, TaxRateAndRowId) {
  EXPECT_EQ(tax_rate_of_row({{"rate", 8}}), 8);
  EXPECT_EQ(tax_rate_of_row({{"rate", 6.5}}), 6.5);
  EXPECT_EQ(tax_rate_of_row({{"rate", "8"}}), 0);
  EXPECT_EQ(tax_rate_of_row(Json::object()), 0);

  const Json row = {{"id", "o1"}};
  EXPECT_EQ(row_id_str(row), "o1");
  EXPECT_EQ(row_id_str({{"id", 1}}), std::nullopt);
  EXPECT_EQ(product_not_on_till_error(), store_error("That product is not on this till."));
}

}  // namespace
}  // namespace pos::test
