// The storefront's JSON interface over real HTTP: the start data, catalogue, products and order
// pages of the shop open here, placing orders within the order window, the signed-in customer's
// actions, and the limits on opening order pages by number.
#include <fmt/core.h>

#include <algorithm>

#include "core/store/meta.hpp"
#include "core/store/outbox.hpp"
#include "core/util/clock.hpp"
#include "core/webshop/shop_sign_in.hpp"
#include "tests/app/local_shop/shop_fixture.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kApi = "/functions/v1/retail-storefront-api";

class ShopApiTest : public LocalShopTest {
 protected:
  void SetUp() override {
    LocalShopTest::SetUp();
    serve();
  }
  // The shop open, a product to sell and two orders of two customers.
  void stock_shop() {
    open_shop();
    put_row("cloud_products", {{"id", "tea"}, {"business_id", "b1"}, {"name", "Tea"}, {"slug", "green-tea"},
                               {"price", 10}, {"stock", 40}});
    order("o12", "W-12", "+960 777-1234", "Ann@Reef.test");
    order("o13", "W-13", "+960 999-0000", "bob@reef.test");
  }
  void order(const char* id, const char* number, const char* phone, const char* email) {
    put_row("cloud_webshop_orders", {{"id", id}, {"business_id", "b1"}, {"order_number", number}, {"status", "pending"},
                                     {"customer_name", "A"}, {"customer_phone", phone}, {"customer_email", email},
                                     {"total", 20}, {"items", Json::array()}, {"delivery_method", "pickup"},
                                     {"created_at", "2025-01-02T10:00:00.000+00:00"}});
  }
  static Json basket(int quantity = 1, const std::string& name = "Mariyam") {
    return {{"customer_name", name},
            {"customer_phone", "+960 7654321"},
            {"items", Json::array({{{"productId", "tea"}, {"quantity", quantity}}})}};
  }
  // A session made the way a shop customer signs in: a code sent, then checked.
  std::string session_for(const std::string& email) {
    auto g = lock_db(*app_->store);
    auto code = make_shop_code(*g, "b1", email);
    EXPECT_TRUE(code.has_value());
    EXPECT_TRUE(keep_shop_code(*g, "b1", *code).has_value());
    auto signed_in = verify_shop_code(*g, make_change_context(user_, "b1"), "b1", ShopSignIn{email, code->code});
    EXPECT_TRUE(signed_in.has_value()) << signed_in.error().text;
    return (*signed_in)["sessionToken"].get<std::string>();
  }
  WireAnswer api_get(const std::string& rest, std::string_view headers = "") {
    return request("GET", std::string(kApi) + rest, headers);
  }
  static Json refusal(std::string_view text) { return {{"error", text}}; }
  Json stored_order(const WireAnswer& placed) {
    auto g = lock_db(*app_->store);
    return *UNWRAP(get_row(*g, "cloud_webshop_orders", placed.json()["data"]["id"].get<std::string>()));
  }
};

TEST_F(ShopApiTest, ClosedWithoutAnOpenBusiness) {
  for (const WireAnswer& a : {api_get("/x/y/catalog"), api_post({{"action", "delivery-options"}})}) {
    EXPECT_EQ(a.status, "503 Service Unavailable");
    EXPECT_EQ(a.json(), refusal("This shop is closed right now."));
  }
}

