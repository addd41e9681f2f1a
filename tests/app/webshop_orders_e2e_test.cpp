// A web-shop order from end to end, through the program's own setup and headless shell with
// FakeCloud as the cloud: placed by the locally served shop in the "W" series, confirmed with
// order_action, its stock held by the cloud and pulled here, its lines edited (one product
// lowered, one raised) and then cancelled. After the push the cloud holds the order's lines and
// totals, the reservations (held, lowered, released), the batches, the products' stock, the
// movements and the delivery order; the same work done offline reaches it whole once online.
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/rows.hpp"
#include "core/webshop/shop_checkout.hpp"
#include "tests/app/shell_run.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

class ReefShop : public CloudShop {
 public:
  explicit ReefShop(FakeCloud& cloud) : CloudShop(cloud, "owner@reef-orders.test") {
    add("businesses", {{"id", "b1"}, {"name", "Reef Orders"}, {"currency", "MVR"}, {"owner_id", owner()}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    add("profiles", {{"id", owner()}, {"full_name", "Aisha Owner"}});
    add("cloud_inventory_locations", {{"id", "loc1"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}});
    for (const auto& [id, price, stock] : {std::tuple{"tea", 10, 20}, std::tuple{"milk", 5, 10}}) {
      add("cloud_products", {{"id", id}, {"business_id", "b1"}, {"name", std::string(id) == "tea" ? "Tea" : "Milk"},
                             {"price", price}, {"stock", stock}, {"track_stock", true},
                             {"updated_at", "2026-01-01T00:00:00.000000+00:00"}});
      add("cloud_product_inventory", {{"id", "bt-" + std::string(id)}, {"business_id", "b1"}, {"product_id", id},
                                      {"location_id", "loc1"}, {"quantity", stock}, {"status", "active"},
                                      {"created_at", "2026-01-01T00:00:00.000000+00:00"}});
    }
    for (const char* table : {"cloud_webshop_orders", "cloud_inventory_reservations", "cloud_stock_adjustments",
                              "cloud_delivery_orders", "cloud_delivery_updates"}) {
      cloud_.put_rows(table, {});
    }
    copy_to_store("b1");
  }
};

double cloud_number(const Json& v) { return v.is_number() ? v.get<double>() : -1e9; }

Json cloud_by_id(const std::vector<Json>& rows, const std::string& id) {
  for (const auto& r : rows) {
    if (r.value("id", std::string()) == id) return r;
  }
  return Json();
}

class WebshopOrdersEndToEnd : public ::testing::Test {
 protected:
  WebshopOrdersEndToEnd() {
    cloud_.on_rpc("generate_delivery_order_number", [](const FakeRequest&) { return FakeReply{200, Json("DO-0001")}; });
    cloud_.on_function("retail-send-order-customer-notification",
                       [](const FakeRequest&) { return FakeReply{200, Json{{"ok", true}}}; });
  }

  // The shop served from this computer takes a basket of 3 tea and 2 milk.
  std::string place(HeadlessRun& run) {
    const Json checkout = {{"customer_name", "Hawwa Ali"}, {"customer_phone", "+960 777 1234"},
                           {"items", Json::array({{{"productId", "tea"}, {"quantity", 3}},
                                                  {{"productId", "milk"}, {"quantity", 2}}})}};
    auto g = lock_db(*run.app().store);
    auto placed = place_shop_order(*g, "b1", std::nullopt, std::nullopt, checkout);
    EXPECT_TRUE(placed.has_value()) << (placed ? "" : placed.error().text);
    if (!placed) return {};
    EXPECT_EQ((*placed)["order_number"], "W-T1-0001");
    return (*placed)["id"];
  }

  void confirm(HeadlessRun& run, const std::string& order_id) {
    const Json confirmed = run.value("order_action", {{"input", {{"orderId", order_id}, {"action", "confirm"}}}});
    EXPECT_EQ(confirmed["status"], "confirmed");
  }

  // What the cloud does when the order reaches it: it holds the order's stock on the batches.
  void cloud_holds_stock(const std::string& order_id) {
    const std::string stamp = cloud_.stamp();
    cloud_.put_rows("cloud_inventory_reservations",
                    {Json{{"id", "rv-tea"}, {"business_id", "b1"}, {"order_id", order_id}, {"product_id", "tea"},
                          {"inventory_item_id", "bt-tea"}, {"quantity", 3}, {"status", "reserved"},
                          {"updated_at", stamp}},
                     Json{{"id", "rv-milk"}, {"business_id", "b1"}, {"order_id", order_id}, {"product_id", "milk"},
                          {"inventory_item_id", "bt-milk"}, {"quantity", 2}, {"status", "reserved"},
                          {"updated_at", stamp}}});
    for (const char* table : {"cloud_product_inventory", "cloud_products"}) {
      cloud_.edit_rows(table, [&](std::vector<Json>& rows) {
        for (auto& r : rows) {
          const bool tea = r.value("id", "") == "tea" || r.value("id", "") == "bt-tea";
          const char* key = std::string(table) == "cloud_products" ? "stock" : "quantity";
          r[key] = tea ? 17 : 8;
          r["updated_at"] = stamp;
        }
      });
    }
  }

  void wait_until(const std::function<bool()>& done, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "waited in vain for " << what;
  }
  void wait_for_order_in_cloud(HeadlessRun& run, const std::string& status) {
    wait_until([&] {
      const auto orders = cloud_.rows("cloud_webshop_orders");
      return run.pending_outbox() == 0 && orders.size() == 1 && orders[0].value("status", "") == status;
    }, "the order pushed as " + status);
  }
  void pull_held_stock(HeadlessRun& run) {
    run.value("sync_now");
    // A pull writes table by table: the holds can be here while the batches are still being written.
    wait_until([&] {
      return !run.row("cloud_inventory_reservations", "rv-milk").is_null() &&
             cloud_number(run.row("cloud_product_inventory", "bt-tea")["quantity"]) == 17;
    }, "the reservations and the held batch");
  }

  // 3 tea lowered to 1, 2 milk raised to 4; then the order is cancelled.
  void edit_and_cancel(HeadlessRun& run, const std::string& order_id) {
    const Json edited = run.value(
        "edit_order_items",
        {{"input", {{"orderId", order_id},
                    {"lines", Json::array({{{"productId", "tea"}, {"quantity", 1}}, {{"productId", "milk"}, {"quantity", 4}}})}}}});
    EXPECT_EQ(cloud_number(edited["subtotal"]), 30);
    EXPECT_EQ(cloud_number(run.row("cloud_product_inventory", "bt-tea")["quantity"]), 19);
    EXPECT_EQ(cloud_number(run.row("cloud_product_inventory", "bt-milk")["quantity"]), 6);
    const Json cancelled = run.value("order_action", {{"input", {{"orderId", order_id}, {"action", "cancel"}}}});
    EXPECT_EQ(cancelled["status"], "cancelled");
  }

  // Another till sells `sold` tea from the same batch, and the cloud has already moved its figures.
  void another_till_sells_tea(double sold) {
    const std::string stamp = cloud_.stamp();
    for (const char* table : {"cloud_product_inventory", "cloud_products"}) {
      cloud_.edit_rows(table, [&](std::vector<Json>& rows) {
        for (auto& r : rows) {
          if (r.value("id", "") != "tea" && r.value("id", "") != "bt-tea") continue;
          const char* key = std::string(table) == "cloud_products" ? "stock" : "quantity";
          r[key] = cloud_number(r[key]) - sold;
          r["updated_at"] = stamp;
        }
      });
    }
  }

  // `tea_elsewhere`: the tea another till sold meanwhile, which the order's pushes must not undo.
  void expect_cloud_holds(const std::string& order_id, double tea_elsewhere = 0) {
    const auto orders = cloud_.rows("cloud_webshop_orders");
    ASSERT_EQ(orders.size(), 1u);
    const Json order = orders[0];
    EXPECT_EQ(order["id"], order_id);
    EXPECT_EQ(order["status"], "cancelled");
    EXPECT_EQ(order["inventory_status"], "released");
    ASSERT_EQ(order["items"].size(), 2u);
    EXPECT_EQ(order["items"][0]["product_id"], "tea");
    EXPECT_EQ(cloud_number(order["items"][0]["quantity"]), 1);
    EXPECT_EQ(order["items"][1]["product_id"], "milk");
    EXPECT_EQ(cloud_number(order["items"][1]["quantity"]), 4);
    EXPECT_EQ(cloud_number(order["subtotal"]), 30);
    EXPECT_EQ(cloud_number(order["total"]), 30);
    EXPECT_EQ(cloud_number(order["base_currency_total"]), 30);

    // Held, lowered by the edit, released by the cancel; the edit's own hold too.
    const auto holds = cloud_.rows("cloud_inventory_reservations");
    ASSERT_EQ(holds.size(), 3u) << Json(holds).dump();
    for (const auto& h : holds) {
      EXPECT_EQ(h["status"], "released") << h.dump();
      EXPECT_EQ(h["release_reason"], "order_cancelled") << h.dump();
    }
    EXPECT_EQ(cloud_number(cloud_by_id(holds, "rv-tea")["quantity"]), 1);
    EXPECT_EQ(cloud_number(cloud_by_id(holds, "rv-milk")["quantity"]), 2);
    Json made;
    for (const auto& h : holds) {
      if (h["id"] != "rv-tea" && h["id"] != "rv-milk") made = h;
    }
    EXPECT_EQ(made["product_id"], "milk");
    EXPECT_EQ(made["inventory_item_id"], "bt-milk");
    EXPECT_EQ(cloud_number(made["quantity"]), 2);

    // Every unit is back where it was taken from, by the movements the cloud took.
    const auto batches = cloud_.rows("cloud_product_inventory");
    EXPECT_EQ(batches.size(), 2u);
    EXPECT_EQ(cloud_number(cloud_by_id(batches, "bt-tea")["quantity"]), 20 - tea_elsewhere);
    EXPECT_EQ(cloud_number(cloud_by_id(batches, "bt-milk")["quantity"]), 10);
    EXPECT_EQ(cloud_by_id(batches, "bt-milk")["status"], "active");
    const auto products = cloud_.rows("cloud_products");
    EXPECT_EQ(cloud_number(cloud_by_id(products, "tea")["stock"]), 20 - tea_elsewhere);
    EXPECT_EQ(cloud_number(cloud_by_id(products, "milk")["stock"]), 10);
    std::multiset<std::string> moves;
    for (const auto& m : cloud_.rows("cloud_stock_adjustments")) {
      moves.insert(m.value("product_id", "") + " " + m.value("adjustment_type", "") + " " +
                   std::to_string(static_cast<int>(cloud_number(m["quantity_change"]))));
    }
    EXPECT_EQ(moves, (std::multiset<std::string>{"tea order_cancelled 2", "milk sale -2", "tea order_cancelled 1",
                                                 "milk order_cancelled 4"}));

    const auto deliveries = cloud_.rows("cloud_delivery_orders");
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0]["webshop_order_id"], order_id);
    EXPECT_EQ(deliveries[0]["status"], "cancelled");
    ASSERT_EQ(deliveries[0]["items"].size(), 2u);
    EXPECT_EQ(cloud_number(deliveries[0]["items"][1]["quantity"]), 4);
    std::multiset<std::string> messages;
    for (const auto& u : cloud_.rows("cloud_delivery_updates")) messages.insert(u.value("message", ""));
    EXPECT_EQ(messages.count("Items changed with order W-T1-0001"), 1u);
    EXPECT_EQ(messages.count("Auto-cancelled: webshop order cancelled"), 1u);
  }

