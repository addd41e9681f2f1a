// The technical source of a supply agreement's annex through the bridge: the goods of the
// design's quote plan with their total, the combiner and AC protection facts, and the request
// reading; with the breaker rating and pole rules on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/documents/supply_agreement_source.hpp"
#include "tests/solar/solar_call.hpp"
#include "tests/solar/solar_priced_project.hpp"

namespace pos::solar {
namespace {

using test::answer_json;
using test::priced_request;
using test::solar_json;

Json agreement_source_of(const Json& request) { return answer_json("solar_supply_agreement_source", request); }

TEST(SolarSupplyAgreementSource, TwentyPanelProject) {
  const auto out = solar_suite_call("solar_supply_agreement_source", priced_request());
  ASSERT_EQ(out.kind, SolarOutcomeKind::answer) << out.text;
  // Keys in the record's order, not byte order.
  const auto tail = out.text.substr(out.text.find("],\"totalPrice\""));
  EXPECT_TRUE(tail.starts_with(
      R"(],"totalPrice":55000.0,"hasCombiner":true,"stringsIn":2,"combinerOutputs":2,"systemVocV":508.43)"))
      << tail;
  EXPECT_TRUE(tail.ends_with(R"(,"breakerAmps":16.0,"acPoles":4})")) << tail;
  EXPECT_TRUE(out.text.starts_with(R"({"items":[{"description":)")) << out.text;

  const auto s = solar_json(out.text);
  EXPECT_NEAR(s["systemVocV"].get<double>(), 508.4311, 0.00005);
  // The goods are the quote plan's lines: 20 panels and the inverter priced, the rest unpriced
  // balance-of-system lines; each with the four keys in order.
  const auto& items = s["items"];
  ASSERT_GT(items.size(), 2u);
  std::size_t panels = 0, inverters = 0;
  for (const auto& item : items) {
    EXPECT_EQ(item.size(), 4u) << item.dump();
    if (item["description"] == "Mono 550") panels += item["qty"].get<std::size_t>();
    if (item["description"] == "Three 10") inverters += item["qty"].get<std::size_t>();
    EXPECT_NE(item["description"], "LFP 5");
  }
  EXPECT_EQ(panels, 20u);
  EXPECT_EQ(inverters, 1u);
  const auto first = out.text.find(R"({"description":)");
  const auto spec = out.text.find(R"(,"spec":)", first);
  const auto qty = out.text.find(R"(,"qty":)", first);
  const auto unit = out.text.find(R"(,"unit":)", first);
  EXPECT_TRUE(first < spec && spec < qty && qty < unit) << out.text;
}

TEST(SolarSupplyAgreementSource, StringsBoxesAndBattery) {
  // One string of 10 panels: nothing to combine.
  auto request = priced_request();
  request["project"]["design"]["panelCount"] = 10;
  auto s = agreement_source_of(request);
  EXPECT_EQ(s["hasCombiner"], false) << s.dump();
  EXPECT_EQ(s["stringsIn"], 1);
  EXPECT_EQ(s["combinerOutputs"], 1);
  EXPECT_DOUBLE_EQ(s["totalPrice"].get<double>(), 10 * 1500 + 25000);

  // A combiner box the system layout draws counts even for one string.
  request["project"]["design"] = solar_json(R"({"system":{"inverters":[{"id":"i1","label":"A","materialId":"inv"}],
      "strings":[{"id":"s1","inverterId":"i1","mppt":1,"panel":{"materialId":"pnl","label":"P"},"panelsInSeries":10}],
      "combiners":[{"id":"cb1","inverterId":"i1","mppts":[1]}]}})");
  s = agreement_source_of(request);
  EXPECT_EQ(s["hasCombiner"], true) << s.dump();
  EXPECT_EQ(s["stringsIn"], 1);
  request["project"]["design"]["system"].erase("combiners");
  EXPECT_EQ(agreement_source_of(request)["hasCombiner"], false);

