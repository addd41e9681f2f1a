// The priced bill of materials of five inverter blocks against a large catalogue, and a pasted
// datasheet read into a material's spec, each through the bridge from request text to answer text.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json/json_doc.hpp"
#include "solar/bridge.hpp"
#include "solar/design/bill_of_materials.hpp"
#include "solar/design/datasheet.hpp"
#include "solar/records/design_results.hpp"
#include "solar/records/quote_requests.hpp"
#include "solar/records/quote_results.hpp"

namespace {

using pos::Json;

// The title and basis are built from the id, so "ac-spd" gives "Title ac-spd" and "basis ac-spd".
// A line that passes no needs still carries the key, with an empty object as its value.
Json bos_line(std::string id, std::string kind, std::string requirement, int qty, Json needs = Json::object()) {
  return {{"id", id}, {"kind", kind}, {"title", "Title " + id}, {"requirement", requirement},
          {"needs", needs}, {"quantity", qty}, {"unit", "pcs"}, {"basis", "basis " + id}};
}

// Five blocks of 100 panels in ten strings, each with its twenty balance-of-system lines, a
// battery bank, and 2,000 materials of every kind with the boxes to choose from at the end.
std::string bom_request_text() {
  // The design is a default DesignResult put through the library's own writer and parsed back, so
  // its keys follow the writer when the record changes. One value serves all five blocks; value()
  // throws if the written text does not parse.
  const Json design = pos::parse_json(pos::solar::write_design_result_text(pos::solar::DesignResult{})).value();
  Json blocks = Json::array();
  for (int b = 0; b < 5; ++b) {
    Json lines = Json::array({
        bos_line("string-protection", "protection", "gPV 15 A", 20),
        bos_line("dc-string-terminals", "other", "Terminals", 20),
        bos_line("dc-busbar-comb", "other", "Busbar", 2),
        bos_line("dc-earth-bar", "other", "Earth bar", 1),
        bos_line("dc-glands", "other", "Glands", 12),
        bos_line("dc-trunking", "other", "Trunking", 2),
        bos_line("dc-isolator", "protection", "DC isolator", 1, {{"strings", 10}, {"trackers", 2}, {"system_voc_v", 509}}),
        bos_line("ac-enclosure", "other", "Enclosure 8 ways", 1),
        bos_line("ac-breaker", "protection", "MCB 4P 25 A", 1,
                 {{"circuit", "AC"}, {"rating_a", 25}, {"poles", 4}, {"voltage_v", 400}}),
        bos_line("ac-spd", "protection", "SPD type 2", 1),
        bos_line("ac-glands", "other", "Glands", 4),
        bos_line("dc-string-cable-pos", "cable", "4 mm² red", 300),
        bos_line("dc-string-cable-neg", "cable", "4 mm² black", 300),
        bos_line("mc4-connectors", "cable", "MC4 pair", 20),
        bos_line("ac-cable", "cable", "5C 6 mm²", 30),
        bos_line("mounting-rail", "mounting", fmt::format("Rail block {}", b), 50),
        bos_line("mounting-end-clamp", "mounting", "End clamp", 40),
        bos_line("mounting-mid-clamp", "mounting", "Mid clamp", 180),
        bos_line("earthing", "cable", "6 mm² green", 40),
        bos_line("earth-electrode", "protection", "Earth rod", 1),
    });
    // The single panel entry holds ten strings of ten, which makes the block's 100 panels. The ids
    // m-1999 and m-1998 are the last two the catalogue loop below produces, so a smaller catalogue
    // would leave them without a material.
    blocks.push_back({{"panels", {{{"name", "Mono 550"}, {"wp", 550}, {"materialId", "m-1999"},
                                   {"strings", Json::array({10, 10, 10, 10, 10, 10, 10, 10, 10, 10})}}}},
                      {"inverter", {{"name", "Hybrid 10K"}, {"kw", 10}, {"phase", "three"}, {"materialId", "m-1998"}}},
                      {"design", design},
                      {"bos", lines}});
  }
  const char* kinds[] = {"panel", "inverter", "battery", "cable", "protection", "mounting", "other"};
  Json materials = Json::array();
  // The kind cycles with i % 7, so material 2 is a battery, the one the request's battery names,
  // and materials 4, 11, 18 and so on are protection. That spreads 286 protection materials
  // through the whole list.
  for (int i = 0; i < 2000; ++i) {
    Json spec = Json::object();
    const std::string kind = kinds[i % 7];
    if (kind == "protection") {
      // Protection materials alternate between two shapes by the parity of i. Material 4 is even
      // and becomes an AC distribution box rated 16 + 4 = 20 A; material 11 is odd and gets 4 + 11
      // = 15 strings in and 2 + 2 = 4 outputs. Each shape occurs 143 times.
      spec = i % 2 ? Json{{"strings_in", 4 + i % 12}, {"outputs", 2 + i % 3}, {"voltage_v", 1000}}
                   : Json{{"circuit", "AC"}, {"device_type", "Distribution box"}, {"poles", 4}, {"voltage_v", 400},
                          {"rating_a", 16 + i % 50}};
    }
    materials.push_back({{"id", fmt::format("m-{}", i)}, {"kind", kind}, {"name", fmt::format("Material {}", i)},
                         {"unit_price", 10 + i}, {"product_id", fmt::format("p-{}", i)}, {"spec", spec}});
  }
  // The quantity of 110 for mc4-connectors differs from the 100 that the five blocks ask for
  // together at 20 each. dump() throws on text that is not valid UTF-8, so the "²" in the
  // requirements needs this source to stay UTF-8.
  return Json{{"blocks", blocks},
              {"battery", {{"name", "LFP"}, {"kwh", 5.12}, {"count", 4}, {"materialId", "m-2"}}},
              {"materials", materials},
              {"customPrices", {{"ac-board", 4500}, {"mounting-rail", 35}}},
              {"overrides", {{"panel", 1450}}},
              {"quantities", {{"mc4-connectors", 110}}}}
      .dump();
}

void BM_BomQuote500Panels(benchmark::State& state) {
  const std::string text = bom_request_text();
  // The call takes the catalogue over; its answer must be the one of the request read by copy.
  {
    // Both readings below share this request, and const keeps either of them from moving its
    // contents out.
    const auto request = pos::parse_json(text);
    const auto read = pos::solar::read_bom_quote_req(*request);
    const auto out = pos::solar::solar_suite_call("solar_bom_quote", *request);
    // The order matters: the expected text dereferences read, so a failed read must stop the test
    // first. The answers are compared as text, so key order and number formatting have to agree as
    // well as the values.
    if (!read || out.kind != pos::solar::SolarOutcomeKind::answer ||
        out.text != pos::solar::write_json_value_text(pos::solar::write_bom_quote(
                        pos::solar::bom_quote(read->blocks, read->battery, read->assignments, read->materials,
                                              read->custom_prices, read->overrides, read->quantities)))) {
      // SkipWithError only marks the run as failed and does not leave the function, so the return
      // is what keeps the loop from being timed.
      state.SkipWithError("the answer differs from the one of the request read by copy");
      return;
    }
  }
  for (auto _ : state) {
    // The move below gives the parsed request up, so every round needs a fresh one and the parse
    // is part of the measured time.
    auto request = pos::parse_json(text);
    auto out = pos::solar::solar_suite_call("solar_bom_quote", std::move(*request));
    if (out.kind != pos::solar::SolarOutcomeKind::answer) state.SkipWithError(out.text.c_str());
    benchmark::DoNotOptimize(out.text.data());
  }
}
BENCHMARK(BM_BomQuote500Panels)->Unit(benchmark::kMillisecond);

// A datasheet of 80 rows in four sections, temperature coefficients among them; the patterns are
// compiled on every call.
std::string datasheet_request_text() {
  Json sections = Json::array();
  const char* titles[] = {"Electrical Data (STC)", "Mechanical Data", "Temperature Coefficients", "Packaging"};
  for (int s = 0; s < 4; ++s) {
    Json items = Json::array();
    // The three-digit padding keeps the figure after the comma the same width: row 3 reads "4,021
    // V ~ 75 W" and row 19 reads "20,133 V ~ 475 W".
    for (int i = 0; i < 20; ++i)
      items.push_back({{"title", fmt::format("Property {} of section {}", i, s)},
                       {"details", fmt::format("{},{:03} V ~ {} W", i + 1, i * 7, i * 25)}});
    sections.push_back({{"title", titles[s]}, {"items", items}});
  }
  // The recognisable properties replace filler rows in place instead of being appended, so each
  // section keeps its 20 rows and the sheet its 80.
  sections[0]["items"][3] = {{"title", "Open Circuit Voltage (Voc)"}, {"details", "49.9 V"}};
  sections[0]["items"][4] = {{"title", "Maximum Power (Pmax)"}, {"details", "550 W"}};
  sections[1]["items"][0] = {{"title", "Dimensions"}, {"details", "2278 x 1134 x 35 mm"}};
  sections[2]["items"][0] = {{"title", "Voc"}, {"details", "\u22120.27 %/°C"}};
  return Json{{"name", "Mono 550 W module"}, {"specifications", sections}}.dump();
}

void BM_ImportMaterial80Rows(benchmark::State& state) {
  const std::string text = datasheet_request_text();
  // Argument 0 reads the sheet as a panel and 1 as an inverter; the rows are the same in both
  // runs.
  const auto kind = state.range(0) ? "inverter" : "panel";
  for (auto _ : state) {
    // The request text holds no kind, and the call is given the request by move, so the kind is
    // set again on each round's new value.
    auto request = pos::parse_json(text);
    (*request)["kind"] = kind;
    auto out = pos::solar::solar_suite_call("solar_import_material", std::move(*request));
    if (out.kind != pos::solar::SolarOutcomeKind::answer) state.SkipWithError(out.text.c_str());
    benchmark::DoNotOptimize(out.text.data());
  }
}
BENCHMARK(BM_ImportMaterial80Rows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
