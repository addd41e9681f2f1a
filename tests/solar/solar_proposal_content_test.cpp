// The figures of a customer proposal built from a stored project through the bridge: the system
// offered, the site and its distance from Malé, the bill before and after, the yield with the
// customer's own worth of a kWh, the rooms the generation cools, and the sales facts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/design/run_lengths.hpp"
#include "solar/design/single_line_diagram.hpp"
#include "solar/documents/proposal_content.hpp"
#include "tests/solar/solar_call.hpp"
#include "tests/solar/solar_priced_project.hpp"

namespace pos::solar {
namespace {

using test::answer_json;
using test::priced_request;
using test::read_ok;
using test::solar_json;

Json proposal_of(const Json& request) { return answer_json("solar_build_proposal", request); }

TEST(SolarProposalContent, TwentyPanelProjectInKaafu) {
  auto request = priced_request();
  request["customerName"] = "  Ahmed Ali \n";
  request["cashTotal"] = 55000;
  const auto p = proposal_of(request);
  ASSERT_TRUE(p.is_object()) << p.dump();

  EXPECT_EQ(p["reference"], "Maafushi roof");  // no reference of its own
  EXPECT_EQ(p["projectName"], "Maafushi roof");
  EXPECT_EQ(p["customerName"], "Ahmed Ali");
  EXPECT_EQ(p["cashTotal"], 55000.0);
  EXPECT_EQ(p["currency"], "MVR");

  const auto& system = p["system"];
  EXPECT_DOUBLE_EQ(system["kwp"].get<double>(), 11);
  EXPECT_EQ(system["panelCount"], 20);
  EXPECT_EQ(system["panelLabel"], "Mono 550");
  EXPECT_EQ(system["inverterLabel"], "Three 10");
  EXPECT_EQ(system["inverterKw"], 10.0);
  EXPECT_EQ(system["phase"], "three");
  EXPECT_EQ(system["batteryKwh"], 0.0);
  EXPECT_EQ(system["systemType"], "net-metering");
  EXPECT_NEAR(system["roofM2"].get<double>(), 51.66504, 1e-9);  // 20 × 2.278 × 1.134
  // The strings are the diagram's own nodes.
  const auto materials = read_ok(read_solar_materials(test::priced_catalogue()));
  const auto design = read_ok(read_project_design(request["project"]["design"]));
  const auto nodes = single_line_diagram(design, materials).strings;
  ASSERT_EQ(system["strings"].size(), 2u);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(system["strings"][i]["ref"], nodes[i].ref);
    EXPECT_EQ(system["strings"][i]["mppt"], i + 1);
    EXPECT_EQ(system["strings"][i]["panels"], 10);
    EXPECT_DOUBLE_EQ(system["strings"][i]["kwp"].get<double>(), 5.5);
  }

  const auto& site = p["site"];
  EXPECT_EQ(site["island"], "Maafushi");
  EXPECT_EQ(site["atoll"], "Kaafu");
  EXPECT_EQ(site["lat"], 4.35);
  EXPECT_EQ(site["lng"], 73.5);
  EXPECT_NEAR(site["distanceFromMaleKm"].get<double>(), 19.43, 0.005);
  EXPECT_EQ(site["sunBasis"], "atoll");
  EXPECT_EQ(site["sunHours"], 5.6);

  const auto& bill = p["bill"];
  EXPECT_EQ(bill["category"], "D");
  EXPECT_EQ(bill["utility"], "stelco");
  EXPECT_NEAR(bill["unitsPerMonth"].get<double>(), 870.968, 0.0005);  // 30/31 × 900
  EXPECT_NEAR(bill["billBefore"].get<double>(), 2094.29, 0.005);
  EXPECT_NEAR(bill["billAfter"].get<double>(), 0, 1e-9);  // 1513.70 kWh a month covers it all
  EXPECT_NEAR(bill["monthlySaving"].get<double>(), 2094.29, 0.005);
  EXPECT_NEAR(bill["annualSaving"].get<double>(), 25131.48, 0.05);
  EXPECT_EQ(bill["coverage"], 1.0);

  // A fresh yield at the customer's worth of a kWh: 2094.29 saved over 1513.70 used a month.
  const auto& yield = p["yieldResult"];
  EXPECT_NEAR(yield["annualKwh"].get<double>(), 18164.38, 0.005);
  EXPECT_NEAR(yield["tariff"].get<double>(), 1.38356, 0.00001);
  EXPECT_NEAR(yield["annualSaving"].get<double>(), 25131.48, 0.05);
  EXPECT_EQ(yield["peakSunHours"], 5.6);

