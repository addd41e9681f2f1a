// The bridge's design operations: one array's strings laid out or a hand-made layout checked, at
// the site given or the usual one, and the yield of a system.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "solar/bridge.hpp"
#include "solar/design/material_specs.hpp"
#include "solar/design/strings.hpp"
#include "solar/design/yield.hpp"
#include "solar/records/design_results.hpp"
#include "solar/records/equipment_specs.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::solar_json;

// A 550 W module and a 10 kW inverter of two trackers, as catalogue materials give them.
PanelSpec module_550() {
  return read_panel_spec({{"wp", 550}, {"voc", 49.9}, {"vmp", 41.8}, {"isc", 13.95}, {"imp", 13.16},
                          {"temp_coeff_voc", -0.27}, {"temp_coeff_pmax", -0.35}});
}

InverterSpec inverter_10k() {
  return read_inverter_spec({{"kw", 10}, {"phase", "three"}, {"mppt_count", 2}, {"strings_per_mppt", 1},
                             {"mppt_v_min", 160}, {"mppt_v_max", 950}, {"max_dc_v", 1000}, {"isc_per_mppt", 20},
                             {"idc_per_mppt", 16}});
}

std::string design_answer_text(std::string_view op, const Json& request) {
  const auto out = solar_suite_call(op, request);
  EXPECT_EQ(out.kind, SolarOutcomeKind::answer) << out.text;
  return out.text;
}

TEST(SolarDesignArray, LaidOutOrCheckedAtTheSite) {
  const Json panel = write_panel_spec(module_550());
  const Json inverter = write_inverter_spec(inverter_10k());
  const SiteConditions usual{18.0, 70.0, 5.6};
  const SiteConditions cold{-25.0, 70.0, 5.6};

  // No site: the usual one; a site given is used as it is (a cold morning shortens the strings).
  EXPECT_EQ(design_answer_text("solar_design_array", {{"panel", panel}, {"inverter", inverter}, {"panelCount", 40}}),
            write_design_result_text(arrange_strings(module_550(), inverter_10k(), 40, usual)));
  const auto cold_text = design_answer_text("solar_design_array", {{"panel", panel}, {"inverter", inverter}, {"panelCount", 40},
                                                            {"site", {{"minAmbientC", -25.0}, {"maxCellC", 70.0}, {"peakSunHours", 5.6}}}});
  EXPECT_EQ(cold_text, write_design_result_text(arrange_strings(module_550(), inverter_10k(), 40, cold)));
  EXPECT_NE(cold_text, write_design_result_text(arrange_strings(module_550(), inverter_10k(), 40, usual)));

  // An empty layout is a layout to check, null is none; the array form reads like the object.
  const auto empty_layout = design_answer_text(
      "solar_design_array",
      {{"panel", panel}, {"inverter", inverter}, {"panelCount", 20}, {"manualTrackers", Json::array()}});
  EXPECT_EQ(empty_layout, write_design_result_text(check_string_layout(module_550(), inverter_10k(), 20, {}, usual, false)));
  EXPECT_NE(empty_layout, write_design_result_text(arrange_strings(module_550(), inverter_10k(), 20, usual)));
  EXPECT_EQ(design_answer_text("solar_design_array",
                        {{"panel", panel}, {"inverter", inverter}, {"panelCount", 20}, {"manualTrackers", nullptr}}),
            write_design_result_text(arrange_strings(module_550(), inverter_10k(), 20, usual)));
  const Json layout = Json::array({Json::array({1, 10}), Json::array({1, 12})});
  EXPECT_EQ(design_answer_text("solar_design_array", Json::array({panel, inverter, 20, nullptr, layout})),
            write_design_result_text(check_string_layout(module_550(), inverter_10k(), 20, {{1, 10}, {1, 12}}, usual, false)));

  const auto refused = solar_suite_call("solar_design_array", {{"panel", panel}, {"inverter", inverter}});
  EXPECT_EQ(refused, solar_error("Invalid solar_design_array request: missing field `panelCount`"));
}

TEST(SolarCalculateYield, TheEngineYieldWritten) {
  YieldInput input;
  input.kwp = 11;
  input.peak_sun_hours = 5.6;
  EXPECT_EQ(design_answer_text("solar_calculate_yield", {{"kwp", 11}, {"peakSunHours", 5.6}, {"extra", true}}),
            write_yield_text(calculate_yield(input)));
  EXPECT_EQ(solar_suite_call("solar_calculate_yield", Json{{"kwp", 11}}).kind, SolarOutcomeKind::error);
}

}  // namespace
}  // namespace pos::solar
