// Recording a till sale on a shop with a long history: 100,000 products (one batch each) and
// 1,000,000 past sales; each sale (10 lines, two tenders) is one durable transaction. Reports the median and the 99th
// percentile of a sale.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sales/record_sale.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"

namespace {

using namespace pos;

constexpr int kProducts = 100'000;
constexpr int kPastSales = 1'000'000;
constexpr int kSales = 300;

// Unwraps a result by moving its value out, or turns its error text into an exception, so a failed
// setup or sale step ends the run instead of being timed as if it had worked.
template <class T>
T need(StoreResult<T> r) {
  if (!r) throw std::runtime_error(r.error().text);
  return std::move(*r);
}

// The process id in the path keeps two runs under the same base directory apart, which matters
// because shop() deletes this directory before opening the store.
std::filesystem::path bench_dir() {
  const char* base = std::getenv("BENCH_DIR");
  return std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
         ("radidev-bench-" + std::to_string(::getpid())) / "sales";
}

std::unique_ptr<Store> shop() {
  auto dir = bench_dir();
  std::filesystem::remove_all(dir);
  auto store = need(open_store(dir));
  auto g = lock_db(*store);
  // One transaction spans all the seeding, so about 1.2 million upserts share a single commit
  // instead of paying for one each.
  auto tx = need(Tx::begin(*g));
  need(upsert_row(*g, "businesses", Json{{"id", "b1"}, {"name", "Shop"}, {"currency", "MVR"}}));
  need(upsert_row(*g, "cloud_inventory_locations",
                  Json{{"id", "loc"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}}));
  // Stock and batch quantity are both 1,000,000, while 300 sales taking at most 2 of a product per
  // sale use up to 600, so no product runs out.
  for (int i = 0; i < kProducts; ++i) {
    const auto id = "p" + std::to_string(i);
    need(upsert_row(*g, "cloud_products", Json{{"id", id}, {"business_id", "b1"}, {"name", "Item " + std::to_string(i)},
                                               {"price", 10}, {"stock", 1000000}, {"track_stock", true}}));
    need(upsert_row(*g, "cloud_product_inventory",
                    Json{{"id", "bt" + std::to_string(i)}, {"business_id", "b1"}, {"product_id", id},
                         {"quantity", 1000000}, {"status", "active"}, {"created_at", "2024-01-01"}}));
  }
  for (int i = 0; i < kPastSales; ++i) {
    need(upsert_row(*g, "cloud_transactions",
                    Json{{"id", "t" + std::to_string(i)}, {"business_id", "b1"}, {"transaction_number", "S-" + std::to_string(i)},
                         {"created_at", "2025-06-01T10:00:00.000000+00:00"}, {"total", 25}, {"status", "completed"}}));
  }
  if (!tx.commit()) throw std::runtime_error("commit");
  return store;
}

SaleInput ten_line_sale(int n) {
  SaleInput s;
  s.business_id = "b1";
  s.cashier_id = "u1";
  s.cashier_name = "Mariyam";
  s.transaction_number = "B-" + std::to_string(n);
  for (int k = 0; k < 10; ++k) {
    Line l;
    // The ten products of a sale are distinct, since k * 104729 modulo 100,000 steps by 4,729 and
    // reaches only 42,561 at k = 9; line_id relies on this. For n = 1, k = 1 the sum 112,648 gives
    // p12648.
    const auto id = "p" + std::to_string((n * 7919 + k * 104729) % kProducts);
    l.line_id = id;
    l.product_id = id;
    l.name = id;
    l.quantity = 1 + k % 2;
    l.unit_price = 10;
    l.track_stock = true;
    s.lines.push_back(std::move(l));
  }
  // Fifteen items at 10: part by card, the rest in cash.
  Tender card;
  card.id = "card";
  card.kind = "card";
  card.label = "Card";
  card.amount = 100;
  s.tenders.push_back(card);
  // The lines come to 150 and the card covers 100, so this 100 in cash is 50 more than the
  // remainder.
  Tender cash;
  cash.id = "cash";
  cash.kind = "cash";
  cash.label = "Cash";
  cash.amount = 100;
  s.tenders.push_back(cash);
  return s;
}

void BM_RecordSaleOnALongHistory(benchmark::State& state) {
  auto store = shop();
  auto g = lock_db(*store);
  const LocalSaleNumber no_local = [](Connection&) -> StoreResult<std::string> { return std::string("L-1"); };
  std::vector<double> micros;
  for (auto _ : state) {
    micros.clear();
    for (int n = 0; n < kSales; ++n) {
      const auto sale = ten_line_sale(n);
      // The sale is built before the clock starts; begin, record and commit are all inside the
      // measured span.
      const auto start = std::chrono::steady_clock::now();
      auto tx = need(Tx::begin(*g));
      need(record_sale(tx, sale, no_local));
      if (!tx.commit()) throw std::runtime_error("commit");
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::sort(micros.begin(), micros.end());
  // With 300 sorted samples these read indexes 150 and 297; kSales must stay above zero for them
  // to exist.
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
// A second iteration would send B-0 to B-299 again to the same store and discard the first pass's
// samples.
BENCHMARK(BM_RecordSaleOnALongHistory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
