// The project computation at shop size: a drawn system of 500 panels of 550 W in 30 strings on
// five 50 kW inverters, its panel and inverters looked up in a catalogue of 2,000 materials, each
// block laid out, checked and given its balance-of-system lines, then the yield of the whole
// array; and one cable sizing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/solar/solar_project_inputs.hpp"
#include "solar/design/cable_sizing.hpp"
#include "solar/design/project_computation.hpp"

namespace pos::solar {
namespace {

void BM_ComputeProject500Panels(benchmark::State& state) {
  const auto design = bench::five_block_design();
  const auto materials = bench::five_block_catalogue();
  // Measure the full path only: every block computed with its lines, no design refused.
  const auto once = compute_project(design, materials, 3.0, 2.5);
  if (!once || once->blocks.size() != 5 || !once->warnings.empty() || once->blocks[4].bos.size() < 19) {
    state.SkipWithError("the design does not compute as five clean blocks");
    return;
  }
  for (auto _ : state) {
    auto c = compute_project(design, materials, 3.0, 2.5);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_ComputeProject500Panels)->Unit(benchmark::kMicrosecond);

void BM_SizeCable(benchmark::State& state) {
  // A long, heavily grouped run, so the ampacity search goes far up the sizes.
  CableSizingInput in;
  in.drop_current_a = 26.32;
  in.design_current_a = 250;
  in.voltage_v = 343.1;
  in.length_m = 80;
  in.max_drop_percent = 2;
  in.min_size_mm2 = 4;
  in.ambient_c = 60;
  in.grouped_circuits = 8;
  in.insulation_90c = true;
  for (auto _ : state) {
    auto c = size_cable(in);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_SizeCable);

}  // namespace
}  // namespace pos::solar
