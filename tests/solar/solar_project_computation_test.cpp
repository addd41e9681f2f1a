// A saved design computed into its panel, inverter blocks, string designs, balance-of-system
// lines, battery, kWp, yield and warnings, whichever way it names its equipment; and the cable
// runs it is computed with, measured, drawn, typed or defaulted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "solar/design/bos_lines.hpp"
#include "solar/design/project_computation.hpp"
#include "solar/design/run_lengths.hpp"
#include "solar/design/yield.hpp"
#include "tests/solar/solar_bos_fixture.hpp"

namespace pos::solar {
namespace {

using test::kMono550Spec;
using test::kSinglePhase5Spec;
using test::kThreePhase10Spec;
using test::read_ok;
using test::solar_json;

// The catalogue: the 550 W panel, the 10 kW inverter, a 5 kWh battery and one without a size.
std::vector<SolarMaterial> catalogue() {
  const auto text = fmt::format(
      R"([{{"id":"pnl","kind":"panel","name":"Mono 550","spec":{}}},
          {{"id":"inv","kind":"inverter","name":"Hybrid 10","spec":{}}},
          {{"id":"bat","kind":"battery","name":"LFP 5","spec":{{"kwh":"5"}}}},
          {{"id":"bat-bare","kind":"battery","name":"Unknown pack","spec":{{}}}}])",
      kMono550Spec, kThreePhase10Spec);
  return read_ok(read_solar_materials(solar_json(text)));
}

ProjectDesign design_of(std::string_view text) { return read_ok(read_project_design(solar_json(text)), text); }

std::vector<std::string> warnings_of(const std::optional<ComputedProject>& c) {
  return c ? c->warnings : std::vector<std::string>{"(no result)"};
}

TEST(SolarProjectComputation, WorkedDesignByMaterialIds) {
  const auto materials = catalogue();
  const auto c = compute_project(design_of(R"({"panelMaterialId":"pnl","inverterMaterialId":"inv","panelCount":20})"),
                                 materials, std::nullopt, std::nullopt);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->panel, (MaterialRef{"pnl", "Mono 550", solar_json(kMono550Spec)}));
  EXPECT_EQ(c->inverter, (MaterialRef{"inv", "Hybrid 10", solar_json(kThreePhase10Spec)}));
  EXPECT_EQ(c->panel_spec, test::mono_550_panel());
  EXPECT_EQ(c->inverter_spec, test::three_phase_10_inverter());
  ASSERT_EQ(c->blocks.size(), 1u);
  const auto& b = c->blocks[0];
  EXPECT_EQ(b.id, "block-1");
  EXPECT_EQ(b.panel_count, 20u);
  EXPECT_NEAR(b.kwp, 11, 1e-12);
  EXPECT_EQ(b.design, test::twenty_panel_design());
  EXPECT_EQ(c->design, b.design);
  EXPECT_TRUE(c->warnings.empty()) << c->warnings.front();

  BosInput in;
  in.panel = test::mono_550_panel();
  in.inverter = test::three_phase_10_inverter();
  in.design = test::twenty_panel_design();
  EXPECT_EQ(b.bos, block_bos_lines(in));
  EXPECT_EQ(c->bos, b.bos);
  ASSERT_EQ(b.bos.size(), 20u);
  EXPECT_EQ(b.bos.back().id, "earth-electrode");

  EXPECT_NEAR(c->kwp, 11, 1e-12);
  EXPECT_EQ(c->runs, (Runs{20, 10}));
  EXPECT_EQ(c->site, SiteConditions{});
  EXPECT_EQ(c->battery, std::nullopt);
  // The yield at the panel's own −0.35 %/°C, default losses without shading.
  EXPECT_NEAR(c->yield_result.annual_kwh, 18164.38, 0.005);
  EXPECT_NEAR(c->yield_result.specific_yield, 1651.31, 0.005);
  EXPECT_NEAR(c->yield_result.performance_ratio, 0.8065, 0.00005);
  EXPECT_EQ(c->yield_result.losses, default_yield_losses());
  EXPECT_EQ(c->yield_result.kwp, 11);
  EXPECT_EQ(c->yield_result.peak_sun_hours, 5.6);

  // As the bridge answers it: the box choice reads the isolator's counts as integers.
  const auto written = solar_json(write_computed_project_json(c));
  const auto& isolator = written["bos"][4];
  EXPECT_EQ(isolator["id"], "dc-isolator");
  for (const char* count : {"strings", "trackers", "max_strings_per_tracker", "system_voc_v", "poles"})
    EXPECT_TRUE(isolator["needs"][count].is_number_integer()) << count;
  EXPECT_EQ(isolator["needs"]["strings"], 2);
  EXPECT_EQ(written["blocks"][0]["bos"], written["bos"]);
  EXPECT_EQ(write_computed_project_json(std::nullopt), "null");

  // The design's choices reach the lines; the runs reach the cable quantities.
  auto d = design_of(R"({"panelMaterialId":"pnl","inverterMaterialId":"inv","panelCount":20,"stringProtection":"breaker",
                         "yConnectors":true,"systemType":"grid-backup","runs":{"dcRunM":35,"acRunM":12}})");
  const auto with_choices = compute_project(d, materials, 4, 2.5);
  ASSERT_TRUE(with_choices.has_value());
  in.string_protection = "breaker";
  in.y_connectors = true;
  in.system_type = SystemType::grid_backup;
  in.dc_run_m = 35;
  in.ac_run_m = 12;
  EXPECT_EQ(with_choices->bos, block_bos_lines(in));
  EXPECT_EQ(with_choices->runs, (Runs{35, 12}));
  EXPECT_EQ(with_choices->yield_result.losses.shading, 0.04);
  EXPECT_EQ(with_choices->yield_result.tariff, 2.5);
}

