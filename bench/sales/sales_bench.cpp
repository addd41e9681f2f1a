// The till's commands as the front end calls them, argument reading included:
//  - commit_sale of a 10-line, two-tender sale through the dispatch on a shop of 10,000 products,
//    one durable commit per sale; each repetition is one sale, so the median and the 99th
//    percentile are of single sales;
//  - transactions, a page of 50, on a store holding 1,000,000 sales of the business.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_command.hpp"

#include "bench/sales/bench_till.hpp"

namespace {

using namespace pos;
using bench::BenchTill;

constexpr int kProducts = 10'000;
constexpr int kPastSales = 1'000'000;

BenchTill& shop() {
  static BenchTill* till = [] {
    auto* t = new BenchTill("commit");
    t->add_products(kProducts);
    return t;
  }();
  return *till;
}

double p99(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, s.size() * 99 / 100)];
}

void BM_CommitSaleThroughTheDispatch(benchmark::State& state) {
  BenchTill& till = shop();
  static int n = 0;
  for (auto _ : state) {
    auto r = till.call("commit_sale", {{"input", bench::ten_line_sale(n++, kProducts)}});
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->size());
  }
}
BENCHMARK(BM_CommitSaleThroughTheDispatch)
    ->Iterations(1)
    ->Repetitions(400)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// A million sales written with one prepared statement in one transaction.
BenchTill& history() {
  static BenchTill* till = [] {
    auto* t = new BenchTill("history");
    t->add_past_sales(kPastSales);
    return t;
  }();
  return *till;
}

void BM_TransactionsPage(benchmark::State& state, Json args) {
  BenchTill& till = history();
  bench::time_command(state, till, "transactions", args);
}
BENCHMARK_CAPTURE(BM_TransactionsPage, newest_50, Json{{"limit", 50}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TransactionsPage, one_day_50, Json{{"from", "2025-06-10"}, {"to", "2025-06-10"}, {"limit", 50}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TransactionsPage, customer_50, Json{{"customerId", "c14"}, {"limit", 50}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
