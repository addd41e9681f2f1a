// The stock web-shop orders hold, as a changes pull brings it: only the reservations of the orders
// that came and the batches of the products they name are asked for, however long the shop's
// history, and the till then holds what a whole pull of the business gives (a reservation the
// cloud gave back and deleted included).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/sync/engine.hpp"
#include "cloud/sync/held_stock_pull.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "core/webshop/order_reservations.hpp"
#include "tests/cloud/two_tills_kit.hpp"
#include "tests/support/fake_cloud.hpp"

namespace pos {
namespace {

using namespace std::chrono_literals;
using test::FakeCloud;

constexpr const char* kBiz = "biz-1";
constexpr const char* kOld = "2024-05-01T09:00:00.000000+00:00";
constexpr const char* kReservationsPath = "/rest/v1/cloud_inventory_reservations";
constexpr const char* kBatchesPath = "/rest/v1/cloud_product_inventory";
constexpr int kHistory = 40;

struct HeldTill : test::TillKit {
  CloudResult<void> sync(bool full) { return run_sync_cycle(*engine, full); }
  // Every row of the table as stored, in id order.
  std::vector<std::string> rows(const std::string& table) {
    auto g = lock_db(*store);
    return g->query_texts("SELECT id || ' ' || data FROM \"" + table + "\" ORDER BY id").value();
  }
  double held(const std::string& order) {
    auto g = lock_db(*store);
    return order_holds_of(*g, kBiz, order, std::nullopt).value_or(-1);
  }
};

Json order_row(const std::string& id, const std::string& product, double quantity, const std::string& stamp,
               const std::string& status = "confirmed") {
  return Json{{"id", id},
              {"business_id", kBiz},
              {"order_number", "W-" + id},
              {"status", status},
              {"items", Json::array({{{"product_id", product}, {"quantity", quantity}, {"unit_price", 10}}})},
              {"updated_at", stamp}};
}

Json reservation_row(const std::string& id, const std::string& order, const std::string& product, double quantity,
                     const std::string& stamp) {
  return Json{{"id", id},          {"business_id", kBiz},       {"order_id", order},
              {"product_id", product}, {"inventory_item_id", "batch-" + product}, {"quantity", quantity},
              {"status", "reserved"},  {"updated_at", stamp}};
}

class HeldStockPullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.use_clock(&clock_);
    cloud_.put_rows("businesses", {Json{{"id", kBiz}, {"name", "Tea shop"}, {"updated_at", kOld}}});
    std::vector<Json> products, batches, orders, holds;
    for (int p = 0; p < 4; ++p) {
      const std::string id = "p" + std::to_string(p);
      products.push_back(Json{{"id", id}, {"business_id", kBiz}, {"name", "Tea " + id}, {"price", 10},
                              {"stock", 1000 - kHistory / 4}, {"track_stock", true}, {"updated_at", kOld}});
      batches.push_back(Json{{"id", "batch-" + id}, {"business_id", kBiz}, {"product_id", id},
                             {"quantity", 1000 - kHistory / 4}, {"status", "active"}, {"updated_at", kOld}});
    }
    // A history of orders, each holding one of a product.
    for (int i = 0; i < kHistory; ++i) {
      const std::string id = "o" + std::to_string(100 + i);
      const std::string product = "p" + std::to_string(i % 4);
      orders.push_back(order_row(id, product, 1, kOld));
      holds.push_back(reservation_row("rv" + std::to_string(100 + i), id, product, 1, kOld));
    }
    cloud_.put_rows("cloud_products", products);
    cloud_.put_rows("cloud_product_inventory", batches);
    cloud_.put_rows("cloud_webshop_orders", orders);
    cloud_.put_rows("cloud_inventory_reservations", holds);
    for (auto t : {"cloud_stock_adjustments", "cloud_delivery_orders"}) cloud_.put_rows(t, {});
    a_.start(cloud_, "a@example.com", kBiz);
    b_.start(cloud_, "b@example.com", kBiz);
    clock_.advance(1h);
    ASSERT_TRUE(a_.sync(true).has_value());
  }
  void TearDown() override { cloud_.use_clock(nullptr); }

  // A new order of 3 of p1 comes into the cloud, held on p1's batch.
  void new_order_arrives() {
    clock_.advance(10min);
    const std::string now = cloud_.stamp();
    cloud_.edit_rows("cloud_webshop_orders", [&](std::vector<Json>& rows) { rows.push_back(order_row("o-new", "p1", 3, now)); });
    cloud_.edit_rows("cloud_inventory_reservations",
                     [&](std::vector<Json>& rows) { rows.push_back(reservation_row("rv-new", "o-new", "p1", 3, now)); });
    move_batch("p1", -3);
  }
  void move_batch(const std::string& product, double by) {
    const std::string now = cloud_.stamp();
    cloud_.edit_rows("cloud_product_inventory", [&](std::vector<Json>& rows) {
      for (auto& r : rows) {
        if (r.value("product_id", "") != product) continue;
        r["quantity"] = json_f64(r, "quantity").value_or(0) + by;
        r["updated_at"] = now;
      }
    });
  }
  // What the pull asked the cloud for in one of the two held-stock tables: the value of `column`
  // in each read (empty when a read did not name it); a read's later pages ask for ids after its
  // last and are not counted again.
  std::vector<std::string> asked(const std::string& path, const std::string& column) {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests_to(path, "GET")) {
      if (r.param("id").empty()) out.push_back(r.param(column));
    }
    return out;
  }
  // A's held stock equals what B's whole pull of the business gives.
  void expect_same_as_whole_pull() {
    clock_.advance(1min);
    ASSERT_TRUE(b_.sync(true).has_value());
    EXPECT_EQ(a_.rows("cloud_inventory_reservations"), b_.rows("cloud_inventory_reservations"));
    EXPECT_EQ(a_.rows("cloud_product_inventory"), b_.rows("cloud_product_inventory"));
    EXPECT_EQ(a_.held("o-new"), b_.held("o-new"));
  }

  ManualClock clock_{std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h};
  ScopedClock scoped_{clock_};
  FakeCloud cloud_;
  HeldTill a_, b_;
};

