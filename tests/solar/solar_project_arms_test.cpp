// The bridge's project operations: a saved design computed, the figures of one design and of a
// list of projects, and the bill of materials of a computed block priced against the catalogue.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/bridge.hpp"
#include "tests/solar/solar_bos_fixture.hpp"
#include "tests/solar/solar_call.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::answer_json;
using test::solar_json;

// The 550 W panel at 1,500 and the 10 kW three-phase inverter at 25,000, nothing else priced.
Json priced_catalogue() {
  // The two datasheet specs replace the single {} fields as raw JSON, so each literal brace in the
  // text is doubled for fmt.
  return solar_json(fmt::format(
      R"([{{"id":"mono-550","kind":"panel","name":"Mono 550","unit_price":1500,"product_id":"p-panel","spec":{}}},
          {{"id":"3p-lv-10","kind":"inverter","name":"Hybrid 10 kW","unit_price":25000,"product_id":"p-inv","spec":{}}}])",
      test::kMono550Spec, test::kThreePhase10Spec));
}

// The ids must match those in priced_catalogue(), or the panel and inverter are not found. Twenty
// panels of 550 W give the 11 kWp expected below.
const Json kPricedDesign = {{"panelMaterialId", "mono-550"}, {"inverterMaterialId", "3p-lv-10"}, {"panelCount", 20}};

// Request forms are compared call against call rather than with fixed text, so these checks hold
// when the computed figures change.
TEST(SolarComputeProject, RequestRules) {
  const Json computed = answer_json("solar_compute_project", {{"design", kPricedDesign}, {"materials", priced_catalogue()}});
  ASSERT_TRUE(computed.is_object());
  EXPECT_EQ(computed["kwp"], 11);
  EXPECT_EQ(computed["bos"].size(), 20u);
  // Other keys change nothing; the array form reads like the object form.
  EXPECT_EQ(solar_suite_call("solar_compute_project", {{"design", kPricedDesign}, {"materials", priced_catalogue()}, {"foo", 1}}),
            solar_suite_call("solar_compute_project", {{"design", kPricedDesign}, {"materials", priced_catalogue()}}));
  // The array is read by position: design, materials, a third place whose null counts as left out,
  // then the tariff as the fourth.
  EXPECT_EQ(solar_suite_call("solar_compute_project", Json::array({kPricedDesign, priced_catalogue(), nullptr, 3.5})),
            solar_suite_call("solar_compute_project", {{"design", kPricedDesign}, {"materials", priced_catalogue()}, {"tariff", 3.5}}));
  // Guards against shadingLoss being ignored the way the unknown key foo is: it has to change the
  // answer.
  EXPECT_NE(solar_suite_call("solar_compute_project", {{"design", kPricedDesign}, {"materials", priced_catalogue()}, {"shadingLoss", 5}}),
            solar_suite_call("solar_compute_project", {{"design", kPricedDesign}, {"materials", priced_catalogue()}}));
  // A missing design key is refused even with materials present, unlike the empty design object at
  // the end, which is accepted.
  EXPECT_EQ(solar_suite_call("solar_compute_project", {{"materials", Json::array()}}),
            solar_error("Invalid solar_compute_project request: missing field `design`"));
  EXPECT_EQ(solar_suite_call("solar_compute_project", Json::array()).kind, SolarOutcomeKind::error);
  // Nothing to compute is no error: the answer is null.
  EXPECT_EQ(solar_suite_call("solar_compute_project", {{"design", Json::object()}}), solar_answer("null"));
}

TEST(SolarProjectFigures, OneDesignAndManyProjects) {
  // Without a design the sizes are null rather than 0, except the panel count. The exact text also
  // fixes the key order.
  EXPECT_EQ(solar_suite_call("solar_project_figures", {{"design", nullptr}, {"materials", Json::array()}}),
            solar_answer(R"({"figures":[],"size":{"estimated":false,"inverterKw":null,"kwp":null,"panelCount":0}})"));
  // Here the design may be left out of the object form, while an array needs at least one element,
  // even if it is null.
  EXPECT_EQ(solar_suite_call("solar_project_figures", Json::array({nullptr})),
            solar_suite_call("solar_project_figures", Json::object()));
  EXPECT_EQ(solar_suite_call("solar_project_figures", Json::array()).kind, SolarOutcomeKind::error);
  const Json one = answer_json("solar_project_figures", {{"design", kPricedDesign}, {"materials", priced_catalogue()}});
  EXPECT_EQ(one["size"]["panelCount"], 20);
  EXPECT_EQ(one["size"]["kwp"], 11);
  EXPECT_FALSE(one["figures"].empty());

  // Keyed by id in byte order, the later of a repeated id winning; no design still listed.
  const auto sizes = solar_suite_call(
      "solar_projects_sizes",
      {{"projects", {{{"id", "b"}, {"design", kPricedDesign}}, {{"id", "a"}}, {{"id", "b"}, {"design", nullptr}}}},
       {"materials", priced_catalogue()}});
  ASSERT_EQ(sizes.kind, SolarOutcomeKind::answer) << sizes.text;
  // Read from the raw text, since order is what matters: b is sent first, yet a must open the
  // answer.
  EXPECT_TRUE(sizes.text.starts_with(R"({"a":{)")) << sizes.text;
  const Json got = solar_json(sizes.text);
  EXPECT_EQ(got.size(), 2u);
  // The first b has 20 panels and the later one has a null design, so 0 shows that the later one
  // replaced it.
  EXPECT_EQ(got["b"]["panelCount"], 0);
  EXPECT_EQ(solar_suite_call("solar_projects_sizes", Json::object()), solar_answer("{}"));
}

