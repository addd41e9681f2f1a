// The documents' indexes set aside for a write of most of a table's rows (core/store/rows.hpp) are
// made again as they were, in the order they were made: SQLite's planner takes the one made last
// among those it costs alike, so the reads after the write walk the index they walked before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kept/product_search.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

class DocumentIndexesAside : public StoreTest {
 protected:
  std::vector<std::string> products_indexes() {
    return UNWRAP(conn().query_texts(
        "SELECT name || ' ' || coalesce(sql, '') FROM sqlite_master WHERE type = 'index' AND tbl_name = "
        "'cloud_products' ORDER BY rowid"));
  }
};

TEST_F(DocumentIndexesAside, TheProductsIndexesAreMadeAgainInTheOrderTheyWereMade) {
  // Enough products for the write of them all to set their indexes aside.
  constexpr int kProducts = 5000;
  auto tx = UNWRAP(Tx::begin(conn()));
  ASSERT_TRUE(conn().execute(
      "INSERT INTO cloud_products (id, business_id, data) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 "
      "FROM n WHERE i < ?1 - 1) SELECT 'p' || i, 'b1', json_object('id', 'p' || i, 'name', 'Item ' || (i % 97), "
      "'sku', 'S' || i, 'category_id', 'c' || (i % 7), 'cost', i / 3.0, 'stock', i % 11, 'track_stock', json('true')) "
      "FROM n",
      {std::int64_t{kProducts}}));
  const auto before = products_indexes();
  ASSERT_FALSE(UNWRAP(products_name_order_made_before_others(conn())));
  const auto aside = UNWRAP(set_document_indexes_aside(conn(), "cloud_products", kProducts));
  EXPECT_GE(aside.size(), 3u) << "the products' document indexes were not set aside";
  ASSERT_TRUE(make_indexes_again(conn(), aside));
  ASSERT_TRUE(tx.commit());
  EXPECT_EQ(products_indexes(), before);
  EXPECT_FALSE(UNWRAP(products_name_order_made_before_others(conn())));
}

}  // namespace
}  // namespace pos::test