TEST_F(ShopApiTest, GetRoutes) {
  stock_shop();
  struct Case {
    std::string rest;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"/x/y/catalog", "200 OK"},           {"//x/y/catalog", "200 OK"},
      {"/x/y/catalog/", "404 Not Found"},   {"/x/y/bootstrap", "200 OK"},
      {"/x/y/product/green-tea", "200 OK"}, {"/x/y/product/green%2Dtea", "200 OK"},
      {"/x/y/product/none", "404 Not Found"}, {"/x/y/orders", "404 Not Found"},
      {"", "404 Not Found"},                {"/x/y/z/catalog", "404 Not Found"},
      {"/x/y/orders/W%2D12?phone=7771234", "200 OK"},
      {"/x/y/orders/W-12?email=ann%40reef.TEST", "200 OK"},
      {"/x/y/orders/W-12?phone=7771239&email=bob%40reef.test", "404 Not Found"},
      {"/x/y/orders/W-99?phone=7771234", "404 Not Found"},
  };
  for (const auto& c : cases) {
    const WireAnswer a = api_get(c.rest);
    EXPECT_EQ(a.status, c.status) << c.rest;
    EXPECT_EQ(a.header("Cache-Control"), "no-store") << c.rest;
    if (c.status == "200 OK") {
      EXPECT_EQ(a.json()["success"], true) << c.rest;
    } else {
      EXPECT_EQ(a.json(), refusal("Not found")) << c.rest;
    }
  }
  const Json catalog = api_get("/x/y/catalog").json()["data"];
  ASSERT_EQ(catalog["products"].size(), 1u);
  EXPECT_EQ(catalog["products"][0]["id"], "tea");
  EXPECT_EQ(api_get("/x/y/product/green-tea").json()["data"]["name"], "Tea");
  EXPECT_EQ(api_get("/x/y/orders/W%2D12?phone=7771234").json()["data"]["order"]["order_number"], "W-12");
  // The start data carries the shop's slug; the page prefix reaches the interface too.
  const WireAnswer start = request("GET", "/_vrim" + std::string(kApi) + "/x/y/bootstrap");
  EXPECT_EQ(start.status, "200 OK");
  EXPECT_NE(start.body.find("\"reefmart\""), std::string::npos) << start.body;
}

TEST_F(ShopApiTest, MethodsContentTypesAndBodies) {
  stock_shop();
  EXPECT_EQ(request("PUT", std::string(kApi) + "/x/y/catalog").status, "405 Method Not Allowed");
  const WireAnswer lower = request("get", std::string(kApi) + "/x/y/catalog");
  EXPECT_EQ(lower.status, "405 Method Not Allowed");
  EXPECT_EQ(lower.json(), refusal("Not here."));

  const std::string options = R"({"action":"delivery-options"})";
  struct Case {
    std::string headers;
    std::string status;
  };
  for (const auto& c : std::vector<Case>{{"Content-Type: application/json\r\n", "200 OK"},
                                         {"content-type:   Application/JSON; charset=UTF-8 \r\n", "200 OK"},
                                         {"", "415 Unsupported Media Type"},
                                         {"Content-Type: text/plain\r\n", "415 Unsupported Media Type"},
                                         {"Content-Type: application/jso\r\n", "415 Unsupported Media Type"}}) {
    const WireAnswer a = request("POST", kApi, c.headers, options);
    EXPECT_EQ(a.status, c.status) << c.headers;
    if (c.status != "200 OK") {
      EXPECT_EQ(a.json(), refusal("Send JSON.")) << c.headers;
    }
  }

  struct Body {
    std::string body;
    std::string status;
    Json answer;
  };
  // Zones stored or not, the local shop offers the flat rate only.
  put_row("cloud_service_areas", {{"id", "z1"}, {"business_id", "b1"}, {"name", "Male"}, {"is_active", true}});
  const Json flat = {{"data",
                      {{"deliveryOptions", Json::array()},
                       {"rateTiers", Json::array()},
                       {"serviceArea", nullptr},
                       {"shippingMode", "flat_rate"},
                       {"shippingProfile", nullptr}}},
                     {"success", true}};
  const Json unavailable = refusal("Not available in this shop.");
  for (const auto& b : std::vector<Body>{{"not json", "400 Bad Request", unavailable},
                                         {"{}", "400 Bad Request", unavailable},
                                         {R"({"action":"Create-Order"})", "400 Bad Request", unavailable},
                                         {R"({"action":7})", "400 Bad Request", unavailable},
                                         {R"({"action":"validate-coupon","code":"X"})", "400 Bad Request",
                                          refusal("This shop does not take coupons.")},
                                         {options, "200 OK", flat}}) {
    const WireAnswer a = request("POST", kApi, "Content-Type: application/json\r\n", b.body);
    EXPECT_EQ(a.status, b.status) << b.body;
    EXPECT_EQ(a.json(), b.answer) << b.body;
  }
  const WireAnswer stock = api_post({{"action", "validate-order-stock"}, {"payload", basket(41)}});
  EXPECT_EQ(stock.status, "200 OK");
  EXPECT_EQ(stock.json()["data"]["ok"], false);
}