TEST_F(HeldStockPullTest, AChangesPullAsksOnlyForTheNewOrdersHeldStock) {
  new_order_arrives();
  cloud_.clear_requests();
  ASSERT_TRUE(a_.sync(false).has_value());
  EXPECT_EQ(asked(kReservationsPath, "order_id"), std::vector<std::string>{"in.(\"o-new\")"});
  EXPECT_EQ(asked(kBatchesPath, "product_id"), std::vector<std::string>{"in.(\"p1\")"});
  for (const auto& path : {kReservationsPath, kBatchesPath}) {
    for (const auto& r : cloud_.requests_to(path, "GET")) EXPECT_EQ(r.param("business_id"), std::string("eq.") + kBiz);
  }
  EXPECT_EQ(a_.held("o-new"), 3);
  expect_same_as_whole_pull();
}

// The cloud gives an order's stock back, deleting its reservation or marking it released, as the
// order is cancelled: the next changes pull leaves no hold of it here.
class HeldStockGivenBack : public HeldStockPullTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HeldStockGivenBack, AReservationTheCloudGaveBackIsGoneAfterTheNextPull) {
  const bool deleted = GetParam();
  new_order_arrives();
  ASSERT_TRUE(a_.sync(false).has_value());
  ASSERT_EQ(a_.held("o-new"), 3);
  clock_.advance(1min);
  const std::string now = cloud_.stamp();
  cloud_.edit_rows("cloud_inventory_reservations", [&](std::vector<Json>& rows) {
    if (deleted) {
      std::erase_if(rows, [](const Json& r) { return r.value("id", "") == "rv-new"; });
      return;
    }
    for (auto& r : rows) {
      if (r.value("id", "") != "rv-new") continue;
      r["status"] = "released";
      r["updated_at"] = now;
    }
  });
  cloud_.edit_rows("cloud_webshop_orders", [&](std::vector<Json>& rows) {
    for (auto& r : rows) {
      if (r.value("id", "") == "o-new") r = order_row("o-new", "p1", 3, now, "cancelled");
    }
  });
  move_batch("p1", 3);
  ASSERT_TRUE(a_.sync(false).has_value());
  EXPECT_EQ(a_.held("o-new"), 0);
  if (deleted) {
    auto g = lock_db(*a_.store);
    EXPECT_FALSE(get_row(*g, "cloud_inventory_reservations", "rv-new").value().has_value());
  }
  expect_same_as_whole_pull();
}

INSTANTIATE_TEST_SUITE_P(DeletedOrReleased, HeldStockGivenBack, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Deleted" : "MarkedReleased"); });

// Many orders in one pull are asked for a few at a time; every one's reservations and batches
// arrive, and a local reservation of one of them that the cloud lacks leaves, while one of an
// order the pull did not bring stays.
TEST_F(HeldStockPullTest, OrdersAreAskedForAFewAtATime) {
  {
    auto g = lock_db(*a_.store);
    auto tx = Tx::begin(*g);
    ASSERT_TRUE(tx.has_value());
    for (const auto& [id, order] : {std::pair{"rv-gone", "o100"}, std::pair{"rv-other", "o139"}}) {
      ASSERT_TRUE(upsert_row(*g, "cloud_inventory_reservations", reservation_row(id, order, "p0", 1, kOld)).has_value());
    }
    ASSERT_TRUE(tx->commit().has_value());
  }
  cloud_.clear_requests();
  const std::vector<std::string> orders = {"o100", "o101", "o102", "o103", "o104"};
  std::atomic<bool> lost{false};
  auto token = a_.client->session.get()->access_token;
  auto pulled = pull_held_stock(orders, kBiz, lost, *a_.store, *a_.client, token, PullOptions{}, 2);
  ASSERT_EQ(pulled.targets.size(), pulled.outcomes.size());
  for (const auto& o : pulled.outcomes) EXPECT_EQ(o.kind, TablePullOutcome::Kind::Pulled) << o.error;
  EXPECT_EQ(asked(kReservationsPath, "order_id"),
            (std::vector<std::string>{"in.(\"o100\",\"o101\")", "in.(\"o102\",\"o103\")", "in.(\"o104\")"}));
  EXPECT_EQ(asked(kBatchesPath, "product_id"),
            (std::vector<std::string>{"in.(\"p0\",\"p1\")", "in.(\"p2\",\"p3\")"}));
  auto g = lock_db(*a_.store);
  EXPECT_FALSE(get_row(*g, "cloud_inventory_reservations", "rv-gone").value().has_value());
  EXPECT_TRUE(get_row(*g, "cloud_inventory_reservations", "rv-other").value().has_value());
  for (const auto& order : orders) EXPECT_EQ(order_holds_of(*g, kBiz, order, std::nullopt).value_or(-1), 1) << order;
}

}  // namespace
}  // namespace pos