TEST(SolarProjectComputation, NothingToCompute) {
  const auto materials = catalogue();
  const char* none[] = {
      // No panel named, or one the catalogue does not hold.
      R"({"inverterMaterialId":"inv","panelCount":20})",
      R"({"panelMaterialId":"gone","inverterMaterialId":"inv","panelCount":20})",
      // Blocks name inverters, but without a design inverter, plan or system none can be found.
      R"({"panelMaterialId":"pnl","inverters":[{"id":"a","materialId":"inv","panelCount":10},
          {"id":"b","materialId":"inv","panelCount":10},{"id":"c","materialId":"inv","panelCount":10}]})",
      R"({"panelMaterialId":"pnl","inverterMaterialId":"gone","panelCount":20})",
      // Every block's inverter is missing.
      R"({"panelMaterialId":"pnl","inverterMaterialId":"inv","inverters":[{"id":"a","materialId":"gone","panelCount":10}]})",
  };
  for (const char* text : none) EXPECT_EQ(compute_project(design_of(text), materials, 4, 3), std::nullopt) << text;
  EXPECT_EQ(compute_project(design_of(R"({"panelMaterialId":"pnl","inverterMaterialId":"inv","panelCount":20})"), {},
                            std::nullopt, std::nullopt),
            std::nullopt);
}

