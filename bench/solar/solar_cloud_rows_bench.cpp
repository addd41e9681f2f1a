// The project list's join of projects and their document links, and the upload path: the stored
// path and the decoding of a 20 MB base64 payload.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "cloud/solar/solar_rows.hpp"
#include "core/util/base64.hpp"

namespace {

using pos::Json;

// 5,000 projects, newest first, and 20,000 links, four a project, oldest first, as the two reads
// answer them.
struct ProjectsAndLinks {
  std::vector<Json> projects;
  std::vector<Json> links;
};

ProjectsAndLinks solar_bench_rows() {
  ProjectsAndLinks out;
  constexpr int kProjects = 5000;
  for (int i = kProjects - 1; i >= 0; --i) {
    out.projects.push_back(Json{{"id", "00000000-0000-4000-8000-" + std::to_string(100000000000 + i)},
                                {"business_id", "b1"},
                                {"name", "Roof " + std::to_string(i)},
                                {"status", "draft"},
                                {"site", {{"lat", 4.17}, {"lng", 73.5}}},
                                {"design", {{"panels", 24}, {"inverter", "5kW"}}},
                                {"created_at", "2026-01-01T00:00:00+00:00"}});
  }
  for (int n = 0; n < 4 * kProjects; ++n) {
    const int project = (n * 7919) % kProjects;
    out.links.push_back(Json{{"id", "l" + std::to_string(n)},
                             {"business_id", "b1"},
                             {"project_id", "00000000-0000-4000-8000-" + std::to_string(100000000000 + project)},
                             {"source_type", "quote"},
                             {"source_id", "q" + std::to_string(n)},
                             {"created_at", "2026-01-02T00:00:00+00:00"}});
  }
  return out;
}

// Arg 0: the join alone; arg 1: the join and the JSON text of the list, as the command answers.
void BM_SolarProjectsJoin(benchmark::State& state) {
  const auto rows = solar_bench_rows();
  const bool with_text = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    auto projects = rows.projects;
    auto links = rows.links;
    state.ResumeTiming();
    auto joined = pos::solar_project_cloud_row(std::move(projects), std::move(links));
    if (with_text) {
      const std::string text = Json(std::move(joined)).dump();
      benchmark::DoNotOptimize(text.data());
    } else {
      benchmark::DoNotOptimize(joined.data());
    }
  }
}
BENCHMARK(BM_SolarProjectsJoin)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SolarUploadDecode20MB(benchmark::State& state) {
  const std::string bytes(20 * 1024 * 1024, '\x5a');
  const std::string payload = "data:application/pdf;base64," + pos::base64_encode(bytes);
  for (auto _ : state) {
    auto decoded = pos::decode_base64_payload(payload);
    benchmark::DoNotOptimize(decoded->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(payload.size()));
}
BENCHMARK(BM_SolarUploadDecode20MB)->Unit(benchmark::kMillisecond);

void BM_SolarStoragePath(benchmark::State& state) {
  const std::string path = "/ABC-1/Site photos/2024/M\u00e4rz/roof/north face/" + std::string(300, 'a') + ".jpg";
  for (auto _ : state) {
    auto stored = pos::solar_storage_path("ABC-1", path);
    benchmark::DoNotOptimize(stored.data());
  }
}
BENCHMARK(BM_SolarStoragePath);

}  // namespace
