// The order pages' commands through the dispatch, argument reading included, on a store of
// 100,000 products and 100,000 web-shop orders:
//  - edit_order_items of a 20-line order whose products have 10 batches each, every line changed
//    (held or given back, a movement per product, the pending delivery refreshed), one durable
//    commit per edit; each repetition is one edit, so the median and the 99th percentile are of
//    single edits;
//  - orders with a search text, the newest 500: a text that hits few orders (the store is read to
//    its end) and one that hits most (the first 500 found end it).
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bench/bench_command.hpp"
#include "bench/sales/bench_till.hpp"

namespace {

using namespace pos;
using bench::bench_must;
using bench::BenchTill;

constexpr int kOrderProducts = 100'000;
constexpr int kOrders = 100'000;
constexpr int kEditedOrders = 200;  // 20 lines each, over the first 4,000 products
constexpr int kLines = 20;

// `count` rows of `table` for b1 from `object`, an SQL expression over the row number i.
void fill(Connection& c, const char* table, int count, const std::string& id, const std::string& object) {
  bench_must(c.execute(fmt::format("INSERT INTO {0} (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS "
                                   "(SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) SELECT {1}, 'b1', NULL, "
                                   "json_set({2}, '$.id', {1}, '$.business_id', 'b1') FROM n",
                                   table, id, object),
                       {std::int64_t{count}}));
}

BenchTill& order_shop() {
  static BenchTill* till = [] {
    auto* t = new BenchTill("order-commands");
    auto g = lock_db(*t->app->store);
    auto tx = bench_must(Tx::begin(*g));
    bench_must(upsert_row(*g, "cloud_inventory_locations",
                          Json{{"id", "loc"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}}));
    fill(*g, "cloud_products", kOrderProducts, "'p' || i",
         "json_object('name', 'Product ' || i, 'sku', 'SKU-' || i, 'price', 10 + i % 90, 'stock', 10000, "
         "'track_stock', json('true'), 'created_at', '2025-01-01T00:00:00.000000+00:00')");
    // Ten batches of 1,000 for each product the edited orders hold, dated and undated.
    fill(*g, "cloud_product_inventory", kEditedOrders * kLines * 10, "'bt' || i",
         "json_object('product_id', 'p' || (i / 10), 'quantity', 1000, 'status', 'active', 'location_id', 'loc', "
         "'expiry_date', CASE WHEN i % 10 < 4 THEN '2027-0' || (1 + i % 9) || '-01' END, "
         "'created_at', '2025-01-' || printf('%02d', 1 + i % 10))");
    // The shop's history: small orders of many customers, a minute apart.
    fill(*g, "cloud_webshop_orders", kOrders, "'o' || i",
         "json_object('order_number', 'W-T1-' || printf('%06d', i), 'status', CASE i % 5 WHEN 0 THEN 'pending' "
         "WHEN 1 THEN 'confirmed' ELSE 'completed' END, 'customer_name', 'Customer ' || (i % 5000), "
         "'customer_phone', '+960 7' || printf('%06d', i), 'total', 30, 'subtotal', 30, 'created_at', "
         "strftime('%Y-%m-%dT%H:%M:%S.000000+00:00', 1700000000 + i * 60, 'unixepoch'), 'items', "
         "json_array(json_object('product_id', 'p' || (4000 + i % 90000), 'name', 'Product', 'unit_price', 10, "
         "'quantity', 3)))");
    // The orders edited: 20 lines of products with their batches, each with a pending delivery.
    fill(*g, "cloud_webshop_orders", kEditedOrders, "'e' || i",
         "json_object('order_number', 'W-E-' || i, 'status', 'confirmed', 'customer_name', 'Edited ' || i, "
         "'created_at', '2026-01-01T00:00:00.000000+00:00', 'reservation_expires_at', NULL, 'items', "
         "(SELECT json_group_array(json_object('product_id', 'p' || (i * 20 + k), 'name', 'Product ' || (i * 20 + k), "
         "'unit_price', 10, 'quantity', 2, 'base_quantity', 2)) FROM (WITH RECURSIVE m(k) AS (SELECT 0 UNION ALL "
         "SELECT k + 1 FROM m WHERE k < 19) SELECT k FROM m)))");
    fill(*g, "cloud_delivery_orders", kEditedOrders, "'d' || i",
         "json_object('webshop_order_id', 'e' || i, 'status', 'pending', 'order_number', 'DO-' || i, 'items', "
         "json_array())");
    bench_must(tx.commit());
    return t;
  }();
  return *till;
}

// Each edit changes every line of its order: quantities go up by one on odd rounds of an order
// and back down on even ones.
void BM_EditOrderItems(benchmark::State& state) {
  auto& shop = order_shop();
  static int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int order = round % kEditedOrders;
    const int quantity = (round / kEditedOrders) % 2 == 0 ? 3 : 2;
    ++round;
    Json lines = Json::array();
    for (int k = 0; k < kLines; ++k) {
      lines.push_back({{"productId", fmt::format("p{}", order * 20 + k)}, {"quantity", quantity}});
    }
    const Json args = {{"input", {{"orderId", fmt::format("e{}", order)}, {"lines", std::move(lines)}, {"by", "Ali"}}}};
    state.ResumeTiming();
    auto r = shop.call("edit_order_items", args);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->size());
  }
}
BENCHMARK(BM_EditOrderItems)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(400)
    ->ComputeStatistics("p99", bench::bench_p99)->ReportAggregatesOnly(true);

void BM_OrdersSearchFew(benchmark::State& state) {
  auto& shop = order_shop();
  bench::time_command(state, shop, "orders", Json{{"search", "W-T1-0999"}});
}
BENCHMARK(BM_OrdersSearchFew)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(30)
    ->ComputeStatistics("p99", bench::bench_p99)->ReportAggregatesOnly(true);

void BM_OrdersSearchMany(benchmark::State& state) {
  auto& shop = order_shop();
  bench::time_command(state, shop, "orders", Json{{"search", "Customer 1"}, {"status", "done"}});
}
BENCHMARK(BM_OrdersSearchMany)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(30)
    ->ComputeStatistics("p99", bench::bench_p99)->ReportAggregatesOnly(true);

}  // namespace