TEST(SolarProjectComputation, InverterBlocks) {
  const auto materials = catalogue();
  // The first block's inverter is missing: it is skipped with a warning, and the second becomes
  // the first computed, with the site's earth electrode.
  auto c = compute_project(design_of(R"({"panelMaterialId":"pnl","inverterMaterialId":"inv",
      "inverters":[{"id":"b1","materialId":"gone","panelCount":10},{"id":"b2","materialId":"inv","panelCount":7}]})"),
                           materials, std::nullopt, std::nullopt);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(warnings_of(c),
            (std::vector<std::string>{
                "Inverter 1 is not chosen yet, so its share of the array is not designed.",
                "Inverter 2: Array is only 0.39× the inverter's AC rating — the inverter is oversized for it."}));
  ASSERT_EQ(c->blocks.size(), 1u);
  EXPECT_EQ(c->blocks[0].id, "b2");
  EXPECT_EQ(c->inverter.id, "inv");
  EXPECT_EQ(c->design.panels_used, 7u);
  EXPECT_EQ(c->bos.back().id, "earth-electrode");
  EXPECT_NEAR(c->kwp, 3.85, 1e-12);

  // One block alone: its issues come unprefixed. Its kWp counts every panel, laid out or not.
  c = compute_project(design_of(R"({"panelMaterialId":"pnl","inverterMaterialId":"inv",
      "inverters":[{"id":"only","materialId":"inv","panelCount":20,"layout":{"trackers":[[1,10]]}}]})"),
                      materials, std::nullopt, std::nullopt);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->warnings.front(), "10 panels left over — not laid out onto a tracker yet.");
  EXPECT_EQ(c->design.panels_used, 10u);
  EXPECT_NEAR(c->blocks[0].kwp, 11, 1e-12);

  // Blocks of both phases: each block's warnings first, the mixed supply once at the end; the
  // earth electrode only in the first block's lines.
  c = compute_project(design_of(fmt::format(R"({{"panelMaterialId":"pnl","inverterMaterialId":"inv","inverters":[
      {{"id":"a","plan":{{"key":"1p-5","label":"5 kW single-phase","spec":{}}},"panelCount":7}},
      {{"id":"b","materialId":"inv","panelCount":20}},
      {{"id":"c","plan":{{"key":"material:inv","label":"as planned","spec":{}}},"panelCount":7}}]}})",
                                            kSinglePhase5Spec, kThreePhase10Spec)),
                      materials, std::nullopt, std::nullopt);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(warnings_of(c),
            (std::vector<std::string>{
                "Inverter 1: Array is only 0.77× the inverter's AC rating — the inverter is oversized for it.",
                "Inverter 3: Array is only 0.39× the inverter's AC rating — the inverter is oversized for it.",
                "This system mixes single-phase and three-phase inverters. Check the supply can carry both."}));
  ASSERT_EQ(c->blocks.size(), 3u);
  EXPECT_EQ(c->blocks[0].inverter.id, "class:inverter:1p-5");
  EXPECT_EQ(c->blocks[0].inverter.name, "5 kW single-phase");
  EXPECT_EQ(c->blocks[2].inverter.id, "inv");  // the plan named a catalogue material
  EXPECT_EQ(c->blocks[2].inverter.name, "Hybrid 10");
  EXPECT_EQ(c->inverter_spec.phase, "single");
  EXPECT_NEAR(c->kwp, (7 + 20 + 7) * 0.55, 1e-12);
  EXPECT_EQ(c->blocks[0].bos.back().id, "earth-electrode");
  EXPECT_EQ(c->blocks[1].bos.back().id, "earthing");
  EXPECT_EQ(c->blocks[2].bos.back().id, "earthing");
}

TEST(SolarProjectComputation, PlanSnapshots) {
  auto materials = catalogue();
  materials.push_back(read_ok(read_solar_material(solar_json(R"({"id":"bat-panel","kind":"battery","name":"x"})"))));
  const auto planned = [&](std::string_view panel_key) {
    return design_of(fmt::format(R"({{"panelMaterialId":"pnl","plan":{{"panel":{{"key":"{}","label":"Planned panel",
        "spec":{}}},"inverter":{{"key":"3p-lv-10","label":"10 kW three-phase","spec":{}}},"panelCount":20}}}})",
                                 panel_key, kMono550Spec, kThreePhase10Spec));
  };
  auto c = compute_project(planned("material:pnl"), materials, std::nullopt, std::nullopt);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->panel, (MaterialRef{"pnl", "Mono 550", solar_json(kMono550Spec)}));
  EXPECT_EQ(c->inverter, (MaterialRef{"class:inverter:3p-lv-10", "10 kW three-phase", solar_json(kThreePhase10Spec)}));
  EXPECT_EQ(c->blocks[0].panel_count, 20u);
  // A key naming a battery is no panel; the class id keeps the whole key.
  c = compute_project(planned("material:bat-panel"), materials, std::nullopt, std::nullopt);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->panel.id, "class:panel:material:bat-panel");
  EXPECT_EQ(c->panel.name, "Planned panel");
  EXPECT_EQ(c->panel_spec, test::mono_550_panel());
  // A plan is enough even without any catalogue.
  EXPECT_TRUE(compute_project(planned("mono-550"), {}, std::nullopt, std::nullopt).has_value());

  // No coefficient of power in the panel: the yield takes −0.29 %/°C.
  auto bare = compute_project(design_of(fmt::format(
                                  R"({{"plan":{{"panel":{{"key":"p","label":"p","spec":{{"wp":550}}}},
                                     "inverter":{{"key":"i","label":"i","spec":{}}},"panelCount":20}}}})",
                                  kThreePhase10Spec)),
                              {}, 4, std::nullopt);
  ASSERT_TRUE(bare.has_value());
  YieldInput y;
  y.kwp = 11;
  y.peak_sun_hours = 5.6;
  y.temp_coeff_pmax = -0.29;
  auto losses = default_yield_losses();
  losses.shading = 0.04;
  y.losses = losses;
  EXPECT_EQ(bare->yield_result, calculate_yield(y));
  EXPECT_FALSE(bare->design.ok);  // the string design reports the missing datasheet values
}

