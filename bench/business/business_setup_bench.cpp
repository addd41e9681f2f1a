// The business setup commands at their large paths, through the dispatch:
//  - change_owner with taxProducts on 100,000 untaxed products of about 1 KB each: every product
//    row updated with its outbox row in the one transaction of the change; then the same with each
//    product's stock figure moved by a sale first (held in its stock column beside the document);
//  - delete_bank_account on an account no payment names, on a store of 1,000,000 till sales with
//    two payments each: the counts read every sale's payments before the account goes.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "bench/sales/bench_till.hpp"

namespace {

using namespace pos;
using bench::BenchTill;
using bench::bench_must;

constexpr int kUntaxedProducts = 100'000;
constexpr int kSales = 1'000'000;

BenchTill& untaxed_shop() {
  static BenchTill* till = [] {
    auto* t = new BenchTill("owner-change");
    auto g = lock_db(*t->app->store);
    auto tx = bench_must(Tx::begin(*g));
    // Products as a shop keeps them (about 1 KB each): codes, prices, stock, a category, tags,
    // a selling unit, a picture and a description.
    const std::string description(640, 'd');
    for (int i = 0; i < kUntaxedProducts; ++i) {
      const auto id = "p" + std::to_string(i);
      bench_must(upsert_row(
          *g, "cloud_products",
          Json{{"id", id},
               {"business_id", "b1"},
               {"name", "Item " + id},
               {"sku", "SKU-" + std::to_string(i)},
               {"barcode", std::to_string(4'000'000'000'000LL + i)},
               {"price", 10 + i % 90},
               {"cost", 6 + i % 50},
               {"category_id", "cat" + std::to_string(i % 40)},
               {"track_stock", true},
               {"stock", i % 200},
               {"low_stock_threshold", 5},
               {"tags", Json::array({"shelf", "tag" + std::to_string(i % 30)})},
               {"selling_units", Json::array({Json{{"name", "Box"}, {"sku", "BOX-" + std::to_string(i)},
                                                   {"conversion_factor", 12}}})},
               {"image", "https://example.com/products/" + id + ".jpg"},
               {"description", description},
               {"created_at", "2025-01-01T00:00:00.000000+00:00"},
               {"updated_at", "2025-01-01T00:00:00.000000+00:00"}}));
    }
    bench_must(tx.commit());
    return t;
  }();
  return *till;
}

// With `sold` each product's stock figure is first moved by a sale, so it waits in the product's
// stock column beside its document, as on a shop that sells.
void change_owner_taxing_every_product(benchmark::State& state, bool sold) {
  BenchTill& till = untaxed_shop();
  const Json input = {{"businessType", "Sole proprietor"}, {"registrationNumber", "C-123"},
                      {"gstEnabled", true},                {"tinNumber", "1000123"},
                      {"taxRate", 8},                      {"effectiveFrom", "2024-06-01"},
                      {"taxProducts", true}};
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto g = lock_db(*till.app->store);
      bench_must(g->execute("UPDATE cloud_products SET data = json_remove(data, '$.tax_id')"));
      if (sold) {
        bench_must(g->execute(
            "UPDATE cloud_products SET local_stock = CAST(json_extract(data, '$.stock') + 1 AS TEXT)"));
      }
      bench_must(g->execute("DELETE FROM outbox"));
    }
    state.ResumeTiming();
    auto r = till.call("change_owner", {{"input", input}});
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    if (Json::parse(*r)["taxedProducts"] != kUntaxedProducts) {
      state.SkipWithError("not every product was taxed");
      break;
    }
  }
}
void BM_ChangeOwnerTaxingEveryProduct(benchmark::State& state) { change_owner_taxing_every_product(state, false); }
BENCHMARK(BM_ChangeOwnerTaxingEveryProduct)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

void BM_ChangeOwnerTaxingEveryProductSold(benchmark::State& state) { change_owner_taxing_every_product(state, true); }
BENCHMARK(BM_ChangeOwnerTaxingEveryProductSold)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

BenchTill& paid_sales() {
  static BenchTill* till = [] {
    auto* t = new BenchTill("bank-counts");
    auto g = lock_db(*t->app->store);
    auto tx = bench_must(Tx::begin(*g));
    constexpr std::string_view insert =
        "INSERT INTO cloud_transactions (id, business_id, updated_at, data) VALUES (?1, ?2, ?3, ?4)";
    for (int i = 0; i < kSales; ++i) {
      const std::string id = "t" + std::to_string(i);
      const Json doc = {{"id", id},
                        {"business_id", "b1"},
                        {"total", 25},
                        {"payments", Json::array({Json{{"method", "cash"}, {"amount", 10}},
                                                  Json{{"method", "bank_transfer"}, {"amount", 15},
                                                       {"account_id", "acc-" + std::to_string(i % 3)}}})}};
      auto st = bench_must(g->prepare(insert));
      bench_must(st.bind_all({id, std::string("b1"), std::string("2025-01-01T00:00:00.000000+00:00"), dump_json(doc)}));
      bench_must(st.run());
    }
    bench_must(tx.commit());
    return t;
  }();
  return *till;
}

void BM_DeleteBankAccountCounts(benchmark::State& state) {
  BenchTill& till = paid_sales();
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto g = lock_db(*till.app->store);
      bench_must(upsert_row(*g, "cloud_bank_accounts", Json{{"id", "unused"}, {"business_id", "b1"}, {"bank_name", "BML"}}));
    }
    state.ResumeTiming();
    auto r = till.call("delete_bank_account", {{"id", "unused"}});
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_DeleteBankAccountCounts)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace
