// The solar records on their large paths: 1,000 stored projects with the test fixture's design
// (three inverter blocks, 40 strings, four combiners, a plan, a bill with its questionnaire, two
// net-metering documents) read from one JSON array, one project whose system holds 2,000 strings,
// and the projects written back as compact text.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/json/record_write.hpp"
#include "solar/records/compact_text.hpp"
#include "solar/records/solar_project.hpp"
#include "tests/support/solar_project_fixture.hpp"

namespace pos::solar {
namespace {

constexpr int kProjects = 1000;

const std::string& projects_text() {
  static const std::string text = [] {
    std::string out = "[";
    for (int i = 0; i < kProjects; ++i) {
      if (i > 0) out += ',';
      out += pos::test::solar_project_fixture_text("p-" + std::to_string(i));
    }
    return out + "]";
  }();
  return text;
}

const Json& projects_value() {
  static const Json value = *parse_json(projects_text());
  return value;
}

std::vector<SolarProject> read_all(const Json& array) {
  std::vector<SolarProject> out;
  out.reserve(array.size());
  for (const auto& item : array) {
    auto p = read_solar_project(item);
    if (!p) throw std::runtime_error(p.error().message);
    out.push_back(std::move(*p));
  }
  return out;
}

// The text parsed and every project read: what loading a stored list costs.
void BM_ParseAndRead1000Projects(benchmark::State& state) {
  const std::string& text = projects_text();
  for (auto _ : state) {
    auto value = parse_json(text);
    if (!value) throw std::runtime_error(value.error().message);
    benchmark::DoNotOptimize(read_all(*value));
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseAndRead1000Projects)->Unit(benchmark::kMillisecond);

// The records read from an already parsed array; freeing them again is left out of the time.
void BM_Read1000Projects(benchmark::State& state) {
  const Json& value = projects_value();
  for (auto _ : state) {
    auto projects = read_all(value);
    benchmark::DoNotOptimize(projects);
    state.PauseTiming();
    projects = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Read1000Projects)->Unit(benchmark::kMillisecond);

// The same with the records freed inside the time.
void BM_Read1000ProjectsAndFree(benchmark::State& state) {
  const Json& value = projects_value();
  for (auto _ : state) benchmark::DoNotOptimize(read_all(value));
}
BENCHMARK(BM_Read1000ProjectsAndFree)->Unit(benchmark::kMillisecond);

void BM_ParseAndReadProjectOf2000Strings(benchmark::State& state) {
  const std::string text = pos::test::solar_project_fixture_text("p-big", 2000);
  for (auto _ : state) {
    auto value = parse_json(text);
    if (!value) throw std::runtime_error(value.error().message);
    auto p = read_solar_project(*value);
    if (!p || !p->design.system || p->design.system->strings.size() != 2000) throw std::runtime_error("bad read");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ParseAndReadProjectOf2000Strings)->Unit(benchmark::kMicrosecond);

void BM_ReadProjectOf2000Strings(benchmark::State& state) {
  const Json value = *parse_json(pos::test::solar_project_fixture_text("p-big", 2000));
  for (auto _ : state) {
    auto p = read_solar_project(value);
    if (!p || !p->design.system || p->design.system->strings.size() != 2000) throw std::runtime_error("bad read");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ReadProjectOf2000Strings)->Unit(benchmark::kMicrosecond);

// Writing back: the record writers of projects and designs are not built yet, so this writes
// each project's stored value with the compact writer they will use (the same keys, numbers and
// texts), and each read site through its own writer.
void BM_Write1000ProjectsAsCompactText(benchmark::State& state) {
  const Json& value = projects_value();
  const std::vector<SolarProject> projects = read_all(value);
  for (auto _ : state) {
    std::string out = "[";
    for (std::size_t i = 0; i < projects.size(); ++i) {
      if (i > 0) out += ',';
      append_compact_json(out, value[i]);
      ValueRecordWriter site;
      write_project_site(site, projects[i].site);
      benchmark::DoNotOptimize(site.take());
    }
    out += ']';
    benchmark::DoNotOptimize(out);
    state.counters["bytes"] = static_cast<double>(out.size());
  }
}
BENCHMARK(BM_Write1000ProjectsAsCompactText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pos::solar
