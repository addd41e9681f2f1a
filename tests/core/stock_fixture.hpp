#pragma once
// A store holding two businesses with their locations, and the checks every stock test makes:
// the product's figure, its batches and its movements agree, and every written batch and
// movement has its outbox entry.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/stock/batches.hpp"
#include "core/stock/reconciliation.hpp"
#include "core/store/outbox.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {

class StockStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    put("cloud_inventory_locations", {{"id", "shop"}, {"business_id", "b1"}, {"name", "Shop floor"},
                                      {"is_default", true}, {"created_at", "2024-01-02T00:00:00.000000+00:00"}});
    put("cloud_inventory_locations", {{"id", "back"}, {"business_id", "b1"}, {"name", "Back store"},
                                      {"created_at", "2024-01-01T00:00:00.000000+00:00"}});
    put("cloud_inventory_locations", {{"id", "theirs"}, {"business_id", "b2"}, {"name", "Their store"}});
    put("cloud_products", {{"id", "other-biz"}, {"business_id", "b2"}, {"name", "Not ours"}, {"stock", 50}});
  }

  void put(const char* table, const Json& row) { ASSERT_TRUE(upsert_row(conn(), table, row)); }

  Json stored(const char* table, const std::string& id) {
    auto row = UNWRAP(get_row(conn(), table, id));
    return row ? *row : Json(nullptr);
  }

  // A product whose figure, batches and one opening "received" movement already agree.
  struct Batch {
    std::string id;
    double quantity;
    std::string location = "shop";
    Json expiry = nullptr;
    std::string created_at = "2024-03-01T00:00:00.000000+00:00";
    Json extra = Json::object();
  };
  void product_with(const std::string& id, const std::vector<Batch>& batches, Json extra = Json::object()) {
    double total = 0;
    for (const auto& b : batches) {
      Json row = {{"id", b.id},         {"business_id", "b1"},          {"product_id", id},
                  {"location_id", b.location}, {"quantity", b.quantity}, {"status", "active"},
                  {"expiry_date", b.expiry},   {"created_at", b.created_at}, {"cost_per_unit", 2.5}};
      row.update(b.extra);
      put("cloud_product_inventory", row);
      if (json_status_active(row)) total += b.quantity;
    }
    Json product = {{"id", id}, {"business_id", "b1"}, {"name", "Item " + id}, {"stock", total}, {"cost", 12}};
    product.update(extra);
    put("cloud_products", product);
    put("cloud_stock_adjustments", {{"id", "open-" + id},
                                    {"business_id", "b1"},
                                    {"product_id", id},
                                    {"adjustment_type", "received"},
                                    {"quantity_change", total}});
  }
  static bool json_status_active(const Json& row) { return row["status"] == "active" && !row.contains("order_id"); }

  // Every row of the stock tables, to see afterwards what a call wrote.
  using Snapshot = std::map<std::pair<std::string, std::string>, Json>;
  Snapshot snapshot() {
    Snapshot s;
    for (const char* table : {"cloud_product_inventory", "cloud_stock_adjustments", "cloud_products"}) {
      for (auto& row : UNWRAP(select_rows(conn(), table, "", {}, "id", 100000, 0))) {
        s[{table, row["id"].get<std::string>()}] = row;
      }
    }
    return s;
  }

  std::vector<OutboxRow> outbox() {
    auto st = conn().prepare(std::string("SELECT ") + std::string(kOutboxColumns) + " FROM outbox ORDER BY id");
    std::vector<OutboxRow> out;
    while (*st->step()) out.push_back(*read_outbox_row(*st));
    return out;
  }

  // Each batch made and movement written since `before` has an outbox entry of one shared group,
  // and a batch drawn on none (the cloud moves it by the movement's change of it); the products
  // are pushed only as `pushed_products` says.
  void expect_outboxed(const Snapshot& before, const std::set<std::string>& pushed_products = {}) {
    std::set<std::pair<std::string, std::string>> queued;
    std::set<std::string> groups;
    for (const auto& e : outbox()) {
      queued.insert({e.table_name, e.row_id});
      groups.insert(e.group_id);
    }
    for (const auto& [key, row] : snapshot()) {
      auto was = before.find(key);
      if (was != before.end() && was->second == row) continue;
      if (key.first == "cloud_products") {
        EXPECT_EQ(queued.count(key), pushed_products.count(key.second)) << "product " << key.second;
      } else if (key.first == "cloud_product_inventory" && was != before.end()) {
        EXPECT_EQ(queued.count(key), 0u) << "batch " << key.second << " drawn on is queued";
      } else {
        EXPECT_EQ(queued.count(key), 1u) << key.first << " " << key.second << " has no outbox entry";
      }
    }
    EXPECT_LE(groups.size(), 1u) << "one call, one change group";
  }

  // The product's figure, the sum of its movements and its active batches all agree.
  void expect_conserved(const std::string& product_id, double figure) {
    const auto rows = UNWRAP(stock_rows(conn(), "b1"));
    bool found = false;
    for (const auto& r : rows) {
      if (r.id != product_id) continue;
      found = true;
      EXPECT_NEAR(r.stored, figure, 1e-9) << product_id;
      EXPECT_NEAR(r.ledger, figure, 1e-9) << product_id << ": movements";
      EXPECT_NEAR(r.batches, figure, 1e-9) << product_id << ": batches";
    }
    EXPECT_TRUE(found) << product_id;
  }

  // Nothing written, nothing queued.
  void expect_untouched(const Snapshot& before) {
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(outbox().empty());
  }

  double batch_quantity(const std::string& id) { return stored("cloud_product_inventory", id)["quantity"].get<double>(); }
};

}  // namespace pos::test
