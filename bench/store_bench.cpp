// Store figures: opening, local writes with their outbox entries, reads by id and list pages on
// a large table, and rows applied from the cloud.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "bench/bench_store_dirs.hpp"

namespace {

using namespace pos;
using namespace pos::bench;

// Besides sizing the table, this is the modulus for the names in product and for the ids that
// BM_GetRowByIdOfMillion looks up, so the two change together.
constexpr int kBigRows = 1'000'000;

Json product(int i, const std::string& business) {
  return Json{{"id", "p" + std::to_string(i)},
              {"business_id", business},
              {"name", "Product " + std::to_string((i * 7919) % kBigRows)},
              {"sku", "SKU-" + std::to_string(i)},
              {"price", (i % 1000) + 0.5},
              {"stock", i % 50},
              {"updated_at", "2025-01-05T02:00:01.123456+00:00"}};
}

// One store holding a million products of one business, built once for the read benchmarks.
Store& big_store() {
  // The static initialiser runs on the first call only. Callers reach it before their timed loop,
  // so the fill is not measured.
  static std::unique_ptr<Store> store = [] {
    auto s = bench_must(open_store(bench_store_dir("big")));
    auto g = lock_db(*s);
    // One transaction spans the whole fill, so a million rows cost one commit. The rows go in
    // through upsert_row, without the change context that insert_row takes.
    auto tx = bench_must(Tx::begin(*g));
    for (int i = 0; i < kBigRows; ++i) bench_must(upsert_row(*g, "cloud_products", product(i, "b1")));
    if (!tx.commit()) throw std::runtime_error("commit");
    return s;
  }();
  return *store;
}

void BM_OpenNewStore(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    // The store is closed at the end of each pass, so the figure covers opening and closing.
    auto s = bench_must(open_store(bench_store_dir("new" + std::to_string(n++))));
    benchmark::DoNotOptimize(s.get());
  }
}
BENCHMARK(BM_OpenNewStore)->Unit(benchmark::kMillisecond);

void BM_OpenStoreWithMillionRows(benchmark::State& state) {
  // open_store takes a directory while path() names something inside it, hence the parent. The
  // shared store stays open throughout, so each pass opens the same data a second time.
  const auto dir = big_store().path().parent_path();
  for (auto _ : state) {
    auto s = bench_must(open_store(dir));
    benchmark::DoNotOptimize(s.get());
  }
}
BENCHMARK(BM_OpenStoreWithMillionRows)->Unit(benchmark::kMillisecond);

void BM_InsertRowsWithOutbox(benchmark::State& state) {
  auto s = bench_must(open_store(bench_store_dir("writes")));
  auto g = lock_db(*s);
  const auto ctx = make_change_context(std::string("u1"), std::string("b1"));
  const int batch = static_cast<int>(state.range(0));
  // Runs on across transactions, so the table grows during the run: with a batch of 1000, the
  // second transaction starts at product 1000.
  int i = 0;
  for (auto _ : state) {
    auto tx = bench_must(Tx::begin(*g));
    for (int k = 0; k < batch; ++k, ++i) {
      auto row = product(i, "b1");
      row.erase("id");
      bench_must(insert_row(tx, ctx, "cloud_products", std::move(row), "Product"));
    }
    if (!tx.commit()) throw std::runtime_error("commit");
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_InsertRowsWithOutbox)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_GetRowByIdOfMillion(benchmark::State& state) {
  // Taken once for the whole loop, which keeps locking out of the time per read.
  auto g = lock_db(big_store());
  int i = 0;
  for (auto _ : state) {
    auto row = bench_must(get_row(*g, "cloud_products", "p" + std::to_string((i++ * 104729) % kBigRows)));
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_GetRowByIdOfMillion)->Unit(benchmark::kMicrosecond);

void BM_ListPageByIndexedKeyOfMillion(benchmark::State& state) {
  auto g = lock_db(big_store());
  int i = 0;
  for (auto _ : state) {
    // Starts cycle through the digits 0, 7, 5, 3, 1, 8, 6, 4, 2. Names compare as text, so
    // "Product 7" also admits names starting with 8 or 9; 9 itself is never a start.
    auto w = where_business("b1");
    // A name range filter and a name sort, both on the indexed "$.name" expression.
    const auto from = "Product " + std::to_string((i++ * 7) % 9);
    where_and(w, "json_extract(data, '$.name') >= " + add_param(w, from));
    auto rows = bench_must(select_rows(*g, "cloud_products", w.sql, w.params, "json_extract(data, '$.name')", 50, 0));
    // A short page would mean less work and a flattering time, so it stops the run.
    if (rows.size() != 50) throw std::runtime_error("short page");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ListPageByIndexedKeyOfMillion)->Unit(benchmark::kMicrosecond);

void BM_ApplyCloudRows(benchmark::State& state) {
  auto s = bench_must(open_store(bench_store_dir("pull")));
  auto g = lock_db(*s);
  const int batch = static_cast<int>(state.range(0));
  int i = 0;
  for (auto _ : state) {
    // A page as the pull hands it over: parsed rows, applied in one transaction.
    state.PauseTiming();
    std::vector<Json> page;
    page.reserve(batch);
    // i carries over between pages, so each page of a run brings new ids and rows are added, not
    // overwritten.
    for (int k = 0; k < batch; ++k, ++i) page.push_back(product(i, "b1"));
    state.ResumeTiming();
    auto tx = bench_must(Tx::begin(*g));
    bench_must(apply_cloud_rows(*g, "cloud_products", page));
    if (!tx.commit()) throw std::runtime_error("commit");
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_ApplyCloudRows)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // With an error code, remove_all reports a failed delete without throwing, so leftover files
  // don't fail a finished run.
  std::error_code ec;
  std::filesystem::remove_all(bench_run_dir(), ec);
  return 0;
}
