// The movements list's search against the same LIKE over every movement: the rows in order, the
// count and the net change, for texts the movements' search index answers (three characters and
// more) and texts it cannot (shorter ones), found in a reference, a reason, or a product's name,
// SKU or barcode; after movements are changed and deleted, and on a store made before the index.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/lists/catalogue_pages.hpp"
#include "core/store/row_writes.hpp"
#include "core/time/list_bounds.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos {
namespace {

class MovementSearch : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    put("cloud_products", {{"id", "P1"}, {"name", "Reef Tea"}, {"sku", "SKU-100"}, {"barcode", "8901234"}});
    put("cloud_products", {{"id", "P2"}, {"name", "Rice"}, {"sku", "SKU-200"}});
    put_twin("cloud_products", {{"id", "P3"}, {"name", "Reef Tea"}});
    // A product id a movement holds as a JSON number: the list's IN matches it through the id's text.
    put("cloud_products", {{"id", "7"}, {"name", "Numbered tray"}});
    put("cloud_stock_adjustments", {{"id", "N1"}, {"product_id", 7}, {"reason", "Count"}, {"quantity_change", 2},
                                    {"created_at", "2026-03-01T10:00:00Z"}});
    const std::vector<std::pair<const char*, const char*>> texts = {
        {"P-T1-0000120", "Retail POS sale: P-T1-0000120"}, {"P-T1-0001200", "Retail POS sale: P-T1-0001200"},
        {"R-T1-0000001", "Return R-T1-0000001 of P-T1-0000120"}, {"", "Count"},
        {"100%_off", "Damage in the STORE"}, {"Ünïcode", "ünïcode reason"}};
    int n = 0;
    for (const auto& [reference, reason] : texts) {
      for (const char* product : {"P1", "P2", "P9"}) {
        Json m = {{"id", "M" + std::to_string(++n)}, {"product_id", product}, {"reason", reason},
                  {"adjustment_type", "sale"}, {"quantity_change", -n / 4.0},
                  {"created_at", "2026-03-1" + std::to_string(n % 10) + "T10:00:00Z"}};
        if (*reference) m["reference"] = reference;
        put("cloud_stock_adjustments", m);
        if (n % 4 == 0) put_twin("cloud_stock_adjustments", m);
      }
    }
  }

  // The ids the LIKE finds over every movement, in the list's order, and their net change.
  std::pair<std::vector<std::string>, double> by_like(const std::string& search) {
    const std::string p = list_search_pattern(search);
    const std::string business(test::kListShop);
    const std::string like =
        "(json_extract(data, '$.reference') LIKE ?2 ESCAPE '\\' OR json_extract(data, '$.reason') LIKE ?2 ESCAPE '\\' "
        "OR json_extract(data, '$.product_id') IN (SELECT id FROM cloud_products WHERE business_id = ?1 AND "
        "(json_extract(data, '$.name') LIKE ?2 ESCAPE '\\' OR json_extract(data, '$.sku') LIKE ?2 ESCAPE '\\' OR "
        "json_extract(data, '$.barcode') LIKE ?2 ESCAPE '\\')))";
    auto ids = UNWRAP(conn().query_texts("SELECT id FROM cloud_stock_adjustments WHERE business_id = ?1 AND " + like +
                                             " ORDER BY json_extract(data, '$.created_at') DESC, id",
                                         {business, p}));
    const auto millionths = UNWRAP(conn().query_int(
        "SELECT coalesce(sum(CAST(round(coalesce(CAST(json_extract(data, '$.quantity_change') AS REAL), 0) * "
        "1000000) AS INTEGER)), 0) FROM cloud_stock_adjustments WHERE business_id = ?1 AND " + like,
        {business, p}));
    return {std::move(ids), static_cast<double>(millionths) / 1e6};
  }

  void expect_agree(const char* when) {
    SCOPED_TRACE(when);
    // Found in a reference, a reason, a product's name, SKU and barcode; of ASCII case or not; with
    // "%" and "_" as themselves; one and two characters (which the index cannot answer); nothing.
    for (const char* search : {"P-T1-00012", "t1-0000120", "sale: p-t", "reef tea", "SKU-1", "8901234", "100%_",
                               "store", "ünï", "ÜNÏ", "numbered", "Ri", "1", "no such text"}) {
      SCOPED_TRACE(search);
      MovementsQuery q;
      q.search = search;
      q.window.limit = 1000;
      const auto page = UNWRAP(query_stock_movements_page(conn(), test::kListShop, q));
      const auto [ids, sum] = by_like(search);
      EXPECT_EQ(ids_of(page.rows), ids);
      EXPECT_EQ(page.total, static_cast<std::int64_t>(ids.size()));
      ASSERT_TRUE(page.counts.has_value());
      EXPECT_EQ(page.counts->at("all"), static_cast<std::int64_t>(ids.size()));
      EXPECT_EQ(page.sum, sum);
    }
  }
};

TEST_F(MovementSearch, FindsWhatTheLikeFindsThroughWritesChangesAndDeletes) {
  expect_agree("written");
  // A reference changed, a reason changed, a product changed, a movement deleted.
  put("cloud_stock_adjustments", {{"id", "M1"}, {"reference", "X-9"}, {"reason", "moved"}, {"product_id", "P2"}});
  put("cloud_stock_adjustments", {{"id", "M2"}, {"reference", "P-T1-0000120"}, {"reason", "store count"},
                                  {"product_id", "P1"}});
  put("cloud_stock_adjustments", {{"id", "M4"}, {"product_id", "P1"}, {"reason", "Count"}});
  UNWRAP(delete_row_tx(conn(), "cloud_stock_adjustments", "M5"));
  expect_agree("changed and deleted");
}

TEST_F(MovementSearch, AStoreMadeBeforeTheIndexGetsItFromItsRows) {
  ASSERT_TRUE(conn()
                  .execute_batch("DROP TRIGGER movement_search_insert; DROP TRIGGER movement_search_update;"
                                 "DROP TRIGGER movement_search_delete; DROP TABLE movement_search;")
                  .has_value());
  put("cloud_stock_adjustments", {{"id", "M100"}, {"reference", "P-T1-0000123"}, {"product_id", "P2"}});
  unlock();
  store_.reset();
  store_ = UNWRAP(open_store(dir_.path()));
  expect_agree("reopened");
}

}  // namespace
}  // namespace pos
