#pragma once
// The customers, invoices and products of the back-office list benchmarks, written by SQLite itself
// (a recursive counter) so that hundreds of thousands of documents take seconds. All belong to
// business "b1"; invoice i is of customer i modulo the customer count.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "bench/bench_store_dirs.hpp"
#include "core/store/store.hpp"

namespace pos::bench {

// Fills the three tables on the locked store, saying on stderr how far it got (it takes minutes on
// a busy machine).
inline void fill_back_office_rows(Connection& c, int customers, int invoices, int products) {
  const auto started = std::chrono::steady_clock::now();
  const auto fill = [&](const char* sql, int count, const SqlParams& params) {
    bench_must(c.execute(sql, params));
    std::fprintf(stderr, "filled %d rows after %.0f s\n", count,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  };
  fill("INSERT INTO cloud_customers (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL "
       "SELECT i + 1 FROM n WHERE i < ?1 - 1) SELECT 'c' || i, 'b1', NULL, json_object('id', 'c' || i, 'name', "
       "'Customer ' || i, 'mobile', '77' || (100000 + i), 'created_at', strftime('%Y-%m-%dT%H:%M:%S.000000+00:00', "
       "1600000000 + i * 600, 'unixepoch'), 'outstanding_balance', CASE WHEN i % 9 = 0 THEN (i % 7) * 0.5 ELSE 0 "
       "END, 'type', CASE WHEN i % 10 = 0 THEN 'business' ELSE NULL END, 'tags', json_array('t' || (i % 20))) "
       "FROM n",
       customers, {std::int64_t{customers}});
  fill("INSERT INTO cloud_invoices (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL "
       "SELECT i + 1 FROM n WHERE i < ?1 - 1) SELECT 'i' || i, 'b1', NULL, json_object('id', 'i' || i, "
       "'invoice_number', 'INV-' || i, 'customer_id', 'c' || (i % ?2), 'total', (i % 400) + 10, 'amount_paid', "
       "CASE WHEN i % 3 = 0 THEN (i % 400) + 10 ELSE (i % 5) * 2 END, 'exchange_rate', CASE WHEN i % 50 = 0 THEN "
       "15.42 ELSE 1 END, 'status', CASE i % 6 WHEN 0 THEN 'paid' WHEN 1 THEN 'sent' WHEN 2 THEN 'partial' WHEN 3 "
       "THEN 'draft' WHEN 4 THEN 'overdue' ELSE 'quoted' END, 'issue_date', date('2023-01-01', '+' || (i % 700) || "
       "' days')) FROM n",
       invoices, {std::int64_t{invoices}, std::int64_t{customers}});
  fill("INSERT INTO cloud_products (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL "
       "SELECT i + 1 FROM n WHERE i < ?1 - 1) SELECT 'p' || i, 'b1', NULL, json_object('id', 'p' || i, 'name', "
       "'Product ' || i, 'sku', 'SKU-' || i, 'barcode', '96' || (1000000 + i), 'category_id', 'cat' || (i % 40), "
       "'track_stock', json(CASE WHEN i % 3 = 0 THEN 'false' ELSE 'true' END), 'stock', (i % 20) - 5, "
       "'low_stock_threshold', 3, 'cost', (i % 50) + 0.5, 'price', (i % 50) * 2 + 1, 'inventory_class', CASE i % 10 "
       "WHEN 0 THEN 'variable' WHEN 1 THEN 'bundled' ELSE 'simple' END, 'parent_product_id', CASE WHEN i % 10 IN "
       "(2, 3) THEN 'p' || (i - i % 10) ELSE NULL END, 'is_active', json(CASE WHEN i % 97 = 0 THEN 'false' ELSE "
       "'true' END), 'image', CASE WHEN i % 4 = 0 THEN 'p.png' ELSE '' END) FROM n",
       products, {std::int64_t{products}});
}

}  // namespace pos::bench
