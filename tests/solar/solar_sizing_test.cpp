// The built-in equipment, candidate systems for a target size with the reasons none fits, and a
// system sized from a month's units, checked through the bridge against figures worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/bridge.hpp"
#include "solar/catalog.hpp"
#include "solar/sizing.hpp"
#include "tests/solar/solar_bridge_answer.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::answer_of;
using test::solar_json;

TEST(SolarCatalogData, OneAnswerWhateverTheRequest) {
  // The request is ignored: null, an empty object and even a bare number give an outcome equal to
  // the first, compared whole.
  const SolarOutcome first = solar_suite_call("solar_catalog_data", Json());
  ASSERT_EQ(first.kind, SolarOutcomeKind::answer) << first.text;
  EXPECT_EQ(solar_suite_call("solar_catalog_data", solar_json("{}")), first);
  EXPECT_EQ(solar_suite_call("solar_catalog_data", solar_json("7")), first);
  const Json data = solar_json(first.text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : data.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"batteryClasses", "fields", "inverterClasses", "panelClasses", "systemTypes",
                                            "utilityFields"}));
  // Compared as raw text, which also fixes the order of the keys and how 5.12 is printed; parsing
  // would hide both.
  EXPECT_TRUE(first.text.starts_with(R"({"batteryClasses":[{"key":"lfp-51v-5","kwh":5.12,"label":)")) << first.text;

  const Json& inverters = data["inverterClasses"];
  // The checks below pick inverters by position, so this count and the first and last keys guard
  // the order. An entry put in the middle shifts the positions used here and in the shortfall
  // test.
  ASSERT_EQ(inverters.size(), 19u);
  EXPECT_EQ(inverters.front()["key"], "1p-3");
  EXPECT_EQ(inverters.back()["key"], "3p-hv-100");
  EXPECT_EQ(inverters[0]["spec"]["ac_nominal_a"], 13.0);
  EXPECT_EQ(inverters[0]["spec"]["ac_max_a"], 14.3);
  // Figures the table lacks are present as null, not left out. The key must exist, as reading a
  // missing one from a const object is undefined in nlohmann json.
  EXPECT_TRUE(inverters[0]["spec"]["kva"].is_null());
  EXPECT_TRUE(inverters[0]["spec"]["startup_v"].is_null());
  EXPECT_EQ(inverters[9]["key"], "3p-lv-12");
  EXPECT_EQ(inverters[9]["spec"]["mppt_v_min"], 160.0);
  EXPECT_EQ(inverters[9]["label"], "12 kW three-phase hybrid inverter (800 V)");
  // The family rules against the table's current figures.
  const std::vector<std::pair<std::size_t, std::pair<double, double>>> currents = {
      {1, {21.7, 23.9}}, {4, {43.5, 47.8}}, {10, {21.7, 23.8}}, {17, {108.3, 119.1}}, {18, {144.3, 158.8}}};
  // The maximum agrees with 1.1 times the nominal current before rounding. The last entry, 100 kW,
  // has 100000 / (1.732 x 400) = 144.34 A, shown as 144.3, and 1.1 x 144.34 = 158.8; starting from
  // the rounded 144.3 would give 158.7.
  for (const auto& [i, amps] : currents) {
    EXPECT_EQ(inverters[i]["spec"]["ac_nominal_a"], amps.first) << inverters[i]["key"];
    EXPECT_EQ(inverters[i]["spec"]["ac_max_a"], amps.second) << inverters[i]["key"];
    // The array limit is 1600 W for each kW of rating, so 160,000 W for the 100 kW inverter.
    EXPECT_EQ(inverters[i]["spec"]["max_pv_w"], 1600 * inverters[i]["spec"]["kw"].get<double>()) << inverters[i]["key"];
  }
  const Json& panels = data["panelClasses"];
  ASSERT_EQ(panels.size(), 4u);
  EXPECT_EQ(panels[2]["key"], "topcon-590");
  EXPECT_EQ(panels[2]["spec"]["vmp"], 42.67);
  EXPECT_TRUE(panels[2]["spec"]["efficiency"].is_null());
  EXPECT_EQ(data["systemTypes"][1],
            (Json{{"description", "The house runs from the inverter; the grid is its fallback. Nothing exports."},
                  {"label", "Grid backup, zero export"},
                  {"value", "grid-backup"}}));
  EXPECT_EQ(data["fields"].size(), 6u);
  // 565.2 held in single precision becomes this figure when widened to a double. The text must
  // carry it as it is, so changing the type or rounding would alter the answer.
  EXPECT_NE(first.text.find("565.2000122070312"), std::string::npos);
}