TEST_F(ShopApiTest, PlacedOrdersReachTheStoreAndTheFrontEnd) {
  stock_shop();
  const WireAnswer placed = api_post({{"action", "create-order"}, {"payload", basket(2)}});
  ASSERT_EQ(placed.status, "200 OK") << placed.body;
  const Json data = placed.json()["data"];
  EXPECT_EQ(data["total"], 20.0);
  const Json order = stored_order(placed);
  EXPECT_EQ(order["status"], "pending");
  EXPECT_TRUE(order["customer_id"].is_null());
  EXPECT_EQ(shell_.events(), (std::vector<std::pair<std::string, std::string>>{
                                 {"data:changed", R"(["cloud_webshop_orders"])"},
                                 {"local_shop:order", fmt::format(R"({{"orderNumber":"{}","total":20.0}})",
                                                                  data["order_number"].get<std::string>())}}));
  EXPECT_GE(sync_->wakes.load(), 1);

  // A refused order says why, and tells the front end nothing.
  const WireAnswer refused = api_post({{"action", "create-order"}, {"payload", basket(0)}});
  EXPECT_EQ(refused.status, "400 Bad Request");
  EXPECT_EQ(refused.json(), refusal("A quantity is not right."));
  EXPECT_EQ(shell_.events().size(), 2u);
}

TEST_F(ShopApiTest, TheBasketNamesAUnitTheProductSizesAndPrices) {
  stock_shop();
  put_row("cloud_products", {{"id", "tea"}, {"business_id", "b1"}, {"name", "Tea"}, {"slug", "green-tea"},
                             {"price", 10}, {"stock", 40},
                             {"selling_units", Json::parse(R"([{"name":"Box","baseQty":12,"price":100}])")}});
  const auto with_unit = [](int quantity, Json unit) {
    Json payload = basket(quantity);
    payload["items"][0]["sellingUnit"] = std::move(unit);
    return payload;
  };
  // A Box the basket sizes 1000 is the product's Box of 12 at its own price.
  const WireAnswer placed = api_post({{"action", "create-order"}, {"payload", with_unit(1, {{"name", "Box"}, {"quantity", 1000}})}});
  ASSERT_EQ(placed.status, "200 OK") << placed.body;
  EXPECT_EQ(placed.json()["data"]["total"], 100.0);
  const Json item = stored_order(placed)["items"][0];
  EXPECT_EQ(item["base_quantity"], 12.0);
  EXPECT_EQ(item["selling_unit"], Json::parse(R"({"name":"Box","quantity":12.0})"));

  // A made-up unit of almost nothing is one Tea each: 999 of them are short of the 40 in stock.
  const Json specks = with_unit(999, {{"name", "Speck"}, {"quantity", 1e-9}});
  const WireAnswer refused = api_post({{"action", "create-order"}, {"payload", specks}});
  EXPECT_EQ(refused.status, "400 Bad Request");
  EXPECT_EQ(refused.json(), refusal("Tea is out of stock. Available: 40.0"));

  // Four Boxes the basket sizes 1 are 48 Tea.
  const WireAnswer stock = api_post({{"action", "validate-order-stock"}, {"payload", with_unit(4, {{"name", "Box"}, {"quantity", 1}})}});
  ASSERT_EQ(stock.status, "200 OK") << stock.body;
  EXPECT_EQ(stock.json()["data"]["ok"], false);
  EXPECT_EQ(stock.json()["data"]["conflicts"][0]["requestedQuantity"], 48.0);
}

