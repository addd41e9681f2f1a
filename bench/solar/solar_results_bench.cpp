// The solar bridge's result texts and one request on their common sizes: a yield result of 12
// months and 25 years written as compact text, 50 candidate systems written as one list, a
// project computation of 5 inverter blocks with 20 balance-of-system lines each, and a
// design-array request with 24 hand-made tracker entries read (from its value, and parsed first).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "solar/records/design_requests.hpp"
#include "solar/records/design_results.hpp"

namespace pos::solar {
namespace {

// The totals fit together: 14,812.734 kWh x 3.5 = 51,844.569 saved a year, and the same energy
// over 10.45 kWp gives the specific yield of about 1,417.48. Change one and the others have to
// follow.
YieldResult bench_yield() {
  YieldResult y;
  y.kwp = 10.45;
  y.peak_sun_hours = 5.6;
  y.tariff = 3.5;
  y.annual_kwh = 14812.734;
  y.used_kwh = 14812.734;
  y.specific_yield = 1417.48;
  y.performance_ratio = 0.7931;
  y.annual_saving = 51844.569;
  y.monthly_saving = y.annual_saving / 12;
  y.losses = {0.03, 0.02, 0.01, 0.01, 0.025, 0.01, 0.04};
  const char* const names[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
  // Months count from 1 and the names from 0, hence `m - 1`. The short name is the first three
  // letters, "January" giving "Jan". Energy climbs by 17.3 a month, from 1,197.3 to 1,387.6.
  for (std::uint64_t m = 1; m <= 12; ++m) {
    const double kwh = 1180.0 + 17.3 * static_cast<double>(m);
    y.monthly.push_back({m, names[m - 1], std::string(names[m - 1]).substr(0, 3), 30,
                         5.1 + 0.07 * static_cast<double>(m), 28.1, 53.1, kwh, kwh, 0});
  }
  double cumulative = 0;
  for (std::uint64_t year = 1; year <= 25; ++year) {
    // Year 1 loses only the one per cent, as the power is then 0: 14,812.734 x 0.99 is about
    // 14,664.61. Each later year keeps 99.6% of the one before, so year 2 is about 14,605.95.
    const double kwh = y.annual_kwh * 0.99 * std::pow(0.996, static_cast<double>(year - 1));
    // Added before the row is stored, so each row's total includes its own year.
    cumulative += kwh;
    y.lifetime.push_back({year, kwh, cumulative});
  }
  // Read after the loop, when `cumulative` equals the total in the row of year 25.
  y.lifetime_kwh = cumulative;
  y.lifetime_saving = cumulative * y.tariff;
  return y;
}

InverterSpec bench_inverter() {
  InverterSpec s;
  s.kw = 10;
  s.kva = 11;
  s.phase = "three";
  s.mppt_count = 2;
  s.strings_per_mppt = 2;
  s.mppt_v_min = 160;
  s.mppt_v_max = 950;
  s.max_dc_v = 1000;
  s.isc_per_mppt = 32;
  s.idc_per_mppt = 26;
  s.max_pv_w = 15000;
  s.ac_max_a = 16.7;
  return s;
}

PanelSpec bench_panel() {
  PanelSpec p;
  p.wp = 550;
  p.voc = 49.62;
  p.vmp = 41.64;
  p.isc = 14;
  p.imp = 13.21;
  p.temp_coeff_voc = -0.275;
  p.temp_coeff_pmax = -0.35;
  p.efficiency = 21.3;
  p.length_mm = 2278;
  p.width_mm = 1134;
  return p;
}

// One inverter's design with 19 panels, split unevenly as 10 + 9 so that it carries a warning.
// `panels_per_string` is the longer string. The rest follows from the panel and inverter above: 19
// x 550 = 10,450 W, 10,450 / 10,000 = 1.045, and 10 x 41.64 = 416.4 V.
DesignResult bench_design() {
  DesignResult d;
  d.ok = true;
  d.panels_requested = 19;
  d.panels_used = 19;
  d.string_count = 2;
  d.panels_per_string = 10;
  d.groups = {{1, 1, 10}, {2, 1, 9}};
  d.voc_cold = 512.33;
  d.vmp_hot = 342.8;
  d.string_vmp = 416.4;
  d.isc_per_mppt = 14;
  d.dc_watts = 10450;
  d.dc_ac_ratio = 1.045;
  d.series_min = 5;
  d.series_max = 19;
  d.issues = {{"warning", "String 2 is one panel shorter than string 1"}};
  return d;
}

// The result is built before the loop, so the time covers writing the text and freeing it again.
void BM_WriteYieldResult12Months25Years(benchmark::State& state) {
  const YieldResult y = bench_yield();
  for (auto _ : state) {
    std::string text = write_yield_text(y);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteYieldResult12Months25Years)->Unit(benchmark::kMicrosecond);

void BM_Write50CandidateSystems(benchmark::State& state) {
  std::vector<DesignOption> options;
  for (int i = 0; i < 50; ++i) {
    DesignOption o;
    o.panel = {"mono-550", "550 W mono PERC", "mono", bench_panel()};
    o.inverter = {"hybrid-10k", "10 kW hybrid, three-phase", true, bench_inverter()};
    o.panel_count = 19;
    o.kwp = 10.45;
    o.design = bench_design();
    // Only even indexes get a battery, 25 of the 50, so the writer meets systems with and without
    // one. Four units of 5.12 kWh make the 20.48.
    if (i % 2 == 0) o.battery = BatteryOption{{"lfp-5", "LFP 5.12 kWh", 5.12, 51.2, 16}, 4, 20.48, 6.5};
    o.rationale = {"Covers the bill", "Fits a three-phase supply", "Room for a battery later"};
    // Scores run from 0.5 to 49.5 and no two are equal.
    o.score = 0.5 + i;
    options.push_back(o);
  }
  for (auto _ : state) {
    std::string text = write_design_options_text(options);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_Write50CandidateSystems)->Unit(benchmark::kMicrosecond);

void BM_WriteProjectOf5BlocksWith20Lines(benchmark::State& state) {
  std::vector<BosLine> lines;
  for (int l = 0; l < 20; ++l) {
    // The inputs mix whole numbers with a fraction, so both number forms get written for every
    // line.
    lines.push_back(BosLine{"line-" + std::to_string(l),
                            ComponentKind::protection,
                            "DC isolator",
                            "1000 V DC, 32 A, 4 pole",
                            {{"strings", Json(2)}, {"system_voc_v", Json(512.33)}, {"trackers", Json(2)}},
                            2,
                            "pcs",
                            "One per tracker"});
  }
  // `value()` throws if the text does not parse, so a typing error here stops the run instead of
  // timing an empty spec. This one reference is copied to the project and to each block.
  const MaterialRef inverter{"m-inv", "Hybrid 10K",
                             parse_json(R"({"kw": 10, "phase": "three", "mppt_count": 2})").value()};
  ComputedProject p;
  p.panel = {"m-pan", "Mono 550", parse_json(R"({"wp": 550, "voc": 49.62, "vmp": 41.64})").value()};
  p.inverter = inverter;
  p.battery = ComputedBattery{{"m-bat", "LFP 5", parse_json(R"({"kwh": 5.12})").value()}, 4, 20.48};
  p.panel_spec = bench_panel();
  p.inverter_spec = bench_inverter();
  p.design = bench_design();
  p.bos = lines;
  // Each block holds its own copy of the 20 lines, next to the copy in `p.bos`: 6 x 20 = 120 lines
  // in the project.
  for (int b = 0; b < 5; ++b) {
    p.blocks.push_back(
        ComputedBlock{"block-" + std::to_string(b + 1), inverter, bench_inverter(), 19, 10.45, bench_design(), lines});
  }
  p.warnings = {"Inverter 2: String 2 is one panel shorter than string 1"};
  p.yield_result = bench_yield();
  // Five blocks of 10.45 kWp each.
  p.kwp = 52.25;
  p.runs = {25, 12};
  for (auto _ : state) {
    std::string text = write_computed_project_json(p);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteProjectOf5BlocksWith20Lines)->Unit(benchmark::kMicrosecond);

// The request text is made on first use and shared by both benchmarks below, so they read exactly
// the same input.
const std::string& design_array_text() {
  static const std::string text = [] {
    std::string out =
        R"({"panel":{"wp":550,"voc":49.62,"vmp":41.64,"isc":14,"imp":13.21,"temp_coeff_voc":-0.275,"temp_coeff_pmax":-0.35},)"
        R"("inverter":{"kw":50,"phase":"three","mppt_count":24,"strings_per_mppt":2,"mppt_v_min":200,"mppt_v_max":1000,)"
        R"("max_dc_v":1100,"isc_per_mppt":40,"idc_per_mppt":32,"max_pv_w":75000,"ac_max_a":80},)"
        R"("panelCount":480,"site":{"minAmbientC":22,"maxCellC":72,"peakSunHours":5.8},"manualTrackers":[)";
    // Entries alternate between the two accepted forms: even `t` writes the pair [2,10], odd `t`
    // an object that names its tracker, counted from 1, so t = 1 gives "mppt":2. 24 trackers x 2
    // strings x 10 panels match the panelCount of 480; a change to the loop needs that number and
    // mppt_count changed too.
    for (int t = 0; t < 24; ++t) {
      if (t > 0) out += ',';
      out += t % 2 == 0 ? "[2,10]" : R"({"strings":2,"panelsPerString":10,"mppt":)" + std::to_string(t + 1) + "}";
    }
    out += "]}";
    return out;
  }();
  return text;
}

// Parsing is done once before the loop, so only the step from JSON value to request is timed.
void BM_ReadDesignArrayWith24Trackers(benchmark::State& state) {
  const Json value = parse_json(design_array_text()).value();
  for (auto _ : state) {
    auto req = read_design_array_req("solar_design_array", value);
    if (!req) state.SkipWithError(req.error().message.c_str());
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_ReadDesignArrayWith24Trackers)->Unit(benchmark::kMicrosecond);

void BM_ParseAndReadDesignArrayWith24Trackers(benchmark::State& state) {
  const std::string& text = design_array_text();
  for (auto _ : state) {
    // Parsing happens inside the loop here, and the parsed value is freed in each pass as well.
    // The gap to the benchmark above is what the text form costs.
    auto value = parse_json(text);
    auto req = read_design_array_req("solar_design_array", *value);
    if (!req) state.SkipWithError(req.error().message.c_str());
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_ParseAndReadDesignArrayWith24Trackers)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pos::solar