TEST(SolarPlanCandidates, SixKilowattsOnASinglePhase) {
  const Json out = answer_of("solar_plan_candidates", R"({"targetKw": 6})");
  ASSERT_TRUE(out.is_array());
  // The first three candidates are read by index below, so the test stops here if there are fewer.
  ASSERT_GE(out.size(), 3u);
  for (const Json& c : out) EXPECT_EQ(c["inverter"]["spec"]["phase"], "single") << c["inverter"]["key"];
  const Json& best = out[0];
  EXPECT_EQ(best["panel"]["key"], "topcon-590");
  EXPECT_EQ(best["inverter"]["key"], "1p-5");
  EXPECT_EQ(best["panelCount"], 10);
  // 10 panels of 590 W make 5.9 kWp, laid out as 2 strings of 5.
  EXPECT_NEAR(best["kwp"].get<double>(), 5.9, 1e-9);
  EXPECT_EQ(best["design"]["stringCount"], 2);
  EXPECT_EQ(best["design"]["panelsPerString"], 5);
  EXPECT_NEAR(best["design"]["vocCold"].get<double>(), 260.81, 0.01);
  EXPECT_NEAR(best["design"]["vmpHot"].get<double>(), 181.67, 0.01);
  // A lower score is better. The first term is twice the 0.1 kW missed out of 6; the second is how
  // far 5.9 / 5 = 1.18 lies from 1.15, relative to 1.15; the last is 0.008. Together they make
  // about 0.0674. The same sum for 13 panels of 450 W, 5.85 kWp, is 0.05 + 0.0174 + 0.008 =
  // 0.0754.
  EXPECT_NEAR(best["score"].get<double>(), 2 * 0.1 / 6 + 0.03 / 1.15 + 0.004 * 2, 1e-4);
  EXPECT_TRUE(best["battery"].is_null());
  // The sentences round the figures checked above: 260.81 V to 261, 181.67 V to 182. Their order
  // is part of the answer.
  EXPECT_EQ(best["rationale"],
            (Json{"10 × 590 W (5.90 kWp) paired with a single 5 kW inverter.", "2 strings of 5 across 2 trackers.",
                  "String reaches 261 V cold against the inverter's 500 V ceiling, and holds 182 V hot above its 150 V floor.",
                  "Array is 1.18× the inverter — panels rarely make nameplate, so a little over is the point."}));
  EXPECT_EQ(out[1]["panel"]["key"], "mono-450");
  EXPECT_EQ(out[1]["panelCount"], 13);
  EXPECT_NEAR(out[1]["score"].get<double>(), 0.0754, 1e-4);
  EXPECT_EQ(out[2]["panel"]["key"], "mono-550");
  EXPECT_EQ(out[2]["panelCount"], 11);
  EXPECT_NEAR(out[2]["score"].get<double>(), 0.0768, 1e-4);
  // Best first; equal scores may stand side by side.
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_LE(out[i - 1]["score"], out[i]["score"]);

  // A size of zero or less gives an empty list and not an error. So does an empty list of panel
  // choices, which is taken at its word: it does not bring the built-in panels back.
  EXPECT_EQ(answer_of("solar_plan_candidates", R"({"targetKw": 0})"), Json::array());
  EXPECT_EQ(answer_of("solar_plan_candidates", R"({"targetKw": -2})"), Json::array());
  EXPECT_EQ(answer_of("solar_plan_candidates", R"({"targetKw": 6, "panelChoices": []})"), Json::array());
  // A peak load of 10 kW moves the plan to three phase.
  const Json peak = answer_of("solar_plan_candidates", R"({"targetKw": 6, "minInverterKw": 10})");
  // Without this the loop would pass on an empty answer.
  ASSERT_FALSE(peak.empty());
  for (const Json& c : peak) {
    EXPECT_EQ(c["inverter"]["spec"]["phase"], "three");
    EXPECT_GE(c["inverter"]["spec"]["kw"].get<double>(), 10.0);
  }
}

