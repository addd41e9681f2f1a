// A pasted datasheet read into a material's spec, through the bridge, and the text services it
// rests on: the kind of a component by its name, count pairs, numbers of a line, package phases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/bridge.hpp"
#include "solar/design/datasheet.hpp"
#include "solar/design/text_classes.hpp"
#include "tests/solar/solar_call.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::answer_json;
using test::solar_json;

// Sections of label/value items, as the front end sends a pasted sheet.
Json sheet(std::initializer_list<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections) {
  Json out = Json::array();
  for (const auto& [title, items] : sections) {
    Json list = Json::array();
    for (const auto& [label, value] : items) list.push_back({{"title", label}, {"details", value}});
    out.push_back({{"title", title}, {"items", list}});
  }
  return out;
}

TEST(SolarDatasheetImport, PanelSheet) {
  const Json electrical = sheet({{"Electrical Data",
                                  {{"Maximum Power (Pmax)", "550 W"},
                                   {"Open Circuit Voltage (Voc)", "49.9 V"},
                                   {"Voc", "49.6 V"},
                                   {"Short Circuit Current (Isc)", "13.95A"},
                                   {"Maximum System Voltage", "1,500 V DC"},
                                   {"Dimensions", "2278 x 1134 x 35 mm"}}},
                                 {"Temperature Coefficients", {{"Voc", "-0.27 %/°C"}, {"Pmax", "\u22120.35%/°C"}, {"Isc", "0.048%/°C"}}}});
  const Json got = answer_json("solar_import_material", {{"name", "Mono 550 W module"}, {"specifications", electrical}});
  EXPECT_EQ(got["kind"], "panel");
  const Json& spec = got["spec"];
  EXPECT_EQ(spec["voc"], 49.6);  // the exact label wins over an earlier one that only contains it
  EXPECT_EQ(spec["isc"], 13.95);
  EXPECT_EQ(spec["max_system_v"], 1500);
  EXPECT_EQ(spec["length_mm"], 2278);
  EXPECT_EQ(spec["width_mm"], 1134);
  EXPECT_EQ(spec["height_mm"], 35);
  EXPECT_EQ(spec["temp_coeff_voc"], -0.27);  // from its section, over the electrical "Voc"
  EXPECT_EQ(spec["temp_coeff_pmax"], -0.35);  // U+2212 reads as a minus
  EXPECT_EQ(spec["wp"], 550);
  // The temperature section's "Voc" is never the open circuit voltage; "matched" is the keys.
  std::vector<std::string> keys;
  for (const auto& [k, v] : spec.items()) keys.push_back(k);
  EXPECT_EQ(got["matched"], Json(keys));
  const auto text = solar_suite_call("solar_import_material", {{"name", "x"}, {"specifications", electrical}, {"kind", "panel"}}).text;
  EXPECT_TRUE(text.starts_with("{\"kind\":\"panel\",\"spec\":{")) << text;

  // Without the exact label the containing one is taken; two numbers give no depth.
  const Json other = answer_json("solar_import_material", {{"kind", "panel"},
                               {"specifications", sheet({{"", {{"Open Circuit Voltage (Voc)", "49.9 V"},
                                                                {"Dimensions", "1722 x 1134"}}}})}});
  EXPECT_EQ(other["spec"]["voc"], 49.9);
  EXPECT_EQ(other["spec"]["length_mm"], 1722);
  EXPECT_FALSE(other["spec"].contains("height_mm"));
}