TEST_F(ShopApiTest, SessionsOnOrders) {
  stock_shop();
  // A token with no session, or an ended one, still places the order, as a guest's.
  const WireAnswer guest = api_post({{"action", "create-order"}, {"sessionToken", std::string(64, 'f')}, {"payload", basket()}});
  ASSERT_EQ(guest.status, "200 OK") << guest.body;
  EXPECT_TRUE(stored_order(guest)["customer_id"].is_null());
  const std::string token = session_for("cara@reef.test");
  const WireAnswer mine = api_post({{"action", "create-order"}, {"sessionToken", token}, {"payload", basket()}});
  ASSERT_EQ(mine.status, "200 OK") << mine.body;
  EXPECT_TRUE(stored_order(mine)["customer_id"].is_string());
}

// The same order sent twice while the first is still being placed (a double click, a retry on a
// slow answer): placed once, both answered with it.
TEST_F(ShopApiTest, TheSameOrderSentTwiceAtOnceIsPlacedOnce) {
  stock_shop();
  const std::string body = dump_json(Json{{"action", "create-order"}, {"payload", basket(2)}});
  const std::string bytes = "POST /functions/v1/retail-storefront-api HTTP/1.1\r\nContent-Type: application/json\r\n"
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ShopClient one(port_);
  ShopClient two(port_);
  {
    auto held = lock_db(*app_->store);  // both wait for the store
    one.send(bytes);
    two.send(bytes);
    ASSERT_TRUE(requests_reach(2));
  }
  const WireAnswer a = one.answer();
  const WireAnswer b = two.answer();
  ASSERT_EQ(a.status, "200 OK") << a.body;
  EXPECT_EQ(b.body, a.body);
  auto g = lock_db(*app_->store);
  EXPECT_EQ(UNWRAP(g->query_int("SELECT count(*) FROM cloud_webshop_orders")), 3);  // the two kept ones and this
}

TEST_F(ShopApiTest, CustomerActions) {
  stock_shop();
  const Json not_signed_in = refusal("Not signed in");
  for (const Json& body : {Json{{"action", "my-orders"}}, Json{{"action", "my-orders"}, {"sessionToken", "short"}},
                           Json{{"action", "checkout-prefill"}, {"sessionToken", std::string(64, 'a')}},
                           Json{{"action", "order-lookup"}, {"sessionToken", 12}, {"orderNumber", "W-12"}}}) {
    const WireAnswer a = api_post(body);
    EXPECT_EQ(a.status, "401 Unauthorized") << body;
    EXPECT_EQ(a.json(), not_signed_in) << body;
  }
  const std::string token = session_for("ann@reef.test");
  const WireAnswer orders = api_post({{"action", "my-orders"}, {"sessionToken", token}});
  ASSERT_EQ(orders.status, "200 OK") << orders.body;
  ASSERT_EQ(orders.json()["orders"].size(), 1u) << orders.body;
  EXPECT_EQ(orders.json()["orders"][0]["order_number"], "W-12");

  const WireAnswer own = api_post({{"action", "order-lookup"}, {"sessionToken", token}, {"orderNumber", "W-12"}});
  ASSERT_EQ(own.status, "200 OK") << own.body;
  EXPECT_EQ(own.json()["data"]["order"]["order_number"], "W-12");
  const WireAnswer other = api_post({{"action", "order-lookup"}, {"sessionToken", token}, {"orderNumber", "W-13"}});
  EXPECT_EQ(other.status, "400 Bad Request");
  EXPECT_EQ(other.json(), refusal("Order not found"));

  const WireAnswer prefill = api_post({{"action", "checkout-prefill"}, {"sessionToken", token}});
  ASSERT_EQ(prefill.status, "200 OK") << prefill.body;
  EXPECT_EQ(prefill.json()["customer"]["email"], "ann@reef.test");

  const WireAnswer saved =
      api_post({{"action", "save-profile"}, {"sessionToken", token}, {"updates", {{"name", "Ann Lee"}}}});
  ASSERT_EQ(saved.status, "200 OK") << saved.body;
  EXPECT_EQ(saved.json()["customer"]["name"], "Ann Lee");
  const WireAnswer nothing = api_post({{"action", "save-profile"}, {"sessionToken", token}});
  EXPECT_EQ(nothing.status, "400 Bad Request");
  EXPECT_EQ(nothing.json(), refusal("Nothing to save"));
}