TEST(SolarPlanCandidates, BatteryBanks) {
  const std::vector<BatteryClass> built_in = battery_classes();
  // 7 kWh is met by one 10.24 kWh battery, although two of 5.12 would hold the same. The hours are
  // the bank divided by a tenth of the array's size: 10.24 / 0.59 is about 17.4.
  const auto seven = choose_battery(built_in, 7, 5.9);
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->battery.key, "lfp-51v-10");
  EXPECT_EQ(seven->count, 1u);
  EXPECT_NEAR(seven->kwh, 10.24, 1e-12);
  EXPECT_NEAR(seven->hours, 10.24 / 0.59, 1e-9);
  // Nothing is chosen when the need is beyond what a bank can hold, and also when no backup is
  // wanted.
  EXPECT_FALSE(choose_battery(built_in, 200, 5.9));
  EXPECT_FALSE(choose_battery(built_in, 0, 5.9));
  // With no array the divisor would be zero, so the hours are given as 0 instead.
  EXPECT_EQ(choose_battery(built_in, 12, 0)->hours, 0.0);

  // Unlike the panels, an empty list of batteries falls back to the built-in ones, so a bank is
  // still found.
  const Json with_backup = answer_of("solar_plan_candidates", R"({"targetKw": 6, "backupKwh": 7, "batteryChoices": []})");
  ASSERT_FALSE(with_backup.empty());
  EXPECT_EQ(with_backup[0]["battery"]["battery"]["key"], "lfp-51v-10");
  EXPECT_EQ(with_backup[0]["battery"]["count"], 1);
  // The battery adds a fifth sentence after the four every plan here has, with 10.24 shown as 10.2
  // and 17.4 hours as 17.
  EXPECT_EQ(with_backup[0]["rationale"].size(), 5u);
  EXPECT_EQ(with_backup[0]["rationale"][4], "1 × 10.24 kWh gives a 10.2 kWh bank, about 17 h of essentials.");
  // A backup too large for any bank leaves the plans standing with no battery; it does not empty
  // the list.
  const Json too_much = answer_of("solar_plan_candidates", R"({"targetKw": 6, "backupKwh": 200})");
  ASSERT_FALSE(too_much.empty());
  EXPECT_TRUE(too_much[0]["battery"].is_null());
}

TEST(SolarPlanCandidates, ShortfallSentences) {
  // A built-in inverter with only its hybrid flag and its name changed, so the sentences below
  // must come from the flag, the rating and the phase, and must use the name that was given.
  const Json grid_tie = Json::parse(answer_of("solar_catalog_data", "null")["inverterClasses"][1].dump());
  Json grid_tie_only = grid_tie;
  grid_tie_only["hybrid"] = false;
  grid_tie_only["label"] = "Acme 5K";
  struct Case {
    Json request;
    std::string sentence;
  };
  // Several reasons can hold at once, and each case fixes which one is told. At 9.5 kW with a
  // chosen inverter the sentence names that inverter, where 9 kW without one gets the general
  // sentence on single phase. The fourth case is used again by its index after the loop, so new
  // cases belong at the end.
  const std::vector<Case> cases = {
      {Json{{"targetKw", 9}, {"phase", "single"}},
       "9 kW is more than a single phase will carry. A three-phase supply is needed past about 8 kW."},
      {Json{{"targetKw", 150}},
       "150 kW is past the largest single inverter this plans with (100 kW). A system this size is built from several "
       "inverters, which the planner does not yet lay out."},
      {Json{{"targetKw", 0}}, "No standard module and inverter pairing fits this size. Try a round number of kW."},
      {Json{{"targetKw", 5}, {"backupKwh", 5}, {"inverterChoices", Json::array({grid_tie_only})}},
       "A battery needs a hybrid inverter, and the Acme 5K is grid-tie only. Pick a hybrid inverter, or leave the inverter "
       "on Auto."},
      {Json{{"targetKw", 9.5}, {"inverterChoices", Json::array({grid_tie_only})}},
       "9.5 kW is more than a single phase will carry, and the Acme 5K is single-phase. Pick a three-phase inverter for a "
       "system this size."},
      {Json{{"targetKw", 6}, {"minInverterKw", 12}, {"phase", "single"}},
       "No inverter here carries a 12 kW peak load on its own (the largest is 10 kW). Pick three phase or a bigger "
       "inverter, or split the load."},
  };
  for (const auto& c : cases) {
    const SolarOutcome out = solar_suite_call("solar_plan_shortfall", c.request);
    ASSERT_EQ(out.kind, SolarOutcomeKind::answer) << c.request.dump() << out.text;
    // The answer is a JSON string, quotes included, so it is parsed before it is compared.
    EXPECT_EQ(solar_json(out.text), Json(c.sentence)) << c.request.dump();
  }
  // The grid-tie choice with a battery finds nothing to plan.
  EXPECT_EQ(solar_suite_call("solar_plan_candidates", cases[3].request).text, "[]");
}

