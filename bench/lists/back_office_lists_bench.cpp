// The back office's heavier list pages on large stores, as their commands call them with the store
// locked:
//  - the customers page (the outstanding figure is one correlated subquery per customer, for the
//    "owing" filter, the balance sort and the sum, and once more per row) on 50,000 customers and
//    200,000 invoices;
//  - the products page (eleven counts, the page and the stock value) on 100,000 products, and the
//    same page of 60 given ids (a few missing), in the name order and in the descending stock order,
//    on that store and on one of the products alone without the planner's figures (ANALYZE), as a
//    shop's store is;
//  - the stock movements page (eight counts, the page, the sum and a product read per row) on
//    1,000,000 adjustments.
// Each repetition is one whole page, so the median and the 99th percentile are of single pages.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_store_dirs.hpp"
#include "bench/lists/back_office_rows.hpp"
#include "core/lists/catalogue_pages.hpp"
#include "core/lists/people_pages.hpp"
#include "core/store/rows.hpp"

namespace {

constexpr int kCustomers = 50'000;
constexpr int kInvoices = 200'000;
constexpr int kProducts = 100'000;
constexpr int kAdjustments = 1'000'000;

// Rows written by SQLite itself, so that a million documents take seconds.
pos::Store& back_office_store() {
  static std::unique_ptr<pos::Store> store = [] {
    auto s = pos::bench::bench_must(pos::open_store(pos::bench::bench_store_dir("back_office_lists")));
    auto g = pos::lock_db(*s);
    auto tx = pos::bench::bench_must(pos::Tx::begin(*g));
    pos::bench::fill_back_office_rows(*g, kCustomers, kInvoices, kProducts);
    const auto started = std::chrono::steady_clock::now();
    const auto fill = [&](const char* sql, int count) {
      pos::bench::bench_must(g->execute(sql, {std::int64_t{count}}));
      std::fprintf(stderr, "filled %d rows after %.0f s\n", count,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    };
    fill("INSERT INTO cloud_stock_adjustments (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 0 "
         "UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) SELECT 'a' || i, 'b1', NULL, json_object('id', 'a' || i, "
         "'product_id', 'p' || (i % 100000), 'adjustment_type', CASE i % 8 WHEN 0 THEN 'sale' WHEN 1 THEN 'received' "
         "WHEN 2 THEN 'returned' WHEN 3 THEN 'reserved' WHEN 4 THEN 'transfer' WHEN 5 THEN 'damage' WHEN 6 THEN "
         "'sale' ELSE NULL END, 'quantity_change', (i % 11) - 5, 'reference', 'S-' || (i / 3), 'created_at', "
         "strftime('%Y-%m-%dT%H:%M:%S.000000+00:00', 1600000000 + i * 30, 'unixepoch')) FROM n",
         kAdjustments);
    pos::bench::bench_must(tx.commit());
    pos::bench::bench_must(g->execute("ANALYZE"));
    return s;
  }();
  return *store;
}

void BM_CustomersPageOwingByBalance(benchmark::State& state) {
  auto& store = back_office_store();
  pos::CustomersQuery q;
  q.balance = "owing";
  q.window.sort = "balance_desc";
  for (auto _ : state) {
    auto g = pos::lock_db(store);
    auto page = pos::bench::bench_must(pos::query_customers_page(*g, "b1", q));
    if (page.rows.size() != 50 || page.total < 1000 || !page.sum) throw std::runtime_error("wrong page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_CustomersPageOwingByBalance)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)
    ->ComputeStatistics("p99", pos::bench::bench_p99)->ReportAggregatesOnly(true);

void BM_CustomersPageByName(benchmark::State& state) {
  auto& store = back_office_store();
  for (auto _ : state) {
    auto g = pos::lock_db(store);
    auto page = pos::bench::bench_must(pos::query_customers_page(*g, "b1", pos::CustomersQuery{}));
    if (page.rows.size() != 50 || page.total != kCustomers) throw std::runtime_error("wrong page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_CustomersPageByName)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)
    ->ComputeStatistics("p99", pos::bench::bench_p99)->ReportAggregatesOnly(true);

void BM_ProductsPage(benchmark::State& state) {
  auto& store = back_office_store();
  pos::ProductsQuery q;
  q.stock = "low";
  for (auto _ : state) {
    auto g = pos::lock_db(store);
    auto page = pos::bench::bench_must(pos::query_products_page(*g, "b1", q));
    if (page.rows.size() != 50 || !page.counts || page.counts->size() != 10) throw std::runtime_error("wrong page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ProductsPage)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)
    ->ComputeStatistics("p99", pos::bench::bench_p99)->ReportAggregatesOnly(true);

// 100,000 products alone, and no ANALYZE: SQLite plans its reads of them as it does in a shop's
// store, where it has no figures of the tables.
pos::Store& products_store() {
  static std::unique_ptr<pos::Store> store = [] {
    auto s = pos::bench::bench_must(pos::open_store(pos::bench::bench_store_dir("back_office_products")));
    auto g = pos::lock_db(*s);
    auto tx = pos::bench::bench_must(pos::Tx::begin(*g));
    pos::bench::fill_back_office_rows(*g, 1, 1, kProducts);
    pos::bench::bench_must(tx.commit());
    return s;
  }();
  return *store;
}

// Sixty ids spread over the catalogue, five of them of no product: each is looked up, where a walk
// of the business's products would pass all 100,000.
void BM_ProductsPageByIds(benchmark::State& state) {
  auto& store = state.range(1) == 1 ? back_office_store() : products_store();
  pos::ProductsQuery q;
  q.ids.emplace();
  for (int i = 0; i < 55; ++i) q.ids->push_back("p" + std::to_string(i * 1811));
  for (int i = 0; i < 5; ++i) q.ids->push_back("gone" + std::to_string(i));
  if (state.range(0) == 1) q.window.sort = "stock_desc";
  for (auto _ : state) {
    auto g = pos::lock_db(store);
    auto page = pos::bench::bench_must(pos::query_products_page(*g, "b1", q));
    if (page.rows.size() != 50 || page.total < 50 || page.total > 55 || !page.sum) throw std::runtime_error("wrong page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ProductsPageByIds)->ArgNames({"stock_desc", "planner_figures"})->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->ComputeStatistics("p99", pos::bench::bench_p99)
    ->ReportAggregatesOnly(true);

void BM_StockMovementsPage(benchmark::State& state) {
  auto& store = back_office_store();
  for (auto _ : state) {
    auto g = pos::lock_db(store);
    auto page = pos::bench::bench_must(pos::query_stock_movements_page(*g, "b1", pos::MovementsQuery{}));
    if (page.rows.size() != 50 || page.total != kAdjustments) throw std::runtime_error("wrong page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_StockMovementsPage)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)
    ->ComputeStatistics("p99", pos::bench::bench_p99)->ReportAggregatesOnly(true);

}  // namespace
