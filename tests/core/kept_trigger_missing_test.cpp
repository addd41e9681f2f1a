// The sums the engine opens for the stock movements (by day and by product), the other movements'
// days and the catalogue's pick lists: a store that lost one of their triggers let writes go by
// uncounted, so the next open makes the figure again (in the background) rather than the trigger
// alone, and once built its rows are those of a store that never lost it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/kept/movement_texts.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

constexpr const char* kMissingAt = "2026-12-31T19:30:00Z";

Json missing_movement(const std::string& id, const char* type, double change, const char* reason) {
  return {{"id", id}, {"business_id", "b1"}, {"product_id", "mug"}, {"adjustment_type", type},
          {"quantity_change", change}, {"reason", reason}, {"reference", "R-" + id}, {"created_at", kMissingAt}};
}

Json missing_product(const std::string& id, Json tags, Json features) {
  return {{"id", id}, {"business_id", "b1"}, {"name", id}, {"price", 5}, {"tags", std::move(tags)},
          {"features", std::move(features)}};
}

void missing_write(Connection& c, const std::vector<std::pair<const char*, Json>>& rows) {
  UNWRAP(in_tx_on(c, [&](Tx& tx) -> StoreResult<void> {
    for (const auto& [table, row] : rows) {
      if (auto r = upsert_row(tx, table, row); !r) return std::unexpected(r.error());
    }
    return fold_movement_search(tx);
  }));
}

// A shop's movements and products, then writes of each kind: an insert, an update of what the
// figures count, a delete, of a movement and of a product.
void missing_shop(Connection& c) {
  missing_write(c, {{"businesses", {{"id", "b1"}, {"name", "Shop"}, {"timezone", "Indian/Maldives"}}},
                    {"cloud_products", missing_product("mug", {"kitchen", "gift"}, {{{"key", "colour"}, {"value", "blue"}}})},
                    {"cloud_products", missing_product("jug", {"kitchen"}, Json::array())},
                    {"cloud_stock_adjustments", missing_movement("d1", "damage", -1, "Broken")},
                    {"cloud_stock_adjustments", missing_movement("c1", "count", 2, "Counted")}});
}
void missing_writes(Connection& c) {
  missing_write(c, {{"cloud_stock_adjustments", missing_movement("d2", "damage", -3, "Dropped")},
                    {"cloud_products", missing_product("jar", {"gift"}, {{{"key", "size"}, {"value", "L"}}})}});
  UNWRAP(in_tx_on(c, [&](Tx& tx) -> StoreResult<void> {
    if (auto r = merge_row_local(tx, "cloud_stock_adjustments", "d1", {{"quantity_change", -5}}); !r) return r;
    if (auto r = merge_row_local(tx, "cloud_products", "mug", {{"tags", {"gift"}}}); !r) return r;
    if (auto r = delete_row_tx(tx, "cloud_stock_adjustments", "c1"); !r) return r;
    if (auto r = delete_row_tx(tx, "cloud_products", "jug"); !r) return r;
    return fold_movement_search(tx);
  }));
}

const std::vector<std::string> kMissingTables = {"stock_movement_days", "stock_movement_products",
                                                 "other_movement_days", "product_tag_counts",
                                                 "product_feature_counts"};

std::map<std::string, std::vector<std::string>> missing_rows(Connection& c) {
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& table : kMissingTables) {
    const auto columns = UNWRAP(c.query_texts("SELECT name FROM pragma_table_info(?1) ORDER BY cid", {table}));
    std::string row = "''";
    for (const auto& column : columns) row += " || '|' || quote(\"" + column + "\")";
    out[table] = UNWRAP(c.query_texts("SELECT " + row + " FROM " + table + " ORDER BY 1"));
  }
  return out;
}

void missing_builds_done(Store& store) {
  while (!UNWRAP(advance_kept_builds(store, 1000)).name.empty()) {
  }
}

TEST(KeptTriggerMissing, EachOfTheEnginesSumsIsMadeAgainAndKeptAsItsDocumentsSay) {
  std::map<std::string, std::vector<std::string>> want;
  {
    TempDir dir;
    auto store = UNWRAP(open_store(dir.path()));
    {
      auto guard = lock_db(*store);
      missing_shop(*guard);
      missing_writes(*guard);
    }
    missing_builds_done(*store);
    auto guard = lock_db(*store);
    want = missing_rows(*guard);
  }
  ASSERT_FALSE(want["product_feature_counts"].empty());
  for (const char* trigger :
       {"stock_movement_figures_insert", "stock_movement_figures_update", "stock_movement_figures_delete",
        "other_movement_days_insert", "other_movement_days_update", "other_movement_days_delete",
        "product_pick_lists_insert", "product_pick_lists_update", "product_pick_lists_delete"}) {
    SCOPED_TRACE(trigger);
    TempDir dir;
    auto store = UNWRAP(open_store(dir.path()));
    {
      auto guard = lock_db(*store);
      missing_shop(*guard);
      ASSERT_EQ(UNWRAP(guard->query_int("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = ?1",
                                        {std::string(trigger)})),
                1);
      UNWRAP(guard->execute_batch(std::string("DROP TRIGGER ") + trigger + ";"));
      missing_writes(*guard);
    }
    store.reset();
    store = UNWRAP(open_store(dir.path()));
    missing_builds_done(*store);
    auto guard = lock_db(*store);
    EXPECT_EQ(missing_rows(*guard), want);
  }
}

}  // namespace
}  // namespace pos::test
