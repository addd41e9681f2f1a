// A shopper's visit to the shop served from this computer, end to end: the program started on a
// prepared data folder with FakeCloud as the cloud, the storefront's calls over HTTP, and the
// order on its way to the cloud through the sync loop. No session token is written anywhere.
#include "core/webshop/shop_sign_in.hpp"
#include "tests/app/eventually.hpp"
#include "tests/app/headless_run.hpp"
#include "tests/app/local_shop/shop_fixture.hpp"
#include "tests/app/shell_run.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

class VisitedShop : public CloudShop {
 public:
  explicit VisitedShop(FakeCloud& cloud) : CloudShop(cloud, "owner@reef.test") {
    add("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"country", "MV"},
                       {"owner_id", owner()}, {"store_slug", "reef-mart"}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    add("profiles", {{"id", owner()}, {"full_name", "Aisha Owner"}});
    add("cloud_products", {{"id", "shoe"}, {"business_id", "b1"}, {"name", "Red Shoe"}, {"slug", "red-shoe"},
                           {"price", 350}, {"stock", 5}});
    // The cloud's tables that the shop's orders and customers go to.
    cloud.put_rows("cloud_webshop_orders", {});
    cloud.put_rows("cloud_customers", {});
    copy_to_store("b1");
  }
};

TEST(ShopVisit, FromTheStartPageToTheCloud) {
  ScopedEnv no_url{"RADIDEV_CLOUD_URL", nullptr};
  ScopedEnv no_key{"RADIDEV_CLOUD_ANON_KEY", nullptr};
  ScopedEnv no_config{"RADIDEV_BACKEND_CONFIG_URL", nullptr};
  ScopedEnv shop_on{"RADIDEV_LOCAL_SHOP", nullptr};
  ScopedEnv any_port{"RADIDEV_LOCAL_SHOP_PORT", "0"};
  TempDir resources;
  write_fixture_file(resources.path() / "shop-dist" / "index.html", kShopIndex);
  ScopedEnv pages{"RADIDEV_RESOURCE_DIR", resources.path().c_str()};
  LogCapture log;

  FakeCloud cloud;
  VisitedShop shop(cloud);
  HeadlessRunOptions options;
  options.local_shop = true;
  HeadlessRun run(shop.data(), cloud.range_url(), shop.credentials(), options);
  const auto state = local_shop_handle(run.handle());
  ASSERT_NE(state, nullptr);
  ASSERT_TRUE(eventually([&] { return state->serving.get(); }, 10s));
  const std::uint16_t port = state->port.load();
  const auto call = [&](const std::string& method, const std::string& target, const std::string& body = "") {
    ShopClient client(port);
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: reef.shops.example\r\n";
    if (!body.empty()) text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    client.send(text + "\r\n" + body);
    return client.answer();
  };
  const std::string api = "/functions/v1/retail-storefront-api";

  const WireAnswer page = call("GET", "/products/red-shoe");
  ASSERT_EQ(page.status, "200 OK");
  EXPECT_NE(page.body.find("<meta name=\"x-vrim-tenant\" content=\"reef-mart\" />"), std::string::npos);
  const Json start = call("GET", api + "/reef-mart/web/bootstrap").json();
  EXPECT_EQ(start["success"], true) << start;
  const Json catalog = call("GET", api + "/reef-mart/web/catalog").json();
  ASSERT_EQ(catalog["data"]["products"].size(), 1u) << catalog;
  const Json product = call("GET", api + "/reef-mart/web/product/red-shoe").json();
  EXPECT_EQ(product["data"]["name"], "Red Shoe");

  const Json order = {{"customer_name", "Mariyam Ali"},
                      {"customer_phone", "+960 765-4321"},
                      {"items", Json::array({{{"productId", "shoe"}, {"quantity", 2}}})}};
  const WireAnswer placed = call("POST", api, Json{{"action", "create-order"}, {"payload", order}}.dump());
  ASSERT_EQ(placed.status, "200 OK") << placed.body;
  const Json data = placed.json()["data"];
  EXPECT_EQ(data["total"], 700.0);
  const std::string number = data["order_number"].get<std::string>();
  const Json page_of_order = call("GET", api + "/reef-mart/web/orders/" + number + "?phone=7654321").json();
  EXPECT_EQ(page_of_order["data"]["order"]["order_number"], number) << page_of_order;

  // A signed-in shop customer's calls carry the session token.
  std::string token;
  {
    auto g = lock_db(*run.app().store);
    auto code = send_shop_code(*g, "b1", "mariyam@reef.test");
    ASSERT_TRUE(code.has_value());
    auto signed_in =
        verify_shop_code(*g, make_change_context(shop.owner(), "b1"), "b1", ShopSignIn{code->email, code->code});
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error().text;
    token = (*signed_in)["sessionToken"].get<std::string>();
  }
  const WireAnswer mine = call("POST", api, Json{{"action", "my-orders"}, {"sessionToken", token}}.dump());
  EXPECT_EQ(mine.status, "200 OK") << mine.body;
  const WireAnswer second =
      call("POST", api, Json{{"action", "create-order"}, {"sessionToken", token}, {"payload", order}}.dump());
  EXPECT_EQ(second.status, "200 OK") << second.body;

  // The sync loop takes the order to the cloud.
  const std::string id = data["id"].get<std::string>();
  EXPECT_TRUE(eventually([&] {
    for (const auto& row : cloud.rows("cloud_webshop_orders")) {
      if (row.value("id", std::string()) == id) return row.value("order_number", std::string()) == number;
    }
    return false;
  })) << "the order never reached the cloud";

  expect_secret_nowhere(token, log, shop.data());
}

}  // namespace
}  // namespace pos::test