// The order window and the lookup limits count on the program's clock.
class ShopApiWindowTest : public ShopApiTest {
 protected:
  ManualClock clock_{std::chrono::system_clock::now()};
  ScopedClock scoped_{clock_};
};

TEST_F(ShopApiWindowTest, RefusedOrdersGiveTheirPlaceBackAndEachClientHasTen) {
  stock_shop();
  const auto attempt = [&](const std::string& client, int quantity) {
    return api_post({{"action", "create-order"}, {"payload", basket(quantity)}}, "X-Forwarded-For: " + client + "\r\n");
  };
  const Json busy = refusal("The shop is busy. Please try again in a few minutes.");
  // One client: ten attempts, refused by the store or not; the eleventh waits.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(attempt("198.51.100.7", 0).status, "400 Bad Request") << i;
  const WireAnswer eleventh = attempt("198.51.100.7", 1);
  EXPECT_EQ(eleventh.status, "429 Too Many Requests");
  EXPECT_EQ(eleventh.json(), busy);
  // Forty refused attempts in all leave the shop's window to others.
  for (int c = 1; c <= 3; ++c) {
    for (int i = 0; i < 10; ++i) ASSERT_EQ(attempt(fmt::format("203.0.113.{}", c), 0).status, "400 Bad Request");
  }
  // Orders placed fill it: thirty in ten minutes from three clients, one a second, each for
  // another name (the same order asked again would be the one placed).
  for (int i = 0; i < 30; ++i) {
    const WireAnswer placed = api_post({{"action", "create-order"}, {"payload", basket(1, fmt::format("Guest {}", i))}},
                                       fmt::format("X-Forwarded-For: 192.0.2.{}\r\n", i / 10));
    ASSERT_EQ(placed.status, "200 OK") << i;
    clock_.advance(1s);
  }
  const WireAnswer full = attempt("192.0.2.50", 1);
  EXPECT_EQ(full.status, "429 Too Many Requests");
  EXPECT_EQ(full.json(), busy);
  // The oldest order, exactly 600 s old, still counts; a moment later it has left.
  clock_.advance(600s - 30s);
  EXPECT_EQ(attempt("192.0.2.50", 1).status, "429 Too Many Requests");
  clock_.advance(1ms);
  EXPECT_EQ(attempt("192.0.2.50", 1).status, "200 OK");
  EXPECT_EQ(attempt("192.0.2.51", 1).status, "429 Too Many Requests");
  // The first client's ten attempts have left its own window too.
  clock_.advance(30s);
  EXPECT_EQ(attempt("198.51.100.7", 1).status, "200 OK");
}