TEST(SolarDatasheetImport, InverterSheet) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> items;
    Json expected;  // the members looked at
  };
  const std::vector<Case> cases = {
      {"watts are turned into kW", {{"Rated AC power", "5000 W"}}, {{"kw", 5}}},
      {"kW with a space", {{"Rated AC power", "5 kW"}}, {{"kw", 5}}},
      // Written against the digit: still kilowatts, not 0.005.
      {"kW against the number", {{"Rated AC power", "5kW"}}, {{"kw", 5}}},
      // Without a rated power row the power row of the field pass is turned into kW as well: an
      // inverter of 5000 W is no 5000 kW one.
      {"output power in watts", {{"Output power", "5000 W"}}, {{"kw", 5}}},
      {"rated output power in watts", {{"Rated output power", "5000 W"}}, {{"kw", 5}}},
      {"output power in kW", {{"Output power", "5 kW"}}, {{"kw", 5}}},
      {"output power without a unit", {{"Output power", "5"}}, {{"kw", 5}}},
      {"a rated power row wins", {{"Output power", "8000 W"}, {"Rated power", "5 kW"}}, {{"kw", 5}}},
      {"a range with a dash", {{"MPPT voltage range", "200 - 850 V"}}, {{"mppt_v_min", 200}, {"mppt_v_max", 850}}},
      {"a range with a wave", {{"MPPT voltage range", "200V~850V"}}, {{"mppt_v_min", 200}, {"mppt_v_max", 850}}},
      {"a range in words", {{"MPPT Voltage Range", "200 to 850"}}, {{"mppt_v_min", 200}, {"mppt_v_max", 850}}},
      {"one number fills both", {{"MPPT voltage range", "600 V"}}, {{"mppt_v_min", 600}, {"mppt_v_max", 600}}},
      {"trackers as a slash", {{"No. of MPPT trackers / strings", "2/1"}}, {{"mppt_count", 2}, {"strings_per_mppt", 1}}},
      {"trackers as a product", {{"MPPT trackers", "2 × 2"}}, {{"mppt_count", 2}, {"strings_per_mppt", 2}}},
      {"trackers and strings in one label", {{"Number of MPPT / strings per MPPT", "2/1"}},
       {{"mppt_count", 2}, {"strings_per_mppt", 1}}},
      {"strings per tracker alone", {{"MPPT trackers", "3"}, {"Strings per MPPT", "2"}},
       {{"mppt_count", 3}, {"strings_per_mppt", 2}}},
      {"three in words", {{"Phase", "Three Phase"}}, {{"phase", "three"}}},
      // A digit names three phases as well; otherwise it would be saved as single.
      {"three as a digit", {{"Phase", "3-phase"}}, {{"phase", "three"}}},
      {"three as 3P", {{"Grid phase", "3P / N / PE"}}, {{"phase", "three"}}},
      {"single", {{"Phase", "1-phase"}}, {{"phase", "single"}}},
      {"a thousands comma", {{"Max DC input voltage", "1,100 V"}}, {{"max_dc_v", 1100}}},
      {"a decimal comma stays", {{"Max DC input voltage", "1.500,5 V"}}, {{"max_dc_v", 1.5}}},
  };
  for (const auto& c : cases) {
    const Json got = answer_json("solar_import_material", {{"kind", "inverter"}, {"specifications", sheet({{"Input", c.items}})}});
    EXPECT_EQ(got["kind"], "inverter");
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(got["spec"][key], value) << c.what << " " << key << ": " << got.dump();
  }
}

TEST(SolarDatasheetImport, BatteryAndOtherShapes) {
  // "Capacity" in Ah is not energy; the later "Energy" in kWh is.
  const Json battery = answer_json("solar_import_material", {{"name", "Lithium Batteries 5.12kWh"},
                                 {"specifications", sheet({{"Battery", {{"Capacity", "100Ah"}, {"Energy", "5.12 kWh"},
                                                                        {"Operating voltage", "43.2 \u2013 57.6 V"}}}})}});
  EXPECT_EQ(battery["kind"], "battery");
  EXPECT_EQ(battery["spec"]["kwh"], 5.12);
  EXPECT_EQ(battery["spec"]["v_min"], 43.2);
  EXPECT_EQ(battery["spec"]["v_max"], 57.6);
  const Json ah_only = answer_json("solar_import_material", {{"kind", "battery"}, {"specifications", sheet({{"", {{"Capacity", "100Ah"}}}})}});
  EXPECT_FALSE(ah_only["spec"].contains("kwh"));

  const std::string empty = R"({"kind":"other","spec":{},"matched":[]})";
  for (const Json& req : {Json::object(), Json{{"specifications", "Voc 49"}},
                          Json{{"name", "Junction box"}, {"specifications", sheet({{"", {{"Voc", "49"}}}})}},
                          Json{{"specifications", Json::array({{{"title", "No items"}}, 5, {{"items", "x"}}})}}})
    EXPECT_EQ(solar_suite_call("solar_import_material", req).text, empty) << req.dump();
  // Blank labels and values give no row.
  EXPECT_TRUE(datasheet_rows(sheet({{"", {{" ", "1"}, {"Voc", "  "}}}})).empty());
  // A kind that is none of the seven fails the request.
  EXPECT_EQ(solar_suite_call("solar_import_material", {{"kind", "roof"}}).kind, SolarOutcomeKind::error);
}

