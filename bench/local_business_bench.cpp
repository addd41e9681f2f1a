// Moving a device-only business online: the owner swap over a business with 10,000 rows in each
// setup table, 200,000 mirror rows and 50,000 changes waiting to be sent, in one transaction.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/bench_store_dirs.hpp"
#include "core/books/local_business.hpp"
#include "core/store/meta.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"

namespace pos::bench {
namespace {

constexpr int kSetupRows = 10'000;
constexpr int kMirrorRows = 200'000;
constexpr int kPendingRows = 50'000;

struct MovingStore {
  std::unique_ptr<Store> store;
  std::string business;
  std::string owner;
};

MovingStore& moving_store() {
  static MovingStore s = [] {
    MovingStore m;
    m.store = bench_must(open_store(bench_store_dir("move-online")));
    auto g = lock_db(*m.store);
    m.business = bench_must(create_local_business_rows(*g, std::string("Ana"), std::nullopt, std::nullopt,
                                                       Json{{"name", "Coral"}, {"currency", "MVR"}}, {}));
    m.owner = bench_must(read_local_owner(*g))->id;
    auto tx = bench_must(Tx::begin(*g));
    for (const char* table : {"cloud_inventory_locations", "cloud_settings", "cloud_bank_accounts", "cloud_mobile_wallets"}) {
      for (int i = 0; i < kSetupRows; ++i) {
        bench_must(upsert_row(*g, table,
                              Json{{"id", std::string(table) + "-" + std::to_string(i)},
                                   {"business_id", m.business},
                                   {"name", "Row " + std::to_string(i)},
                                   {"created_by", m.owner}}));
      }
    }
    for (int i = 0; i < kMirrorRows; ++i) {
      bench_must(upsert_row(*g, "cloud_products",
                            Json{{"id", "p" + std::to_string(i)},
                                 {"business_id", m.business},
                                 {"name", "Product " + std::to_string(i)},
                                 {"price", i % 100}}));
    }
    const auto ctx = make_change_context(m.owner, m.business);
    for (int i = 0; i < kPendingRows; ++i) {
      bench_must(insert_row(tx, ctx, "cloud_customers",
                            Json{{"id", "c" + std::to_string(i)}, {"business_id", m.business}, {"name", "C"}}));
    }
    if (!tx.commit()) throw std::runtime_error("commit");
    return m;
  }();
  return s;
}

// Each round swaps the owner's id for the other one and back again, so every round rewrites the
// same rows.
void BM_MoveOnlineOwnerSwap(benchmark::State& state) {
  MovingStore& m = moving_store();
  std::string from = m.owner;
  std::string to = "11111111-2222-4333-8444-555555555555";
  std::int64_t changed = 0;
  for (auto _ : state) {
    auto g = lock_db(*m.store);
    changed = bench_must(swap_owner_in_outbox(*g, m.business, to));
    state.PauseTiming();
    LocalOwner next{to, std::string("Ana"), std::nullopt, std::nullopt};
    if (!meta_set(*g, "local_owner", write_local_owner(next).dump())) throw std::runtime_error("local owner");
    std::swap(from, to);
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(changed);
}
BENCHMARK(BM_MoveOnlineOwnerSwap)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace pos::bench
