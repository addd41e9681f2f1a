// The solar records written back as JSON values at their upper sizes: the test fixture's stored
// project (three inverter blocks, 40 strings, four combiners, a plan, a bill with its
// questionnaire, a Ravelund link with 40 string runs) written as one value, and a catalogue of
// 2,000 materials written as the value of "materials" and printed as text.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "solar/records/compact_text.hpp"
#include "solar/records/design_values.hpp"
#include "solar/records/paper_values.hpp"
#include "tests/support/solar_project_fixture.hpp"

namespace pos::solar {
namespace {

SolarProject fixture_project() {
  auto value = parse_json(pos::test::solar_project_fixture_text());
  if (!value) throw std::runtime_error(value.error().message);
  auto project = read_solar_project(*value);
  if (!project) throw std::runtime_error(project.error().message);
  return std::move(*project);
}

std::vector<SolarMaterial> catalogue(int count) {
  std::vector<SolarMaterial> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    SolarMaterial m;
    m.id = "m-" + std::to_string(i);
    m.business_id = "b-1";
    m.product_id = "p-" + std::to_string(i);
    m.kind = static_cast<ComponentKind>(i % 7);
    m.name = "Material " + std::to_string(i);
    m.sku = "SKU-" + std::to_string(i);
    m.unit_price = 100.5 + i;
    m.spec = *parse_json(R"({"wp":550,"voc":49.6,"vmp":41.8,"isc":14.0,"imp":13.2,"temp_coeff_voc":-0.27,"rating_a":"16"})");
    m.brand = "Brand";
    m.datasheet_path = "ds/" + m.id + ".pdf";
    m.datasheet_size = 1048576;
    m.created_at = "2026-12-01T08:00:00Z";
    out.push_back(std::move(m));
  }
  return out;
}

void BM_WriteStoredProjectValue(benchmark::State& state) {
  const SolarProject project = fixture_project();
  for (auto _ : state) benchmark::DoNotOptimize(write_solar_project(project));
}
BENCHMARK(BM_WriteStoredProjectValue)->Unit(benchmark::kMicrosecond);

// The member printed straight from the records, the path of an answer that only prints the
// catalogue; measured only when it gives the value's bytes.
void BM_WriteAndPrint2000Materials(benchmark::State& state) {
  const std::vector<SolarMaterial> materials = catalogue(2000);
  const auto straight = [&] {
    std::string text;
    CompactWriter w(text);
    write_materials_field(w, materials);
    w.finish();
    return text;
  };
  ValueRecordWriter value;
  write_materials_field(value, materials);
  if (straight() != write_json_value_text(value.take())) {
    state.SkipWithError("the straight text differs from the value's");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = straight();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteAndPrint2000Materials)->Unit(benchmark::kMillisecond);

// The same text through the value, for callers that keep the value.
void BM_WriteAndPrint2000MaterialsAsValue(benchmark::State& state) {
  const std::vector<SolarMaterial> materials = catalogue(2000);
  for (auto _ : state) {
    ValueRecordWriter w;
    write_materials_field(w, materials);
    const std::string text = write_json_value_text(w.take());
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_WriteAndPrint2000MaterialsAsValue)->Unit(benchmark::kMillisecond);

// The two halves of the case through the value: the value built, and the value printed.
void BM_Write2000Materials(benchmark::State& state) {
  const std::vector<SolarMaterial> materials = catalogue(2000);
  for (auto _ : state) {
    ValueRecordWriter w;
    write_materials_field(w, materials);
    benchmark::DoNotOptimize(w.take());
  }
}
BENCHMARK(BM_Write2000Materials)->Unit(benchmark::kMillisecond);

void BM_Print2000Materials(benchmark::State& state) {
  ValueRecordWriter w;
  write_materials_field(w, catalogue(2000));
  const Json value = w.take();
  for (auto _ : state) benchmark::DoNotOptimize(write_json_value_text(value));
}
BENCHMARK(BM_Print2000Materials)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pos::solar