  // Two inverters: the goods are the first block's, while the second block's box still counts.
  request["project"]["design"] = solar_json(R"({"system":{"inverters":[
      {"id":"i1","label":"A","materialId":"inv"},{"id":"i2","label":"B","materialId":"inv"}],
    "strings":[{"id":"s1","inverterId":"i1","mppt":1,"panel":{"materialId":"pnl","label":"P"},"panelsInSeries":10},
               {"id":"s2","inverterId":"i2","mppt":1,"panel":{"materialId":"pnl","label":"P"},"panelsInSeries":10}],
    "combiners":[{"id":"cb2","inverterId":"i2","mppts":[1]}]}})");
  s = agreement_source_of(request);
  EXPECT_EQ(s["hasCombiner"], true) << s.dump();
  EXPECT_EQ(s["stringsIn"], 1);
  EXPECT_DOUBLE_EQ(s["totalPrice"].get<double>(), 10 * 1500 + 25000);

  // A planned battery bank never becomes a line of the agreement's goods.
  request = priced_request();
  request["project"]["design"]["batteryMaterialId"] = "bat";
  request["project"]["design"]["batteryCount"] = 2;
  s = agreement_source_of(request);
  for (const auto& item : s["items"]) EXPECT_NE(item["description"], "LFP 5");
  EXPECT_DOUBLE_EQ(s["totalPrice"].get<double>(), 55000);

  // Custom prices of the design price the quote plan.
  request["project"]["design"]["customPrices"] = solar_json(R"({"major:inverter:inv":20000})");
  EXPECT_DOUBLE_EQ(agreement_source_of(request)["totalPrice"].get<double>(), 50000);

  // A single-phase inverter gives two poles.
  request = priced_request();
  request["materials"][1]["spec"]["phase"] = "3-phase";
  EXPECT_EQ(agreement_source_of(request)["acPoles"], 2);
}

TEST(SolarSupplyAgreementSource, BreakerRatingAndPoles) {
  const auto line = [](std::string id, Json rating) {
    BosLine l;
    l.id = std::move(id);
    if (!rating.is_null()) l.needs["rating_a"] = std::move(rating);
    return l;
  };
  struct BreakerCase {
    std::vector<BosLine> bos;
    double amps;
  };
  const std::vector<BreakerCase> breakers = {
      {{}, 32},
      {{line("ac-isolator", 63)}, 32},
      {{line("ac-breaker", 40)}, 40},
      {{line("ac-breaker", 12.5)}, 12.5},
      {{line("ac-breaker", "40")}, 32},
      {{line("ac-breaker", Json())}, 32},
      {{line("ac-breaker", true)}, 32},
      // Only the first breaker line counts, even without a rating.
      {{line("ac-isolator", 63), line("ac-breaker", Json()), line("ac-breaker", 40)}, 32},
      {{line("ac-breaker", 20), line("ac-breaker", 40)}, 20},
  };
  for (std::size_t i = 0; i < breakers.size(); ++i)
    EXPECT_EQ(agreement_breaker_amps(breakers[i].bos), breakers[i].amps) << "case " << i;

  struct PoleCase {
    const char* phase;
    std::uint64_t poles;
  };
  for (const auto& c : std::vector<PoleCase>{{"three", 4}, {"Three-phase", 4}, {"THREE", 4}, {"single", 2},
                                             {"3-phase", 2}, {"3p", 2}, {"", 2}, {" three", 2}})
    EXPECT_EQ(agreement_ac_poles(c.phase), c.poles) << c.phase;
}

TEST(SolarSupplyAgreementSource, RequestsAndNothingToCompute) {
  const auto request = priced_request();
  const auto by_key = solar_suite_call("solar_supply_agreement_source", request);
  ASSERT_EQ(by_key.kind, SolarOutcomeKind::answer);
  EXPECT_EQ(solar_suite_call("solar_supply_agreement_source", Json::array({request["project"], request["materials"]})),
            by_key);
  auto extra = request;
  extra["quotation"] = "ignored";
  EXPECT_EQ(solar_suite_call("solar_supply_agreement_source", extra), by_key);

  // No catalogue, or a design that cannot be computed: null, not an error.
  EXPECT_EQ(solar_suite_call("solar_supply_agreement_source", Json::array({request["project"]})), solar_answer("null"));
  auto broken = request;
  broken["project"]["design"]["inverterMaterialId"] = "gone";
  EXPECT_EQ(solar_suite_call("solar_supply_agreement_source", broken), solar_answer("null"));

  const std::string prefix = "Invalid solar_supply_agreement_source request: ";
  const struct {
    Json request;
    std::string refusal;
  } refused[] = {
      {solar_json(R"({"materials":[]})"), "missing field `project`"},
      {Json::array({request["project"], Json::array(), 1}), "invalid length 3, expected fewer elements in array"},
      {Json{{"project", request["project"]}, {"materials", "none"}},
       R"(invalid type: string "none", expected a sequence)"},
      {Json("project"), R"(invalid type: string "project", expected struct ProjectMaterialsReq)"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(solar_suite_call("solar_supply_agreement_source", c.request), solar_error(prefix + c.refusal))
        << c.request.dump();
}

}  // namespace
}  // namespace pos::solar
