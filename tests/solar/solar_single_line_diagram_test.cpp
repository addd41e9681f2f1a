// The single-line diagram of a design: its string nodes block by block, the totals, the first
// inverter's phase, the kind of system and the battery, and its JSON object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "solar/design/single_line_diagram.hpp"
#include "tests/solar/solar_bos_fixture.hpp"

namespace pos::solar {
namespace {

using test::kMono550Spec;
using test::kThreePhase10Spec;
using test::read_ok;
using test::solar_json;

// The catalogue holds just "pnl" and "inv". Designs below that name "bat" or "gone" therefore
// refer to something that cannot be looked up, which is what those cases are about. Doubled braces
// are fmt's way to write a single one; the datasheets go in as raw JSON.
std::vector<SolarMaterial> diagram_catalogue() {
  const auto text = fmt::format(R"([{{"id":"pnl","kind":"panel","name":"Mono 550","spec":{}}},
                                    {{"id":"inv","kind":"inverter","name":"Three 10","spec":{}}}])",
                                kMono550Spec, kThreePhase10Spec);
  return read_ok(read_solar_materials(solar_json(text)));
}

ProjectDesign diagram_design(std::string_view text) { return read_ok(read_project_design(solar_json(text)), text); }

// Two inverters drawn with their datasheets inline, one string of 10 panels each.
ProjectDesign two_inverters(std::string_view first_spec, std::string_view second_spec) {
  // Each string is tied to its inverter by inverterId and sits on tracker 1 of it. Only the
  // inverters carry a datasheet; the panels are named by material, so the catalogue must be passed
  // along to get their watts.
  return diagram_design(fmt::format(R"({{"system":{{"inverters":[
      {{"id":"i1","label":"A","spec":{}}},{{"id":"i2","label":"B","spec":{}}}],
    "strings":[{{"id":"s1","inverterId":"i1","mppt":1,"panel":{{"materialId":"pnl","label":"P"}},"panelsInSeries":10}},
               {{"id":"s2","inverterId":"i2","mppt":1,"panel":{{"materialId":"pnl","label":"P"}},"panelsInSeries":10}}]}}}})",
                                    first_spec, second_spec));
}

TEST(SolarSingleLineDiagram, TwentyPanelDesign) {
  // The design gives only a panel count, so the strings are worked out: 20 panels become two
  // strings of 10 on trackers 1 and 2. Each is 10 x 550 W = 5.5 kWp, together 11 kWp on a 10 kW
  // inverter.
  const auto sld =
      single_line_diagram(diagram_design(R"({"panelMaterialId":"pnl","inverterMaterialId":"inv","panelCount":20})"),
                          diagram_catalogue());
  ASSERT_EQ(sld.strings.size(), 2u);
  EXPECT_EQ(sld.strings[0].panels, 10u);
  EXPECT_EQ(sld.strings[1].panels, 10u);
  EXPECT_DOUBLE_EQ(sld.strings[0].kwp, 5.5);
  EXPECT_DOUBLE_EQ(sld.strings[1].kwp, 5.5);
  EXPECT_EQ(sld.strings[0].mppt, 1u);
  EXPECT_EQ(sld.strings[1].mppt, 2u);
  // The wording of the references is left open; they only have to be present and different from
  // each other.
  EXPECT_FALSE(sld.strings[0].ref.empty());
  EXPECT_NE(sld.strings[0].ref, sld.strings[1].ref);
  EXPECT_EQ(sld.total_panels, 20u);
  EXPECT_DOUBLE_EQ(sld.total_kwp, 11);
  EXPECT_DOUBLE_EQ(sld.ac_kw, 10);
  EXPECT_EQ(sld.phase, "three");
  // The design names no system type, and net metering is what it then counts as.
  EXPECT_EQ(sld.system_type, SystemType::net_metering);
  EXPECT_DOUBLE_EQ(sld.battery_kwh, 0);
  EXPECT_FALSE(sld.has_battery);

  // The object under "sldModel", keys in byte order.
  const auto value = sld_model_value(sld);
  std::vector<std::string> keys;
  for (const auto& [k, v] : value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"acKw", "batteryKwh", "hasBattery", "phase", "strings", "systemType",
                                            "totalKwp", "totalPanels"}));
  EXPECT_EQ(value["systemType"], "net-metering");
  EXPECT_EQ(value["totalPanels"], 20);
  // The reference is copied from the model because its wording is not fixed above; the other
  // members are compared with literal figures.
  EXPECT_EQ(value["strings"][1], (Json{{"kwp", 5.5}, {"mppt", 2}, {"panels", 10}, {"ref", sld.strings[1].ref}}));
  // JSON has no infinity, so a figure that is not finite must be written as null.
  SldModel odd;
  odd.total_kwp = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(sld_model_value(odd)["totalKwp"].is_null());
}

