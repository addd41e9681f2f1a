// The products page on a store the previous release left (tests/support/previous_release_store.hpp),
// once today's program has made its indexes and kept rows in the background: it reads its kept rows
// as a store of today's own does, and answers as its documents do, the stock value to the last bit.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include <fmt/core.h>

#include "core/kept/kept_builds.hpp"
#include "core/lists/catalogue_pages.hpp"
#include "core/store/rows.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/util/clock.hpp"
#include "tests/support/previous_release_store.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Products of unlike costs and stocks (some not tracked, some low or out), so the stock value adds
// figures whose order of adding shows in its last bits.
Json product(int n) {
  return {{"id", fmt::format("p{:03}", n)},
          {"business_id", "b1"},
          {"name", fmt::format("{} {}", n % 3 ? "Item" : "item", (n * 37) % 101)},
          {"sku", fmt::format("SKU-{}", n)},
          {"price", 10 + n % 9},
          {"cost", 0.1 * (n % 7) + n / 3.0},
          {"stock", n % 11 == 0 ? 0.0 : (n % 13) * 1.7 - 2},
          {"low_stock_threshold", 3},
          {"track_stock", n % 5 != 0}};
}

// The SQLite instructions `read` runs on `c`.
template <class Read>
std::int64_t steps_of(Connection& c, Read&& read) {
  std::int64_t steps = 0;
  sqlite3_progress_handler(
      c.handle(), 1, [](void* n) { return ++*static_cast<std::int64_t*>(n), 0; }, &steps);
  read();
  sqlite3_progress_handler(c.handle(), 0, nullptr, nullptr);
  return steps;
}

void expect_same_page(const ListPageResult& got, const ListPageResult& want, const std::string& what) {
  EXPECT_EQ(got.total, want.total) << what;
  EXPECT_EQ(got.counts, want.counts) << what;
  EXPECT_EQ(got.rows, want.rows) << what;
  ASSERT_EQ(got.sum.has_value(), want.sum.has_value()) << what;
  if (got.sum) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*got.sum), std::bit_cast<std::uint64_t>(*want.sum)) << what;
  }
}

TEST(ProductsPageUpgraded, ReadsItsKeptRowsAsTodaysOwnStoreWithTheDocumentsAnswer) {
  // Today's own store of the products, and the same documents in the previous release's form.
  TempDir own_dir, upgraded_dir;
  auto own = UNWRAP(open_store(own_dir.path()));
  {
    DbGuard g(*own);
    auto tx = UNWRAP(Tx::begin(g.conn()));
    for (int n = 0; n < 300; ++n) ASSERT_TRUE(upsert_row(g.conn(), "cloud_products", product(n)));
    ASSERT_TRUE(tx.commit());
  }
  ASSERT_TRUE(previous_release::make_previous_copy(own_dir.path() / kStoreFileName, upgraded_dir.path()));
  auto upgraded = UNWRAP(open_store(upgraded_dir.path()));
  // The first start's background work to its end: the products' indexes, then their kept rows.
  run_kept_builds(*upgraded, pos::clock(), std::stop_token{}, std::chrono::milliseconds(5),
                  std::chrono::milliseconds(0));

  struct Case {
    const char* what;
    ProductsQuery q;
  };
  const auto sorted = [](const char* sort, std::uint64_t offset) {
    ProductsQuery q;
    q.window.sort = sort;
    q.window.offset = offset;
    q.window.limit = 20;
    return q;
  };
  ProductsQuery searched = sorted("name_asc", 0), low = sorted("stock_asc", 0);
  searched.search = "item 1";
  low.stock = "low";
  const Case cases[] = {{"by name", sorted("name_asc", 0)},       {"by name, last first", sorted("name_desc", 40)},
                        {"by price", sorted("price_desc", 100)},  {"by stock", sorted("stock_asc", 0)},
                        {"a search", searched},                   {"the low stock", low}};
  DbGuard own_g(*own), upgraded_g(*upgraded);
  for (const auto& [what, q] : cases) {
    ListPageResult kept, documents, owns;
    const auto own_steps = steps_of(own_g.conn(), [&] { owns = UNWRAP(query_products_page(own_g.conn(), "b1", q)); });
    const auto kept_steps =
        steps_of(upgraded_g.conn(), [&] { kept = UNWRAP(query_products_page(upgraded_g.conn(), "b1", q)); });
    const auto documents_steps = steps_of(upgraded_g.conn(), [&] {
      documents = UNWRAP(query_products_page(upgraded_g.conn(), "b1", q, ListRowsFrom::documents));
    });
    expect_same_page(kept, documents, what);
    expect_same_page(kept, owns, what);
    EXPECT_GT(documents.total, 0) << what;
    // Over the whole catalogue the documents' read parses every product, the kept rows' read none.
    if (!q.search) {
      EXPECT_LT(own_steps * 2, documents_steps) << what;
    }
    EXPECT_LE(kept_steps, own_steps + own_steps / 4) << what << ": " << kept_steps << " steps on the upgraded store, "
                                                      << own_steps << " on today's own";
  }
}

}  // namespace
}  // namespace pos::test
