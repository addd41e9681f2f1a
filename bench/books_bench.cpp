// Books figures: reading one business setting among many businesses' settings, and an owner
// change that gives a whole catalogue its tax rate in one transaction.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/books/business_settings.hpp"
#include "core/books/legal_identity.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "bench/bench_store_dirs.hpp"

namespace {

using namespace pos;
using namespace pos::bench;

// The first two multiply to the 100,000 settings rows. kUntaxedProducts is also the count the
// owner change must report, so seeding and check stay in step.
constexpr int kSettingBusinesses = 1'000;
constexpr int kSettingsEach = 100;
constexpr int kUntaxedProducts = 100'000;

// 100,000 settings rows: each of 1,000 businesses holds the nine keys the till saves and 91 more.
Store& settings_store() {
  // Built on the first call and kept for the process: the library enters the benchmark again for
  // each repetition, and filling the store each time would dwarf the reads. The lock taken inside
  // ends with the lambda, before the benchmark takes its own.
  static std::unique_ptr<Store> store = [] {
    auto s = bench_must(open_store(bench_store_dir("settings")));
    auto g = lock_db(*s);
    auto tx = bench_must(Tx::begin(*g));
    const char* known[] = {"books_lock",         "payment_methods",     "credit_settings",
                           "document_settings",  "register_settings",   "document_numbering",
                           "restaurant_settings", "purchase_order_settings", "parent_company_registry"};
    for (int b = 0; b < kSettingBusinesses; ++b) {
      const std::string business = "biz-" + std::to_string(b);
      for (int k = 0; k < kSettingsEach; ++k) {
        // Keys 0 to 8 take the known names, 9 to 99 become "extra_9" to "extra_99". The bound 9
        // must match the length of `known`, or the index runs past it.
        const std::string key = k < 9 ? known[k] : "extra_" + std::to_string(k);
        // The id joins business and key, as in "biz-3-books_lock", so no upsert replaces an
        // earlier row.
        bench_must(upsert_row(*g, "cloud_settings",
                            Json{{"id", business + "-" + key},
                                 {"business_id", business},
                                 {"key", key},
                                 {"value", {{"service_charge_rate", k}, {"ask_covers", b % 2 == 0}}}}));
      }
    }
    if (!tx.commit()) throw std::runtime_error("commit");
    return s;
  }();
  return *store;
}

void BM_LoadBusinessSettingAmongManyBusinesses(benchmark::State& state) {
  Store& s = settings_store();
  auto g = lock_db(s);
  // The fixed seed makes every repetition look up the same sequence of businesses.
  std::mt19937 pick(7);
  // Both bounds are inclusive, hence the minus one: "biz-1000" does not exist.
  std::uniform_int_distribution<int> business(0, kSettingBusinesses - 1);
  for (auto _ : state) {
    const std::string id = "biz-" + std::to_string(business(pick));
    auto setting = bench_must(load_business_setting(*g, id, "restaurant_settings"));
    benchmark::DoNotOptimize(setting);
  }
}
BENCHMARK(BM_LoadBusinessSettingAmongManyBusinesses)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// One owner change of a business whose 100,000 products have no tax rate, timed from
// "BEGIN IMMEDIATE" to its commit.
void BM_OwnerChangeTaxesEveryProduct(benchmark::State& state) {
  auto s = bench_must(open_store(bench_store_dir("owner-change")));
  auto g = lock_db(*s);
  {
    // The block ends this transaction's object before the timed loop begins another on the same
    // connection.
    auto tx = bench_must(Tx::begin(*g));
    bench_must(upsert_row(*g, "businesses", Json{{"id", "b1"}, {"business_type", "Sole trader"}, {"tax_rate", 0}}));
    for (int i = 0; i < kUntaxedProducts; ++i) {
      // The product carries no tax_rate key at all, which is what makes it untaxed here.
      bench_must(upsert_row(*g, "cloud_products",
                          Json{{"id", "p" + std::to_string(i)},
                               {"business_id", "b1"},
                               {"name", "Product " + std::to_string(i)},
                               {"price", 10 + i % 90},
                               {"sku", "SKU-" + std::to_string(i)}}));
    }
    if (!tx.commit()) throw std::runtime_error("commit");
  }
  OwnerChange change;
  change.business_type = "Company";
  change.effective_from = "2024-06-01";
  change.registration_number = "C-22";
  change.tin_number = "TIN-9";
  change.tax_rate = 8;
  change.gst_enabled = true;
  change.tax_products = true;
  const ChangeContext ctx = make_change_context(std::string("u1"), std::string("b1"));
  for (auto _ : state) {
    auto tx = bench_must(Tx::begin(*g));
    const auto taxed = bench_must(owner_change_row(tx, ctx, "b1", change, "2024-06-15"));
    if (!tx.commit()) throw std::runtime_error("commit");
    // Checked after the commit, so a change that skipped products fails the run instead of giving
    // a flattering time.
    if (taxed != static_cast<std::uint64_t>(kUntaxedProducts)) throw std::runtime_error("not every product taxed");
  }
}
// One iteration only: the first commits the new rate, so a second would no longer start from
// untaxed products.
BENCHMARK(BM_OwnerChangeTaxesEveryProduct)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
