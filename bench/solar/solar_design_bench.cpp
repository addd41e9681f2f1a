// The design engine on its widest common inputs: the automatic string layout searching every
// string count of 16 strings on each of 32 trackers (512 counts, only the last one fitting), and
// the yield of 12 months and 25 years, with and without an on-site limit.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "print/solar/design/strings.hpp"
#include "print/solar/design/yield.hpp"

namespace pos::solar {
namespace {

PanelSpec bench_panel() {
  PanelSpec p;
  p.wp = 550;
  p.voc = 49.9;
  p.vmp = 41.8;
  p.isc = 13.95;
  p.imp = 13.16;
  p.temp_coeff_voc = -0.27;
  p.temp_coeff_pmax = -0.35;
  p.temp_coeff_isc = 0.048;
  return p;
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

}  // namespace
}  // namespace pos::solar
