// The fulfilment replies in memory once the cloud's answer is in: the runs list of 500 runs with
// 20 step runs each, shaped as `fulfilment_runs` hands them on, and the planning of a new step
// order for 200 steps with one moved. The answers are prepared once, as they would arrive, and
// copied in each iteration, as the command copies each row out of the answer.
#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "cloud/fulfilment/fulfilment_calls.hpp"

namespace {

const pos::Json& runs_answer() {
  static const pos::Json answer = [] {
    pos::Json runs = pos::Json::array();
    for (int r = 0; r < 500; ++r) {
      pos::Json steps = pos::Json::array();
      // The cloud sends embedded rows in no order: positions arrive reversed and interleaved.
      for (int s = 0; s < 20; ++s) {
        const int position = (s * 7) % 20;
        steps.push_back({{"id", "sr-" + std::to_string(r) + "-" + std::to_string(s)},
                         {"name", "Step " + std::to_string(position)},
                         {"position", position},
                         {"status", s % 3 ? "pending" : "done"},
                         {"due_at", s % 2 ? pos::Json("2026-06-01T10:00:00+00:00") : pos::Json(nullptr)}});
      }
      runs.push_back({{"id", "run-" + std::to_string(r)},
                      {"flow_id", "flow-" + std::to_string(r % 12)},
                      {"source_type", "pos"},
                      {"source_id", "sale-" + std::to_string(r)},
                      {"reference", "T-" + std::to_string(100000 + r)},
                      {"customer_id", r % 4 ? pos::Json("cust-" + std::to_string(r)) : pos::Json(nullptr)},
                      {"customer_name", r % 4 ? pos::Json("Customer " + std::to_string(r)) : pos::Json(nullptr)},
                      {"status", "active"},
                      {"started_at", "2026-05-01T09:00:00+00:00"},
                      {"completed_at", nullptr},
                      {"cloud_fulfillment_flows", {{"name", "Delivery"}, {"accent", "sky"}}},
                      {"cloud_fulfillment_step_runs", steps}});
    }
    return runs;
  }();
  return answer;
}

void BM_ShapeRunsList500x20(benchmark::State& state) {
  const pos::Json& answer = runs_answer();
  for (auto _ : state) {
    pos::Json out = pos::Json::array();
    for (const auto& row : answer) out.push_back(pos::shape_fulfilment_run(row));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ShapeRunsList500x20)->Unit(benchmark::kMillisecond);

void BM_PlanOrderOf200StepsOneMoved(benchmark::State& state) {
  pos::Json stored = pos::Json::array();
  std::vector<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    stored.push_back({{"id", "step-" + std::to_string(i)}, {"position", i}});
    ids.push_back("step-" + std::to_string(i));
  }
  std::rotate(ids.begin(), ids.begin() + 150, ids.begin() + 151);
  for (auto _ : state) {
    auto plan = pos::plan_step_order(stored, ids);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_PlanOrderOf200StepsOneMoved)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
