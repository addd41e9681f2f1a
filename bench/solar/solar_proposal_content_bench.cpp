// The proposal content of a shop-size project through the bridge: a stored project whose drawn
// system has 500 panels of 550 W in 30 strings on five 50 kW inverters, with a bill reading and a
// site in an atoll, and a catalogue of 2,000 materials with the equipment at its end. Measured
// twice: the whole call as the front end makes it (request read, project computed, diagram,
// bill, yield and rooms, answer written), and `build_proposal` on the request already read.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "solar/bridge.hpp"
#include "solar/documents/proposal_content.hpp"
#include "solar/records/design_requests.hpp"
#include "solar/records/design_results.hpp"

namespace pos::solar {
namespace {

Json proposal_bench_catalogue() {
  Json list = Json::array();
  const char* kinds[] = {"cable", "protection", "mounting"};
  for (int i = 0; i < 1997; ++i)
    list.push_back({{"id", fmt::format("item-{}", i)},
                    {"kind", kinds[i % 3]},
                    {"name", fmt::format("Item {}", i)},
                    {"unit_price", 10 + i % 50},
                    {"spec", {{"cross_section_mm2", 6}, {"rating_a", 16 + i % 4 * 16}}}});
  list.push_back({{"id", "panel-550"},
                  {"kind", "panel"},
                  {"name", "Mono 550"},
                  {"unit_price", 1500},
                  {"spec",
                   {{"wp", 550}, {"voc", 49.9}, {"vmp", 41.8}, {"isc", 13.95}, {"imp", 13.16}, {"temp_coeff_voc", -0.27},
                    {"temp_coeff_pmax", -0.35}, {"temp_coeff_isc", 0.048}, {"length_mm", 2278}, {"width_mm", 1134}}}});
  list.push_back({{"id", "inverter-50"},
                  {"kind", "inverter"},
                  {"name", "Three 50"},
                  {"unit_price", 90000},
                  {"spec",
                   {{"kw", 50}, {"phase", "three"}, {"mppt_count", 4}, {"strings_per_mppt", 2}, {"mppt_v_min", 150},
                    {"mppt_v_max", 850}, {"max_dc_v", 1000}, {"isc_per_mppt", 55}, {"idc_per_mppt", 36},
                    {"max_pv_w", 80000}, {"ac_nominal_a", 72.2}, {"ac_max_a", 79.4}}}});
  list.push_back({{"id", "battery-5"}, {"kind", "battery"}, {"name", "LFP 5"}, {"spec", {{"kwh", 5}}}});
  return list;
}

// Five inverters, each with six strings (17, 17, 17, 17, 16, 16 panels) on its four trackers.
Json proposal_bench_project() {
  Json inverters = Json::array();
  Json strings = Json::array();
  const int lengths[] = {17, 17, 17, 17, 16, 16};
  const int trackers[] = {1, 1, 2, 2, 3, 4};
  for (int k = 1; k <= 5; ++k) {
    inverters.push_back({{"id", fmt::format("inv-{}", k)}, {"label", fmt::format("Roof {}", k)},
                         {"materialId", "inverter-50"}});
    for (int s = 0; s < 6; ++s)
      strings.push_back({{"id", fmt::format("str-{}-{}", k, s + 1)},
                         {"inverterId", fmt::format("inv-{}", k)},
                         {"mppt", trackers[s]},
                         {"panel", {{"materialId", "panel-550"}, {"label", "550 W"}}},
                         {"panelsInSeries", lengths[s]}});
  }
  return {{"id", "p-bench"},
          {"name", "Warehouse roof"},
          {"site", {{"atoll", "K"}, {"island", "Maafushi"}, {"shadingLoss", 3}}},
          {"design",
           {{"system", {{"inverters", inverters}, {"strings", strings}}},
            {"batteryMaterialId", "battery-5"},
            {"batteryCount", 4},
            {"billReading", {{"utility", "stelco"}, {"units", 30000}, {"days", 31}, {"category", "B"}}}}}};
}

Json proposal_bench_request() {
  return {{"project", proposal_bench_project()},
          {"materials", proposal_bench_catalogue()},
          {"customerName", "Ahmed Ali"},
          {"cashTotal", 1250000}};
}

void BM_BuildProposalCall500Panels(benchmark::State& state) {
  const auto request = proposal_bench_request();
  // Measure the full path only: the five blocks computed into a proposal, not a null answer.
  const auto once = solar_suite_call("solar_build_proposal", request);
  if (once.kind != SolarOutcomeKind::answer || !once.text.starts_with("{") ||
      once.text.find(R"("panelCount":500,)") == std::string::npos) {
    state.SkipWithError("the project does not give a proposal of 500 panels");
    return;
  }
  // The call takes the catalogue over; its answer must be the one of the request read by copy.
  if (once.text != write_proposal_summary_json(build_proposal(*read_build_proposal_req("solar_build_proposal", request)))) {
    state.SkipWithError("the answer differs from the one of the request read by copy");
    return;
  }
  for (auto _ : state) {
    auto out = solar_suite_call("solar_build_proposal", request);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BuildProposalCall500Panels)->Unit(benchmark::kMicrosecond);

void BM_BuildProposal500Panels(benchmark::State& state) {
  const auto req = read_build_proposal_req("solar_build_proposal", proposal_bench_request());
  if (!req || !build_proposal(*req) || build_proposal(*req)->system.panel_count != 500) {
    state.SkipWithError("the request does not read into a proposal of 500 panels");
    return;
  }
  for (auto _ : state) {
    auto content = build_proposal(*req);
    benchmark::DoNotOptimize(content);
  }
}
BENCHMARK(BM_BuildProposal500Panels)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pos::solar
