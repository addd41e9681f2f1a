// The inventory commands as the front end calls them, argument reading included:
//  - product_by_code and products (first page of 50, by name and with a search text) on a
//    catalogue of 1,000,000 products;
//  - stock_reconciliation on 100,000 products with 1,000,000 stock movements;
//  - adjust_stock with its durable commit, each repetition one change, so the median and the 99th
//    percentile are of single changes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/bench_command.hpp"

#include "bench/sales/bench_till.hpp"

namespace {

using namespace pos;
using bench::BenchTill;

// The codes looked up below rely on this size: barcode 4000000777777 belongs to product 777777, so
// a catalogue of 500,000 would turn that hit into a miss.
constexpr int kCatalogue = 1'000'000;
constexpr int kStockProducts = 100'000;
constexpr int kMovements = 1'000'000;

// A product's word is i % 8 and its kind i / 8 % 6, so the pairs repeat every 48 products. "Mango
// oil" is i % 48 == 20, which gives 20,833 names in the million.
constexpr std::array<std::string_view, 8> kWords = {"Green", "Black", "Jasmine", "Coconut",
                                                    "Mango", "Tuna",  "Rice",    "Chilli"};
constexpr std::array<std::string_view, 6> kKinds = {"tea", "soap", "oil", "chips", "juice", "paste"};

// Rows written with one prepared statement in one transaction (the search index follows them
// through its triggers, as it follows every write).
void insert_rows(Connection& c, std::string_view table, int count, auto make) {
  // The table name is put in as a quoted identifier because it cannot be bound. No transaction is
  // opened here: callers begin one before and commit it after, so the rows land together.
  const std::string sql = fmt::format("INSERT INTO \"{}\" (id, business_id, updated_at, data) VALUES (?1, 'b1', "
                                      "'2025-01-01', ?2)",
                                      table);
  for (int i = 0; i < count; ++i) {
    const Json doc = make(i);
    auto st = bench::bench_must(c.prepare(sql));
    // The document is const, so operator[] needs the id to be present, and get throws if it is not
    // a string. Each make function must therefore set a text id, unique within its table.
    bench::bench_must(st.bind_all({doc["id"].get<std::string>(), dump_json(doc)}));
    bench::bench_must(st.run());
  }
}

// Every figure comes from i, so a benchmark can name a product without a query: 654321 has
// SKU-0654321 and barcode 4000000654321. The LL suffix keeps the barcode sum in 64 bits, as it
// does not fit in 32.
Json catalogue_product(int i) {
  Json doc = {{"id", fmt::format("p{}", i)},
              {"business_id", "b1"},
              {"name", fmt::format("{} {} {}", kWords[i % kWords.size()], kKinds[i / 8 % kKinds.size()], i)},
              {"sku", fmt::format("SKU-{:07}", i)},
              {"barcode", fmt::format("{:013}", 4000000000000LL + i)},
              {"price", 1 + i % 500},
              {"is_active", i % 50 != 0},
              {"stock", i % 30}};
  // Every tenth product has a box with a code of its own, 100,000 in all, which the lookup of
  // BOX-500000 depends on.
  if (i % 10 == 0) doc["selling_units"] = Json::array({{{"name", "Box"}, {"sku", fmt::format("BOX-{}", i)}}});
  return doc;
}

// Filled on first use, so a run filtered to other benchmarks does not pay for a million rows. The
// till is never deleted: it lives until the process ends and is shared by the benchmarks that name
// it.
BenchTill& catalogue() {
  static BenchTill* till = [] {
    auto* t = new BenchTill("catalogue");
    auto g = lock_db(*t->app->store);
    auto tx = bench::bench_must(Tx::begin(*g));
    insert_rows(*g, "cloud_products", kCatalogue, catalogue_product);
    bench::bench_must(tx.commit());
    // Run once the rows are in, since SQLite's planner picks indexes by the statistics gathered
    // here.
    bench::bench_must(g->execute_batch("ANALYZE"));
    return t;
  }();
  return *till;
}

// The shop is passed as a function, not as a till, because the captures below are evaluated when
// the program starts; the call here builds it only when a benchmark runs, ahead of the timing.
void BM_Command(benchmark::State& state, BenchTill& (*shop)(), std::string name, Json args) {
  BenchTill& till = shop();
  bench::time_command(state, till, name, args);
}
BENCHMARK_CAPTURE(BM_Command, product_by_code_barcode, &catalogue, "product_by_code",
                  Json{{"code", "4000000777777"}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Command, product_by_code_sku, &catalogue, "product_by_code", Json{{"code", "SKU-0654321"}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Command, product_by_code_unit_sku, &catalogue, "product_by_code", Json{{"code", "BOX-500000"}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Command, product_by_code_unknown, &catalogue, "product_by_code", Json{{"code", "NO-SUCH-CODE"}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Command, products_first_page_by_name, &catalogue, "products", Json{{"limit", 50}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Command, products_search_common, &catalogue, "products",
                  Json{{"search", "mango oil"}, {"limit", 50}})
    ->Unit(benchmark::kMicrosecond);
// SKU-0123 begins the codes of products 123000 to 123999, a thousand in a million.
BENCHMARK_CAPTURE(BM_Command, products_search_rare, &catalogue, "products",
                  Json{{"search", "SKU-0123"}, {"limit", 50}})
    ->Unit(benchmark::kMicrosecond);
// Mango is one word in eight, so 125,000 names contain these two letters.
BENCHMARK_CAPTURE(BM_Command, products_search_short, &catalogue, "products", Json{{"search", "Ma"}, {"limit", 50}})
    ->Unit(benchmark::kMicrosecond);
// One character no product holds: without an index of its own every entry would be tested.
BENCHMARK_CAPTURE(BM_Command, products_search_short_none, &catalogue, "products", Json{{"search", "q"}, {"limit", 50}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Command, products_search_one_character, &catalogue, "products",
                  Json{{"search", "J"}, {"limit", 50}})
    ->Unit(benchmark::kMicrosecond);

// What the catalogue's two search indexes take on disk (MB), their entries' table apart.
void BM_SearchIndexSizes(benchmark::State& state) {
  BenchTill& till = catalogue();
  auto g = lock_db(*till.app->store);
  double trigrams = 0, grams = 0;
  for (auto _ : state) {
    // dbstat gives a row for each page of a table or index, so the sum of pgsize is the space
    // taken on disk, here in units of 1,000,000 bytes.
    const auto size = [&](std::string_view pattern) {
      return static_cast<double>(bench::bench_must(g->query_int(
                 "SELECT sum(pgsize) FROM dbstat WHERE name GLOB ?1", {std::string(pattern)}))) /
             1e6;
    };
    // The bracket takes names that go on with d, i or c after the prefix and passes over the
    // others. In GLOB the underscore is a plain character, whereas LIKE would let it match
    // anything.
    trigrams = size("product_search_[dic]*");
    grams = size("product_short_search_*");
  }
  state.counters["trigram_index_mb"] = trigrams;
  state.counters["short_index_mb"] = grams;
}
// The result is the two counters, not the time, so one pass over the pages is enough.
BENCHMARK(BM_SearchIndexSizes)->Iterations(1)->Unit(benchmark::kSecond);

// 100,000 stocked products, each with one batch and ten movements that add up to its stock.
BenchTill& stocked() {
  static BenchTill* till = [] {
    auto* t = new BenchTill("stocked");
    auto g = lock_db(*t->app->store);
    auto tx = bench::bench_must(Tx::begin(*g));
    bench::bench_must(upsert_row(*g, "cloud_inventory_locations",
                                 Json{{"id", "loc"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}}));
    // The division has to be exact, here 10. With a remainder, the first products would get one
    // movement more than their stock and batch figures account for.
    const int each = kMovements / kStockProducts;
    insert_rows(*g, "cloud_products", kStockProducts, [&](int i) {
      // Every hundredth product's figure disagrees with its movements.
      return Json{{"id", fmt::format("s{}", i)}, {"business_id", "b1"}, {"name", fmt::format("Stocked {}", i)},
                  {"track_stock", true}, {"stock", each * 5 + (i % 100 == 0 ? 3 : 0)}};
    });
    insert_rows(*g, "cloud_product_inventory", kStockProducts, [&](int i) {
      return Json{{"id", fmt::format("bt{}", i)}, {"business_id", "b1"}, {"product_id", fmt::format("s{}", i)},
                  {"location_id", "loc"}, {"quantity", each * 5}, {"status", "active"},
                  {"created_at", "2024-01-01T00:00:00Z"}};
    });
    // Movement n goes to product n % 100,000, so s7 gets m7, m100007 and on to m900007: ten times
    // 5, which matches its batch of 50.
    insert_rows(*g, "cloud_stock_adjustments", kMovements, [&](int n) {
      const int i = n % kStockProducts;
      return Json{{"id", fmt::format("m{}", n)}, {"business_id", "b1"}, {"product_id", fmt::format("s{}", i)},
                  {"quantity_change", 5}, {"reason", "Received"}, {"created_at", "2024-01-01T00:00:00Z"}};
    });
    bench::bench_must(tx.commit());
    bench::bench_must(g->execute_batch("ANALYZE"));
    return t;
  }();
  return *till;
}

// Registered ahead of the adjustments, so in the default order it reads the movements as they were
// filled in.
BENCHMARK_CAPTURE(BM_Command, stock_reconciliation, &stocked, "stock_reconciliation", Json::object())
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_AdjustStockDurable(benchmark::State& state) {
  BenchTill& till = stocked();
  // Static because each repetition enters the function anew for one iteration; a plain local would
  // adjust s0 every time.
  static int n = 0;
  for (auto _ : state) {
    // 7919 shares no factor with 100,000, so successive calls spread over different products. n is
    // already raised for the lines below: the first call adds 2 to s0 with n = 1, the second takes
    // 2 from s7919 with n = 2.
    const int i = (n++ * 7919) % kStockProducts;
    // Alternating increases and decreases keep the figures where they were.
    const Json input = {{"businessId", ""},
                        {"productId", fmt::format("s{}", i)},
                        {"quantityChange", n % 2 ? 2 : -2},
                        {"reason", n % 2 ? "Found" : "Damaged"}};
    auto r = till.call("adjust_stock", {{"input", input}});
    if (!r) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError(r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->size());
  }
}
// A repetition is reported as the mean of its iterations, so one change per repetition is what
// gives the percentile 300 single times to work on.
BENCHMARK(BM_AdjustStockDurable)
    ->Iterations(1)
    ->Repetitions(300)
    ->ComputeStatistics("p99", bench::bench_p99)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