  // 49.77 kWh a day less the everyday 7.658, 2.64 a room.
  EXPECT_EQ(p["capacityRooms"], 15);
}

TEST(SolarProposalContent, KeysComeInTheRecordsOrder) {
  auto request = priced_request();
  request["project"]["reference"] = "";  // an empty reference is still the reference
  const auto out = solar_suite_call("solar_build_proposal", request);
  ASSERT_EQ(out.kind, SolarOutcomeKind::answer) << out.text;
  EXPECT_TRUE(out.text.starts_with(
      R"({"reference":"","projectName":"Maafushi roof","customerName":"","system":{"kwp":11.0,"panelCount":20,)"))
      << out.text;
  std::size_t at = 0;
  for (const char* key : {R"("site":{"island")", R"("bill":{"category")", R"("yieldResult":{)",
                          R"("capacityRooms":15,)", R"("cashTotal":null,"currency":"MVR"})"}) {
    const auto found = out.text.find(key, at);
    EXPECT_NE(found, std::string::npos) << key << " after " << at << " in " << out.text;
    if (found != std::string::npos) at = found;
  }
}

TEST(SolarProposalContent, SiteCases) {
  struct Case {
    const char* site;
    Json atoll, lat, lng, distance;
    const char* basis;
    double sun_hours;
  };
  const Json null;
  const std::vector<Case> cases = {
      // Coordinates of its own win over the atoll's, whatever the atoll.
      {R"({"atoll":"K","lat":-0.3,"lng":73.1})", "Kaafu", -0.3, 73.1, 499.73, "atoll", 5.6},
      // An atoll the table does not hold is shown as written, with the site's sun hours.
      {R"({"atoll":"Nowhere","peakSunHours":5.2})", "Nowhere", null, null, null, "national", 5.2},
      {R"({})", null, null, null, null, "national", 5.6},
      {R"({"lat":4.2})", null, 4.2, null, null, "national", 5.6},
  };
  for (const auto& c : cases) {
    auto request = priced_request();
    request["project"]["site"] = solar_json(c.site);
    const auto site = proposal_of(request)["site"];
    EXPECT_EQ(site["atoll"], c.atoll) << c.site;
    EXPECT_EQ(site["lat"], c.lat) << c.site;
    EXPECT_EQ(site["lng"], c.lng) << c.site;
    if (c.distance.is_null())
      EXPECT_TRUE(site["distanceFromMaleKm"].is_null()) << c.site;
    else
      EXPECT_NEAR(site["distanceFromMaleKm"].get<double>(), c.distance.get<double>(), 0.005) << c.site;
    EXPECT_EQ(site["sunBasis"], c.basis) << c.site;
    EXPECT_EQ(site["sunHours"], c.sun_hours) << c.site;
    EXPECT_TRUE(site["island"].is_null()) << c.site;
  }
  EXPECT_NEAR(distance_from_male_km(4.1755, 73.5093), 0, 1e-9);
}

TEST(SolarProposalContent, UnitsTheBillIsWorkedOn) {
  // Without usage the bill is the system's own generation, all of it used.
  auto request = priced_request();
  request["project"]["design"].erase("billReading");
  auto p = proposal_of(request);
  const double monthly_generation = p["yieldResult"]["annualKwh"].get<double>() / 12;
  EXPECT_NEAR(p["bill"]["unitsPerMonth"].get<double>(), 1513.70, 0.005);
  EXPECT_NEAR(p["bill"]["unitsPerMonth"].get<double>(), monthly_generation, 1e-9);
  EXPECT_EQ(p["bill"]["coverage"], 1.0);
  EXPECT_TRUE(p["bill"]["utility"].is_null());
  EXPECT_EQ(p["bill"]["category"], "D");

  // The design's category text names the tariff when there is no bill.
  request["project"]["design"]["category"] = "Business";
  EXPECT_EQ(proposal_of(request)["bill"]["category"], "B");

  // A daily use of the site, over 30 days.
  request["project"]["site"]["dailyUseKwh"] = 12.5;
  EXPECT_DOUBLE_EQ(proposal_of(request)["bill"]["unitsPerMonth"].get<double>(), 375);

  // A reading of no days counts as one; a bill of no units falls back to the generation.
  request = priced_request();
  request["project"]["design"]["billReading"]["days"] = 0;
  EXPECT_DOUBLE_EQ(proposal_of(request)["bill"]["unitsPerMonth"].get<double>(), 27000);
  request["project"]["design"]["billReading"]["units"] = 0;
  EXPECT_NEAR(proposal_of(request)["bill"]["unitsPerMonth"].get<double>(), monthly_generation, 1e-9);

  // A bill larger than the generation: part covered, what is left still billed.
  request = priced_request();
  request["project"]["design"]["billReading"]["units"] = 3100;
  p = proposal_of(request);
  EXPECT_DOUBLE_EQ(p["bill"]["unitsPerMonth"].get<double>(), 3000);
  EXPECT_NEAR(p["bill"]["coverage"].get<double>(), monthly_generation / 3000, 1e-9);
  EXPECT_GT(p["bill"]["billAfter"].get<double>(), 0);
  EXPECT_NEAR(p["bill"]["monthlySaving"].get<double>(),
              p["bill"]["billBefore"].get<double>() - p["bill"]["billAfter"].get<double>(), 1e-9);
}

TEST(SolarProposalContent, TariffSystemAndSalesFacts) {
  // The site's tariff is the yield's, whatever the saving would give.
  auto request = priced_request();
  request["project"]["site"]["tariff"] = 2.5;
  request["project"]["reference"] = "SP-0042";
  request["currency"] = "USD";
  auto p = proposal_of(request);
  EXPECT_EQ(p["yieldResult"]["tariff"], 2.5);
  EXPECT_EQ(p["reference"], "SP-0042");
  EXPECT_EQ(p["currency"], "USD");
  EXPECT_TRUE(p["cashTotal"].is_null());

  // A battery bank and a grid-backup design; a panel datasheet without its size (or with a size
  // of nothing) covers the standard module's 2.583252 m² each.
  request = priced_request();
  auto& design = request["project"]["design"];
  design["systemType"] = "grid-backup";
  design["batteryMaterialId"] = "bat";
  design["batteryCount"] = 2;
  for (const Json& length : {Json(), Json(0)}) {
    auto& spec = request["materials"][0]["spec"];
    spec.erase("width_mm");
    if (length.is_null()) spec.erase("length_mm");
    else spec["length_mm"] = length;
    p = proposal_of(request);
    EXPECT_NEAR(p["system"]["roofM2"].get<double>(), 51.66504, 1e-9) << length;
    EXPECT_EQ(p["system"]["batteryKwh"], 10.0);
    EXPECT_EQ(p["system"]["systemType"], "grid-backup");
  }
}

TEST(SolarProposalContent, PositivePmaxCoefficientIsTakenAsAbsent) {
  // A warm array never makes more: +0.35 %/°C is a sign typed wrong, and the yield is the one of
  // a panel giving none.
  auto positive = priced_request();
  positive["materials"][0]["spec"]["temp_coeff_pmax"] = 0.35;
  auto absent = priced_request();
  absent["materials"][0]["spec"].erase("temp_coeff_pmax");
  const auto taken = proposal_of(positive)["yieldResult"];
  ASSERT_TRUE(taken.is_object());
  EXPECT_EQ(taken, proposal_of(absent)["yieldResult"]);
}

TEST(SolarProposalContent, WorkingDesignTakesTheDrawnRuns) {
  // A 4 m DC cable drawn on a wiring sheet is 9 m with its ends; the AC run stays the typed one.
  const auto drawings = solar_json(R"({"sheets":[{"kind":"wiring","elements":[
      {"type":"cable","role":"dc","points":[{"x":0,"y":0},{"x":0,"y":4000}]}]}]})");
  auto design =
      read_ok(read_project_design(solar_json(R"({"panelMaterialId":"pnl","runs":{"dcRunM":35,"acRunM":12}})")));
  const auto working = group_design_materials(design, drawings);
  EXPECT_EQ(working.runs, (Runs{9, 12}));
  EXPECT_EQ(working.panel_material_id, "pnl");
  EXPECT_EQ(group_design_materials(design, std::nullopt).runs, (Runs{35, 12}));
  design.runs.reset();
  EXPECT_EQ(group_design_materials(design, std::nullopt).runs, (Runs{20, 10}));
}

TEST(SolarProposalContent, DesignThatDoesNotComputeIsNull) {
  auto request = priced_request();
  request["project"]["design"]["panelMaterialId"] = "gone";
  EXPECT_EQ(solar_suite_call("solar_build_proposal", request), solar_answer("null"));
  request["project"]["design"] = Json::object();
  EXPECT_EQ(solar_suite_call("solar_build_proposal", request), solar_answer("null"));
  // Without the catalogue nothing can be chosen either.
  request = priced_request();
  request.erase("materials");
  EXPECT_EQ(solar_suite_call("solar_build_proposal", request), solar_answer("null"));
  // An unreadable request is the reader's sentence.
  EXPECT_EQ(solar_suite_call("solar_build_proposal", solar_json(R"({"materials":[]})")),
            solar_error("Invalid solar_build_proposal request: missing field `project`"));
}

}  // namespace
}  // namespace pos::solar