TEST(SolarSingleLineDiagram, PhaseOfTheFirstInverter) {
  const std::string spec = kThreePhase10Spec;
  // Gives the datasheet back with its phase replaced, or removed when the argument is empty. The
  // argument is parsed as JSON, so a case can put in a number as well as a quoted text. The
  // datasheet is parsed afresh on each call, so no case sees another's change.
  const auto with_phase = [&](std::string_view phase) {
    auto s = solar_json(spec);
    if (phase.empty()) s.erase("phase");
    else s["phase"] = solar_json(phase);
    return s.dump();
  };
  struct Case {
    const char* phase;  // JSON text; empty: no "phase"
    const char* shown;
  };
  // Blanks round the text are trimmed, the no-break space included, and its capitals are kept.
  // Blank text, a number and a missing member all fall back to "single".
  const Case cases[] = {{R"("three")", "three"}, {"\"\\u00a0 Three-phase \"", "Three-phase"}, {R"("   ")", "single"},
                        {"3", "single"},         {"", "single"}};
  for (const auto& c : cases) {
    const auto sld = single_line_diagram(two_inverters(with_phase(c.phase), with_phase(R"("single")")), diagram_catalogue());
    EXPECT_EQ(sld.phase, c.shown) << c.phase;
  }
  // The second inverter's phase never counts.
  EXPECT_EQ(single_line_diagram(two_inverters(with_phase(R"("single")"), with_phase(R"("three")")), diagram_catalogue()).phase,
            "single");
}

TEST(SolarSingleLineDiagram, BlocksAddTheirKw) {
  auto second = solar_json(kThreePhase10Spec);
  // Written as text on purpose: "5" has to count as the number 5, giving 10 + 5 = 15 kW.
  second["kw"] = "5";
  auto sld = single_line_diagram(two_inverters(kThreePhase10Spec, second.dump()), diagram_catalogue());
  EXPECT_DOUBLE_EQ(sld.ac_kw, 15);
  EXPECT_EQ(sld.total_panels, 20u);
  ASSERT_EQ(sld.strings.size(), 2u);
  // Tracker numbers start again with each inverter, so both strings say 1. In the design with a
  // single inverter the second string said 2.
  EXPECT_EQ(sld.strings[0].mppt, 1u);
  EXPECT_EQ(sld.strings[1].mppt, 1u);

  // An inverter without a rating adds nothing and does not spoil the sum, which falls back to the
  // first one's 10 kW.
  second.erase("kw");
  sld = single_line_diagram(two_inverters(kThreePhase10Spec, second.dump()), diagram_catalogue());
  EXPECT_DOUBLE_EQ(sld.ac_kw, 10);
}

TEST(SolarSingleLineDiagram, SystemTypeAndBattery) {
  struct Case {
    // A piece that is not empty has to begin with a comma, as it is put straight after
    // "panelCount":20 in the design's text.
    std::string extra;  // members added to the design
    SystemType type;
    double kwh;
    bool battery;
  };
  // A battery given by the plan with its own size, so its energy is known without the catalogue: 2
  // x 5.12 = 10.24 kWh. With a count of 0 the design counts as having no battery.
  const auto plan_battery = [](int count) {
    return fmt::format(R"("plan":{{"targetKw":10,"panel":{{"key":"mono-550","label":"P","spec":{{}}}},
        "inverter":{{"key":"3p-lv-10","label":"I","spec":{{}}}},"panelCount":20,
        "battery":{{"key":"b","label":"B","kwh":5.12,"count":{}}}}})",
                       count);
  };
  // The fourth case keeps the two battery figures apart: "bat" is not in the catalogue, so its
  // energy stays 0, yet the design does have a battery. Code that wants to know whether there is
  // one must not go by the energy.
  const Case cases[] = {
      {"", SystemType::net_metering, 0, false},
      {R"(,"systemType":"off-grid")", SystemType::off_grid, 0, false},
      {"," + plan_battery(2), SystemType::net_metering, 10.24, true},
      {R"(,"battery":{"materialId":"bat","count":1})", SystemType::net_metering, 0, true},
      {"," + plan_battery(0), SystemType::net_metering, 0, false},
  };
  for (const auto& c : cases) {
    const auto text = fmt::format(R"({{"panelMaterialId":"pnl","inverterMaterialId":"inv","panelCount":20{}}})", c.extra);
    const auto design = diagram_design(text);
    const auto sld = single_line_diagram(design, diagram_catalogue());
    EXPECT_EQ(sld.system_type, c.type) << c.extra;
    EXPECT_DOUBLE_EQ(sld.battery_kwh, c.kwh) << c.extra;
    EXPECT_EQ(sld.has_battery, c.battery) << c.extra;
  }
}

TEST(SolarSingleLineDiagram, UnresolvedInverter) {
  // With the inverter unknown no string can be laid out, so panels, array size and AC power are
  // all zero and the phase is "single". The system type and the battery come from the design
  // itself and are kept.
  const auto sld = single_line_diagram(
      diagram_design(R"({"panelMaterialId":"pnl","inverterMaterialId":"gone","panelCount":20,"systemType":"grid-backup",
                         "battery":{"materialId":"bat","count":1}})"),
      diagram_catalogue());
  EXPECT_TRUE(sld.strings.empty());
  EXPECT_EQ(sld.total_panels, 0u);
  EXPECT_DOUBLE_EQ(sld.total_kwp, 0);
  EXPECT_DOUBLE_EQ(sld.ac_kw, 0);
  EXPECT_EQ(sld.phase, "single");
  EXPECT_EQ(sld.system_type, SystemType::grid_backup);
  EXPECT_TRUE(sld.has_battery);
}

}  // namespace
}  // namespace pos::solar
