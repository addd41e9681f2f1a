// The delivery commands on a shop with 100,000 delivery orders, through the dispatch as the front
// end calls them: `deliveries` newest 500 with a search text that many, few or none of them hold
// (the last reads every delivery of the business), with and without a status group; and
// `set_delivery_status` with its history row, customer notice and outbox entries committed. Each
// timed call is one repetition, so the median and the 99th percentile are those of single calls.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bench/bench_command.hpp"
#include "bench/sales/bench_till.hpp"

namespace {

using namespace pos;
using bench::BenchTill;

constexpr int kDeliveries = 100'000;

// 100,000 deliveries of the open business, written by SQLite itself, one every two minutes: the
// ten statuses in turn, twenty recipients over fifty family names, a tracking number on every
// third.
BenchTill& delivery_shop() {
  static BenchTill* till = [] {
    auto* t = new BenchTill("deliveries");
    auto g = lock_db(*t->app->store);
    auto tx = bench::bench_must(Tx::begin(*g));
    bench::bench_must(g->execute(
        "INSERT INTO cloud_delivery_orders (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 0 UNION "
        "ALL SELECT i + 1 FROM n WHERE i < ?1 - 1), "
        "st(k, w) AS (VALUES (0,'pending'),(1,'preparing'),(2,'picking'),(3,'packed'),(4,'ready_to_dispatch'),"
        "(5,'shipped'),(6,'out_for_delivery'),(7,'delivered'),(8,'failed'),(9,'cancelled')), "
        "nm(k, w) AS (VALUES (0,'Hawwa'),(1,'Ali'),(2,'Aishath'),(3,'Mohamed'),(4,'Fathimath'),(5,'Ahmed'),"
        "(6,'Mariyam'),(7,'Ibrahim'),(8,'Aminath'),(9,'Hassan'),(10,'Khadeeja'),(11,'Hussain'),(12,'Zainab'),"
        "(13,'Abdulla'),(14,'Shifa'),(15,'Moosa'),(16,'Nadhiya'),(17,'Adam'),(18,'Raniya'),(19,'Yoosuf')) "
        "SELECT 'd' || i, 'b1', '2025-01-01T00:00:00.000000+00:00', json_object('id', 'd' || i, 'business_id', 'b1', "
        "'order_number', 'DO-T1-' || printf('%06d', i), 'status', (SELECT w FROM st WHERE k = i % 10), "
        "'delivery_method', 'delivery', 'items', json_array(json_object('productName', 'Tea', 'quantity', 2)), "
        "'delivery_address', json_object('recipientName', (SELECT w FROM nm WHERE k = i % 20) || ' ' || "
        "(SELECT w FROM nm WHERE k = (i / 20) % 20) || ' ' || (i / 400), 'phone', '7' || printf('%06d', i), "
        "'formatted', 'Magu ' || (i % 90) || ', Male'), "
        "'tracking_number', CASE WHEN i % 3 = 0 THEN 'TRK' || i ELSE NULL END, "
        "'created_at', strftime('%Y-%m-%dT%H:%M:%S.000000+00:00', 1700000000 + i * 120, 'unixepoch')) FROM n",
        {std::int64_t{kDeliveries}}));
    bench::bench_must(tx.commit());
    return t;
  }();
  return *till;
}

// Each call a real change (a notice queued): the deliveries in turn, each moved to the status
// after the one it had.
void BM_SetDeliveryStatus(benchmark::State& state) {
  BenchTill& till = delivery_shop();
  static int call = 0;  // on across repetitions
  constexpr const char* kSteps[] = {"preparing", "packed", "shipped", "out_for_delivery"};
  for (auto _ : state) {
    const int n = call++;
    const Json args = {{"input",
                        {{"deliveryId", fmt::format("d{}", (n * 7919) % kDeliveries)},
                         {"status", kSteps[n % 4]},
                         {"trackingNumber", "TRK-B"},
                         {"notes", "On its way"}}}};
    auto r = till.call("set_delivery_status", args);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::vector<std::pair<std::string, Json>> lists = {
      {"deliveries/newest_500", Json::object()},
      {"deliveries/search_common_name", {{"search", "hawwa"}}},
      {"deliveries/search_number", {{"search", "DO-T1-0999"}}},
      {"deliveries/search_no_match", {{"search", "zzqx"}}},
      {"deliveries/group_and_search", {{"status", "on_the_way"}, {"search", "ali"}}},
  };
  for (const auto& [name, args] : lists) {
    bench::single_calls(benchmark::RegisterBenchmark(name.c_str(),
                                                     [args](benchmark::State& s) {
                                                       bench::time_command(s, delivery_shop(), "deliveries", args);
                                                     }),
                        50);
  }
  bench::single_calls(benchmark::RegisterBenchmark("set_delivery_status", BM_SetDeliveryStatus), 200);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
