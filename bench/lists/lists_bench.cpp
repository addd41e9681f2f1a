// The back office's list pages on large stores, as their commands call them with the store locked:
//  - the till sales page (page of 50, total, five counts, payment-method facets and sum) on
//    1,000,000 sales of one business among 2,000,000;
//  - the supplier bills page and the purchase orders page on 100,000 rows each;
//  - the six-month sales series on the same 1,000,000 sales (it reads the newest 100,000);
//  - the till sales page sorted by total both ways (first page, offset 5,000, a year at offset
//    5,000) on a tea shop's 1,000,000 sales of four prices, most of them of one.
// Each repetition is one whole page, so the median and the 99th percentile are of single pages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bench/bench_store_dirs.hpp"
#include "core/lists/delivery_bill_pages.hpp"
#include "core/lists/month_series.hpp"
#include "core/lists/purchase_pages.hpp"
#include "core/lists/sales_pages.hpp"
#include "core/store/rows.hpp"

namespace {

constexpr int kSalesPerBusiness = 1'000'000;
constexpr int kBills = 100'000;
constexpr int kOrders = 100'000;

// Rows of varied methods, states and days, written by SQLite itself so that two million documents
// take seconds, not minutes.
pos::Store& lists_store() {
  static std::unique_ptr<pos::Store> store = [] {
    auto s = pos::bench::bench_must(pos::open_store(pos::bench::bench_store_dir("lists")));
    auto g = pos::lock_db(*s);
    auto tx = pos::bench::bench_must(pos::Tx::begin(*g));
    for (const char* business : {"b1", "b2"}) {
      pos::bench::bench_must(g->execute(
          "INSERT INTO cloud_transactions (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 1 UNION "
          "ALL SELECT i + 1 FROM n WHERE i < ?2) SELECT ?1 || '-' || i, ?1, NULL, json_object('id', ?1 || '-' || i, "
          "'business_id', ?1, 'transaction_number', 'S-' || i, 'customer_name', 'Customer ' || (i % 5000), "
          "'created_at', strftime('%Y-%m-%dT%H:%M:%S.000000+00:00', 1700000000 + i * 37, 'unixepoch'), "
          "'total', (i % 997) + 0.5, 'payment_method', CASE i % 3 WHEN 0 THEN 'cash' WHEN 1 THEN 'card' ELSE "
          "'bank' END, 'payment_status', CASE WHEN i % 11 = 0 THEN 'partial' ELSE 'paid' END, 'status', CASE WHEN "
          "i % 50 = 0 THEN 'cancelled' ELSE 'completed' END, 'transaction_type', CASE WHEN i % 40 = 0 THEN 'return' "
          "ELSE 'sale' END) FROM n",
          {std::string(business), std::int64_t{kSalesPerBusiness}}));
    }
    pos::bench::bench_must(g->execute(
        "INSERT INTO cloud_suppliers (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
        "SELECT i + 1 FROM n WHERE i < 500) SELECT 's' || i, 'b1', NULL, json_object('id', 's' || i, 'name', "
        "'Supplier ' || i) FROM n"));
    pos::bench::bench_must(g->execute(
        "INSERT INTO cloud_supplier_bills (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 1 UNION "
        "ALL SELECT i + 1 FROM n WHERE i < ?1) SELECT 'sb' || i, 'b1', NULL, json_object('id', 'sb' || i, "
        "'bill_number', 'SB-' || i, 'supplier_id', 's' || (i % 500), 'bill_date', date('2023-01-01', '+' || (i % "
        "700) || ' days'), 'due_date', date('2023-02-01', '+' || (i % 700) || ' days'), 'total', (i % 300) * 10, "
        "'amount_paid', (i % 7) * 10, 'payment_status', CASE i % 3 WHEN 0 THEN 'paid' WHEN 1 THEN 'partial' ELSE "
        "'unpaid' END) FROM n",
        {std::int64_t{kBills}}));
    pos::bench::bench_must(g->execute(
        "INSERT INTO cloud_purchase_orders (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 1 UNION "
        "ALL SELECT i + 1 FROM n WHERE i < ?1) SELECT 'po' || i, 'b1', NULL, json_object('id', 'po' || i, "
        "'order_number', 'PO-' || i, 'supplier_id', 's' || (i % 500), 'order_date', date('2023-01-01', '+' || (i % "
        "700) || ' days'), 'expected_date', date('2023-01-15', '+' || (i % 700) || ' days'), 'total', (i % 300) * "
        "25, 'status', CASE i % 5 WHEN 0 THEN 'draft' WHEN 1 THEN 'sent' WHEN 2 THEN 'received' WHEN 3 THEN "
        "'pending_approval' ELSE 'cancelled' END, 'items', json_array(json_object('id', 'l1', 'name', 'Rice', "
        "'orderedQuantity', 10, 'receivedQuantity', 2, 'costPerUnit', 2.5))) FROM n",
        {std::int64_t{kOrders}}));
    pos::bench::bench_must(tx.commit());
    return s;
  }();
  return *store;
}

// A tea shop's year: 1,000,000 sales from 2025-01-01, one every 31 seconds, seven in ten of one
// price, so each run of equal totals holds hundreds of thousands of sales.
constexpr int kTeaSales = 1'000'000;

pos::Store& tea_shop_store() {
  static std::unique_ptr<pos::Store> store = [] {
    auto s = pos::bench::bench_must(pos::open_store(pos::bench::bench_store_dir("tea-shop")));
    auto g = pos::lock_db(*s);
    auto tx = pos::bench::bench_must(pos::Tx::begin(*g));
    pos::bench::bench_must(g->execute(
        "INSERT INTO cloud_transactions (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 1 UNION "
        "ALL SELECT i + 1 FROM n WHERE i < ?1) SELECT 'tea-' || i, 'b1', NULL, json_object('id', 'tea-' || i, "
        "'business_id', 'b1', 'transaction_number', 'T-' || i, 'created_at', strftime('%Y-%m-%dT%H:%M:%S.000000+00:00', "
        "1735689600 + i * 31, 'unixepoch'), 'total', CASE WHEN i % 10 < 7 THEN 25 WHEN i % 10 < 9 THEN 30 WHEN i % 20 "
        "= 9 THEN 45.5 ELSE 12.75 END, 'payment_method', CASE i % 4 WHEN 0 THEN 'card' ELSE 'cash' END, "
        "'payment_status', 'paid', 'status', CASE WHEN i % 100 = 0 THEN 'cancelled' ELSE 'completed' END, "
        "'transaction_type', 'sale') FROM n",
        {std::int64_t{kTeaSales}}));
    pos::bench::bench_must(tx.commit());
    return s;
  }();
  return *store;
}

double lists_p99(const std::vector<double>& v) {
  std::vector<double> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(sorted.size())))];
}

