// The local web shop shows an order by its number only to the shop customer it belongs to.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/books/web_order_check.hpp"
#include "core/store/rows.hpp"
#include "core/webshop/shop_customers.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Tests who an order belongs to, first as a match between two plain values and then through a
// lookup on stored orders. An equal customer id or an equal e-mail is enough by itself, so a
// different id does not rule out a match by e-mail; both count only as text. The lookup settles on
// a single order by business and number, and its answer depends on that order's customer alone.
TEST(WebshopOrderOwner, ByCustomerIdElseByEmailInAnyAsciiCase) {
  const Json ali = {{"id", "c1"}, {"email", "ali@example.com"}};
  struct Case {
    const char* what;
    Json order;
    Json customer;
    bool theirs;
  };
  const Case cases[] = {
      {"same customer id", {{"customer_id", "c1"}}, ali, true},
      {"e-mail in another case", {{"customer_email", "ALI@Example.com"}}, ali, true},
      {"another customer's id, but the same e-mail", {{"customer_id", "c2"}, {"customer_email", "ali@example.com"}}, ali, true},
      {"another customer and e-mail", {{"customer_id", "c2"}, {"customer_email", "bo@example.com"}}, ali, false},
      {"e-mails are not trimmed", {{"customer_email", " ali@example.com"}}, ali, false},
      {"no id on the customer", {{"customer_id", "c1"}}, {{"email", "x@y.z"}}, false},
      {"two empty e-mails are equal", {{"customer_email", ""}}, {{"email", ""}}, true},
      {"non-text values never match", {{"customer_id", 1}, {"customer_email", nullptr}}, {{"id", 1}, {"email", nullptr}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(order_customer_match(c.order, c.customer), c.theirs) << c.what;
}

class WebshopOrderCheck : public StoreTest {
 protected:
  void order(const char* id, const char* business, const char* number, Json extra) {
    Json row = {{"id", id}, {"business_id", business}, {"order_number", number}};
    // Merged last, so a key in extra wins over the three set above.
    row.update(extra);
    UNWRAP(upsert_row(conn(), "cloud_webshop_orders", row));
  }
  // Gives a plain yes or no: an unknown number and another customer's order both come back as
  // false.
  bool shown(const char* business, const char* number, const Json& customer) {
    return UNWRAP(webshop_order_by_number(conn(), business, number, customer));
  }
};

TEST_F(WebshopOrderCheck, TheOrderOfThatNumberInTheBusinessDecides) {
  const Json ali = {{"id", "c1"}, {"email", "ali@example.com"}};
  // Saved before o1 on purpose, so picking the first row written would give the wrong answer.
  order("o2", "b1", "WEB-1", {{"customer_id", "c9"}});
  order("o1", "b1", "WEB-1", {{"customer_id", "c1"}});  // the smaller id is the one considered
  order("o3", "b1", "WEB-2", {{"customer_id", "c9"}});
  order("o4", "b2", "WEB-3", {{"customer_id", "c1"}});
  order("o5", "b1", "WEB-4", {{"customer_email", "ALI@Example.com"}});
  EXPECT_TRUE(shown("b1", "WEB-1", ali));
  EXPECT_FALSE(shown("b1", "WEB-2", ali));
  EXPECT_FALSE(shown("b1", "WEB-3", ali));  // another business's number
  EXPECT_TRUE(shown("b2", "WEB-3", ali));
  EXPECT_TRUE(shown("b1", "WEB-4", ali));
  EXPECT_FALSE(shown("b1", "web-4", ali));  // the number as given
  EXPECT_FALSE(shown("b1", "WEB-9", ali));

  // Sorts before o1 and belongs to someone else. The answer turns to false although o1 is still
  // this customer's, since the lookup does not go on to a later order that would match.
  order("o0", "b1", "WEB-1", {{"customer_id", "c9"}});
  EXPECT_FALSE(shown("b1", "WEB-1", ali));
}

}  // namespace
}  // namespace pos::test