TEST(SolarProjectComputation, DrawnSystems) {
  const auto materials = catalogue();
  // Two inverters; a string without an inverter belongs to the first. The second carries its
  // datasheet inline and no catalogue id.
  const auto text = fmt::format(R"({{"system":{{"inverters":[
      {{"id":"i1","label":"Roof A","materialId":"inv","spec":{{}}}},
      {{"id":"i2","label":"Roof B","spec":{}}}],
    "strings":[
      {{"id":"s1","inverterId":"","mppt":1,"panel":{{"materialId":"pnl","label":"P"}},"panelsInSeries":10}},
      {{"id":"s2","inverterId":"i1","mppt":2,"panel":{{"materialId":"pnl","label":"P"}},"panelsInSeries":10}},
      {{"id":"s3","inverterId":"i2","mppt":1,"panel":{{"materialId":"pnl","label":"P"}},"panelsInSeries":10}}]}}}})",
                                kThreePhase10Spec);
  auto c = compute_project(design_of(text), materials, std::nullopt, std::nullopt);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->panel.id, "pnl");
  ASSERT_EQ(c->blocks.size(), 2u);
  EXPECT_EQ(c->blocks[0].id, "i1");
  EXPECT_EQ(c->blocks[0].inverter.id, "inv");
  EXPECT_EQ(c->blocks[0].panel_count, 20u);
  EXPECT_EQ(c->blocks[0].design.groups, (std::vector<StringGroup>{{1, 1, 10}, {2, 1, 10}}));
  EXPECT_EQ(c->blocks[1].id, "i2");
  EXPECT_EQ(c->blocks[1].inverter, (MaterialRef{"saved:inverter:Roof B", "Roof B", solar_json(kThreePhase10Spec)}));
  EXPECT_EQ(c->blocks[1].panel_count, 10u);
  EXPECT_EQ(warnings_of(c),
            (std::vector<std::string>{
                "Inverter 2: Array is only 0.55× the inverter's AC rating — the inverter is oversized for it."}));

  // An inline panel datasheet wins over the catalogue's own; its name is the catalogue's.
  auto inline_panel = design_of(fmt::format(R"({{"system":{{"inverters":[{{"id":"i1","label":"A","materialId":"inv"}}],
      "strings":[{{"id":"s1","mppt":1,"panel":{{"label":"P"}},"panelsInSeries":10}},
                 {{"id":"s2","mppt":2,"panel":{{"materialId":"pnl","label":"Drawn","spec":{}}},"panelsInSeries":10}}]}}}})",
                                            kMono550Spec));
  c = compute_project(inline_panel, materials, std::nullopt, std::nullopt);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->panel, (MaterialRef{"pnl", "Mono 550", solar_json(kMono550Spec)}));
  EXPECT_EQ(c->blocks[0].panel_count, 20u);  // the strings' inverter id is empty: the first inverter's

  // Trackers up to 40 are laid out on at most 32; empty trackers keep their place. A series
  // string counts once on its tracker but with all its runs' panels; other wirings count runs.
  const auto wide = fmt::format(R"({{"system":{{"inverters":[{{"id":"w","label":"Wide","spec":{}}}],
      "strings":[{{"id":"a","inverterId":"w","mppt":3,"panel":{{"materialId":"pnl","label":"P"}},"panelsInSeries":10,
                   "wiring":"series","parallelRuns":3}},
                 {{"id":"b","inverterId":"w","mppt":5,"panel":{{"materialId":"pnl","label":"P"}},"panelsInSeries":9,
                   "wiring":"series-parallel","parallelRuns":2}},
                 {{"id":"c","inverterId":"w","mppt":40,"panel":{{"materialId":"pnl","label":"P"}},"panelsInSeries":10}}]}}}})",
                                std::string(kThreePhase10Spec).replace(std::string(kThreePhase10Spec).find("\"mppt_count\":2"),
                                                                       14, "\"mppt_count\":40"));
  c = compute_project(design_of(wide), materials, std::nullopt, std::nullopt);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->blocks[0].panel_count, 30u + 18u + 10u);
  EXPECT_EQ(c->design.groups, (std::vector<StringGroup>{{3, 1, 10}, {5, 2, 9}}));
  EXPECT_EQ(c->design.panels_left_over, 58u - 28u);

  // A drawn layout is judged by the trackers' currents: two strings on an input of one are
  // combined, not refused.
  const auto paired = fmt::format(R"({{"system":{{"inverters":[{{"id":"i","label":"I","spec":{}}}],
      "strings":[{{"id":"a","inverterId":"i","mppt":1,"panel":{{"materialId":"pnl","label":"P"}},"panelsInSeries":10,
                   "wiring":"parallel","parallelRuns":2}}]}}}})",
                                  std::string(kThreePhase10Spec)
                                      .replace(std::string(kThreePhase10Spec).find("\"strings_per_mppt\":2"), 20,
                                               "\"strings_per_mppt\":1"));
  c = compute_project(design_of(paired), materials, std::nullopt, std::nullopt);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->design.groups, (std::vector<StringGroup>{{1, 2, 10}}));
  EXPECT_NE(std::find(c->warnings.begin(), c->warnings.end(),
                      "MPPT 1: 2 strings on an input that takes 1 — they have to be combined before it."),
            c->warnings.end());
  EXPECT_TRUE(c->design.ok) << c->warnings.front();
}

