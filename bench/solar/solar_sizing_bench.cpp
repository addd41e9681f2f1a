// A first system sized from a month's units through the bridge: the full search of the built-in
// panel and inverter classes with a string design per pairing, the yield and the saving, the
// request read and the answer written.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json/json_doc.hpp"
#include "print/solar/bridge.hpp"

namespace {

void BM_SizeFromUsageThroughTheBridge(benchmark::State& state) {
  // Three phase at 20 kW leaves most inverter classes in the search.
  const pos::Json request = *pos::parse_json(R"({"unitsPerMonth": 2800, "category": "B", "phase": "three"})");
  for (auto _ : state) {
    auto out = pos::solar::solar_suite_call("solar_size_from_usage", request);
    benchmark::DoNotOptimize(out.text.data());
  }
}
BENCHMARK(BM_SizeFromUsageThroughTheBridge)->Unit(benchmark::kMicrosecond);

void BM_SizeFromUsageSinglePhase(benchmark::State& state) {
  const pos::Json request = *pos::parse_json(R"({"unitsPerMonth": 600})");
  for (auto _ : state) {
    auto out = pos::solar::solar_suite_call("solar_size_from_usage", request);
    benchmark::DoNotOptimize(out.text.data());
  }
}
BENCHMARK(BM_SizeFromUsageSinglePhase)->Unit(benchmark::kMicrosecond);

}  // namespace
