// Stock figures: what a till sale pays per line to take stock out of batches and record the
// movement, on a catalogue of 100,000 products with 10 batches each; and what putting the till's
// stock counts right costs after a pull, on a till with 100,000 past counts.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/stock/adjustments.hpp"
#include "core/stock/batches.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "core/till/device_id.hpp"

namespace {

using namespace pos;

constexpr int kStockProducts = 100'000;
constexpr int kBatchesEach = 10;
constexpr int kSaleLines = 20;

std::filesystem::path stock_dir(const char* name = "stock") {
  const char* base = std::getenv("BENCH_DIR");
  auto dir = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
             ("radidev-bench-" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(dir);
  return dir;
}

template <class T>
T ok(StoreResult<T> r) {
  if (!r) throw std::runtime_error(r.error().text);
  return std::move(*r);
}

// Built once: every product holds ten batches with mixed expiry dates, some undated, each
// large enough that the benchmark never empties the catalogue.
Store& stock_store() {
  static std::unique_ptr<Store> store = [] {
    auto s = ok(open_store(stock_dir()));
    auto g = lock_db(*s);
    auto tx = ok(Tx::begin(*g));
    for (int i = 0; i < kStockProducts; ++i) {
      const std::string id = "p" + std::to_string(i);
      ok(upsert_row(*g, "cloud_products",
                    Json{{"id", id}, {"business_id", "b1"}, {"name", "Product " + std::to_string(i)},
                         {"stock", 10'000.0 * kBatchesEach}, {"track_stock", true}}));
      for (int k = 0; k < kBatchesEach; ++k) {
        Json expiry = k % 3 == 0 ? Json(nullptr) : Json("2027-0" + std::to_string(1 + k % 9) + "-15");
        ok(upsert_row(*g, "cloud_product_inventory",
                      Json{{"id", id + "-b" + std::to_string(k)},
                           {"business_id", "b1"},
                           {"product_id", id},
                           {"location_id", "shop"},
                           {"quantity", 10'000.0},
                           {"status", "active"},
                           {"cost_per_unit", 2.5},
                           {"expiry_date", expiry},
                           {"created_at", "2026-01-0" + std::to_string(1 + k % 9) + "T08:00:00.000000+00:00"}}));
      }
    }
    if (!tx.commit()) throw std::runtime_error("commit");
    return s;
  }();
  return *store;
}

// One sale of 20 lines in one transaction, as the sales store records it: each line takes its
// quantity out of the product's batches, earliest expiry first, and writes its "sale" movement.
void BM_SaleLinesTakeFromBatches(benchmark::State& state) {
  auto g = lock_db(stock_store());
  std::uint64_t next = 0;
  for (auto _ : state) {
    const auto ctx = make_change_context(std::string("u1"), std::string("b1"));
    auto tx = ok(Tx::begin(*g));
    for (int line = 0; line < kSaleLines; ++line) {
      const std::string product = "p" + std::to_string((next++ * 7919) % kStockProducts);
      const double quantity = 1 + line % 3;
      auto took = ok(take_from_batches(tx, "b1", product, quantity));
      StockMovement m;
      m.business_id = "b1";
      m.product_id = product;
      m.adjustment_type = "sale";
      m.reason = "Retail POS sale: S-1";
      m.adjusted_by = "Staff";
      m.reference_type = "transaction";
      m.quantity_change = -quantity;
      m.previous_stock = took.held;
      m.new_stock = took.held - quantity;
      benchmark::DoNotOptimize(ok(record_stock_adjustment(tx, ctx, m)));
    }
    // The commit (one disk sync per sale) is the sale's cost, not the lines'; timed apart with
    // `commit` set.
    if (!state.range(0)) state.PauseTiming();
    if (!tx.commit()) throw std::runtime_error("commit");
    if (!state.range(0)) state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSaleLines);
  state.counters["time_per_line"] = benchmark::Counter(static_cast<double>(state.iterations() * kSaleLines),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SaleLinesTakeFromBatches)
    ->ArgName("commit")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

constexpr int kCountedProducts = 2'000;
constexpr int kCountsEach = 50;  // 100,000 counts: a monthly count of 2,000 products over four years
constexpr int kPulledMovements = 50;

// The time of the `n`th count of every product (and, a day later, of the sale after it).
std::string count_time(int n, int day = 1) {
  return fmt::format("{:04}-{:02}-{:02}T10:00:00.000000+00:00", 2022 + n / 12, 1 + n % 12, day);
}

// Built once: every product counted 50 times by this till, a sale of another till after each
// count, every movement settled already.
Store& counted_store() {
  static std::unique_ptr<Store> store = [] {
    auto s = ok(open_store(stock_dir("counts")));
    auto g = lock_db(*s);
    const std::string till = ok(device_id(*g));
    auto tx = ok(Tx::begin(*g));
    ok(upsert_row(*g, "cloud_inventory_locations",
                  Json{{"id", "shop"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}}));
    for (int i = 0; i < kCountedProducts; ++i) {
      const std::string id = "p" + std::to_string(i);
      ok(upsert_row(*g, "cloud_products",
                    Json{{"id", id}, {"business_id", "b1"}, {"name", "Product " + std::to_string(i)},
                         {"stock", 1'000'000.0}, {"cost", 2.5}, {"track_stock", true}}));
      ok(upsert_row(*g, "cloud_product_inventory",
                    Json{{"id", id + "-b"}, {"business_id", "b1"}, {"product_id", id}, {"location_id", "shop"},
                         {"quantity", 1'000'000.0}, {"status", "active"}, {"cost_per_unit", 2.5}}));
    }
    for (int n = 0; n < kCountsEach; ++n) {
      for (int i = 0; i < kCountedProducts; ++i) {
        const std::string product = "p" + std::to_string(i);
        const std::string at = std::to_string(n) + "-" + product;
        ok(upsert_row(*g, "cloud_stock_adjustments",
                      Json{{"id", "count-" + at}, {"business_id", "b1"}, {"product_id", product},
                           {"adjustment_type", "count"}, {"reason", "Count"}, {"quantity_change", n % 3 - 1.0},
                           {"reference_type", "stock_count"}, {"reference_id", till},
                           {"created_at", count_time(n)}}));
        ok(upsert_row(*g, "cloud_stock_adjustments",
                      Json{{"id", "sale-" + at}, {"business_id", "b1"}, {"product_id", product},
                           {"adjustment_type", "sale"}, {"reason", "Retail POS sale: S-B"}, {"quantity_change", -1.0},
                           {"reference_type", "transaction"}, {"reference_id", "S-B"},
                           {"created_at", count_time(n, 2)}}));
      }
    }
    if (!tx.commit()) throw std::runtime_error("commit");
    auto settled = ok(Tx::begin(*g));
    ok(settle_stock_counts(settled, "b1"));
    if (!settled.commit()) throw std::runtime_error("commit");
    return s;
  }();
  return *store;
}

// A pull brought 50 movements of another till, five of them made while it was offline before the
// last count of their product: the settle after it, from "BEGIN IMMEDIATE" to the commit.
void BM_SettleCountsAfterAPull(benchmark::State& state) {
  auto g = lock_db(counted_store());
  std::uint64_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto tx = ok(Tx::begin(*g));
      for (int k = 0; k < kPulledMovements; ++k) {
        const std::string product = "p" + std::to_string((next * 7919) % kCountedProducts);
        const bool offline = k % 10 == 0;
        ok(upsert_row(*g, "cloud_stock_adjustments",
                      Json{{"id", "pulled-" + std::to_string(next++)}, {"business_id", "b1"}, {"product_id", product},
                           {"adjustment_type", "sale"}, {"reason", "Retail POS sale: S-B"},
                           {"quantity_change", -1.0}, {"reference_type", "transaction"}, {"reference_id", "S-B"},
                           {"created_at", offline ? count_time(kCountsEach - 2, 15) : count_time(kCountsEach, 1)}}));
      }
      if (!tx.commit()) throw std::runtime_error("commit");
    }
    state.ResumeTiming();
    auto tx = ok(Tx::begin(*g));
    benchmark::DoNotOptimize(ok(settle_stock_counts(tx, "b1")));
    if (!tx.commit()) throw std::runtime_error("commit");
  }
  state.SetItemsProcessed(state.iterations() * kPulledMovements);
}
BENCHMARK(BM_SettleCountsAfterAPull)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