TEST(SolarProjectComputation, Battery) {
  const auto materials = catalogue();
  const auto plan = fmt::format(R"("plan":{{"panel":{{"key":"material:pnl","label":"P","spec":{}}},
      "inverter":{{"key":"3p-lv-10","label":"I","spec":{}}},"panelCount":20,
      "battery":{{"key":"lfp-5","label":"5 kWh LFP","kwh":5,"count":2}}}})",
                                kMono550Spec, kThreePhase10Spec);
  struct Case {
    std::string members;  // besides the panel and inverter
    std::optional<ComputedBattery> battery;
  };
  const ComputedBattery planned{{"class:battery:lfp-5", "5 kWh LFP", solar_json(R"({"kwh":5})")}, 2, 10};
  const MaterialRef bat{"bat", "LFP 5", solar_json(R"({"kwh":"5"})")};
  const Case cases[] = {
      {R"("battery":{"materialId":"bat","count":0},"batteryCount":2)", ComputedBattery{bat, 2, 10}},
      {R"("battery":{"materialId":"bat","count":0})", std::nullopt},
      {R"("battery":{"materialId":"bat","count":3},"batteryCount":2)", ComputedBattery{bat, 3, 15}},
      {R"("battery":{"materialId":"","count":2},"batteryMaterialId":"bat")", ComputedBattery{bat, 2, 10}},
      {R"("batteryMaterialId":"bat","batteryCount":1)", ComputedBattery{bat, 1, 5}},
      {R"("batteryMaterialId":"bat-bare","batteryCount":4)",
       ComputedBattery{{"bat-bare", "Unknown pack", Json::object()}, 4, 0}},
      {R"("batteryMaterialId":"gone","batteryCount":4)", std::nullopt},
      {"", std::nullopt},
      // With a plan: its battery when the design names none, or names one the catalogue lacks.
      {plan, planned},
      {plan + R"(,"batteryMaterialId":"gone","batteryCount":4)", planned},
      {plan + R"(,"batteryMaterialId":"bat","batteryCount":1)", ComputedBattery{bat, 1, 5}},
      {plan + R"(,"batteryMaterialId":"bat")", std::nullopt},
  };
  for (const auto& k : cases) {
    const auto text = fmt::format(R"({{"panelMaterialId":"pnl","inverterMaterialId":"inv","panelCount":20{}{}}})",
                                  k.members.empty() ? "" : ",", k.members);
    const auto c = compute_project(design_of(text), materials, std::nullopt, std::nullopt);
    ASSERT_TRUE(c.has_value()) << text;
    EXPECT_EQ(c->battery, k.battery) << k.members;
  }

  // A planned battery found in the catalogue carries the snapshot's size; a count of 0 is kept.
  const auto found = fmt::format(R"({{"plan":{{"panel":{{"key":"p","label":"P","spec":{}}},
      "inverter":{{"key":"i","label":"I","spec":{}}},"panelCount":20,
      "battery":{{"key":"material:bat","label":"planned","kwh":7.5,"count":0}}}}}})",
                                 kMono550Spec, kThreePhase10Spec);
  const auto c = compute_project(design_of(found), materials, std::nullopt, std::nullopt);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->battery, (ComputedBattery{{"bat", "LFP 5", solar_json(R"({"kwh":7.5})")}, 0, 0}));
}

