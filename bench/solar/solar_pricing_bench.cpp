// The pricing records on their large paths: a parts-list quote request of about 1 MB (50 inverter
// blocks, each with its string design and 20 balance-of-system lines, and 2,000 catalogue
// materials) parsed and read, a quote result of 500 rows written as compact text, and the figures
// of 2,000 projects mapped by id (the figures function itself a trivial one).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/json/json_doc.hpp"
#include "solar/records/project_figures.hpp"
#include "solar/records/quote_requests.hpp"
#include "solar/records/quote_results.hpp"

namespace pos::solar {
namespace {

// The text is built on the first call and kept until the program ends. The library may run a
// benchmark function several times to settle its iteration count, and the static spares those
// later runs the building.
const std::string& quote_request_text() {
  static const std::string text = [] {
    // The JSON is joined by hand, so each list writes its comma before every element but the
    // first; a trailing comma would make the text invalid.
    std::string out = R"({"blocks":[)";
    for (int b = 0; b < 50; ++b) {
      if (b > 0) out += ',';
      // The block's figures agree on its panels: strings of 12, 12, 11 and 11 make 46, the groups
      // give 2 × 12 + 2 × 11 = 46, and 46 × 550 W is the 25,300 W of dcWatts.
      out += R"({"panels":[{"name":"Mono 550","wp":550,"materialId":"m-1","strings":[12,12,11,11]}],)"
             R"("inverter":{"name":"Hybrid 10K","kw":10,"phase":"three","materialId":"m-2"},)"
             R"("design":{"ok":true,"panelsRequested":46,"panelsUsed":46,"stringCount":4,"panelsPerString":12,)"
             R"("groups":[{"mppt":1,"strings":2,"panelsPerString":12},{"mppt":2,"strings":2,"panelsPerString":11}],)"
             R"("vocCold":612.4,"vmpHot":401.2,"stringVmp":496.8,"iscPerMppt":28.4,"dcWatts":25300,"dcAcRatio":1.27,)"
             R"("seriesMin":9,"seriesMax":14,"issues":[{"level":"warning","message":"Ratio above 1.25"}]},"bos":[)";
      for (int l = 0; l < 20; ++l) {
        if (l > 0) out += ',';
        // Line ids restart in every block, so the 1,000 lines share the 20 ids line-0 to line-19.
        // The raw string stops inside the id's quotes, and the next one begins with the quote that
        // closes them.
        out += R"({"id":"line-)" + std::to_string(l) +
               R"(","kind":"protection","title":"DC isolator","requirement":"1000 V DC, 32 A, 4 pole",)"
               R"("needs":{"strings":4,"trackers":2,"system_voc_v":1000},"quantity":2,"unit":"pcs","basis":"One per tracker"})";
      }
      out += "]}";
    }
    out += R"(],"battery":{"name":"LFP 5","kwh":5.12,"count":4,"materialId":"m-3"},"materials":[)";
    for (int m = 0; m < 2000; ++m) {
      if (m > 0) out += ',';
      // The materials differ only in their id. The ids m-1, m-2 and m-3 named by the blocks and
      // the battery are therefore found near the front of the list.
      out += R"({"id":"m-)" + std::to_string(m) +
             R"(","business_id":"b","product_id":"p","kind":"protection","name":"DC isolator 32 A","sku":"ISO-32",)"
             R"("unit":"pcs","unit_price":450,"spec":{"rating_a":32,"poles":4,"voltage_v":1000},"is_active":true,)"
             R"("created_at":"2026-01-01T00:00:00Z"})";
    }
    // The price and the quantity are keyed by line ids that occur in every block.
    out += R"(],"customPrices":{"line-1":120},"overrides":{},"quantities":{"line-2":3}})";
    return out;
  }();
  return text;
}

void BM_ParseAndReadQuoteRequest(benchmark::State& state) {
  const std::string& text = quote_request_text();
  for (auto _ : state) {
    auto value = parse_json(text);
    auto req = read_bom_quote_req(*value);
    if (!req) state.SkipWithError(req.error().message.c_str());
    benchmark::DoNotOptimize(req);
  }
  // The total is set after the loop, once the iterations are done, and is reported as request text
  // read per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndReadQuoteRequest)->Unit(benchmark::kMillisecond);

void BM_WriteQuoteOf500Rows(benchmark::State& state) {
  BomQuote quote;
  for (int i = 0; i < 500; ++i) {
    // These records are filled by position, so a member added or moved in their types shifts the
    // values here. The row is then copied into the resolved list, and its id ties the other lists
    // to it.
    BomRow row{"row-" + std::to_string(i), ComponentKind::cable, "DC cable", "6 mm2, 1.8 kV DC", 40, "m",
               "Runs from the array", "m-1", std::nullopt, std::vector<BomComponent>{}, BomNeeds{{"mm2", Json(6)}}};
    quote.rows.push_back(row);
    quote.resolved.push_back(ResolvedRow{row, std::nullopt, "p-1", std::nullopt, std::nullopt});
    quote.quote_plan.lines.push_back(
        QuotePlanLine{false, "DC cable", row.id, ComponentKind::cable, "DC cable", 35.5, "p-1", 40, "m"});
    quote.purchase_lines.push_back(PurchaseLine{row.id, ComponentKind::cable, "DC cable", "p-1", 40, row.spec, "m"});
    // The line total must follow the two figures before it: 40 m at 35.5 is 1,420.
    quote.summary.rows.push_back(BomSummaryLine{row.id, ComponentKind::cable, "DC cable", 40, "m", 35.5, 1420, false});
  }
  for (auto _ : state) {
    // Each round covers both steps, building the JSON value from the quote and turning it into
    // text; the quote itself is built once, outside the timing.
    std::string text = write_json_value_text(write_bom_quote(quote));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteQuoteOf500Rows)->Unit(benchmark::kMillisecond);

void BM_FiguresOf2000Projects(benchmark::State& state) {
  std::vector<IdDesign> projects;
  for (int i = 0; i < 2000; ++i) {
    ProjectDesign design;
    design.panel_count = static_cast<std::uint64_t>(i % 40);
    // 7919 shares no factor with 2000, so the ids come out shuffled but never repeat: i = 1 gives
    // project-1919 and i = 2 gives project-1838. The largest product, about 15.8 million, fits an
    // int.
    projects.push_back(IdDesign{"project-" + std::to_string((i * 7919) % 2000), design});
  }
  const std::vector<SolarMaterial> materials;
  // The function returns the panel count, or 0 when the design or its count is absent, and ignores
  // the materials. An empty catalogue is therefore enough, and the time measured is that of the
  // mapping.
  const DesignFiguresFn figures = [](const std::optional<ProjectDesign>& d, const std::vector<SolarMaterial>&) {
    return ArrayEstimate{d ? d->panel_count.value_or(0) : 0, 5.5, false, 5.0};
  };
  for (auto _ : state) {
    auto sizes = project_figures_by_id(projects, materials, figures);
    benchmark::DoNotOptimize(sizes);
  }
}
BENCHMARK(BM_FiguresOf2000Projects)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pos::solar