TEST(SolarSizeFromUsage, NetMeteringCoversTheBill) {
  const Json out = answer_of("solar_size_from_usage", R"({"unitsPerMonth": 600})");
  ASSERT_TRUE(out.is_object());
  // A day's use takes a month as 30 days: 600 / 30 = 20. The array is sized from twelve months
  // instead, 600 x 12 / 1683.887 = 4.2758 kW; 20 x 365 would give 4.335.
  EXPECT_NEAR(out["dailyUseKwh"].get<double>(), 20, 1e-12);
  EXPECT_NEAR(out["specificYield"].get<double>(), 1683.887, 0.001);
  EXPECT_NEAR(out["requiredKw"].get<double>(), 4.2758, 0.0001);
  EXPECT_EQ(out["targetKw"], out["requiredKw"]);
  EXPECT_EQ(out["cappedToSinglePhase"], false);
  EXPECT_EQ(out["backupKwh"], 0.0);
  EXPECT_EQ(out["plan"]["panel"]["key"], "topcon-620");
  EXPECT_EQ(out["plan"]["inverter"]["key"], "1p-5");
  // 7 panels of 620 W make 4.34 kWp, a little over the 4.28 required. Times 1683.887 that is 7308
  // kWh a year, or 609 a month as the note says.
  EXPECT_EQ(out["plan"]["panelCount"], 7);
  EXPECT_NEAR(out["yield"]["annualKwh"].get<double>(), 7308.07, 0.01);
  EXPECT_NEAR(out["saving"]["before"].get<double>(), 1089, 1e-9);
  // The 609 units made exceed the 600 billed, so nothing is left to pay and the whole bill of 1089
  // counts as saved.
  EXPECT_NEAR(out["saving"]["after"].get<double>(), 0, 1e-9);
  EXPECT_NEAR(out["saving"]["saved"].get<double>(), 1089, 1e-9);
  // A shortfall sentence is given only when there is no plan; here one was found.
  EXPECT_TRUE(out["shortfall"].is_null());
  EXPECT_NEAR(out["marginalRate"].get<double>(), 3.08, 1e-12);
  EXPECT_EQ(out["notes"], (Json{"4.34 kWp makes about 609 units a month at this site, against a bill of 600.",
                                "That covers the bill in full across an average year."}));
  EXPECT_EQ(out["sizingNotes"], Json::array());
}

TEST(SolarSizeFromUsage, PositivePmaxCoefficientIsTakenAsAbsent) {
  // +0.35 %/°C would have a warm array make more and the system sized smaller.
  const Json absent = answer_of("solar_size_from_usage", R"({"unitsPerMonth": 600})");
  const Json positive = answer_of("solar_size_from_usage", R"({"unitsPerMonth": 600, "tempCoeffPmax": 0.35})");
  EXPECT_EQ(positive["specificYield"], absent["specificYield"]);
  EXPECT_EQ(positive["requiredKw"], absent["requiredKw"]);
  EXPECT_EQ(positive["yield"], absent["yield"]);
  EXPECT_EQ(positive["notes"], absent["notes"]);
  // A negative one is the panel's own.
  const Json given = answer_of("solar_size_from_usage", R"({"unitsPerMonth": 600, "tempCoeffPmax": -0.45})");
  // Shows that the member is read at all: without this check, ignoring every coefficient would
  // pass the comparisons above.
  EXPECT_LT(given["specificYield"].get<double>(), absent["specificYield"].get<double>());
}

