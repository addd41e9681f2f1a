// The project computation at shop size: a drawn system of 500 panels of 550 W in 30 strings on
// five 50 kW inverters, its panel and inverters looked up in a catalogue of 2,000 materials, each
// block laid out, checked and given its balance-of-system lines, then the yield of the whole
// array; and one cable sizing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "print/solar/design/cable_sizing.hpp"
#include "print/solar/design/project_computation.hpp"

namespace pos::solar {
namespace {

SolarMaterial bench_material(std::string id, ComponentKind kind, Json spec) {
  SolarMaterial m;
  m.id = std::move(id);
  m.kind = kind;
  m.name = m.id + " name";
  m.spec = std::move(spec);
  return m;
}

// The equipment sits at the end of the list, so every lookup walks the whole catalogue.
std::vector<SolarMaterial> bench_catalogue() {
  std::vector<SolarMaterial> list;
  for (int i = 0; i < 1997; ++i)
    list.push_back(bench_material(fmt::format("cable-{}", i), ComponentKind::cable,
                                  Json{{"cross_section_mm2", 6}, {"cores", 1}}));
  list.push_back(bench_material("panel-550", ComponentKind::panel,
                                Json{{"wp", 550}, {"voc", 49.9}, {"vmp", 41.8}, {"isc", 13.95}, {"imp", 13.16},
                                     {"temp_coeff_voc", -0.27}, {"temp_coeff_pmax", -0.35}, {"temp_coeff_isc", 0.048},
                                     {"length_mm", 2278}, {"width_mm", 1134}}));
  list.push_back(bench_material("inverter-50", ComponentKind::inverter,
                                Json{{"kw", 50}, {"phase", "three"}, {"mppt_count", 4}, {"strings_per_mppt", 2},
                                     {"mppt_v_min", 150}, {"mppt_v_max", 850}, {"max_dc_v", 1000},
                                     {"isc_per_mppt", 55}, {"idc_per_mppt", 36}, {"max_pv_w", 80000},
                                     {"ac_nominal_a", 72.2}, {"ac_max_a", 79.4}}));
  list.push_back(bench_material("battery-5", ComponentKind::battery, Json{{"kwh", 5}}));
  return list;
}

// Five inverters, each with six strings (17, 17, 17, 17, 16, 16 panels) on its four trackers.
ProjectDesign bench_design() {
  ProjectDesign d;
  SolarSystem system;
  const std::uint64_t lengths[] = {17, 17, 17, 17, 16, 16};
  const std::uint64_t trackers[] = {1, 1, 2, 2, 3, 4};
  for (int k = 1; k <= 5; ++k) {
    SystemInverter inv;
    inv.id = fmt::format("inv-{}", k);
    inv.label = fmt::format("Roof {}", k);
    inv.material_id = "inverter-50";
    system.inverters.push_back(inv);
    for (int s = 0; s < 6; ++s) {
      SystemString str;
      str.id = fmt::format("str-{}-{}", k, s + 1);
      str.inverter_id = inv.id;
      str.mppt = trackers[s];
      str.panel.material_id = "panel-550";
      str.panel.label = "550 W";
      str.panels_in_series = lengths[s];
      system.strings.push_back(str);
    }
  }
  d.system = std::move(system);
  d.battery_material_id = "battery-5";
  d.battery_count = 4;
  return d;
}

void BM_ComputeProject500Panels(benchmark::State& state) {
  const auto design = bench_design();
  const auto materials = bench_catalogue();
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