// A shopper whose answer was lost sends the same order again: within two minutes the same client
// with the same order gets the order already placed, and the front end hears of it once. Asking
// again counts for no window.
TEST_F(ShopApiWindowTest, TheSameOrderAskedAgainWithinTwoMinutesIsTheOnePlaced) {
  stock_shop();
  const auto orders = [&] {
    auto g = lock_db(*app_->store);
    return UNWRAP(g->query_int("SELECT count(*) FROM cloud_webshop_orders"));
  };
  const auto place = [&](const std::string& client, const Json& body) {
    return api_post(body, "X-Forwarded-For: " + client + "\r\n");
  };
  const Json order = {{"action", "create-order"}, {"payload", basket(2)}};
  const WireAnswer first = place("198.51.100.7", order);
  ASSERT_EQ(first.status, "200 OK") << first.body;
  const std::int64_t placed = orders();
  struct Case {
    const char* why;
    std::string client;
    Json body;
    std::chrono::milliseconds later;  // the clock moved before it
    bool same;                        // answered with the first order
  };
  Json signed_in = order;
  signed_in["sessionToken"] = session_for("cara@reef.test");
  const std::vector<Case> cases = {
      {"asked again at once", "198.51.100.7", order, 0ms, true},
      {"another client", "203.0.113.9", order, 0ms, false},
      {"another basket", "198.51.100.7", {{"action", "create-order"}, {"payload", basket(3)}}, 0ms, false},
      {"another name", "198.51.100.7", {{"action", "create-order"}, {"payload", basket(2, "Aishath")}}, 0ms, false},
      {"with a session", "198.51.100.7", signed_in, 0ms, false},
      {"exactly two minutes after", "198.51.100.7", order, 120s, true},
      {"just past two minutes", "198.51.100.7", order, 1ms, false},
  };
  std::int64_t expected = placed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    clock_.advance(c.later);
    const std::size_t events = shell_.events().size();
    const WireAnswer a = place(c.client, c.body);
    ASSERT_EQ(a.status, "200 OK") << a.body;
    if (c.same) {
      EXPECT_EQ(a.body, first.body);
      EXPECT_EQ(shell_.events().size(), events);
    } else {
      ++expected;
      EXPECT_NE(a.json()["data"]["order_number"], first.json()["data"]["order_number"]);
      EXPECT_EQ(shell_.events().size(), events + 2);
    }
    EXPECT_EQ(orders(), expected);
  }
  // More repeats than a client has attempts: each is the order placed last, none is refused.
  const WireAnswer last = place("198.51.100.8", order);
  ASSERT_EQ(last.status, "200 OK");
  for (int i = 0; i < 12; ++i) EXPECT_EQ(place("198.51.100.8", order).body, last.body) << i;
  EXPECT_EQ(orders(), expected + 1);
}

TEST_F(ShopApiWindowTest, TheCatalogueIsKeptTwoSeconds) {
  stock_shop();
  const auto price = [&] { return api_get("/x/y/catalog").json()["data"]["products"][0]["price"]; };
  EXPECT_EQ(price(), 10);
  put_row("cloud_products", {{"id", "tea"}, {"business_id", "b1"}, {"name", "Tea"}, {"slug", "green-tea"},
                             {"price", 12}, {"stock", 40}});
  clock_.advance(2s);
  EXPECT_EQ(price(), 10);
  clock_.advance(1ms);
  // Past its two seconds the kept one is handed out while its successor is made, then the new one.
  EXPECT_EQ(price(), 10);
  const auto deadline = std::chrono::steady_clock::now() + kShopHangLimit;
  while (price() != 12 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(price(), 12);
  // An order is priced from the store, never from the kept catalogue.
  put_row("cloud_products", {{"id", "tea"}, {"business_id", "b1"}, {"name", "Tea"}, {"slug", "green-tea"},
                             {"price", 15}, {"stock", 40}});
  EXPECT_EQ(price(), 12);
  const WireAnswer placed = api_post({{"action", "create-order"}, {"payload", basket()}});
  ASSERT_EQ(placed.status, "200 OK") << placed.body;
  EXPECT_EQ(placed.json()["data"]["total"], 15.0);
}

// The catalogue made again for each asker past its life, none handed out meanwhile.
class ShopApiEachAskerTest : public ShopApiWindowTest {
 protected:
  void SetUp() override {
    LocalShopLimits limits = patient_shop_limits();
    limits.catalog_meanwhile = std::chrono::nanoseconds::zero();
    shop_ = std::make_shared<LocalShop>(limits);
    ShopApiWindowTest::SetUp();
  }
};

// Visitors reading the catalogue slowly while the till sells: each asked after a sale, so each is
// being sent a version of its own. The memory holds the newest alone (and, for a moment, the one
// it replaces), not one per reader; each reader still gets its whole version, as it was when it
// asked.
TEST_F(ShopApiEachAskerTest, SlowReadersOfAChangingCatalogueDoNotEachHoldACopy) {
  open_shop();
  {
    // Some 1.8 MB of catalogue: far more than the system's buffers take for a reader who reads
    // nothing.
    const std::string description(8000, 'd');
    auto g = lock_db(*app_->store);
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(upsert_row(*g, "cloud_products",
                             {{"id", fmt::format("p{:03}", i)}, {"business_id", "b1"}, {"name", "Tea"},
                              {"price", 10}, {"stock", 40}, {"description", description}})
                      .has_value());
    }
  }
  const std::string ask = std::string("GET ") + std::string(kApi) + "/x/y/catalog HTTP/1.1\r\n\r\n";
  constexpr int kReaders = 8;
  std::vector<std::unique_ptr<ShopClient>> readers;
  for (int i = 0; i < kReaders; ++i) {
    put_row("cloud_products", {{"id", "p000"}, {"business_id", "b1"}, {"name", "Tea"}, {"price", 10},
                               {"stock", 100 + i}, {"description", std::string(8000, 'd')}});
    clock_.advance(2s + 1ms);
    readers.push_back(std::make_unique<ShopClient>(port_, nullptr, 4096));
    readers.back()->send(ask);
    ASSERT_TRUE(readers.back()->answer_begun()) << i;
  }
  const std::size_t versions = shop_->catalog.versions_in_memory();
  const std::size_t bytes = shop_->catalog.bytes_in_memory();
  EXPECT_LE(versions, 2u);
  std::size_t one = 0;  // a version's bytes

  for (int i = 0; i < kReaders; ++i) {
    const WireAnswer a = readers[static_cast<std::size_t>(i)]->answer();
    ASSERT_EQ(a.status, "200 OK") << i;
    EXPECT_EQ(a.header("Content-Length"), std::to_string(a.body.size())) << i;
    const Json products = a.json()["data"]["products"];
    ASSERT_EQ(products.size(), 200u) << i;
    one = std::max(one, a.body.size());
    const auto sold = std::find_if(products.begin(), products.end(), [](const Json& p) { return p["id"] == "p000"; });
    ASSERT_NE(sold, products.end()) << i;
    EXPECT_EQ((*sold)["stock"], 100 + i) << i;
  }
  EXPECT_LE(bytes, 2 * one);
}

