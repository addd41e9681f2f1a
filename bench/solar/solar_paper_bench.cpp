// The solar paper road through the dispatch against the in-process cloud double: `solar_pdf` of a
// proposal request with four 2 MB drawings, completed with the business's logo, accent and a
// verification code issued for its project (the project read and the code procedure, over HTTP),
// handed to the suite and answered as base64. The suite's seam answers the bytes of a 14-page
// proposal drawn beforehand (6 MB), so the figure is the road around the drawing: enrichment,
// the hand-over of the request, and the base64 answer. Beside it, base64 of a 20 MB pack.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/solar/solar_suite.hpp"
#include "bench/bench_cloud_till.hpp"
#include "bench/solar/solar_bench_inputs.hpp"
#include "core/util/base64.hpp"

namespace {

using namespace pos;

struct PaperTill : bench::CloudBenchTill {
  std::string drawn;

  PaperTill()
      : CloudBenchTill("solar_papers", Json{{"id", "b1"}, {"name", "Reef Solar"}, {"timezone", "Indian/Maldives"}}) {
    cloud.put_rows("cloud_solar_projects", {Json{{"id", "p1"}, {"business_id", "b1"}, {"name", "Roof"}}});
    cloud.put_rows("cloud_solar_project_documents", {});
    cloud.on_rpc("issue_document_code", [](const test::FakeRequest&) { return test::FakeReply{200, Json("SP-0001")}; });
    std::filesystem::create_directories(app->data_dir / "logos");
    std::ofstream(app->data_dir / "logos" / "b1", std::ios::binary)
        << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(300'000, 'l');
    // Fourteen pages of a proposal with its drawings and pictures: some 6 MB of PDF.
    drawn = "%PDF-1.7\n" + std::string(6u * 1024u * 1024u, 'p') + "\n%%EOF\n";
  }
};

Json proposal_request() {
  Json drawings = Json::array();
  for (unsigned d = 0; d < 4; ++d) {
    drawings.push_back({{"imageBase64", solar::bench::base64_filler(2u * 1024u * 1024u / 3u * 4u, d, "")},
                        {"width", 2},
                        {"height", 1}});
  }
  return Json{{"projectId", "p1"},
              {"proposal", {{"reference", "P-2026-014"}, {"customerName", "Ali Ahmed"}, {"currency", "MVR"}}},
              {"drawings", drawings}};
}

void BM_SolarPdfProposalThroughTheDispatch(benchmark::State& state) {
  PaperTill till;
  ScriptedSolarSuite suite([&](std::string_view, Json payload) {
    benchmark::DoNotOptimize(payload);
    return solar::solar_answer(till.drawn);
  });
  const Json args = {{"kind", "solar_proposal_pdf"}, {"payload", proposal_request()}};
  for (auto _ : state) till.call(state, "solar_pdf", args);
}
BENCHMARK(BM_SolarPdfProposalThroughTheDispatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_Base64OfAPack(benchmark::State& state) {
  const std::string pack = "%PDF-1.7\n" + solar::bench::base64_filler(20u * 1000u * 1000u, 7, "");
  for (auto _ : state) {
    auto text = base64_encode(pack);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pack.size()));
}
BENCHMARK(BM_Base64OfAPack)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
