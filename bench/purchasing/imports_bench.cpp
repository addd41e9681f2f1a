// The import shipment commands through the dispatch against the in-process cloud double:
//  - imports over 2,500 imports (three pages), 100 of them with two embedded orders each (the
//    double embeds by scanning, so more orders would time the double rather than the command);
//  - import_orders_available over 50,000 order rows on imports (50 pages) and 200 candidates;
//  - set_import_stage of an import with 200 orders kept here, draft to shipped: the detail read,
//    the views and move_po_status in one transaction (the orders set back between repetitions).
// "CPU" is the calling thread's, which runs the command; the double answers on its own threads.
// The rate counters give that CPU per row read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/shell/shell.hpp"
#include "app/support/engine_sync_link.hpp"
#include "bench/bench_store_dirs.hpp"
#include "cloud/auth/session.hpp"
#include "cloud/auth/tokens.hpp"
#include "cloud/sync/connectivity.hpp"
#include "cloud/sync/engine.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/rows.hpp"
#include "bench/bench_cloud_till.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/import_tables.hpp"

namespace {

using namespace pos;

constexpr int kImports = 2'500;
constexpr int kOrderRows = 50'000;
constexpr int kStageOrders = 200;

std::string hex_id(const char* prefix, int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", i);
  return std::string(prefix) + buf;
}

// The owner of "b1" signed in on a till of their own, online, against one shared double.
struct ImportsTill : bench::CloudBenchTill {
  ImportsTill() : CloudBenchTill("imports", Json{{"id", "b1"}, {"name", "Reef Mart"}}) {
    test::add_import_tables(cloud);
  }
};

void BM_ImportsList(benchmark::State& state) {
  static ImportsTill* till = [] {
    auto* t = new ImportsTill();
    std::vector<Json> imports, orders, rows;
    for (int i = 0; i < kImports; ++i) {
      imports.push_back(Json{{"id", hex_id("a", i)}, {"business_id", "b1"}, {"reference", "IMP-" + std::to_string(i)},
                             {"status", "shipped"}, {"created_at", "2026-01-01"}});
      for (int k = 0; i % 25 == 0 && k < 2; ++k) {
        const std::string po = hex_id(k ? "c" : "d", i);
        orders.push_back(Json{{"id", po}, {"business_id", "b1"}, {"order_number", "PO-" + po}, {"status", "sent"},
                              {"items", Json::array({Json{{"name", "Rice"}, {"orderedQuantity", 10}}})}});
        rows.push_back(Json{{"id", "r" + po}, {"business_id", "b1"}, {"import_shipment_id", hex_id("a", i)},
                            {"purchase_order_id", po}});
      }
    }
    t->cloud.put_rows("import_shipments", imports);
    t->cloud.put_rows("cloud_purchase_orders", orders);
    t->cloud.put_rows("import_shipment_orders", rows);
    return t;
  }();
  for (auto _ : state) till->call(state, "imports");
  state.counters["cpu_per_import"] =
      benchmark::Counter(kImports, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ImportsList)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_ImportOrdersAvailable(benchmark::State& state) {
  static ImportsTill* till = [] {
    auto* t = new ImportsTill();
    std::vector<Json> rows, orders;
    for (int i = 0; i < kOrderRows; ++i) {
      rows.push_back(Json{{"id", hex_id("r", i)}, {"business_id", "b1"}, {"import_shipment_id", "a0"},
                          {"purchase_order_id", hex_id("e", i)}});
    }
    for (int i = 0; i < 400; ++i) {
      orders.push_back(Json{{"id", hex_id(i % 2 ? "e" : "f", i)}, {"business_id", "b1"}, {"status", "sent"},
                            {"order_date", hex_id("2026-", 1000 - i)}, {"sourcing_type", i % 3 ? "local" : "international"}});
    }
    t->cloud.put_rows("import_shipment_orders", rows);
    t->cloud.put_rows("cloud_purchase_orders", orders);
    return t;
  }();
  for (auto _ : state) till->call(state, "import_orders_available");
  state.counters["cpu_per_row"] =
      benchmark::Counter(kOrderRows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ImportOrdersAvailable)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_SetImportStage(benchmark::State& state) {
  static ImportsTill* till = [] {
    auto* t = new ImportsTill();
    t->cloud.put_rows("import_shipments", {Json{{"id", "a0"}, {"business_id", "b1"}, {"status", "draft"}}});
    std::vector<Json> rows, orders;
    for (int i = 0; i < kStageOrders; ++i) {
      const std::string po = hex_id("c", i);
      rows.push_back(Json{{"id", "r" + po}, {"business_id", "b1"}, {"import_shipment_id", "a0"}, {"purchase_order_id", po}});
      orders.push_back(Json{{"id", po}, {"business_id", "b1"}, {"order_number", "PO-" + po}, {"status", "approved"},
                            {"supplier_id", "s1"}, {"items", Json::array({Json{{"name", "Rice"}}})}});
    }
    t->cloud.put_rows("import_shipment_orders", rows);
    t->cloud.put_rows("cloud_purchase_orders", orders);
    return t;
  }();
  const auto set_back = [&] {
    auto g = lock_db(*till->app->store);
    auto tx = bench::bench_must(Tx::begin(*g));
    for (const auto& order : till->cloud.rows("cloud_purchase_orders")) {
      Json doc = order;
      doc["status"] = "approved";
      bench::bench_must(upsert_row(*g, "cloud_purchase_orders", doc));
    }
    bench::bench_must(g->execute_batch("DELETE FROM outbox"));
    bench::bench_must(tx.commit());
  };
  for (auto _ : state) {
    state.PauseTiming();
    set_back();
    state.ResumeTiming();
    till->call(state, "set_import_stage", Json{{"id", "a0"}, {"to", "shipped"}});
  }
}
BENCHMARK(BM_SetImportStage)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
