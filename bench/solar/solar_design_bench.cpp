// The design engine on its widest common inputs: the automatic string layout searching every
// string count of 16 strings on each of 32 trackers (512 counts, only the last one fitting), and
// the yield of 12 months and 25 years, with and without an on-site limit, and the checks of a drawn
// system of 500 panels in 50 strings over 5 inverters with 5 drawn combiner boxes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "solar/design/material_specs.hpp"
#include "solar/design/strings.hpp"
#include "solar/design/system_blocks.hpp"
#include "solar/design/yield.hpp"

namespace pos::solar {
namespace {

// The 550 W module as a catalogue material's datasheet gives it.
PanelSpec bench_panel() {
  return read_panel_spec(Json{{"wp", 550}, {"voc", 49.9}, {"vmp", 41.8}, {"isc", 13.95}, {"imp", 13.16},
                              {"temp_coeff_voc", -0.27}, {"temp_coeff_pmax", -0.35}, {"temp_coeff_isc", 0.048}});
}

InverterSpec bench_inverter() {
  InverterSpec i;
  i.kw = 250;
  i.phase = "three";
  i.mppt_count = 32;
  i.strings_per_mppt = 16;
  i.mppt_v_min = 150;
  i.max_dc_v = 1000;
  i.isc_per_mppt = 16 * 14;
  i.idc_per_mppt = 16 * 14;
  i.max_pv_w = 400000;
  return i;
}

void BM_ArrangeStringsWidestSearch(benchmark::State& state) {
  const auto panel = bench_panel();
  const auto inverter = bench_inverter();
  // No equal split fits and only 512 strings (496 of 19, 16 of 18) do, so every count is tried.
  const std::uint64_t panels = 512 * 19 - 16;
  const SiteConditions site{};
  for (auto _ : state) {
    auto r = arrange_strings(panel, inverter, panels, site);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ArrangeStringsWidestSearch);

void BM_CalculateYield(benchmark::State& state) {
  YieldInput in;
  in.kwp = 10.45;
  in.peak_sun_hours = 5.6;
  if (state.range(0) != 0) in.on_site = OnSiteConstraint{20, 5};
  for (auto _ : state) {
    auto r = calculate_yield(in);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CalculateYield)->Arg(0)->Arg(1);

// 500 panels in 50 strings of 10 over 5 inverters of 4 trackers, each with a drawn combiner box.
SolarSystem bench_drawn_system() {
  SolarSystem system;
  const Json panel = {{"wp", 550}, {"voc", 49.9}, {"vmp", 41.8}, {"isc", 13.95}, {"imp", 13.16},
                      {"temp_coeff_voc", -0.27}, {"temp_coeff_pmax", -0.35}, {"temp_coeff_isc", 0.048}};
  const Json inverter = {{"kw", 50},           {"phase", "three"},   {"mppt_count", 4},  {"strings_per_mppt", 2},
                         {"mppt_v_min", 150},  {"mppt_v_max", 850},  {"max_dc_v", 1000}, {"isc_per_mppt", 55},
                         {"idc_per_mppt", 36}, {"max_pv_w", 80000}};
  for (int i = 0; i < 5; ++i) {
    const auto id = "inv-" + std::to_string(i + 1);
    system.inverters.push_back(SystemInverter{id, "Inverter " + std::to_string(i + 1), std::nullopt, inverter, std::nullopt});
    SystemCombiner box;
    box.id = "cb-" + std::to_string(i + 1);
    box.inverter_id = id;
    box.label = "Box " + std::to_string(i + 1);
    box.mppts = {1, 2};
    box.ways = 4;
    system.combiners.push_back(box);
    for (int k = 0; k < 10; ++k) {
      SystemString s;
      s.id = id + "-s" + std::to_string(k + 1);
      s.inverter_id = id;
      s.mppt = static_cast<std::uint64_t>(k % 4 + 1);
      s.panel = SystemPanelRef{std::nullopt, "550 W module", panel};
      s.panels_in_series = 10;
      system.strings.push_back(std::move(s));
    }
  }
  return system;
}

void BM_SystemBlocks500Panels(benchmark::State& state) {
  const auto system = bench_drawn_system();
  const SiteConditions site{};
  for (auto _ : state) {
    auto blocks = system_blocks(system, site);
    benchmark::DoNotOptimize(blocks);
  }
}
BENCHMARK(BM_SystemBlocks500Panels);

}  // namespace
}  // namespace pos::solar
