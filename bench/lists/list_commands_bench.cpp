// The till sales list as the front end calls it: `transactions_page` through the dispatch (the
// "q" record and its window read, the open business, the store query, the `ListPage` written) on
// 1,000,000 sales of the open business, beside the store query alone on the same store, so the
// difference is what the command's frame adds. Each repetition is one whole page of 50 with its
// five counts, method facets and sum; unfiltered, and with a search on number and name.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "bench/sales/bench_till.hpp"
#include "core/lists/sales_pages.hpp"

namespace {

using namespace pos;
using bench::BenchTill;

constexpr int kSales = 1'000'000;

// Varied methods, states and kinds, written by SQLite itself so that a million documents take
// seconds.
BenchTill& sales_shop() {
  static BenchTill* till = [] {
    auto* t = new BenchTill("list_commands");
    auto g = lock_db(*t->app->store);
    auto tx = bench::bench_must(Tx::begin(*g));
    bench::bench_must(g->execute(
        "INSERT INTO cloud_transactions (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 1 UNION "
        "ALL SELECT i + 1 FROM n WHERE i < ?1) SELECT 't' || i, 'b1', NULL, json_object('id', 't' || i, "
        "'business_id', 'b1', 'transaction_number', 'S-' || i, 'customer_name', 'Customer ' || (i % 5000), "
        "'created_at', strftime('%Y-%m-%dT%H:%M:%S.000000+00:00', 1700000000 + i * 37, 'unixepoch'), "
        "'total', (i % 997) + 0.5, 'payment_method', CASE i % 3 WHEN 0 THEN 'cash' WHEN 1 THEN 'card' ELSE "
        "'bank' END, 'payment_status', CASE WHEN i % 11 = 0 THEN 'partial' ELSE 'paid' END, 'status', CASE WHEN "
        "i % 50 = 0 THEN 'cancelled' ELSE 'completed' END, 'transaction_type', CASE WHEN i % 40 = 0 THEN 'return' "
        "ELSE 'sale' END) FROM n",
        {std::int64_t{kSales}}));
    bench::bench_must(tx.commit());
    return t;
  }();
  return *till;
}

void BM_TransactionsPageCommand(benchmark::State& state, Json q) {
  BenchTill& till = sales_shop();
  for (auto _ : state) {
    auto r = till.call("transactions_page", {{"q", q}});
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->size());
  }
}

void BM_TransactionsPageQuery(benchmark::State& state, std::optional<std::string> search) {
  BenchTill& till = sales_shop();
  SalesQuery q;
  q.search = std::move(search);
  for (auto _ : state) {
    auto g = lock_db(*till.app->store);
    auto page = bench::bench_must(query_transactions_page(*g, "b1", q));
    if (page.rows.empty()) throw std::runtime_error("empty page");
    benchmark::DoNotOptimize(page);
  }
}

#define LIST_PAGE_RUNS \
  ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)->ComputeStatistics("p99", bench::bench_p99) \
  ->ReportAggregatesOnly(true)

BENCHMARK_CAPTURE(BM_TransactionsPageCommand, newest_50, Json::object()) LIST_PAGE_RUNS;
BENCHMARK_CAPTURE(BM_TransactionsPageQuery, newest_50, std::nullopt) LIST_PAGE_RUNS;
BENCHMARK_CAPTURE(BM_TransactionsPageCommand, search_50, Json{{"search", "Customer 42"}}) LIST_PAGE_RUNS;
BENCHMARK_CAPTURE(BM_TransactionsPageQuery, search_50, std::string("Customer 42")) LIST_PAGE_RUNS;

}  // namespace
