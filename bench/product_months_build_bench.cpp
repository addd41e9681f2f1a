// The till's product months (`till_product_months`) made again in the background over a shop's
// sales, as an upgraded store makes them: 4 in 10 of ten lines (the rest one line) over 100,000
// products, a year of them; the build run after run over the documents, each run in a transaction
// of its own as the background work takes them, then the year rows made from the months in the
// steps after its last run. Its cost follows the lines: the counter is the
// microseconds a line (PRODUCT_MONTHS_SALES sales, default 20,000; PRODUCT_MONTHS_RUN documents a
// run, default 500), and the bytes written a line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/core.h>

#include "bench/bench_store_dirs.hpp"
#include "bench/bench_till_sales.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/sale_product_months.hpp"
#include "core/sales/record_sale.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"

namespace {

using namespace pos;
using pos::bench::bench_must;
using pos::bench::bench_store_dir;

int product_months_env(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

constexpr int kMonthsProducts = 100'000;

// The bytes this process has handed to the system's writes so far (the log's pages each commit
// writes, which grow with the pages a run touches rather than with its rows): -1 where unknown.
double written_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return static_cast<double>(value);
  }
  return -1;
}

struct MonthsShop {
  std::unique_ptr<Store> store;
  std::int64_t lines = 0;
};

MonthsShop& months_shop() {
  static MonthsShop shop = [] {
    MonthsShop made;
    made.store = bench_must(open_store(bench_store_dir("product-months")));
    Store& s = *made.store;
    {
      auto g = lock_db(s);
      auto tx = bench_must(Tx::begin(*g));
      bench_must(upsert_row(*g, "businesses", Json{{"id", "b1"}, {"name", "Months Shop"}, {"currency", "MVR"},
                                                   {"timezone", "Indian/Maldives"}, {"owner_id", "owner"}}));
      bench_must(meta_set(*g, "local_owner", R"({"id":"owner"})"));
      bench_must(upsert_row(*g, "cloud_settings",
                            Json{{"id", "s1"}, {"business_id", "b1"}, {"key", "register_settings"},
                                 {"value", {{"require_open_register", false}}}}));
      for (int p = 0; p < kMonthsProducts; ++p) {
        bench_must(upsert_row(*g, "cloud_products", Json{{"id", fmt::format("p{}", p)},
                                                         {"business_id", "b1"},
                                                         {"name", fmt::format("Item {}", p)},
                                                         {"price", 5 + p % 40},
                                                         {"cost", 3 + p % 20},
                                                         {"is_active", true}}));
      }
      bench_must(tx.commit());
    }
    const int sales = product_months_env("PRODUCT_MONTHS_SALES", 20'000);
    made.lines = pos::bench::record_year_of_sales(s, sales, [](int i, SaleInput& sale) {
      const int count = i % 10 < 4 ? 10 : 1;
      double total = 0;
      for (int k = 0; k < count; ++k) {
        const int p = static_cast<int>((static_cast<std::int64_t>(i) * 7919 + k * 104'729) % kMonthsProducts);
        Line l;
        l.line_id = fmt::format("l{}", k);
        l.product_id = fmt::format("p{}", p);
        l.name = fmt::format("Item {}", p);
        l.quantity = 1 + k % 3;
        l.unit_price = 5 + p % 40;
        total += l.quantity * l.unit_price;
        sale.lines.push_back(std::move(l));
      }
      sale.tenders.push_back(Tender{"cash", "cash", "Cash", total});
    });
    return made;
  }();
  return shop;
}

void BM_TillProductMonthsBuild(benchmark::State& state) {
  MonthsShop& shop = months_shop();
  const std::int64_t run = product_months_env("PRODUCT_MONTHS_RUN", 500);
  double seconds = 0;
  double written = 0;
  for (auto _ : state) {
    auto g = lock_db(*shop.store);
    bench_must(g->execute_batch(
        restart_kept_build_sql("till_product_months", kTillProductMonthsBuild, "cloud_transactions")));
    const std::int64_t last = bench_must(g->query_int("SELECT coalesce(max(rowid), 0) FROM cloud_transactions"));
    if (const char* drop = std::getenv("PRODUCT_MONTHS_DROP")) bench_must(g->execute_batch(drop));
    const double written_before = written_bytes();
    const auto t0 = std::chrono::steady_clock::now();
    for (std::int64_t from = 0; from < last; from += run) {
      auto tx = bench_must(Tx::begin(*g));
      bench_must(run_till_product_months_build(*g, from, std::min(from + run, last)));
      bench_must(tx.commit());
    }
    // The year rows made from the months, as the steps after the last run make them.
    bench_must(g->execute("UPDATE kept_builds SET mark = ?1, whole = 1 WHERE name = ?2",
                          {last, std::string(kTillProductMonthsBuild)}));
    for (;;) {
      auto tx = bench_must(Tx::begin(*g));
      const bool left = bench_must(remake_till_product_years(*g, false));
      if (left) bench_must(remake_till_product_years(*g, true));
      bench_must(tx.commit());
      if (!left) break;
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    seconds += took;
    const double written_after = written_bytes();
    written = written < 0 || written_before < 0 || written_after < 0 ? -1 : written + written_after - written_before;
    state.SetIterationTime(took);
    bench_must(g->execute("UPDATE kept_builds SET mark = ?1, whole = 1 WHERE name = ?2",
                          {last, std::string(kTillProductMonthsBuild)}));
  }
  state.counters["lines"] = static_cast<double>(shop.lines);
  state.counters["us_per_line"] =
      seconds * 1e6 / static_cast<double>(shop.lines) / static_cast<double>(state.iterations());
  if (written >= 0) {
    state.counters["written_bytes_per_line"] =
        written / static_cast<double>(shop.lines) / static_cast<double>(state.iterations());
  }
}
BENCHMARK(BM_TillProductMonthsBuild)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
