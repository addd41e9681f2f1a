// The papers' requests at their upper sizes: a project pack of six inverter blocks, each with a
// single-line diagram and an installation plan of 2 MB as base64, and three datasheets of 5 MB,
// read from a payload given up (its texts moved into the record) and, for comparison, from one
// kept (copied); and the proposal paper's request with a full proposal document and no drawings.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "bench/solar/solar_bench_inputs.hpp"
#include "core/json/json.hpp"
#include "solar/records/paper_requests.hpp"
#include "solar/records/project_pack.hpp"

namespace pos::solar {
namespace {

const Json& pack_payload() {
  static const Json payload = [] {
    constexpr std::size_t kMb = 1024u * 1024u;
    Json request = Json::parse(R"({"meta": {"businessName": "Sun Co", "projectName": "Villa", "reference": "SP-9"},
        "kwp": 32.4, "panelCount": 60, "panel": {"name": "JA 540", "wp": 540},
        "battery": {"name": "LFP 5.12", "kwh": 5.12, "count": 4}, "currency": "MVR",
        "panelFacts": {"name": "JA 540", "wp": 540, "vmp": 41.6, "imp": 12.98, "voc": 49.6, "isc": 13.86}})");
    for (unsigned b = 0; b < 6; ++b) {
      Json block = Json::parse(R"({"inverter": {"name": "SUN-5K", "kw": 5, "phase": "single"},
          "design": {"ok": true, "panelsUsed": 10, "stringCount": 1, "panelsPerString": 10},
          "bos": [{"id": "dc-string-cable-pos", "kind": "cable", "title": "DC string cable", "requirement": "6 mm2",
                   "needs": {"metres": 40}, "quantity": 40, "unit": "m", "basis": "Two runs"}],
          "inverterFacts": {"name": "SUN-5K", "kw": 5, "phase": "single", "mpptCount": 2, "stringsPerMppt": 1}})");
      block["label"] = "Inverter " + std::to_string(b + 1);
      block["sldPng"] = bench::base64_filler(2 * kMb, 2 * b, "data:image/png;base64,");
      block["planPng"] = bench::base64_filler(2 * kMb, 2 * b + 1, "data:image/png;base64,");
      request["blocks"].push_back(std::move(block));
    }
    for (unsigned d = 0; d < 3; ++d)
      request["datasheetPdfs"].push_back(bench::base64_filler(5 * kMb, 100 + d, "data:application/pdf;base64,"));
    return request;
  }();
  return payload;
}

// The bridge's way: the payload is its own, and the large texts move into the record. The copy
// the loop makes for the next round is not timed.
void BM_ReadPackOf6BlocksGivenUp(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Json payload = pack_payload();
    state.ResumeTiming();
    auto request = read_project_pdf_request(std::move(payload), "solar_project_pdf");
    if (!request || request->blocks.size() != 6) throw std::runtime_error("the pack request does not read");
    benchmark::DoNotOptimize(request);
    state.PauseTiming();
    request = std::unexpected(JsonError{});  // its freeing is not the reading's cost either
    payload = Json();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReadPackOf6BlocksGivenUp)->Unit(benchmark::kMillisecond);

// The same request read from a payload kept by the caller: every large text copied.
void BM_ReadPackOf6BlocksCopied(benchmark::State& state) {
  const Json& payload = pack_payload();
  for (auto _ : state) {
    auto request = read_project_pdf_request(payload, "solar_project_pdf");
    if (!request || request->blocks.size() != 6) throw std::runtime_error("the pack request does not read");
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK(BM_ReadPackOf6BlocksCopied)->Unit(benchmark::kMillisecond);

// A proposal of every section: 12 months, 25 years, 3 scenarios of 6 items, three plans, an
// upgrade, an electrical check of two inverters, the timeline, assumptions and 60 included items.
const Json& proposal_payload() {
  static const Json payload = [] {
    Json proposal = Json::parse(R"({"reference": "P-2025-014", "projectName": "Villa", "customerName": "Ali Ahmed",
        "businessName": "Sun Co", "dateLabel": "5 May 2025", "currency": "MVR",
        "system": {"label": "10 kW net metering", "kwp": 10.8, "kw": 10, "panelCount": 20, "price": 145000},
        "site": {"address": "M. Sunny, Hulhumale'", "island": "Hulhumale'", "atoll": "Kaafu", "sunHours": 5.6},
        "bill": {"category": "D", "utility": "stelco", "unitsPerMonth": 1200, "billBefore": 3400, "billAfter": 800},
        "savings": {"monthly": 2600, "annual": 31200, "lifetime": 780000, "paybackYear": 5},
        "impact": {"dieselLitresYear": 4200, "co2TonnesYear": 11.2, "treesYear": 500},
        "electrical": {"status": "pass", "inverters": [{"name": "SUN-5K", "kw": 5, "kwp": 5.4,
                       "trackers": [{"mppt": 1, "status": "ok"}, {"mppt": 2, "status": "ok"}]},
                       {"name": "SUN-5K", "kw": 5, "kwp": 5.4, "trackers": [{"mppt": 1, "status": "ok"}]}]},
        "upgrade": {"requiredKw": 14, "today": [10, 20, 0.7], "full": [14, 28, 1]},
        "timeline": [["Site survey"], ["Agreement and advance"], ["Installation"], ["Commissioning"]],
        "plans": [[12, 12500, 14500, 164500], [24, 6400, 14500, 168100], [36, 4400, 14500, 172900]],
        "contact": {"phone": "+960 7771234", "email": "sales@sun.example"},
        "assumptions": ["Roof faces north", "Tariff as of 2025", "No shading after 4 pm"]})");
    bench::add_full_proposal_rows(proposal);
    const Json included = bench::full_included_list();
    return Json{{"proposal", proposal}, {"included", included}, {"projectId", "p1"}, {"accent", "#0a7"},
                {"quotationNumber", "Q-88"}, {"drawings", Json::array()}};
  }();
  return payload;
}

void BM_ReadFullProposalRequest(benchmark::State& state) {
  const Json& payload = proposal_payload();
  for (auto _ : state) {
    auto request = read_proposal_pdf_request(payload, "solar_proposal_pdf");
    if (!request || request->proposal.years.size() != 25) throw std::runtime_error("the proposal does not read");
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK(BM_ReadFullProposalRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pos::solar