TEST(SolarRunLengths, MeasuredDrawnTypedOrDefault) {
  EXPECT_EQ(cable_lengths_from_drawings(std::nullopt, std::nullopt), (Runs{20, 10}));
  const auto typed = design_of(R"({"runs":{"dcRunM":35,"acRunM":12}})");
  EXPECT_EQ(cable_lengths_from_drawings(typed, std::nullopt), (Runs{35, 12}));

  // Measured strings: the mean of every usable conductor plus 5 m; the link's own DC run unused.
  auto measured = design_of(R"({"runs":{"dcRunM":35,"acRunM":12},"ravelund":{"runs":{"dcRunM":50,"acRunM":8.04,
      "perString":[{"stringId":"1","positiveM":18.2,"negativeM":19.0},{"stringId":"2","positiveM":0,"negativeM":20.3}]}}})");
  EXPECT_EQ(measured_runs(measured), (MeasuredRuns{24.2, 13}));
  EXPECT_EQ(cable_lengths_from_drawings(measured, std::nullopt), (Runs{24.2, 13}));
  auto link_only = design_of(R"({"ravelund":{"runs":{"dcRunM":12.34,"perString":[{"stringId":"1","positiveM":-3}]}}})");
  EXPECT_EQ(measured_runs(link_only), (MeasuredRuns{17.3, std::nullopt}));
  EXPECT_EQ(measured_runs(design_of(R"({"ravelund":{}})")), MeasuredRuns{});
  EXPECT_EQ(measured_runs(std::nullopt), MeasuredRuns{});
  // Lengths that are not above 0 or not finite are not measurements.
  ProjectDesign odd;
  odd.ravelund = RavelundLink{RavelundRuns{std::numeric_limits<double>::infinity(), -4, std::nullopt,
                                           {RavelundStringRun{"1", std::nan(""), 0}}}};
  EXPECT_EQ(measured_runs(odd), MeasuredRuns{});

  // Drawn cables on wiring sheets: a path of 5 m and 6 m is 11 m, so 16 m with the ends.
  const auto drawings = solar_json(R"({"sheets":[
      {"kind":"layout","elements":[{"type":"cable","role":"dc","points":[{"x":0,"y":0},{"x":90000,"y":0}]}]},
      {"kind":"wiring","elements":[
        {"type":"cable","role":"dc","points":[{"x":0,"y":0},{"x":3000,"y":4000},{"x":3000.0,"y":10000}]},
        {"type":"cable","role":"DC","points":[{"x":0,"y":0},{"x":90000,"y":0}]},
        {"type":"cable","role":"dcx","points":[{"x":0,"y":0},{"x":90000,"y":0}]},
        {"type":"cable","role":"dc","points":[{"x":0,"y":0}]},
        {"type":"cable","points":[{"x":0,"y":0},{"x":90000,"y":0}]},
        {"type":"line","role":"dc","points":[{"x":0,"y":0},{"x":90000,"y":0}]},
        {"type":"cable","role":"ac","points":[{"x":-2000,"y":0},{"x":"far","y":0},[1,2],{"x":1000,"y":0}]},
        "not an element"]},
      {"kind":"wiring","elements":{"type":"cable"}}]})");
  EXPECT_EQ(cable_lengths_from_drawings(std::nullopt, drawings), (Runs{16, 8}));  // AC: 2 + 0 + 1 m, plus 5
  EXPECT_EQ(cable_lengths_from_drawings(typed, drawings), (Runs{16, 8}));
  // Two DC cables: their mean. A measured AC run wins over every drawn one.
  auto two = drawings;
  two["sheets"][1]["elements"].push_back(
      solar_json(R"({"type":"cable","role":"dc","points":[{"x":0,"y":0},{"x":0,"y":4000}]})"));
  EXPECT_EQ(cable_lengths_from_drawings(std::nullopt, two), (Runs{12.5, 8}));
  EXPECT_EQ(cable_lengths_from_drawings(measured, two), (Runs{24.2, 13}));
  // Drawings that are not the sheets' object are nothing.
  for (const char* text : {R"([])", R"({"sheets":{}})", R"({"sheets":[1,"x",null]})", "null"})
    EXPECT_EQ(cable_lengths_from_drawings(typed, solar_json(text)), (Runs{35, 12})) << text;

  // The computation takes measured runs first, then the typed ones, then 20 and 10; it does not
  // look at drawings.
  const auto materials = catalogue();
  auto d = design_of(R"({"panelMaterialId":"pnl","inverterMaterialId":"inv","panelCount":20,"runs":{"dcRunM":35,"acRunM":12},
      "ravelund":{"runs":{"acRunM":3}}})");
  EXPECT_EQ(compute_project(d, materials, std::nullopt, std::nullopt)->runs, (Runs{35, 8}));
}

}  // namespace
}  // namespace pos::solar