TEST(SolarDatasheetImport, NumbersOfAValue) {
  struct Case {
    std::string value;
    std::optional<double> number;
  };
  const std::vector<Case> cases = {
      {"1,500 V", 1500}, {"1,234,567 W", 1234567}, {"1,23", 1}, {"1,2345", 1}, {",500", 500},
      {"1.500,5", 1.5},  {"\u22120.35%/°C", -0.35}, {"\u20135 V", -5}, {"\u2013 5 V", 5}, {"no digits", std::nullopt},
      {"\u0663\u0664 V", std::nullopt},  // digits that are not ASCII give no number
  };
  for (const auto& c : cases) EXPECT_EQ(spec_number(c.value), c.number) << c.value;
  EXPECT_EQ(spec_range("-20 \u2014 +60 \u00b0C"), (std::pair{-20.0, 60.0}));
  EXPECT_EQ(spec_range("850 to 200"), (std::pair{850.0, 200.0}));  // as written, not swapped
  EXPECT_FALSE(spec_range("tomorrow 200").has_value());
}

TEST(SolarTextClasses, ComponentKindByName) {
  struct Case {
    std::string name;
    ComponentKind kind;
  };
  const std::vector<Case> cases = {
      {"Hybrid Inverter 5kW", ComponentKind::inverter},  {"Inverter battery 5kWh", ComponentKind::inverter},
      {"Lithium Batteries 5.12kWh", ComponentKind::battery}, {"MC4 connectors", ComponentKind::cable},
      {"Fuse holder", ComponentKind::protection},        {"Surge arrester", ComponentKind::protection},
      {"PV cable 6mm", ComponentKind::panel},            {"Earth clamp", ComponentKind::protection},
      {"Grounding rod", ComponentKind::protection},      {"Lightning arrester", ComponentKind::protection},
      {"Mid clamp", ComponentKind::mounting},            {"Roof mounting rail", ComponentKind::mounting},
      {"Electrical accessories", ComponentKind::protection}, {"SOLAR PANEL 550W", ComponentKind::panel},
      {"Junction box", ComponentKind::other},            {"", ComponentKind::other},
  };
  for (const auto& c : cases) EXPECT_EQ(solar_component_class(c.name), c.kind) << c.name;
}

TEST(SolarTextClasses, PairsNumbersAndPhases) {
  using Pair = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  const std::vector<std::pair<std::string, Pair>> pairs = {
      {"2 × 2", std::pair<std::uint64_t, std::uint64_t>{2, 2}}, {"2x1", std::pair<std::uint64_t, std::uint64_t>{2, 1}},
      {"3 / 1", std::pair<std::uint64_t, std::uint64_t>{3, 1}}, {"2 - 1", std::nullopt},
      {"MPPT 2 × 2, 4/1", std::pair<std::uint64_t, std::uint64_t>{2, 2}},
      {"99999999999999999999 x 2", std::nullopt},  // too large for 64 bits, and no slash pair
  };
  for (const auto& [text, pair] : pairs) EXPECT_EQ(parse_count_pair(text), pair) << text;

  EXPECT_EQ(numbers_in_text("1722 x 1134 x 30 mm"), (std::vector<double>{1722, 1134, 30}));
  EXPECT_EQ(numbers_in_text("-40 to 85"), (std::vector<double>{40, 85}));
  EXPECT_EQ(numbers_in_text("1.5e3"), (std::vector<double>{1.5, 3}));
  EXPECT_TRUE(numbers_in_text("none").empty());

  const std::vector<std::pair<std::string, std::optional<SupplyPhase>>> phases = {
      {"5kW Single Phase Hybrid", SupplyPhase::single}, {"10kW 3P", SupplyPhase::three},
      {"Three-phase 12 kW", SupplyPhase::three},        {"5 kW Hybrid", std::nullopt},
      {"8 kW 1P", SupplyPhase::single},                 {"13P kit", std::nullopt},
  };
  for (const auto& [label, phase] : phases) {
    SystemPackage p;
    p.label = label;
    EXPECT_EQ(solar_phase(p), phase) << label;
  }
}

}  // namespace
}  // namespace pos::solar
