// The sales pipeline's work in memory once the cloud's answers are in: the pipeline list over 200
// pipelines, 2,000 stages and 100,000 open deals, and the overview's figures over 100,000 open
// deals. The answers are prepared once, as they would arrive (values as numbers, texts and null).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "cloud/crm/crm_rows.hpp"

namespace {

struct CrmAnswers {
  std::vector<pos::Json> pipelines, stages, open_deals, closed_deals;
};

const CrmAnswers& crm_answers() {
  static const CrmAnswers answers = [] {
    CrmAnswers a;
    for (int p = 0; p < 200; ++p) {
      a.pipelines.push_back(pos::Json{{"id", "pipeline-" + std::to_string(p)}, {"name", "Pipeline " + std::to_string(p)},
                                      {"description", nullptr}, {"accent", "sky"}, {"position", p}, {"is_archived", false}});
    }
    for (int s = 0; s < 2000; ++s) {
      a.stages.push_back(pos::Json{{"id", "stage-" + std::to_string(s)}, {"name", "Stage"}, {"kind", s % 10 == 9 ? "won" : "open"},
                                   {"position", s % 10}, {"probability", nullptr}, {"pipeline_id", "pipeline-" + std::to_string(s / 10)}});
    }
    for (int d = 0; d < 100000; ++d) {
      pos::Json value = d % 3 == 0 ? pos::Json(d * 1.5) : d % 3 == 1 ? pos::Json(std::to_string(d) + ".25") : pos::Json(nullptr);
      a.open_deals.push_back(pos::Json{{"pipeline_id", "pipeline-" + std::to_string(d % 200)}, {"value", value}});
    }
    for (int d = 0; d < 5000; ++d) {
      a.closed_deals.push_back(pos::Json{{"status", d % 2 ? "won" : "lost"}, {"value", d}});
    }
    return a;
  }();
  return answers;
}

void BM_PipelineList(benchmark::State& state) {
  const auto& a = crm_answers();
  for (auto _ : state) {
    auto rows = pos::pipeline_list_rows(a.pipelines, a.stages, a.open_deals);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_PipelineList)->Unit(benchmark::kMillisecond);

void BM_OverviewFigures(benchmark::State& state) {
  const auto& a = crm_answers();
  for (auto _ : state) {
    auto figures = pos::deal_figures(a.open_deals, a.closed_deals);
    benchmark::DoNotOptimize(figures);
  }
}
BENCHMARK(BM_OverviewFigures)->Unit(benchmark::kMillisecond);

}  // namespace