TEST_F(ShopApiWindowTest, OrderPagesByNumberAreLimited) {
  stock_shop();
  const auto lookup = [&](const std::string& number, const std::string& phone, const std::string& forwarded) {
    return api_get("/x/y/orders/" + number + "?phone=" + phone, "X-Forwarded-For: " + forwarded + "\r\n");
  };
  // Ten wrong phones on one order, each from another visitor: the eleventh try waits, even with
  // the right phone; another order is not held up.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(lookup("W-12", fmt::format("{:07}", i), fmt::format("203.0.113.{}", i)).status, "404 Not Found") << i;
  }
  const WireAnswer held = lookup("W-12", "7771234", "203.0.113.99");
  EXPECT_EQ(held.status, "429 Too Many Requests");
  EXPECT_EQ(held.json(), refusal("The shop is busy. Please try again in a few minutes."));
  EXPECT_EQ(lookup("W-13", "9990000", "203.0.113.99").status, "200 OK");

  // One visitor: thirty lookups, then the window must move on. Whatever the visitor writes in
  // front of the address the tunnel adds, it stays the same visitor.
  for (int i = 1; i < 30; ++i) {
    ASSERT_EQ(lookup("W-13", "9990000", fmt::format("10.0.0.{}, 198.51.100.7", i)).status, "200 OK") << i;
  }
  ASSERT_EQ(lookup("W-13", "9990000", "198.51.100.7").status, "200 OK");
  EXPECT_EQ(lookup("W-13", "9990000", "1.1.1.1, 198.51.100.7").status, "429 Too Many Requests");
  EXPECT_EQ(lookup("W-13", "9990000", "198.51.100.8").status, "200 OK");
  clock_.advance(601s);
  EXPECT_EQ(lookup("W-13", "9990000", "198.51.100.7").status, "200 OK");
  EXPECT_EQ(lookup("W-12", "7771234", "198.51.100.7").status, "200 OK");
}

}  // namespace
}  // namespace pos::test
