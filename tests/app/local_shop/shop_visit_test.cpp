// A shopper's visit to the shop served from this computer, end to end: the program started on a
// prepared data folder with FakeCloud as the cloud, the storefront's calls over HTTP, and the
// order on its way to the cloud through the sync loop; a shop customer signed in with the code the
// tunnel service mailed, their order and themselves pushed to the cloud. No code or session token
// is written anywhere.
#include "tests/app/eventually.hpp"
#include "tests/app/headless_run.hpp"
#include "tests/app/local_shop/shop_fixture.hpp"
#include "tests/app/shell_run.hpp"
#include "tests/support/fake_tunnel_service.hpp"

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
  ScopedShopCodeMaker codes([] { return std::string(kCodeNoStoreHolds); });

  FakeCloud cloud;
  FakeTunnelService tunnel(cloud);
  ScopedEnv tunnel_api{"RADIDEV_LOCAL_SHOP_API", cloud.url("/functions/v1/local-shop-tunnel").c_str()};
  VisitedShop shop(cloud);
  HeadlessRunOptions options;
  options.local_shop = true;
  options.local_shop_limits = patient_shop_limits();
  HeadlessRun run(shop.data(), cloud.range_url(), shop.credentials(), options);
  const auto state = local_shop_handle(run.handle());
  ASSERT_NE(state, nullptr);
  ASSERT_TRUE(eventually([&] { return state->serving.get(); }, kShopHangLimit));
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

  // A shop customer signs in with the code the tunnel service mailed; their calls carry the session.
  const WireAnswer asked = call("POST", "/functions/v1/retail-send-email-otp", Json{{"email", "mariyam@reef.test"}}.dump());
  ASSERT_EQ(asked.status, "200 OK") << asked.body;
  const auto mails = tunnel.bodies("send-code");
  ASSERT_EQ(mails.size(), 1u);
  const std::string code = mails[0]["code"].get<std::string>();
  ASSERT_EQ(code, kCodeNoStoreHolds);
  // A shop without a theme colour sends the colour as null.
  ASSERT_TRUE(mails[0].contains("accent")) << mails[0];
  EXPECT_EQ(mails[0]["accent"], nullptr);
  EXPECT_EQ(mails[0]["email"], "mariyam@reef.test");
  const WireAnswer verified = call("POST", "/functions/v1/retail-verify-email-otp",
                                   Json{{"email", "mariyam@reef.test"}, {"otp", code}, {"guestName", "Mariyam"}}.dump());
  ASSERT_EQ(verified.status, "200 OK") << verified.body;
  const std::string token = verified.json()["sessionToken"].get<std::string>();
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
  // The signed-in customer's own order and the customer follow.
  EXPECT_TRUE(eventually([&] {
    std::size_t orders = 0;
    for (const auto& row : cloud.rows("cloud_webshop_orders")) orders += row.value("business_id", std::string()) == "b1";
    bool customer = false;
    for (const auto& row : cloud.rows("cloud_customers")) customer |= row.value("email", std::string()) == "mariyam@reef.test";
    return orders == 2 && customer;
  })) << "the customer or their order never reached the cloud";

  for (const std::string& secret : {code, token}) expect_secret_nowhere(secret, log, shop.data());
}

}  // namespace
}  // namespace pos::test
