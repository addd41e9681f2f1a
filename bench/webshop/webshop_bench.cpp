// The storefront of the locally served shop at its callers' sizes:
//  - `shop_catalog` of a business of 5,000 products (300 of them "variable" with 8 variants
//    each), 200 categories and 500 orders, on a reader;
//  - `place_shop_order` of a 50-line basket on 100,000 products, each order its own durable
//    commit, the store growing by one order per repetition;
//  - `shop_product` of a product page by its slug among 100,000 products, on a reader;
//  - `verify_shop_code` of a new address whose 10 guest orders it claims among 5,000 orders.
// Each repetition is one call, so the median and the 99th percentile are of single calls.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bench/bench_store_dirs.hpp"
#include "bench/webshop/shop_bench_stores.hpp"
#include "core/store/row_writes.hpp"
#include "core/webshop/shop_checkout.hpp"
#include "core/webshop/shop_products.hpp"
#include "core/webshop/shop_sign_in.hpp"

namespace {

using pos::bench::bench_must;

using pos::bench::catalog_store;
using pos::bench::filled_store;
using pos::bench::fill_rows;

void BM_ShopCatalog(benchmark::State& state) {
  auto& store = catalog_store();
  for (auto _ : state) {
    auto reader = pos::read_db(store);
    auto catalog = pos::shop_catalog(*reader, "b1");
    if (!catalog) {
      state.SkipWithError(catalog.error().text.c_str());
      return;
    }
    if ((*catalog)["products"].size() != 5000) state.SkipWithError("not every product listed");
    benchmark::DoNotOptimize(*catalog);
  }
}
BENCHMARK(BM_ShopCatalog)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)
    ->ComputeStatistics("p99", pos::bench::bench_p99)->ReportAggregatesOnly(true);

pos::Store& products_store() {
  static std::unique_ptr<pos::Store> store = filled_store("webshop-orders", [](pos::Connection& c) {
    bench_must(c.execute("INSERT INTO businesses (id, business_id, updated_at, data) VALUES ('b1', 'b1', NULL, "
                          "'{\"id\":\"b1\",\"name\":\"Reef Mart\",\"currency\":\"MVR\"}')"));
    fill_rows(c, "cloud_products", 100'000, "'p' || i",
              "json_object('name', 'Product ' || i, 'sku', 'SKU-' || i, 'price', 10 + i % 90, 'stock', 1000000, "
              "'selling_units', json_array(json_object('name', 'Box', 'quantity', 6, 'price', 50)), "
              "'created_at', strftime('%Y-%m-%dT%H:%M:%S+00:00', 1700000000 + i, 'unixepoch'))");
  });
  return *store;
}

void BM_PlaceShopOrder(benchmark::State& state) {
  auto& store = products_store();
  static int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pos::Json items = pos::Json::array();
    for (int n = 0; n < 50; ++n) {
      pos::Json line = {{"productId", fmt::format("p{}", 1 + (round * 50 + n * 1999) % 100'000)}, {"quantity", 1 + n % 3}};
      if (n % 5 == 0) line["sellingUnit"] = {{"name", "Box"}, {"quantity", 6}};
      items.push_back(std::move(line));
    }
    const pos::Json checkout = {{"customer_name", "Aminath Ali"}, {"customer_phone", "+960 777 1234"},
                                {"customer_email", "aminath@example.com"}, {"items", std::move(items)}};
    ++round;
    state.ResumeTiming();
    auto g = pos::lock_db(store);
    auto placed = pos::place_shop_order(*g, "b1", std::nullopt, std::nullopt, checkout);
    if (!placed) {
      state.SkipWithError(placed.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(*placed);
  }
}
BENCHMARK(BM_PlaceShopOrder)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(200)
    ->ComputeStatistics("p99", pos::bench::bench_p99)->ReportAggregatesOnly(true);

// A shop of 100,000 products, each with its slug, for the product page.
pos::Store& product_pages_store() {
  static std::unique_ptr<pos::Store> store = filled_store("webshop-product-pages", [](pos::Connection& c) {
    fill_rows(c, "cloud_products", 100'000, "'p' || i",
              "json_object('name', 'Product ' || i, 'sku', 'SKU-' || i, 'price', 10 + i % 90, 'stock', i % 40, "
              "'description', 'A product of the shop, number ' || i, 'image', 'uploads/p' || i || '.jpg', "
              "'slug', 'product-' || i, 'created_at', strftime('%Y-%m-%dT%H:%M:%S+00:00', 1700000000 + i, "
              "'unixepoch'))");
  });
  return *store;
}

// One product page by its slug, a product further into the shop each time, on a reader.
void BM_ShopProductPageBySlug(benchmark::State& state) {
  auto& store = product_pages_store();
  static int view = 0;
  for (auto _ : state) {
    const int n = 1 + (view++ * 7919) % 100'000;
    auto reader = pos::read_db(store);
    auto page = pos::shop_product(*reader, "b1", fmt::format("product-{}", n));
    if (!page || !*page) {
      state.SkipWithError(page ? "the product was not found" : page.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(*page);
  }
}
BENCHMARK(BM_ShopProductPageBySlug)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(200)
    ->ComputeStatistics("p99", pos::bench::bench_p99)->ReportAggregatesOnly(true);

pos::Store& orders_store() {
  static std::unique_ptr<pos::Store> store = filled_store("webshop-sign-in", [](pos::Connection& c) {
    // 5,000 guest orders, ten for each of 500 addresses, with the lines and details of real ones.
    fill_rows(c, "cloud_webshop_orders", 5000, "printf('o%05d', i)",
              "json_object('order_number', 'W-T1-' || i, 'status', 'pending', 'customer_name', 'Guest ' || i, "
              "'customer_phone', '+960 777 ' || (1000 + i), 'customer_email', 'Guest' || (i % 500) || '@Example.com', "
              "'customer_id', NULL, 'total', 100, 'created_at', strftime('%Y-%m-%dT%H:%M:%S+00:00', 1700000000 + i, "
              "'unixepoch'), 'items', json_array(json_object('product_id', 'p1', 'name', 'Tea', 'quantity', 2, "
              "'unit_price', 50)))");
  });
  return *store;
}

void BM_VerifyShopCodeClaimingGuestOrders(benchmark::State& state) {
  auto& store = orders_store();
  static int address = 0;
  for (auto _ : state) {
    const std::string email = fmt::format("guest{}@example.com", address++ % 500);
    auto g = pos::lock_db(store);
    const auto code = bench_must(pos::make_shop_code(*g, "b1", email));
    bench_must(pos::keep_shop_code(*g, "b1", code));
    const auto start = std::chrono::steady_clock::now();
    auto signed_in = pos::verify_shop_code(*g, pos::make_change_context(std::nullopt, std::string("b1")), "b1",
                                           {code.email, code.code});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!signed_in) {
      state.SkipWithError(signed_in.error().text.c_str());
      return;
    }
    state.SetIterationTime(took.count());
  }
}
BENCHMARK(BM_VerifyShopCodeClaimingGuestOrders)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)
    ->Repetitions(50)->ComputeStatistics("p99", pos::bench::bench_p99)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
