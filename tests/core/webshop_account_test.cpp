// A signed-in shop customer's pages, and opening an order by its number.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/core.h>

#include "core/store/rows.hpp"
#include "core/webshop/shop_account.hpp"
#include "core/webshop/shop_customers.hpp"
#include "core/webshop/shop_order_lookup.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Id and e-mail are alternatives: one equal pair is enough, so an order carrying customer c2's id
// is still Ali's when its e-mail is his. A value has to be a text to count, and an empty e-mail
// matches nothing, not even another empty one.
TEST(ShopOrderOwner, ByCustomerIdElseByEmailInAnyAsciiCase) {
  const Json ali = {{"id", "c1"}, {"email", "ali@example.com"}};
  struct Case {
    const char* what;
    Json order;
    Json customer;
    bool theirs;
  };
  // The order comes first and the customer second in each case. The customer is usually `ali`, and
  // is spelled out where a missing, empty or non-text member on that side is the point.
  const Case cases[] = {
      {"same customer id", {{"customer_id", "c1"}}, ali, true},
      {"e-mail in another case", {{"customer_email", "ALI@Example.com"}}, ali, true},
      {"another customer's id, but the same e-mail", {{"customer_id", "c2"}, {"customer_email", "ali@example.com"}}, ali, true},
      {"another customer and e-mail", {{"customer_id", "c2"}, {"customer_email", "bo@example.com"}}, ali, false},
      {"e-mails are not trimmed", {{"customer_email", " ali@example.com"}}, ali, false},
      {"no id on the customer", {{"customer_id", "c1"}}, {{"email", "x@y.z"}}, false},
      // Every guest order without an address would otherwise belong to a customer without one.
      {"two empty e-mails", {{"customer_email", ""}}, {{"id", "c1"}, {"email", ""}}, false},
      {"an empty e-mail, the same id", {{"customer_email", ""}, {"customer_id", "c1"}}, {{"id", "c1"}, {"email", ""}}, true},
      {"non-text values never match", {{"customer_id", 1}, {"customer_email", nullptr}}, {{"id", 1}, {"email", nullptr}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(order_customer_match(c.order, c.customer), c.theirs) << c.what;
}

// Gives each test a store holding shop b1 and its customer Sara. `sara_` doubles as the stored row
// and as the signed-in customer handed to the calls, so a test that changes one has to think of
// the other.
class ShopAccountTest : public StoreTest {
 protected:
  // The base fixture goes first because both puts work through `conn()`.
  void SetUp() override {
    StoreTest::SetUp();
    put("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"address", "Majeedhee Magu, Male"}});
    put("cloud_customers", sara_);
  }
  // Writes the row as given: a member left out does not keep its earlier value, which the shop
  // address cases further down count on.
  void put(const char* table, const Json& row) { UNWRAP(upsert_row(conn(), table, row)); }
  // The order lands in shop b1 unless the members name another business. The id argument wins over
  // an id among the members.
  void order(const std::string& id, Json members) {
    members["id"] = id;
    members["business_id"] = members.value("business_id", "b1");
    put("cloud_webshop_orders", members);
  }
  // A missing row comes back as a JSON null, and reading a member of that gives null again, so a
  // check against a text fails instead of stopping the test.
  Json row(const char* table, const std::string& id) {
    return UNWRAP(get_row(conn(), table, id)).value_or(Json(nullptr));
  }
  // Saves as Sara in shop b1 and hands back the result unopened, so that a test can read the
  // refusal text.
  StoreResult<Json> save(const Json& payload) {
    return save_shop_profile(conn(), make_change_context(std::nullopt, std::string("b1")), "b1", sara_, payload);
  }
  // Unwraps the store result, so an empty optional means "not opened" and a store error fails the
  // test. A test that expects an error has to call `find_shop_order` itself.
  std::optional<Json> lookup(std::string_view number, std::string_view phone, std::string_view email) {
    return UNWRAP(find_shop_order(conn(), "b1", number, phone, email));
  }

  Json sara_ = {{"id", "c1"}, {"business_id", "b1"}, {"name", "Sara"}, {"email", "sara@example.com"},
                {"mobile", "7771234"}, {"tin_number", "TIN-9"}};
};

// The cases run in order against one stored customer, so each expected name and mobile is what the
// saves so far have left. Moving or adding a case changes what the later ones must expect.
TEST_F(ShopAccountTest, SavingTheProfile) {
  struct Case {
    const char* why;
    Json payload;
    const char* refusal;  // "" when saved
    Json name;            // stored after a save (the previous value when refused)
    Json mobile;
  };
  // Longer than a stored name may be: of these 200 letters 120 are kept, and of the 50 digits
  // given as mobile in the same case 40 are kept.
  const std::string long_name(200, 'z');
  // The e-mail is checked before anything is written: one that differs refuses the whole save,
  // even with a good name beside it. Null counts as no e-mail given, while the number 5 counts as
  // a different one. A name that is blank or no text is stored as null, and a member not sent
  // stays as it was.
  const Case cases[] = {
      {"not an object", Json::array({"name"}), "Nothing to save", "Sara", "7771234"},
      {"an empty object", Json::object(), "Nothing to save", "Sara", "7771234"},
      {"only the same e-mail, in other case and blanks", {{"email", "  SARA@example.COM "}}, "Nothing to save", "Sara", "7771234"},
      {"another e-mail", {{"email", "new@example.com"}, {"name", "Sara A"}},
       "Confirm the new email with the code we send to it", "Sara", "7771234"},
      {"an e-mail that is not a text", {{"email", 5}, {"name", "Sara A"}},
       "Confirm the new email with the code we send to it", "Sara", "7771234"},
      {"neither name nor mobile", {{"address", "Male"}}, "Nothing to save", "Sara", "7771234"},
      {"a null e-mail is not compared", {{"email", nullptr}, {"mobile", " 960 7771234 "}}, "", "Sara", "960 7771234"},
      {"a name of blanks", {{"name", "   "}}, "", nullptr, "960 7771234"},
      {"a name that is a number", {{"name", 42}}, "", nullptr, "960 7771234"},
      {"a long name cut", {{"name", long_name}, {"mobile", std::string(50, '9')}}, "", std::string(120, 'z'),
       std::string(40, '9')},
      {"the same e-mail passes", {{"email", "Sara@Example.com"}, {"name", " Sara Ahmed "}}, "", "Sara Ahmed",
       std::string(40, '9')},
  };
  for (const Case& c : cases) {
    auto r = save(c.payload);
    if (*c.refusal) {
      ASSERT_FALSE(r.has_value()) << c.why;
      EXPECT_EQ(r.error().text, c.refusal) << c.why;
    } else {
      ASSERT_TRUE(r.has_value()) << c.why << ": " << r.error().text;
      // The whole customer is compared, so an extra or missing member fails too. The address is
      // null because no row here ever stored one.
      EXPECT_EQ((*r)["customer"], Json({{"address", nullptr}, {"business_id", "b1"}, {"email", "sara@example.com"},
                                        {"id", "c1"}, {"mobile", c.mobile}, {"name", c.name}, {"tin_number", "TIN-9"}}))
          << c.why;
      // The next save should act for the customer as now stored, as a fresh request would, and not
      // for the one from before this save.
      sara_ = row("cloud_customers", "c1");
    }
    // Checked after refusals as well: a refused save must leave the row untouched.
    EXPECT_EQ(row("cloud_customers", "c1")["name"], c.name) << c.why;
    EXPECT_EQ(row("cloud_customers", "c1")["mobile"], c.mobile) << c.why;
  }
  EXPECT_EQ(row("cloud_customers", "c1")["email"], "sara@example.com");
  // Six of the eleven cases are refused and five saved, each save leaving one outbox row. The name
  // 42 counts too, although it turns a null name into null again.
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM outbox WHERE table_name = 'cloud_customers' AND op = 'UPDATE' "
                                    "AND label = 'Customer updated their details'")), 5);
  // A profile with a stored address carrying blanks never matches a trimmed one.
  sara_["email"] = " sara@example.com";
  // Only the copy in memory got the blank, and that copy is what the payload is compared with. The
  // payload's e-mail is trimmed and the customer's is not, so the two differ.
  EXPECT_EQ(save({{"email", "sara@example.com"}, {"name", "X"}}).error().text,
            "Confirm the new email with the code we send to it");
}

// The orders are stored so that the newest ones are not Sara's in this shop. Picking by time alone
// would give the wrong one.
TEST_F(ShopAccountTest, CheckoutPrefillFromTheNewestOwnOrder) {
  const Json empty = UNWRAP(shop_checkout_prefill(conn(), "b1", sara_));
  // With no order yet the prefill is null, but the customer's own details are still given. Parsing
  // and dumping the expected text removes its line breaks and blanks before the comparison.
  EXPECT_EQ(dump_json(empty), dump_json(Json::parse(R"({"customer":{"address":null,"email":"sara@example.com",
      "mobile":"7771234","name":"Sara","tin_number":"TIN-9"},"prefill":null})")));

  order("o-old", {{"customer_id", "c1"}, {"customer_name", "Sara Old"}, {"customer_phone", "111111"},
                  {"created_at", "2024-04-01T10:00:00+00:00"}});
  // Has no customer id and is Sara's by e-mail alone, in another case. It is a day newer than
  // o-old, which carries her id, so it has to win: an id match gets no preference.
  order("o-guest", {{"customer_email", "SARA@Example.com"}, {"customer_name", "Sara Guest"}, {"customer_phone", "222222"},
                    {"customer_email", "SARA@Example.com"}, {"delivery_address", {{"line", "Male"}}},
                    {"created_at", "2024-04-02T10:00:00+00:00"}});
  // Newer than the guest order, but another customer's.
  order("o-theirs", {{"customer_id", "c2"}, {"customer_name", "Someone"}, {"created_at", "2024-04-03T10:00:00+00:00"}});
  // The newest of all and Sara's by id, but placed in shop b2, so it must not fill a checkout in
  // b1.
  order("o-b2", {{"customer_id", "c1"}, {"business_id", "b2"}, {"created_at", "2024-04-04T10:00:00+00:00"}});
  // The e-mail comes back as the order spells it, not as the customer row does. The stored
  // delivery address, an object holding only a line, is given as null.
  EXPECT_EQ(dump_json(UNWRAP(shop_checkout_prefill(conn(), "b1", sara_))["prefill"]),
            R"({"customer_email":"SARA@Example.com","customer_name":"Sara Guest","customer_phone":"222222","delivery_address":null})");
}

TEST_F(ShopAccountTest, OrderHistoryListsTheNewestHundred) {
  // One transaction around all the inserts spares a commit for each row.
  auto tx = UNWRAP(Tx::begin(conn()));
  for (int n = 0; n < 150; ++n) {
    // The number sets the time, so a higher one is newer: 149 gives 149 / 60 = 2 minutes and 149 %
    // 60 = 29 seconds, hence 10:02:29.
    order(fmt::format("o{:03}", n), {{"customer_id", "c1"}, {"order_number", fmt::format("W-T1-{:04}", n)},
                                     {"total", n}, {"currency", "MVR"}, {"status", "pending"}, {"payment_status", "pending"},
                                     {"notes", "staff only"}, {"created_at", fmt::format("2024-05-01T10:{:02}:{:02}+00:00", n / 60, n % 60)}});
  }
  // Newer than all of Sara's orders, so it would stand first if the list were not limited to her
  // own.
  order("theirs", {{"customer_id", "c2"}, {"created_at", "2024-06-01T00:00:00+00:00"}});
  UNWRAP(tx.commit());
  const Json orders = UNWRAP(shop_customer_orders(conn(), "b1", sara_))["orders"];
  ASSERT_EQ(orders.size(), 100u);
  EXPECT_EQ(orders[0]["id"], "o149");
  // 149 down to 50 makes one hundred orders; o049 and older are left off.
  EXPECT_EQ(orders[99]["id"], "o050");
  // The full text is compared to show that nothing else leaves the store: the staff notes and the
  // customer id are on the row but not in the list.
  EXPECT_EQ(dump_json(orders[0]), R"({"created_at":"2024-05-01T10:02:29+00:00","currency":"MVR","id":"o149",)"
                                  R"("order_number":"W-T1-0149","payment_status":"pending","status":"pending","total":149})");
}

// The shopper's own orders are read, not picked out of the shop's newest: an order older than
// 5,000 other shoppers' is in the history and fills the checkout.
TEST_F(ShopAccountTest, AnOrderOlderThanTheShopsNewestFiveThousandIsTheShoppers) {
  // Found by e-mail in another case, with no customer id, so the search by e-mail must reach past
  // the newer orders too.
  order("mine", {{"customer_email", "Sara@Example.com"}, {"customer_name", "Sara"}, {"customer_phone", "7771234"},
                 {"created_at", "2024-01-01T00:00:00+00:00"}});
  auto tx = UNWRAP(Tx::begin(conn()));
  for (int n = 0; n < 5000; ++n) {
    // Each order gets its own second, all later than January: 4999 gives 4999 / 3600 = 1 hour, 83
    // % 60 = 23 minutes and 19 seconds, so 01:23:19.
    order(fmt::format("other{:04}", n), {{"customer_id", "c2"}, {"customer_email", "bo@example.com"},
                                         {"created_at", fmt::format("2024-05-01T{:02}:{:02}:{:02}+00:00", n / 3600,
                                                                    n / 60 % 60, n % 60)}});
  }
  UNWRAP(tx.commit());
  const Json orders = UNWRAP(shop_customer_orders(conn(), "b1", sara_))["orders"];
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]["id"], "mine");
  EXPECT_EQ(UNWRAP(shop_checkout_prefill(conn(), "b1", sara_))["prefill"]["customer_name"], "Sara");
}

