#pragma once
// The stores of the storefront benchmarks, filled by SQLite itself.
#include <memory>
#include <string>

#include <fmt/core.h>

#include "bench/bench_store_dirs.hpp"
#include "core/store/store.hpp"

namespace pos::bench {

// Rows written by SQLite itself: `count` documents of `table` for business b1 from `object`, an SQL
// expression over the row number i.
inline void fill_rows(pos::Connection& c, const char* table, int count, const std::string& id, const std::string& object) {
  bench_must(c.execute(fmt::format("INSERT INTO {0} (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS "
                                   "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) SELECT {1}, 'b1', NULL, "
                                   "json_set({2}, '$.id', {1}, '$.business_id', 'b1') FROM n",
                                   table, id, object),
                       {std::int64_t{count}}));
}

// A new store in the run's folder `dir`, filled by `fill` (the connection, in one transaction).
template <class Fill>
std::unique_ptr<pos::Store> filled_store(const char* dir, Fill fill) {
  auto s = bench_must(pos::open_store(pos::bench::bench_store_dir(dir)));
  auto g = pos::lock_db(*s);
  auto tx = bench_must(pos::Tx::begin(*g));
  fill(*g);
  bench_must(tx.commit());
  return s;
}

// The catalogue's shop: 5,000 products (300 "variable" with 8 variants each), 200 categories and
// 500 orders, made once per run.
inline pos::Store& catalog_store() {
  static std::unique_ptr<pos::Store> store = filled_store("webshop-catalog", [](pos::Connection& c) {
    bench_must(c.execute("INSERT INTO businesses (id, business_id, updated_at, data) VALUES ('b1', 'b1', NULL, "
                          "'{\"id\":\"b1\",\"name\":\"Reef Mart\"}')"));
    // Products 1-300 are variable; every product has the pictures and texts a shop page carries.
    fill_rows(c, "cloud_products", 5000, "'p' || i",
              "json_object('name', 'Product ' || i, 'sku', 'SKU-' || i, 'price', 10 + i % 90, 'stock', i % 40, "
              "'description', 'A product of the shop, number ' || i, 'image', 'uploads/p' || i || '.jpg', "
              "'images', json_array('uploads/p' || i || '-1.jpg', 'uploads/p' || i || '-2.jpg'), "
              "'category_id', 'c' || (i % 200), 'slug', 'product-' || i, 'cost_price', 5, "
              "'inventory_class', CASE WHEN i <= 300 THEN 'variable' ELSE 'standard' END, "
              "'created_at', strftime('%Y-%m-%dT%H:%M:%S+00:00', 1700000000 + i * 60, 'unixepoch'))");
    fill_rows(c, "cloud_products", 2400, "'v' || i",
              "json_object('name', 'Size ' || (i % 8), 'parent_product_id', 'p' || (1 + (i - 1) / 8), "
              "'price', 12, 'stock', 3, 'image', 'uploads/v' || i || '.jpg', "
              "'created_at', strftime('%Y-%m-%dT%H:%M:%S+00:00', 1600000000 + i, 'unixepoch'))");
    fill_rows(c, "cloud_categories", 200, "'c' || i",
              "json_object('name', 'Category ' || i, 'sort_order', i % 20, 'icon', 'tag')");
    fill_rows(c, "cloud_webshop_orders", 500, "'o' || i",
              "json_object('order_number', 'W-T1-' || i, 'status', CASE i % 4 WHEN 0 THEN 'pending' ELSE 'confirmed' "
              "END, 'created_at', strftime('%Y-%m-%dT%H:%M:%S+00:00', 1700000000 + i * 600, 'unixepoch'), "
              "'items', json_array(json_object('product_id', 'p' || (i % 5000 + 1), 'quantity', 1 + i % 3), "
              "json_object('product_id', 'p' || ((i * 7) % 5000 + 1), 'quantity', 2)))");
  });
  return *store;
}

}  // namespace pos::bench
