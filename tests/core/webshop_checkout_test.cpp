// Placing an order in the locally served shop: the basket priced again from the local catalogue,
// its stock checked, the pending order written with its outbox entry under the local "W" series.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/core.h>

#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "core/webshop/shop_checkout.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

// Every test here starts from the same small shop: business b1 and one product, tea, at 10 each
// with 40 in stock. Tests add or replace rows on top of that, so changing these figures shifts the
// totals and stock refusals expected further down.
class ShopCheckoutTest : public StoreTest {
 protected:
  // The base SetUp has to run first, because put() writes through conn(). The currency is seeded
  // in lower case on purpose: the first test expects the order to carry "MVR".
  void SetUp() override {
    StoreTest::SetUp();
    put("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "mvr"}});
    put("cloud_products", {{"id", "tea"}, {"business_id", "b1"}, {"name", "Tea"}, {"price", 10}, {"stock", 40}});
  }
  // Seeding goes straight to the store and leaves no outbox entry, which is why tests can count
  // outbox rows and attribute them to the orders they place.
  void put(const char* table, const Json& row) { UNWRAP(upsert_row(conn(), table, row)); }
  // A row that names no business lands in b1; a row naming another one keeps it, as the product
  // "theirs" of b2 does.
  void product(Json row) {
    row["business_id"] = row.value("business_id", "b1");
    put("cloud_products", row);
  }
  // The quantity is a Json and not a number, so a test can send text, fractions or negative values
  // through the same helper.
  static Json line(const char* product, Json quantity) { return {{"productId", product}, {"quantity", quantity}}; }
  // The name and phone are acceptable as they stand, so a refusal seen by a test comes from
  // whatever that test changed or put into the items.
  static Json checkout(Json items) {
    return {{"customer_name", "Aminath Ali"}, {"customer_phone", "+960 777-1234"}, {"items", std::move(items)}};
  }
  // Orders are placed in b1 by user u1, and that user must come back in the outbox entry. Leaving
  // the customer out makes it a guest order.
  StoreResult<Json> place(const Json& payload, std::optional<std::string> customer = std::nullopt) {
    return place_shop_order(conn(), "b1", std::string("u1"), std::move(customer), payload);
  }
  // The refusal's text, or "" when the order was placed.
  std::string refusal(const Json& payload) {
    // A payload that is accepted really is placed: it writes an order and an outbox entry and
    // takes the next number, which matters to tests that count rows afterwards.
    auto r = place(payload);
    return r ? std::string() : r.error().text;
  }
  // Reads the order back from its table by the id in the answer, so checks see what was written
  // and not what the call returned. A missing row gives a null Json, which the first test rules
  // out before looking at members.
  Json stored(const Json& answer) {
    return UNWRAP(get_row(conn(), "cloud_webshop_orders", answer["id"].get<std::string>())).value_or(Json(nullptr));
  }
  std::int64_t count(std::string_view sql) { return UNWRAP(conn().query_int(sql)); }

  // Fixed at 09:00:00.120 on 1 May 2024, so created_at can be compared as exact text, milliseconds
  // included. The clock must be declared before scoped_, which is built from it and destroyed
  // ahead of it.
  ManualClock clock_{std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 9h + 120ms};
  ScopedClock scoped_{clock_};
};

TEST_F(ShopCheckoutTest, APlacedOrderIsAPendingPickupOrderWithItsOutboxEntry) {
  // The parent has neither price nor stock; both come from the variant shirt-red. The basket is
  // therefore 2 x 10 + 1 x 45.5 = 65.5.
  product({{"id", "shirt"}, {"name", "Shirt"}, {"inventory_class", "variable"}});
  product({{"id", "shirt-red"}, {"name", "Red"}, {"parent_product_id", "shirt"}, {"price", 45.5}, {"stock", 3}});
  Json payload = checkout(Json::array(
      {{{"productId", "tea"}, {"quantity", 2}, {"image", "tea.png"}, {"extra", "dropped"}},
       {{"productId", "shirt-red"}, {"quantity", 1}, {"variant", {{"colour", "red"}}}, {"sellingUnit", {{"name", "Piece"}}}}}));
  // The blanks around the name and the email must be gone in the stored order, while the capitals
  // in the email stay.
  payload["customer_name"] = "  Aminath Ali  ";
  payload["customer_email"] = " Aminath@Example.com ";
  payload["notes"] = "Ring twice";
  payload["delivery_method"] = "delivery";  // the local shop takes pickup orders only
  payload["total"] = 1;                     // prices come from the catalogue, never the basket

  // The answer is compared as dumped text, which also pins the member set: the payment members
  // must be present and null, not left out.
  const Json answer = UNWRAP(place(payload, std::string("cust-1")));
  const std::string id = answer["id"].get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(dump_json(answer), dump_json(Json{{"expires_at", nullptr}, {"id", id}, {"order_number", "W-T1-0001"},
                                              {"payment_gateway_data", nullptr}, {"payment_url", nullptr},
                                              {"total", 65.5}}));

  Json order = stored(answer);
  ASSERT_TRUE(order.is_object());
  EXPECT_EQ(order["id"], id);
  EXPECT_TRUE(order["updated_at"].is_string());
  // The id is generated and updated_at is only known to be text, so both are checked first and
  // then taken out to let the rest be compared whole.
  order.erase("id");
  order.erase("updated_at");
  // Comparing dumped text tells 2.0 from 2, which Json equality does not. It fixes quantities and
  // prices as reals, and the fee, discount, tax and exchange rate as whole numbers.
  EXPECT_EQ(dump_json(order), dump_json(Json::parse(R"({
    "business_id":"b1","created_at":"2024-05-01T09:00:00.120+00:00","currency":"MVR","customer_email":"Aminath@Example.com",
    "customer_id":"cust-1","customer_name":"Aminath Ali","customer_notes":"Ring twice","customer_phone":"+960 777-1234",
    "delivery_fee":0,"delivery_method":"pickup","discount":0,"exchange_rate":1,"inventory_status":"pending",
    "items":[
      {"base_quantity":2.0,"image":null,"name":"Tea","product_id":"tea","quantity":2.0,"selling_unit":null,
       "unit_price":10.0,"variant":null},
      {"base_quantity":1.0,"image":null,"name":"Shirt","product_id":"shirt-red","quantity":1.0,
       "selling_unit":null,"unit_price":45.5,"variant":"Red"}],
    "order_number":"W-T1-0001","payment_method":"cash","payment_status":"pending","status":"pending",
    "subtotal":65.5,"tax_amount":0,"total":65.5})")));

  // The column numbers used below follow the order of this SELECT, so a column added in the middle
  // shifts the checks after it.
  auto st = UNWRAP(conn().prepare("SELECT table_name, op, row_id, label, data, group_id, user_id, business_id FROM outbox"));
  ASSERT_TRUE(UNWRAP(st.step()));
  EXPECT_EQ(UNWRAP(st.text(0)), "cloud_webshop_orders");
  EXPECT_EQ(UNWRAP(st.text(1)), "INSERT");
  EXPECT_EQ(UNWRAP(st.text(2)), id);
  EXPECT_EQ(UNWRAP(st.text(3)), "Web order W-T1-0001");
  // The entry must carry the complete order row as it was stored, including the id and updated_at
  // that were taken out of the comparison above.
  EXPECT_EQ(Json::parse(UNWRAP(st.text(4))), stored(answer));
  EXPECT_EQ(UNWRAP(st.text(5)).size(), 36u);
  EXPECT_EQ(UNWRAP(st.text(6)), "u1");
  EXPECT_EQ(UNWRAP(st.text(7)), "b1");
  EXPECT_FALSE(UNWRAP(st.step()));  // one entry only

  // A guest order has a null customer; the series goes on.
  const Json guest = UNWRAP(place(checkout(Json::array({line("tea", 1)}))));
  EXPECT_EQ(guest["order_number"], "W-T1-0002");
  // at() throws when a member is absent, so these three lines demand that the members exist and
  // hold null.
  EXPECT_TRUE(stored(guest).at("customer_id").is_null());
  EXPECT_TRUE(stored(guest).at("customer_email").is_null());
  EXPECT_TRUE(stored(guest).at("customer_notes").is_null());
}

// Runs names and phones through one basket that is otherwise fine. The name is trimmed, must not
// be empty and is cut at 120 characters; the phone is trimmed and needs at least six digits,
// however they are spaced.
TEST_F(ShopCheckoutTest, NameAndPhoneOfTheCustomer) {
  const std::string long_name(130, 'a');
  std::string accented;
  for (int n = 0; n < 130; ++n) accented += "\xC4\x81";  // "ā", two bytes each
  struct Case {
    const char* why;
    Json name;
    Json phone;
    // An empty text means the order goes through, and only then do the two stored values matter. A
    // null stored_phone skips the phone check for cases that are about the name.
    const char* refusal;  // "" when placed
    const char* stored_name = nullptr;
    const char* stored_phone = nullptr;
  };
  // The table below keeps bare pointers into cut and accented_cut, so both strings must be
  // finished before it is built and must outlive it.
  const std::string cut = std::string(120, 'a');
  std::string accented_cut;
  // 120 characters of two bytes make 240 bytes. A cut at 120 bytes would leave 60 characters and
  // fail the case.
  for (int n = 0; n < 120; ++n) accented_cut += "\xC4\x81";
  // Digits are counted and other characters skipped: "12-34 56" has six and passes with its dash
  // and inner blank kept, "12-345" has five and is refused. A phone sent as a JSON number is
  // refused although it has seven digits.
  const Case cases[] = {
      {"blanks only", "   ", "7771234", "Please give your name."},
      {"name not a text", 42, "7771234", "Please give your name."},
      {"no name", nullptr, "7771234", "Please give your name."},
      {"long name cut", long_name, "7771234", "", cut.c_str()},
      {"cut by characters, not bytes", accented, "7771234", "", accented_cut.c_str()},
      {"six digits with dashes and blanks", "Ali", "12-34 56", "", "Ali", "12-34 56"},
      {"trimmed", " Ali ", "  12-34 56\t", "", "Ali", "12-34 56"},
      {"five digits", "Ali", "12-345", "Please give a phone number the shop can call."},
      {"five digits among letters", "Ali", "call 1 2 3 4 5 please", "Please give a phone number the shop can call."},
      {"phone as a number", "Ali", 7771234, "Please give a phone number the shop can call."},
  };
  for (const Case& c : cases) {
    Json payload = checkout(Json::array({line("tea", 1)}));
    payload["customer_name"] = c.name;
    payload["customer_phone"] = c.phone;
    auto r = place(payload);
    if (*c.refusal) {
      ASSERT_FALSE(r.has_value()) << c.why;
      EXPECT_EQ(r.error().text, c.refusal) << c.why;
      // A refused case stores no order, so there is nothing more to read for it; the count after
      // the loop confirms that.
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.why << ": " << r.error().text;
    const Json order = stored(*r);
    EXPECT_EQ(order["customer_name"], c.stored_name) << c.why;
    if (c.stored_phone) {
      EXPECT_EQ(order["customer_phone"], c.stored_phone) << c.why;
    }
  }
  // Four of the ten cases are accepted: the two long names, the spaced digits and the trimmed one.
  // A refused order that still left a row would raise this number.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_webshop_orders"), 4);
}

// Quantities must be JSON numbers with a whole value from 1 to 999, and a basket holds 1 to 50
// lines. Both ends of each range are tried, along with values just outside.
TEST_F(ShopCheckoutTest, BasketShapeAndQuantities) {
  struct Case {
    const char* why;
    Json items;
    const char* refusal;  // "" when placed
  };
  // The oversized basket is filled with texts instead of lines. Were the lines read before being
  // counted, the refusal would speak of a quantity and not of too many lines.
  Json fifty = Json::array(), fifty_one = Json::array();
  for (int n = 0; n < 50; ++n) fifty.push_back(line("tea", 1));
  for (int n = 0; n < 51; ++n) fifty_one.push_back("not even a line");
  // 1.0 passes because its value is whole, although it is written as a real, while the text "2"
  // does not. The items that are not a list form an object, which gets the same answer as an empty
  // basket.
  const Case cases[] = {
      {"quantity 0", Json::array({line("tea", 0)}), "A quantity is not right."},
      {"quantity 1.5", Json::array({line("tea", 1.5)}), "A quantity is not right."},
      {"quantity 1000", Json::array({line("tea", 1000)}), "A quantity is not right."},
      {"quantity as text", Json::array({line("tea", "2")}), "A quantity is not right."},
      {"negative quantity", Json::array({line("tea", -1)}), "A quantity is not right."},
      {"no quantity", Json::array({{{"productId", "tea"}}}), "A quantity is not right."},
      {"a line that is not an object", Json::array({"tea"}), "A quantity is not right."},
      {"quantity 999", Json::array({line("tea", 999)}), ""},
      {"quantity 1.0", Json::array({line("tea", 1.0)}), ""},
      {"fifty lines", fifty, ""},
      {"fifty-one lines, whatever they hold", fifty_one, "That is too many lines for one order."},
      {"empty basket", Json::array(), "The basket is empty."},
      {"items not a list", Json{{"productId", "tea"}}, "The basket is empty."},
      {"a later bad line refuses the whole basket", Json::array({line("tea", 1), line("tea", 0)}),
       "A quantity is not right."},
  };
  // Tea gets 5000 in stock here, since 999 would otherwise run into the 40 seeded by SetUp and be
  // refused for stock instead of testing the quantity limit.
  product({{"id", "tea"}, {"name", "Tea"}, {"price", 10}, {"stock", 5000}});
  for (const Case& c : cases) EXPECT_EQ(refusal(checkout(c.items)), c.refusal) << c.why;

  // A payload without the items member must read like an empty basket; the table cannot express
  // this, as its cases always set the member.
  Json no_items = checkout(Json::array());
  no_items.erase("items");
  EXPECT_EQ(refusal(no_items), "The basket is empty.");
  EXPECT_EQ(UNWRAP(place(checkout(Json::array({line("tea", 999)}))))["total"], 9990.0);
}

// A product can be ordered when it belongs to the shop, is active and is shown in the web shop; a
// variant also needs a parent that exists and is active. Everything else gets one and the same
// refusal.
TEST_F(ShopCheckoutTest, OnlyProductsTheShopStillSells) {
  product({{"id", "theirs"}, {"business_id", "b2"}, {"name", "Theirs"}, {"price", 1}});
  product({{"id", "hidden"}, {"name", "Hidden"}, {"price", 1}, {"visibility", {{"webshop", false}}}});
  product({{"id", "parent"}, {"name", "Sandal"}, {"price", 1}});
  product({{"id", "off-parent"}, {"name", "Off"}, {"price", 1}, {"is_active", false}});
  // The variant itself is switched off under an active parent; the next row is the reverse, an
  // active variant under a parent that is switched off.
  product({{"id", "v-off"}, {"name", "Size 40"}, {"parent_product_id", "parent"}, {"is_active", false}, {"price", 5}});
  product({{"id", "v-hidden-parent"}, {"name", "Size 41"}, {"parent_product_id", "off-parent"}, {"price", 5}});
  product({{"id", "v-orphan"}, {"name", "Size 42"}, {"parent_product_id", "nowhere"}, {"price", 5}});
  // The one variant that passes is also the only one given stock. The others have none, yet must
  // be refused as no longer sold and not as out of stock.
  product({{"id", "v-ok"}, {"name", "Size 43"}, {"parent_product_id", "parent"}, {"price", 5}, {"stock", 9}});
  const char* gone = "Something in the basket is no longer sold. Please take it out and try again.";
  for (const char* id : {"missing", "theirs", "hidden", "v-off", "v-hidden-parent", "v-orphan", ""}) {
    EXPECT_EQ(refusal(checkout(Json::array({line(id, 1)}))), gone) << id;
  }
  const Json placed = UNWRAP(place(checkout(Json::array({line("v-ok", 2)}))));
  // The item is copied, not bound by reference, because stored() returns a temporary that is gone
  // at the end of the statement.
  const Json item = stored(placed)["items"][0];
  EXPECT_EQ(item["name"], "Sandal");  // a variant's line is named after its parent
  EXPECT_EQ(item["product_id"], "v-ok");
  EXPECT_EQ(item["unit_price"], 5.0);
}

// The order line's picture and variant are the shop's own: the staff's order pages and papers
// show them, and a basket may send any JSON there.
TEST_F(ShopCheckoutTest, TheLineShowsTheShopsOwnPictureAndVariantNeverTheBaskets) {
  product({{"id", "cap"}, {"name", "Cap"}, {"price", 5}, {"stock", 9}, {"image", "https://cdn.reef.test/cap.jpg"}});
  product({{"id", "shirt"}, {"name", "Shirt"}, {"inventory_class", "variable"}, {"image", "local/shirt.png"}});
  // The options decide the variant text: the values are joined in their order to "Red / L", and
  // the product's own name "Shirt Red L" does not appear on the line.
  product({{"id", "shirt-red-l"}, {"name", "Shirt Red L"}, {"parent_product_id", "shirt"}, {"price", 45},
           {"stock", 9}, {"image", "local/shirt-red.png"},
           {"variant_options", Json::parse(R"([{"attributes":[{"name":"Colour","value":"Red"},{"name":"Size","value":"L"}]}])")}});
  // An empty image counts as no picture, so the parent's is used. With no options either, the
  // variant text falls back to the product's name.
  product({{"id", "shirt-blue"}, {"name", "Blue"}, {"parent_product_id", "shirt"}, {"price", 45}, {"stock", 9},
           {"image", ""}});
  // Both values differ from anything in the catalogue, and the variant is an object where the
  // order stores a text, so a value copied from the basket would show up at once.
  const Json sent_image = "https://elsewhere.test/anything.png";
  const Json sent_variant = {{"name", "Gold"}, {"big", Json::array({1, 2, 3})}};
  struct Case {
    const char* product;
    Json image;
    Json variant;
  };
  const Case cases[] = {
      {"tea", nullptr, nullptr},  // no picture of its own
      {"cap", "https://cdn.reef.test/cap.jpg", nullptr},
      {"shirt-red-l", "local/shirt-red.png", "Red / L"},
      {"shirt-blue", "local/shirt.png", "Blue"},  // the parent's picture, the variant's own name
  };
  // Every case sends the same foreign picture and variant. For tea, which has neither, the stored
  // members must be null and not filled in from the basket.
  for (const Case& c : cases) {
    Json basket_line = line(c.product, 1);
    basket_line["image"] = sent_image;
    basket_line["variant"] = sent_variant;
    const Json item = stored(UNWRAP(place(checkout(Json::array({basket_line})))))["items"][0];
    EXPECT_EQ(item["image"], c.image) << c.product;
    EXPECT_EQ(item["variant"], c.variant) << c.product;
  }
}

// The basket may only name a selling unit. Size and price are looked up under that name in the
// product, and an unknown or unusable unit is dropped, so the line is sold by the single base
// unit.
TEST_F(ShopCheckoutTest, TheProductSizesAndPricesItsSellingUnitsNeverTheBasket) {
  // A Box of 12 with its own price, an older Pack sized by `quantity` alone, a unit whose size is
  // unusable.
  product({{"id", "leaf"}, {"name", "Leaf tea"}, {"price", 100}, {"stock", 1000},
           {"selling_units", Json::parse(R"([{"name":"Box","baseQty":12,"price":1000},{"name":"Pack","quantity":6},
                                             {"name":"Odd","baseQty":0,"quantity":6,"price":1},"junk"])")}});
  // This variant is priced at 3 and lists no units. Asking for its parent's Box must leave it at 3
  // each, without borrowing the Box's size or its price of 1000.
  product({{"id", "leaf-green"}, {"name", "Green"}, {"parent_product_id", "leaf"}, {"price", 3}, {"stock", 1000}});
  const Json box = {{"name", "Box"}, {"quantity", 12.0}};
  struct Case {
    const char* why;
    const char* product;
    Json selling_unit;  // null: none sent
    double unit_price;
    double base_quantity;  // of 2 ordered
    Json stored_unit;
  };
  // Two Boxes are 2 x 12 = 24 base units at 1000 a Box. The Pack has no price, so it costs 6 x 100
  // = 600 and two make 12 base units. Odd has a baseQty of 0, and its quantity of 6 is not used in
  // its place.
  const Case cases[] = {
      {"no unit", "leaf", nullptr, 100, 2, nullptr},
      {"the Box as the product sizes it", "leaf", {{"name", "Box"}, {"quantity", 12}}, 1000, 24, box},
      {"a Box sized 1000", "leaf", {{"name", "Box"}, {"quantity", 1000}}, 1000, 24, box},
      {"a Box sized 0.01", "leaf", {{"name", "Box"}, {"quantity", 0.01}}, 1000, 24, box},
      {"a Box with a price of its own", "leaf", {{"name", "Box"}, {"quantity", 1}, {"price", 1}}, 1000, 24, box},
      {"an unsized Box", "leaf", {{"name", "Box"}}, 1000, 24, box},
      {"an older unit sized by quantity, priced from the product", "leaf", {{"name", "Pack"}, {"quantity", 1}}, 600,
       12, {{"name", "Pack"}, {"quantity", 6.0}}},
      {"a name the product lacks", "leaf", {{"name", "Crate"}, {"quantity", 10}}, 100, 2, nullptr},
      {"a made-up unit of almost nothing", "leaf", {{"name", "Speck"}, {"quantity", 1e-9}}, 100, 2, nullptr},
      {"no name, a quantity", "leaf", {{"quantity", 6}}, 100, 2, nullptr},
      {"a unit without a usable size", "leaf", {{"name", "Odd"}, {"quantity", 6}}, 100, 2, nullptr},
      {"a variant has no units of its parent", "leaf-green", {{"name", "Box"}, {"quantity", 12}}, 3, 2, nullptr},
      {"a unit that is not an object", "leaf", "Box", 100, 2, nullptr},
  };
  for (const Case& c : cases) {
    Json basket_line = line(c.product, 2);
    // A null in the table means the member is left out of the line altogether, which is how a
    // basket without selling units looks.
    if (!c.selling_unit.is_null()) basket_line["sellingUnit"] = c.selling_unit;
    const auto placed = place(checkout(Json::array({basket_line})));
    ASSERT_TRUE(placed.has_value()) << c.why << ": " << placed.error().text;
    const Json item = stored(*placed)["items"][0];
    EXPECT_EQ(item["unit_price"], c.unit_price) << c.why;
    EXPECT_EQ(item["base_quantity"], c.base_quantity) << c.why;
    EXPECT_EQ(item["quantity"], 2.0) << c.why;
    EXPECT_EQ(item["selling_unit"], c.stored_unit) << c.why;
    // The total follows from the unit price times the 2 ordered, not from base units: two Boxes
    // come to 2000, not 24 times something.
    EXPECT_EQ((*placed)["total"], c.unit_price * 2) << c.why;
  }

  // The stock test counts the product's base units: one Box is 12 of the 5 in stock, whatever
  // size the basket gives it, and 999 of a made-up unit are 999.
  product({{"id", "leaf"}, {"name", "Leaf tea"}, {"price", 100}, {"stock", 5},
           {"selling_units", Json::parse(R"([{"name":"Box","baseQty":12,"price":1000}])")}});
  // At the size sent, one Box would be 0.001 of a unit and 999 Specks would be 0.999, both well
  // within the 5 in stock. Counted by the product they are 12 and 999, and both are refused.
  Json one_box = line("leaf", 1);
  one_box["sellingUnit"] = {{"name", "Box"}, {"quantity", 0.001}};
  Json many_specks = line("leaf", 999);
  many_specks["sellingUnit"] = {{"name", "Speck"}, {"quantity", 0.001}};
  for (const Json& l : {one_box, many_specks}) {
    EXPECT_EQ(refusal(checkout(Json::array({l}))), "Leaf tea is out of stock. Available: 5.0") << l.dump();
  }
  // The check reports a shortage as data and not as an error: the call succeeds with ok false and
  // a list of conflicts, here 12 wanted against 5.
  const Json checked = UNWRAP(check_shop_order_stock(conn(), "b1", checkout(Json::array({one_box}))));
  EXPECT_EQ(checked["ok"], false);
  // This has to be an ASSERT, since the next lines index the first conflict and must not run on an
  // empty list.
  ASSERT_EQ(checked["conflicts"].size(), 1u);
  EXPECT_EQ(checked["conflicts"][0]["requestedQuantity"], 12.0);
  EXPECT_EQ(checked["conflicts"][0]["availableQuantity"], 5.0);
}

// Stock is compared with the sum of all lines for a product, so splitting an amount over several
// lines does not get round the limit.
TEST_F(ShopCheckoutTest, StockOfTheWholeBasket) {
  struct Case {
    const char* why;
    const char* product;  // merged into the product "jam"
    Json quantities;
    const char* refusal;
  };
  // Lines of 2 and 3 each fit a stock of 4, but together make 5 and are refused; a stock of
  // exactly 5 is enough. Tracking stops only for a real false, not for the text "false", and
  // negative stock or stock given as text reads as 0.0.
  const Case cases[] = {
      {"two lines above the stock", R"({"stock":4})", Json::array({2, 3}), "Jam is out of stock. Available: 4.0"},
      {"two lines at the stock", R"({"stock":5})", Json::array({2, 3}), ""},
      {"not tracked, none in stock", R"({"stock":0,"track_stock":false})", Json::array({9}), ""},
      {"tracking given as text still tracks", R"({"stock":0,"track_stock":"false"})", Json::array({1}),
       "Jam is out of stock. Available: 0.0"},
      {"oversold stock leaves nothing", R"({"stock":-3})", Json::array({1}), "Jam is out of stock. Available: 0.0"},
      {"part of a unit in stock", R"({"stock":2.5})", Json::array({3}), "Jam is out of stock. Available: 2.5"},
      {"stock as text counts as none", R"({"stock":"9"})", Json::array({1}), "Jam is out of stock. Available: 0.0"},
  };
  for (const Case& c : cases) {
    Json row = Json::parse(c.product);
    row["id"] = "jam";
    row["name"] = "Jam";
    row["price"] = 1;
    product(row);
    Json items = Json::array();
    // Each number becomes a line of its own, so the same product can appear twice in one basket.
    for (const auto& q : c.quantities) items.push_back(line("jam", q));
    EXPECT_EQ(refusal(checkout(items)), c.refusal) << c.why;
  }
}

// Three clips at 0.125 make 0.375, stored as 0.38. The line is summed before rounding: rounding
// the price first would give 3 x 0.13 = 0.39.
TEST_F(ShopCheckoutTest, AmountsToCentsHalvesAwayFromZero) {
  product({{"id", "clip"}, {"name", "Clip"}, {"price", 0.125}, {"stock", 10}});
  const Json answer = UNWRAP(place(checkout(Json::array({line("clip", 3)}))));
  const Json order = stored(answer);
  EXPECT_EQ(answer["total"], 0.38);
  EXPECT_EQ(order["subtotal"], 0.38);
  EXPECT_EQ(order["total"], 0.38);
  // Rounding applies to the amounts of the order; the unit price on the line keeps its third
  // decimal.
  EXPECT_EQ(order["items"][0]["unit_price"], 0.125);
  // Whole amounts are written as reals.
  const Json tea = UNWRAP(place(checkout(Json::array({line("tea", 10)}))));
  // Checked in the dumped text, because 100 and 100.0 compare equal as Json values.
  EXPECT_NE(dump_json(stored(tea)).find(R"("subtotal":100.0,)"), std::string::npos);
}

// Email and note are optional, so a value of the wrong type, such as 5, is treated like a blank
// one and the order goes ahead. The name and phone are refused in the same situation.
TEST_F(ShopCheckoutTest, EmptyEmailAndNoteAreStoredAsNull) {
  for (const Json& blank : {Json(""), Json("   "), Json(5), Json(nullptr)}) {
    Json payload = checkout(Json::array({line("tea", 1)}));
    payload["customer_email"] = blank;
    payload["notes"] = blank;
    const Json order = stored(UNWRAP(place(payload)));
    EXPECT_TRUE(order.at("customer_email").is_null()) << blank;
    EXPECT_TRUE(order.at("customer_notes").is_null()) << blank;
  }
}

// The shop is closed by a real false alone. A missing flag, the text "false" and the number 0 all
// leave it open.
TEST_F(ShopCheckoutTest, OnlyAClosedShopRefusesOrders) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", ""},
      {R"({"store_enabled":true})", ""},
      {R"({"store_enabled":"false"})", ""},
      {R"({"store_enabled":0})", ""},
      {R"({"store_enabled":false})", "This shop is not taking orders right now."},
  };
  for (const auto& [members, refused] : cases) {
    Json row = Json::parse(members);
    row["id"] = "b1";
    put("businesses", row);
    EXPECT_EQ(refusal(checkout(Json::array({line("tea", 1)}))), refused) << members;
  }
  // The stock check looks neither at the open flag nor at the customer.
  EXPECT_EQ(dump_json(UNWRAP(check_shop_order_stock(conn(), "b1", Json{{"items", Json::array({line("tea", 2)})}}))),
            R"({"conflicts":[],"ok":true})");
  // Without its business row the shop can take no order, yet the stock check just below still
  // answers from the products alone.
  UNWRAP(conn().execute("DELETE FROM businesses"));
  EXPECT_EQ(refusal(checkout(Json::array({line("tea", 1)}))), "This shop is not on this computer.");
  // Tea still shows 40 available after four orders of one each were placed above: placing an order
  // does not lower the product's stock.
  EXPECT_EQ(dump_json(UNWRAP(check_shop_order_stock(conn(), "b1", Json{{"items", Json::array({line("tea", 41)})}}))),
            R"({"conflicts":[{"availableQuantity":40.0,"productId":"tea","productName":"Tea","requestedQuantity":41.0}],"ok":false})");
  // A malformed basket is an error for the check as well, with the same text as when ordering, and
  // not an entry among the conflicts.
  auto refused = check_shop_order_stock(conn(), "b1", Json{{"items", Json::array({line("tea", 0)})}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "A quantity is not right.");
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 4);  // the four orders placed above, nothing from the checks
}

// The trigger makes the outbox insert fail, which must undo the order row too. An order kept
// without its outbox entry would be a half-done write.
TEST_F(ShopCheckoutTest, AFailedWriteLeavesNothingButTheNumber) {
  UNWRAP(conn().execute_batch(
      "CREATE TEMP TRIGGER refuse_outbox BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"));
  auto failed = place(checkout(Json::array({line("tea", 1)})));
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().text.find("disk is full"), std::string::npos) << failed.error().text;
  EXPECT_EQ(count("SELECT count(*) FROM cloud_webshop_orders"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  // The failed call must have ended its transaction itself; one left open would catch the later
  // writes on this connection.
  EXPECT_FALSE(conn().in_transaction());

  UNWRAP(conn().execute_batch("DROP TRIGGER refuse_outbox;"));
  const Json next = UNWRAP(place(checkout(Json::array({line("tea", 1)}))));
  // The number taken by the failed order is not handed out again: W-T1-0001 is skipped, so a gap
  // in the series is normal and not a lost order.
  EXPECT_EQ(next["order_number"], "W-T1-0002");
  EXPECT_EQ(count("SELECT count(*) FROM cloud_webshop_orders"), 1);
}

}  // namespace
}  // namespace pos::test
