// An order placed in the locally served shop reaches the cloud with the next push, and the pulls
// after it leave the order as it was placed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/auth/session.hpp"
#include "cloud/sync/engine.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "core/webshop/shop_checkout.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos {
namespace {

using namespace std::chrono_literals;
using test::FakeCloud;

TEST(WebshopOrderPush, APlacedOrderIsPushedAndStaysAsPlaced) {
  ManualClock clock{std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h};
  ScopedClock scoped{clock};
  FakeCloud cloud;
  cloud.use_clock(&clock);
  for (const char* t : {"businesses", "cloud_products", "cloud_webshop_orders", "cloud_customers", "cloud_settings"}) {
    cloud.put_rows(t, {});
  }
  const std::string nine = "2024-05-01T09:00:00.000000+00:00";
  cloud.put_rows("businesses", {Json{{"id", "biz-1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"updated_at", nine}}});
  cloud.put_rows("cloud_products", {Json{{"id", "tea"}, {"business_id", "biz-1"}, {"name", "Tea"}, {"price", 12.5},
                                         {"stock", 40}, {"updated_at", nine}}});

  test::TempDir dir;
  auto opened = open_store(dir.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  std::shared_ptr<Store> store(std::move(*opened));
  auto client = test::test_client(cloud.range_url());
  const std::string user = cloud.add_user("till@example.com", "secret");
  ASSERT_TRUE(adopt_token_response(*client, cloud.issue_session(user)).has_value());
  auto engine = make_sync_engine(store, client, dir.path());
  refresh_sync_status(*engine, std::string("biz-1"));
  ASSERT_TRUE(run_sync_cycle(*engine, true).has_value());

  Json placed;
  {
    auto g = lock_db(*store);
    const Json checkout = {{"customer_name", "Aminath"}, {"customer_phone", "7771234"},
                           {"items", Json::array({{{"productId", "tea"}, {"quantity", 2}}})}};
    const auto answer = place_shop_order(*g, "biz-1", std::nullopt, std::nullopt, checkout);
    ASSERT_TRUE(answer.has_value()) << answer.error().text;
    placed = get_row(*g, "cloud_webshop_orders", (*answer)["id"].get<std::string>()).value().value();
  }
  EXPECT_EQ(placed["order_number"], "W-T1-0001");

  clock.advance(1min);
  ASSERT_TRUE(run_sync_cycle(*engine, false).has_value());
  const auto in_cloud = cloud.rows("cloud_webshop_orders");
  ASSERT_EQ(in_cloud.size(), 1u);
  Json pushed = in_cloud[0];
  EXPECT_EQ(pushed["updated_at"], "2024-05-01T10:01:00.000000+00:00");  // the cloud stamps what it takes
  pushed.erase("updated_at");
  Json as_placed = placed;
  as_placed.erase("updated_at");
  EXPECT_EQ(pushed, as_placed);
  {
    auto g = lock_db(*store);
    EXPECT_EQ(g->query_int("SELECT count(*) FROM outbox WHERE status != 'done'").value(), 0);
  }

  for (bool full : {false, true}) {
    clock.advance(5min);
    ASSERT_TRUE(run_sync_cycle(*engine, full).has_value());
    auto g = lock_db(*store);
    Json local = get_row(*g, "cloud_webshop_orders", placed["id"].get<std::string>()).value().value();
    EXPECT_EQ(local, cloud.rows("cloud_webshop_orders")[0]) << (full ? "full pull" : "pull");
    local.erase("updated_at");
    EXPECT_EQ(local, as_placed) << (full ? "full pull" : "pull");
  }
  cloud.use_clock(nullptr);
}

}  // namespace
}  // namespace pos
