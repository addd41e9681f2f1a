// Deliveries through the headless shell on a prepared data directory, with FakeCloud as the
// cloud: a delivery made by hand takes the cloud's number, is handed to a driver, goes out and is
// delivered with cash collected; the list finds it, its history reads in order, and the sync loop
// pushes the rows and then tells the customer.
#include <mutex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/eventually.hpp"
#include "tests/app/headless_run.hpp"
#include "tests/app/shell_run.hpp"

namespace pos::test {
namespace {

class DeliveryShop : public CloudShop {
 public:
  explicit DeliveryShop(FakeCloud& cloud) : CloudShop(cloud, "owner@reef.test") {
    add("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"owner_id", owner()}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    add("business_members", {{"id", "m2"}, {"business_id", "b1"}, {"user_id", "drv1"}, {"role", "delivery"}});
    add("profiles", {{"id", owner()}, {"full_name", "Aisha Owner"}});
    add("profiles", {{"id", "drv1"}, {"full_name", "Hassan Rider"}, {"phone", "7771234"}});
    cloud.put_rows("cloud_delivery_orders", {});
    cloud.put_rows("cloud_delivery_updates", {});
    copy_to_store("b1");
  }
};

TEST(DeliveriesEndToEnd, AManualDeliveryFromMakingToTheCustomersNotice) {
  RunEnvironment env;
  FakeCloud cloud;
  DeliveryShop shop(cloud);
  cloud.on_rpc("generate_delivery_order_number", [](const FakeRequest&) { return FakeReply{200, Json("DO-0107")}; });
  std::mutex mutex;
  std::vector<Json> notices;
  cloud.on_function("retail-send-delivery-notification", [&](const FakeRequest& r) {
    std::lock_guard lock(mutex);
    notices.push_back(r.json());
    return FakeReply{200, Json{{"sent", true}}};
  });
  HeadlessRun run(shop.data(), cloud.range_url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());

  EXPECT_EQ(run.value("drivers"), Json::parse(R"([{"user_id":"drv1","full_name":"Hassan Rider","email":null,
                                                    "phone":"7771234"}])"));
  const Json made = run.value(
      "create_delivery",
      {{"input",
        {{"businessId", "b1"},
         {"items", Json::array({{{"productName", "Rice 5kg"}, {"quantity", 2}}})},
         {"deliveryAddress", {{"recipientName", "Mariyam Zahir"}, {"formatted", "Orchid Magu, Male"}}},
         {"driverUserId", "drv1"},
         {"minutes", 45}}}});
  ASSERT_TRUE(made.is_object()) << made.dump();
  EXPECT_EQ(made["order_number"], "DO-0107");
  EXPECT_EQ(made["status"], "ready_to_dispatch");
  const std::string id = made["id"].get<std::string>();

  run.value("set_delivery_status", {{"input", {{"deliveryId", id}, {"status", "out_for_delivery"}, {"carrier", "Scooter"}}}});
  const Json done = run.value("set_delivery_status", {{"input", {{"deliveryId", id}, {"status", "delivered"},
                                                                 {"collectedAmount", 180}}}});
  EXPECT_EQ(done["payment_collected_amount"], 180);
  EXPECT_EQ(done["payment_collected_by"], "Aisha Owner");
  EXPECT_EQ(done["payment_collected_method"], "cash");

  const Json found = run.value("deliveries", {{"status", "done"}, {"search", "zahir"}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], id);
  std::vector<std::string> history;
  for (const auto& u : run.value("delivery_updates", {{"id", id}})) history.push_back(u["status"].get<std::string>());
  EXPECT_EQ(history, (std::vector<std::string>{"pending", "ready_to_dispatch", "out_for_delivery", "delivered"}));
  EXPECT_EQ(run.error("set_delivery_status", {{"input", {{"deliveryId", id}, {"status", "completed"}}}}),
            "completed is not a delivery status.");

  // The sync loop pushes the delivery and its history, then the notices go out: one per real change
  // that tells the customer something.
  EXPECT_TRUE(eventually([&] {
    for (const auto& r : cloud.rows("cloud_delivery_orders")) {
      if (r.value("id", std::string()) == id && r.value("status", std::string()) == "delivered") return true;
    }
    return false;
  }));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return notices.size() == 2;
  }));
  EXPECT_EQ(cloud.rows("cloud_delivery_updates").size(), 4u);
  std::lock_guard lock(mutex);
  ASSERT_EQ(notices.size(), 2u);
  std::set<std::string> events;
  for (const auto& n : notices) {
    EXPECT_EQ(n["deliveryOrderId"], id);
    EXPECT_EQ(n["businessId"], "b1");
    events.insert(n["eventType"].get<std::string>());
  }
  EXPECT_EQ(events, (std::set<std::string>{"order_dispatched", "order_delivered"}));
}

}  // namespace
}  // namespace pos::test