  RunEnvironment environment_;
  FakeCloud cloud_;
  ReefShop shop_{cloud_};
};

TEST_F(WebshopOrdersEndToEnd, OnlineTheOrderReachesTheCloudWhole) {
  HeadlessRun run(shop_.data(), cloud_.range_url(), shop_.credentials());
  ASSERT_TRUE(run.wait_online());
  const std::string order_id = place(run);
  confirm(run, order_id);
  wait_for_order_in_cloud(run, "confirmed");
  EXPECT_EQ(cloud_.rows("cloud_delivery_orders").at(0)["order_number"], "DO-0001");
  cloud_holds_stock(order_id);
  pull_held_stock(run);
  edit_and_cancel(run, order_id);
  wait_for_order_in_cloud(run, "cancelled");
  expect_cloud_holds(order_id);
}

TEST_F(WebshopOrdersEndToEnd, OfflineFirstThenOnlineNothingIsLost) {
  std::string order_id;
  {
    HeadlessRun offline(shop_.data(), FakeCloud::closed_port_url(), shop_.credentials());
    order_id = place(offline);
    confirm(offline, order_id);
    EXPECT_GT(offline.pending_outbox(), 0);
  }
  EXPECT_TRUE(cloud_.rows("cloud_webshop_orders").empty());
  {
    HeadlessRun online(shop_.data(), cloud_.range_url(), shop_.credentials());
    wait_for_order_in_cloud(online, "confirmed");
    EXPECT_EQ(cloud_.rows("cloud_delivery_orders").at(0)["order_number"], "DO-W-T1-0001");
    cloud_holds_stock(order_id);
    pull_held_stock(online);
  }
  {
    HeadlessRun offline(shop_.data(), FakeCloud::closed_port_url(), shop_.credentials());
    edit_and_cancel(offline, order_id);
    EXPECT_GT(offline.pending_outbox(), 0);
  }
  EXPECT_EQ(cloud_.rows("cloud_webshop_orders").at(0)["status"], "confirmed");
  // While this till was offline another one sold 2 tea off the batch the order gave back to.
  another_till_sells_tea(2);
  {
    HeadlessRun online(shop_.data(), cloud_.range_url(), shop_.credentials());
    wait_for_order_in_cloud(online, "cancelled");
    // The next pull brings the other till's sale here beside what the order gave back.
    online.value("sync_now");
    wait_until([&] { return cloud_number(online.row("cloud_product_inventory", "bt-tea")["quantity"]) == 18; },
               "the batch as the cloud keeps it");
    EXPECT_EQ(cloud_number(online.row("cloud_products", "tea")["stock"]), 18);
  }
  expect_cloud_holds(order_id, 2);
}

}  // namespace
}  // namespace pos::test