TEST(SolarBomQuote, TheTwentyPanelBlockComputedAndPriced) {
  // The front end's path: the project computed, its block handed to the quote.
  const Json computed = answer_json("solar_compute_project", {{"design", kPricedDesign}, {"materials", priced_catalogue()}});
  const Json& block = computed["blocks"][0];
  // The extra braces around the block and the panel make one-element arrays; dropping a pair would
  // turn them into plain objects. The strings {10, 10} must add up to the design's 20 panels,
  // while design and bos are passed on exactly as computed.
  const Json request = {
      {"blocks",
       {{{"panels", {{{"name", "Mono 550"}, {"wp", 550}, {"materialId", "mono-550"}, {"strings", {10, 10}}}}},
         {"inverter", {{"name", "Hybrid 10 kW"}, {"kw", 10}, {"phase", "three"}, {"materialId", "3p-lv-10"}}},
         {"design", block["design"]},
         {"bos", block["bos"]}}}},
      {"materials", priced_catalogue()}};
  const auto out = solar_suite_call("solar_bom_quote", request);
  ASSERT_EQ(out.kind, SolarOutcomeKind::answer) << out.text;
  EXPECT_TRUE(out.text.starts_with(R"({"purchaseLines":)"));
  const Json got = solar_json(out.text);

  std::vector<std::string> rows;
  for (const auto& r : got["rows"]) rows.push_back(r["id"]);
  // Order counts as well as content. The 20 computed lines become 7 and 4 components inside two
  // boxes plus 9 rows of their own; with the panel and inverter that makes 13 rows.
  EXPECT_EQ(rows, (std::vector<std::string>{"panel", "inverter", "dc-combiner", "ac-protection", "dc-string-cable-pos",
                                            "dc-string-cable-neg", "mc4-connectors", "ac-cable", "mounting-rail",
                                            "mounting-end-clamp", "mounting-mid-clamp", "earthing", "earth-electrode"}));
  const Json& panel = got["rows"][0];
  EXPECT_EQ(panel["qty"], 20);
  EXPECT_EQ(panel["basis"], "2 × 10 in series");
  EXPECT_EQ(panel["needs"], Json({{"wp", 550}}));
  EXPECT_EQ(got["rows"][1]["qty"], 1);
  EXPECT_EQ(got["rows"][1]["basis"], "10 kW three phase inverter");

  const Json& dc = got["rows"][2];
  ASSERT_EQ(dc["components"].size(), 7u);
  EXPECT_EQ(dc["components"].front()["id"], "string-protection");
  EXPECT_EQ(dc["components"].back()["id"], "dc-trunking");
  EXPECT_EQ(dc["spec"], "2 in 2 out · ≥ 509 V DC, IP65");
  EXPECT_EQ(dc["basis"], "Pre-wired DC Combiner Box (7 items)");
  EXPECT_EQ(dc["supersedes"], "string-protection");
  const Json& ac = got["rows"][3];
  ASSERT_EQ(ac["components"].size(), 4u);
  // The AC box's spec is its components' specs joined with "; ", rebuilt here from the same
  // answer. The DC box carries a short summary instead.
  std::string joined;
  for (const auto& c : ac["components"]) joined += (joined.empty() ? "" : "; ") + c["spec"].get<std::string>();
  EXPECT_EQ(ac["spec"], joined);
  EXPECT_EQ(ac["supersedes"], "ac-breaker");

  // Only the panel and inverter priced: the boxes, whose parts have no material, give no line.
  const Json& plan = got["quotePlan"];
  // The counts hang together: 13 rows less the two boxes leave 11 lines, and 11 lines less the
  // priced panel and inverter leave the 9 unpriced ones below. Purchase lines still number 13, as
  // many as the rows.
  EXPECT_EQ(plan["lines"].size(), 11u);
  EXPECT_EQ(plan["missing"].size(), 11u);
  EXPECT_EQ(got["purchaseLines"].size(), 13u);
  // 20 × 1,500 + 25,000 = 55,000, so unpriced lines add nothing to the total.
  EXPECT_EQ(got["summary"]["total"], 55000);
  EXPECT_EQ(got["summary"]["unpriced"].size(), 9u);
  std::vector<std::string> groups;
  for (const auto& g : got["summary"]["groups"]) groups.push_back(g["title"]);
  EXPECT_EQ(groups, (std::vector<std::string>{"Solar panels", "Inverter", "Protection and isolation",
                                              "Cabling and earthing", "Mounting structure", "Connectors and enclosures"}));
}

}  // namespace
}  // namespace pos::solar