TEST(SolarSizeFromUsage, ZeroExportPhaseAndMarginalRate) {
  const Json backup = answer_of("solar_size_from_usage", R"({"unitsPerMonth": 600, "systemType": "grid-backup"})");
  // The yield for each kW depends on neither the system type nor the units, so this one figure
  // serves the expected sizes in the rest of the test.
  const double y = backup["specificYield"].get<double>();
  // With no hours asked for, grid backup gets half a day's use: 20 / 2 = 10 kWh.
  EXPECT_NEAR(backup["backupKwh"].get<double>(), 10, 1e-12);
  // Only 95 % of the day's 20 kWh can be used as it is generated, so 19 x 365 / y. This goes by
  // days of the year, unlike net metering, which goes by twelve months.
  EXPECT_NEAR(backup["requiredKw"].get<double>(), 0.95 * 20 * 365 / y, 1e-9);
  ASSERT_GE(backup["sizingNotes"].size(), 1u);
  EXPECT_EQ(backup["sizingNotes"][0],
            "Nothing may be exported, so the array is sized against the 19.0 kWh a day the site can use as it is "
            "generated — not the 20.0 kWh it consumes.");
  EXPECT_EQ(backup["yield"]["onSiteOnly"], true);

  // Off-grid there is nothing to fall back on: zero backup hours still give a full day's 20 kWh,
  // and the array is sized for all of the use without the 95 %.
  const Json off_grid = answer_of("solar_size_from_usage", R"({"unitsPerMonth": 600, "systemType": "off-grid", "backupHours": 0})");
  EXPECT_NEAR(off_grid["backupKwh"].get<double>(), 20, 1e-12);
  EXPECT_NEAR(off_grid["requiredKw"].get<double>(), 20 * 365 / y, 1e-9);

  // 8.5 kW on one phase: quoted at the ceiling.
  const double units_for_8_5 = 8.5 * y / 12;
  // The ceiling binds only because the request names a single phase. The 9 kW request below names
  // none, so it keeps its size and moves to three phase.
  const Json capped = answer_of("solar_size_from_usage", Json{{"unitsPerMonth", units_for_8_5}, {"phase", "single"}}.dump());
  EXPECT_EQ(capped["cappedToSinglePhase"], true);
  // The target is cut to 8 while the first note still tells the 8.50 kW the bill asked for, so the
  // customer sees the difference.
  EXPECT_EQ(capped["targetKw"], 8.0);
  EXPECT_EQ(capped["sizingNotes"][0],
            "The bill wants 8.50 kW, but the supply is single-phase and 8 kW of panels is the limit on one. Quoted at the "
            "ceiling; a larger system needs a three-phase service first.");
  const Json nine = answer_of("solar_size_from_usage", Json{{"unitsPerMonth", 9 * y / 12}}.dump());
  EXPECT_EQ(nine["cappedToSinglePhase"], false);
  EXPECT_EQ(nine["sizingNotes"][0],
            "At 9.00 kW this is past the 8 kW a single phase carries, so it is planned three-phase. Confirm the service "
            "before the application goes in.");
  ASSERT_TRUE(nine["plan"].is_object());
  EXPECT_EQ(nine["plan"]["inverter"]["spec"]["phase"], "three");

  // Negative units count as zero, which leaves nothing to size: plan and yield are null, and the
  // shortfall is the same general sentence as for a target of 0 kW.
  const Json nothing = answer_of("solar_size_from_usage", R"({"unitsPerMonth": -5, "coverage": 0.05})");
  EXPECT_EQ(nothing["unitsPerMonth"], 0.0);
  EXPECT_TRUE(nothing["plan"].is_null());
  EXPECT_TRUE(nothing["yield"].is_null());
  EXPECT_EQ(nothing["shortfall"], "No standard module and inverter pairing fits this size. Try a round number of kW.");

  struct Rate {
    std::string request;
    double rate;
  };
  // 100 and 101 units stand on either side of a tariff step: the 100th unit is still charged at
  // 1.13, the next at 1.38. The other two show that the category and the higher steps count as
  // well.
  for (const Rate& r : std::vector<Rate>{{R"({"unitsPerMonth": 100})", 1.13},
                                         {R"({"unitsPerMonth": 101})", 1.38},
                                         {R"({"unitsPerMonth": 1000, "category": "B"})", 5.88},
                                         {R"({"unitsPerMonth": 5000})", 3.71}})
    EXPECT_NEAR(answer_of("solar_size_from_usage", r.request)["marginalRate"].get<double>(), r.rate, 1e-12) << r.request;
  const Json half = answer_of("solar_size_from_usage", R"({"unitsPerMonth": 600, "coverage": 0.5})");
  // Half the bill covered means half the array: 600 x 12 x 0.5 / 1683.887 is about 2.14 kW.
  EXPECT_NEAR(half["requiredKw"].get<double>(), 600 * 12 * 0.5 / y, 1e-9);
}

}  // namespace
}  // namespace pos::solar