TEST_F(ShopAccountTest, OrderHistoryNewestFirstByTheTextOfItsTime) {
  order("a", {{"customer_id", "c1"}, {"created_at", "2024-05-01T10:00:00+00:00"}});
  order("b", {{"customer_email", "sara@example.com"}, {"created_at", "2024-05-03T10:00:00+00:00"}});
  // A time that is a number sorts as the oldest. Written out as text, "20240502" would come before
  // the others in a newest-first list, since '0' is above '-', so the expected last place shows
  // that it is not turned into text.
  order("c", {{"customer_id", "c1"}, {"created_at", 20240502}});
  order("d", {{"customer_id", "c1"}, {"created_at", "2024-05-02T10:00:00+00:00"}});
  std::vector<std::string> ids;
  const Json listed = UNWRAP(shop_customer_orders(conn(), "b1", sara_));
  for (const auto& o : listed["orders"]) ids.push_back(o["id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "d", "a", "c"}));
  put("cloud_customers", {{"id", "c9"}, {"business_id", "b1"}, {"email", ""}});
  // Neither side has an address and the order has no customer id, so it must not be listed for c9.
  order("guest", {{"customer_email", ""}, {"created_at", "2024-05-04T10:00:00+00:00"}});
  EXPECT_EQ(UNWRAP(shop_customer_orders(conn(), "b1", {{"id", "c9"}, {"email", ""}}))["orders"], Json::array());
}

// The number alone opens nothing: the phone or the e-mail has to fit as well, and either one is
// enough.
TEST_F(ShopAccountTest, LookupNeedsTheOrdersPhoneOrEmail) {
  // Only the digits of a phone count, here 9607771234. The given and the stored digits may differ
  // in length if one ends with the other: 7771234 ends the stored ones, and 009607771234 ends with
  // them.
  order("o1", {{"order_number", "W-T1-0001"}, {"customer_phone", "+960 777-1234"}, {"customer_email", "Sara@Example.com"}});
  // Five digits are too few on the stored side as well, even when the given phone is identical.
  order("o2", {{"order_number", "W-T1-0002"}, {"customer_phone", "12345"}, {"customer_email", "short@example.com"}});
  order("o3", {{"order_number", "W-T1-0003"}, {"customer_phone", 9607771234}});
  struct Case {
    const char* why;
    const char* number;
    const char* phone;
    const char* email;
    bool opens;
  };
  const Case cases[] = {
      {"the stored digits", "W-T1-0001", "9607771234", "", true},
      {"without the country code", "W-T1-0001", "777 1234", "", true},
      {"with a longer prefix", "W-T1-0001", "00 960 777 1234", "", true},
      {"five digits are too few", "W-T1-0001", "71234", "", false},
      {"a wrong phone and no e-mail", "W-T1-0001", "7771235", "", false},
      {"the e-mail in other case, trimmed", "W-T1-0001", "", "  sara@example.COM ", true},
      {"a wrong phone but the e-mail", "W-T1-0001", "999999", "sara@example.com", true},
      {"another e-mail", "W-T1-0001", "", "sara@example.org", false},
      {"a stored phone of five digits opens for no phone", "W-T1-0002", "12345", "", false},
      {"nor for a longer one ending in them", "W-T1-0002", "9999912345", "", false},
      {"its e-mail still opens it", "W-T1-0002", "", "short@example.com", true},
      {"a stored phone that is not a text", "W-T1-0003", "9607771234", "", false},
      {"the number as given", "w-t1-0001", "9607771234", "", false},
      {"no such number", "W-T1-0099", "9607771234", "sara@example.com", false},
      {"nothing given", "W-T1-0001", "", "   ", false},
  };
  // A wrong number and a wrong phone or e-mail give the same empty answer, so the caller cannot
  // tell which of them failed.
  for (const Case& c : cases) EXPECT_EQ(lookup(c.number, c.phone, c.email).has_value(), c.opens) << c.why;
}

TEST_F(ShopAccountTest, TheOrderPageShowsCollectionFromTheShop) {
  // The row holds more than the shopper may see: notes, customer id and payment reference must not
  // appear on the page. The stored delivery address is there to show that a pickup order does not
  // give it out.
  order("o1", {{"order_number", "W-T1-0001"}, {"customer_phone", "7771234"}, {"customer_name", "Sara"},
               {"customer_email", nullptr}, {"customer_notes", "Ring"}, {"items", Json::array({{{"name", "Tea"}}})},
               {"subtotal", 20.0}, {"tax_amount", 0}, {"delivery_fee", 0}, {"discount", 0}, {"total", 20.0},
               {"currency", "MVR"}, {"status", "pending"}, {"payment_status", "pending"}, {"payment_method", "cash"},
               {"delivery_method", "pickup"}, {"created_at", "2024-05-01T09:00:00+00:00"},
               {"updated_at", "2024-05-01T09:00:00.000000+00:00"}, {"notes", "staff only"}, {"customer_id", "c1"},
               {"payment_reference", "REF"}, {"reservation_expires_at", "x"}, {"delivery_address", {{"line", "Hulhumale"}}}});
  const auto page = lookup("W-T1-0001", "7771234", "");
  ASSERT_TRUE(page.has_value());
  // Some values are reworded for the page: cash becomes cash_on_delivery, pickup becomes a
  // sentence with the plain word kept in `fulfillment_type`, and the customer address is built
  // from the shop's name and address.
  EXPECT_EQ(dump_json(*page), dump_json(Json::parse(R"({
    "deliveryOrder":null,"deliveryUpdates":[],"fulfillmentRuns":[],
    "order":{"created_at":"2024-05-01T09:00:00+00:00","currency":"MVR","customer_address":"Collect from Reef Mart, Majeedhee Magu, Male",
      "customer_email":null,"customer_name":"Sara","customer_notes":"Ring","customer_phone":"7771234",
      "delivery_address":null,"delivery_fee":0,"delivery_method":"Collect from the shop","discount":0,"expires_at":null,
      "fulfillment_type":"pickup","id":"o1","items":[{"name":"Tea"}],"order_number":"W-T1-0001",
      "payment_gateway_data":null,"payment_method":"cash_on_delivery","payment_status":"pending","status":"pending",
      "subtotal":20.0,"tax_amount":0,"total":20.0,"updated_at":"2024-05-01T09:00:00.000000+00:00"}})")));

  // A part that is blank or no text is left out together with its comma. A part that is used keeps
  // its own blanks, hence the two spaces before "Male" in the second case.
  const std::pair<const char*, const char*> places[] = {
      {R"({"name":"Reef Mart","address":"   "})", "Collect from Reef Mart"},
      {R"({"name":" ","address":" Male "})", "Collect from  Male "},
      {R"({"name":5})", "Collect from "},
  };
  for (const auto& [business, text] : places) {
    Json row = Json::parse(business);
    row["id"] = "b1";
    // Replaces the shop's row, so the last case, which names no address, does not show " Male "
    // from the case before.
    put("businesses", row);
    EXPECT_EQ(lookup("W-T1-0001", "7771234", "")->at("order")["customer_address"], text) << business;
  }
  UNWRAP(conn().execute("DELETE FROM businesses"));
  // Called directly because the error itself is wanted here, and `lookup` would fail on it.
  auto gone = find_shop_order(conn(), "b1", "W-T1-0001", "7771234", "");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().text, "This shop is not on this computer.");
  // With the shop still gone, a wrong phone gives "not found" and no error: the phone and e-mail
  // are checked before the missing shop is reported.
  EXPECT_FALSE(UNWRAP(find_shop_order(conn(), "b1", "W-T1-0001", "1", "")).has_value());  // not found says nothing more
}

// One order is picked by business and number first, and only then compared with the customer.
// Another order with the same number that is the customer's does not help.
TEST_F(ShopAccountTest, TheOrderOfThatNumberInTheBusinessDecidesWhoseItIs) {
  const Json ali = {{"id", "c1"}, {"email", "ali@example.com"}};
  // Stored before o1, so going by the order of storing would pick this one and answer no.
  order("o2", {{"order_number", "WEB-1"}, {"customer_id", "c9"}});
  order("o1", {{"order_number", "WEB-1"}, {"customer_id", "c1"}});  // the smaller id is the one considered
  order("o3", {{"order_number", "WEB-2"}, {"customer_id", "c9"}});
  order("o4", {{"order_number", "WEB-3"}, {"customer_id", "c1"}, {"business_id", "b2"}});
  order("o5", {{"order_number", "WEB-4"}, {"customer_email", "ALI@Example.com"}});
  const auto theirs = [&](const char* business, const char* number) {
    return UNWRAP(order_belongs_to_customer(conn(), business, number, ali));
  };
  EXPECT_TRUE(theirs("b1", "WEB-1"));
  EXPECT_FALSE(theirs("b1", "WEB-2"));
  EXPECT_FALSE(theirs("b1", "WEB-3"));  // another business's number
  EXPECT_TRUE(theirs("b2", "WEB-3"));
  EXPECT_TRUE(theirs("b1", "WEB-4"));
  EXPECT_FALSE(theirs("b1", "web-4"));  // the number as given
  EXPECT_FALSE(theirs("b1", "WEB-9"));
  // "o0" sorts before "o1" and now decides for WEB-1. The answer turns to no although Ali's o1 is
  // still there.
  order("o0", {{"order_number", "WEB-1"}, {"customer_id", "c9"}});
  EXPECT_FALSE(theirs("b1", "WEB-1"));
}

}  // namespace
}  // namespace pos::test
