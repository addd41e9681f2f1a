// The electrical design page of the shop-size project (500 panels on five inverters, a catalogue
// of 2,000 materials): "solar_electrical_and_sld" through the bridge from the request value to
// the answer text, the page's object from the request already read, and the reading alone.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "bench/solar/solar_project_inputs.hpp"
#include "solar/bridge.hpp"
#include "solar/design/electrical_page.hpp"
#include "solar/records/design_values.hpp"
#include "solar/records/quote_results.hpp"
#include "solar/records/request.hpp"

namespace pos::solar {
namespace {

DesignMaterialsReq page_bench_request() {
  return {.design = bench::five_block_design(), .materials = bench::five_block_catalogue(), .site = std::nullopt};
}

// The catalogue's rows as the cloud table holds them (all seventeen members, the unset ones
// null), or, with `full_rows` false, only the six members the bill-of-materials benchmark sends.
Json page_bench_request_json(bool full_rows = true) {
  const auto req = page_bench_request();
  Json materials = Json::array();
  for (const auto& m : req.materials) {
    if (full_rows) {
      materials.push_back(write_solar_material(m));
      continue;
    }
    materials.push_back({{"id", m.id}, {"kind", spelling(m.kind)}, {"name", m.name}, {"unit_price", 10},
                         {"product_id", "p-" + m.id}, {"spec", m.spec}});
  }
  return Json{{"design", write_project_design(req.design)}, {"materials", std::move(materials)}};
}

// Measure the full path only: five blocks checked, their cables listed, 30 strings drawn.
bool page_is_whole(const Json& page) {
  return page["electricalCheck"].is_object() && page["sldModel"]["totalPanels"] == 500 &&
         page["stringScheduleRows"].size() == 30 && page["cableSchedule"].size() >= 4;
}

void BM_ElectricalPageThroughTheBridge(benchmark::State& state) {
  const Json request = page_bench_request_json(state.range(0) == 17);
  const auto once = solar_suite_call("solar_electrical_and_sld", request);
  if (once.kind != SolarOutcomeKind::answer || !page_is_whole(parse_json(once.text).value())) {
    state.SkipWithError("the page does not answer five whole blocks");
    return;
  }
  // The call takes the catalogue over; its answer must be the one of the request read by copy.
  if (once.text != write_json_value_text(electrical_page_value(*read_design_materials_req("solar_electrical_and_sld", request)))) {
    state.SkipWithError("the answer differs from the one of the request read by copy");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    Json copy = request;  // the call takes its request over
    state.ResumeTiming();
    auto out = solar_suite_call("solar_electrical_and_sld", std::move(copy));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ElectricalPageThroughTheBridge)->ArgName("members")->Arg(17)->Arg(6)->Unit(benchmark::kMicrosecond);

void BM_ElectricalPageValue(benchmark::State& state) {
  const auto request = page_bench_request();
  if (!page_is_whole(electrical_page_value(request))) {
    state.SkipWithError("the page does not answer five whole blocks");
    return;
  }
  for (auto _ : state) {
    auto page = electrical_page_value(request);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ElectricalPageValue)->Unit(benchmark::kMicrosecond);

// The bridge's share before the page: the request read into its record, the catalogue's 2,000
// rows among it.
void BM_ElectricalPageRequestRead(benchmark::State& state) {
  const Json request = page_bench_request_json(state.range(0) == 17);
  for (auto _ : state) {
    auto read = read_design_materials_req("solar_electrical_and_sld", request);
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ElectricalPageRequestRead)->ArgName("members")->Arg(17)->Arg(6)->Unit(benchmark::kMicrosecond);

// The same reading as the call does it, taking the catalogue's rows over (the request copied
// outside the timing): the rows freed as they are read, then the records freed.
void BM_ElectricalPageRequestTaken(benchmark::State& state) {
  const Json request = page_bench_request_json(state.range(0) == 17);
  for (auto _ : state) {
    state.PauseTiming();
    Json copy = request;
    state.ResumeTiming();
    auto read = read_request_taking_materials("solar_electrical_and_sld", std::move(copy), DesignMaterialsReq::json_reader(),
                                              &DesignMaterialsReq::materials);
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ElectricalPageRequestTaken)->ArgName("members")->Arg(17)->Arg(6)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pos::solar