void BM_TillSalesPage(benchmark::State& state) {
  auto& store = lists_store();
  for (auto _ : state) {
    auto g = pos::lock_db(store);
    auto page = pos::bench::bench_must(pos::query_transactions_page(*g, "b1", pos::SalesQuery{}));
    if (page.total != kSalesPerBusiness || page.rows.size() != 50) throw std::runtime_error("wrong page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_TillSalesPage)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)
    ->ComputeStatistics("p99", lists_p99)->ReportAggregatesOnly(true);

// The tea shop's page by total: the sort (0 largest first, 1 smallest first) and the window (0 the
// first page, 1 offset 5,000, 2 the year 2025 at offset 5,000).
void BM_TeaShopSalesByTotal(benchmark::State& state) {
  auto& store = tea_shop_store();
  pos::SalesQuery q;
  q.window.sort = state.range(0) == 0 ? "total_desc" : "total_asc";
  if (state.range(1) > 0) q.window.offset = 5000;
  if (state.range(1) == 2) {
    q.from = "2025-01-01";
    q.to = "2025-12-31";
  }
  for (auto _ : state) {
    auto g = pos::lock_db(store);
    auto page = pos::bench::bench_must(pos::query_transactions_page(*g, "b1", q));
    if (page.rows.size() != 50 || page.total < 900'000) throw std::runtime_error("wrong page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_TeaShopSalesByTotal)->ArgsProduct({{0, 1}, {0, 1, 2}})->ArgNames({"ascending", "window"})
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)->ComputeStatistics("p99", lists_p99)
    ->ReportAggregatesOnly(true);

void BM_SupplierBillsPage(benchmark::State& state) {
  auto& store = lists_store();
  pos::BillsQuery q;
  q.window.sort = "balance_desc";
  for (auto _ : state) {
    auto g = pos::lock_db(store);
    auto page = pos::bench::bench_must(pos::query_supplier_bills_page(*g, "b1", "2024-06-01", q));
    if (page.total != kBills) throw std::runtime_error("wrong page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_SupplierBillsPage)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)
    ->ComputeStatistics("p99", lists_p99)->ReportAggregatesOnly(true);

void BM_PurchaseOrdersPage(benchmark::State& state) {
  auto& store = lists_store();
  for (auto _ : state) {
    auto g = pos::lock_db(store);
    auto page = pos::bench::bench_must(pos::query_purchase_orders_page(*g, "b1", "2024-06-01", {}));
    if (page.rows.size() != 50) throw std::runtime_error("wrong page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_PurchaseOrdersPage)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)
    ->ComputeStatistics("p99", lists_p99)->ReportAggregatesOnly(true);

void BM_SalesMonths(benchmark::State& state) {
  auto& store = lists_store();
  for (auto _ : state) {
    auto g = pos::lock_db(store);
    auto months = pos::bench::bench_must(pos::query_sales_months(*g, "b1", std::nullopt, "2024-06-01", "Indian/Maldives"));
    benchmark::DoNotOptimize(months);
  }
}
BENCHMARK(BM_SalesMonths)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)
    ->ComputeStatistics("p99", lists_p99)->ReportAggregatesOnly(true);

}  // namespace
