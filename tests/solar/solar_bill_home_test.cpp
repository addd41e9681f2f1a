// The bill reading with its meter readings, the tariff category and the other named choices it
// carries, and the household questionnaire with its air-conditioning units.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/records/bill_reading.hpp"
#include "solar/records/home_inputs.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::read_ok;
using test::refusal_of;
using test::solar_json;

// The small bill is compared whole with one built by hand, so a member filled in without being in
// the text fails here as well.
TEST(SolarBillReading, ReadsTheSmallestBillAndEveryMember) {
  const BillReading small = read_ok(read_bill_reading(solar_json(R"({"units": 300, "days": 30, "category": "D"})")));
  BillReading expected;
  expected.units = 300;
  expected.days = 30;
  expected.category = TariffCategory::domestic;
  EXPECT_EQ(small, expected);  // readAt empty, every optional member absent

  // A choice written as a map from its name to null reads like the bare name, and 300.0 reads as
  // 300. unitsPerMonth is not one of the 19 members, so it is passed over and not refused.
  const BillReading full = read_ok(read_bill_reading(solar_json(R"({
      "utility": {"fenaka": null}, "units": 300.0, "days": 0, "category": {"B": null}, "phase": "three",
      "meter": "", "account": "A-1", "customerName": "Aishath", "phone": "7771234", "addressLine": "Ma. Orchid",
      "island": "Male'", "atoll": "Kaafu", "amount": 1580.4, "period": null, "meterReadings": [100, 250],
      "charge": -5, "typed": "raw", "home": {}, "readAt": "2026-12-20", "unitsPerMonth": 9})")));
  EXPECT_EQ(full.utility, ElectricUtility::fenaka);
  EXPECT_EQ(full.units, 300);
  EXPECT_EQ(full.days, 0);  // no range is checked
  EXPECT_EQ(full.category, TariffCategory::business);
  EXPECT_EQ(full.phase, SupplyPhase::three);
  EXPECT_EQ(full.meter, std::string());  // the empty text is present
  EXPECT_EQ(full.customer_name, "Aishath");
  EXPECT_EQ(full.amount, 1580.4);
  EXPECT_EQ(full.period, std::nullopt);
  EXPECT_EQ(full.meter_readings, (MeterReadings{100, 250}));
  EXPECT_EQ(full.charge, -5);
  // An empty object gives a questionnaire that is present and holds the defaults; a null in its
  // place gives an absent one, as ArrayForm shows.
  EXPECT_EQ(full.home, HomeInputs{});
  EXPECT_EQ(full.read_at, "2026-12-20");
}

// Each text has to fail with exactly the message beside it, so the wording is pinned too. With
// several members missing, the first of units, days and category is named: {} reports units,
// though the other two are missing as well.
TEST(SolarBillReading, Refusals) {
  struct Case {
    const char* text;
    std::string refusal;
  };
  // In array form the reported length is the position of the first required element that is
  // lacking, not always the size of the array. utility at position 0 may be left out, so [] gets
  // past it and fails at units, position 1, with the same message as [null]. In the long array the
  // 3 stands at position 17, the place of home. readAt may be left out but may not be null, unlike
  // the optional members.
  const std::vector<Case> cases = {
      {"{}", "missing field `units`"},
      {R"({"units": 1})", "missing field `days`"},
      {R"({"units": 1, "days": 30})", "missing field `category`"},
      {R"({"units": "300", "days": 30, "category": "D"})", R"(invalid type: string "300", expected f64)"},
      {R"({"units": 1, "days": 30, "category": null})", "invalid type: null, expected string or map"},
      {R"({"units": 1, "days": 30, "category": "d"})", "unknown variant `d`, expected `D` or `B`"},
      {R"({"units": 1, "days": 30, "category": "domestic"})", "unknown variant `domestic`, expected `D` or `B`"},
      {R"({"units": 1, "days": 30, "category": "Business"})", "unknown variant `Business`, expected `D` or `B`"},
      {R"({"units": 1, "days": 30, "category": "D", "utility": "STELCO"})",
       "unknown variant `STELCO`, expected `fenaka` or `stelco`"},
      {R"({"units": 1, "days": 30, "category": "D", "phase": "3"})", "unknown variant `3`, expected `single` or `three`"},
      {R"({"units": 1, "days": 30, "category": "D", "meter": 12345678})",
       "invalid type: integer `12345678`, expected a string"},
      {R"({"units": 1, "days": 30, "category": "D", "readAt": null})", "invalid type: null, expected a string"},
      {R"({"units": 1, "days": 30, "category": "D", "meterReadings": {"current": 5}})", "missing field `previous`"},
      {R"({"units": 1, "days": 30, "category": "D", "meterReadings": [100]})",
       "invalid length 1, expected struct MeterReadings with 2 elements"},
      {R"({"units": 1, "days": 30, "category": "D", "meterReadings": []})",
       "invalid length 0, expected struct MeterReadings with 2 elements"},
      {R"({"units": 1, "days": 30, "category": "D", "meterReadings": "x"})",
       R"(invalid type: string "x", expected struct MeterReadings)"},
      // A fault inside the questionnaire fails the bill with the inner message alone.
      {R"({"units": 1, "days": 30, "category": "D", "home": {"acUnits": [{"btu": 9000, "count": 1}, {"count": 2}]}})",
       "missing field `btu`"},
      {R"({"units": 1, "days": 30, "category": "D", "home": 3})", "invalid type: integer `3`, expected struct HomeInputs"},
      {"[]", "invalid length 1, expected struct BillReading with 19 elements"},
      {"[null]", "invalid length 1, expected struct BillReading with 19 elements"},
      {"[null, 300]", "invalid length 2, expected struct BillReading with 19 elements"},
      {"[null, 300, 30]", "invalid length 3, expected struct BillReading with 19 elements"},
      {R"([null, 300, 30, "B", null, null, null, null, null, null, null, null, null, null, null, null, null, 3])",
       "invalid type: integer `3`, expected struct HomeInputs"},
      {R"("bill")", R"(invalid type: string "bill", expected struct BillReading)"},
      {"null", "invalid type: null, expected struct BillReading"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(read_bill_reading(solar_json(c.text))), c.refusal) << c.text;
}

// Elements are taken by position, and the array may stop after the fourth, since what follows
// category has a default: optional members stay absent and read_at becomes the empty text.
TEST(SolarBillReading, ArrayForm) {
  const BillReading short_form = read_ok(read_bill_reading(solar_json(R"([null, 300, 30, "B"])")));
  EXPECT_EQ(short_form.utility, std::nullopt);
  EXPECT_EQ(short_form.units, 300);
  EXPECT_EQ(short_form.category, TariffCategory::business);
  EXPECT_EQ(short_form.read_at, "");
  // The nulls hold the places: meterReadings is the fifteenth element, home the eighteenth and
  // readAt the last. A member added to BillReading shifts these positions and the 19 in the
  // refusals.
  const BillReading with_home = read_ok(read_bill_reading(solar_json(
      R"(["stelco", 300, 30, "D", "single", null, null, null, null, null, null, null, null, null, [1, 2], null, null, null, "t"])")));
  EXPECT_EQ(with_home.meter_readings, (MeterReadings{1, 2}));
  EXPECT_EQ(with_home.home, std::nullopt);
  EXPECT_EQ(with_home.read_at, "t");
}

// A category is read in two steps: a string or a map with one key names the variant, then the
// value under the key must be null. So {"B": 1} fails on its value, while {} and a map with two
// keys fail on the number of keys. Unlike the records, a category has no array form.
TEST(SolarTariffCategory, Forms) {
  struct Case {
    const char* text;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {R"("D")", "D"},
      {R"("B")", "B"},
      {R"({"B": null})", "B"},
      {R"({"B": 1})", "invalid type: integer `1`, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"D": null, "B": null})", "invalid value: map, expected map with a single key"},
      {R"("d")", "unknown variant `d`, expected `D` or `B`"},
      {R"("domestic")", "unknown variant `domestic`, expected `D` or `B`"},
      {R"("DOMESTIC")", "unknown variant `DOMESTIC`, expected `D` or `B`"},
      {R"("")", "unknown variant ``, expected `D` or `B`"},
      {"null", "invalid type: null, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"1", "invalid type: integer `1`, expected string or map"},
      {R"(["D"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    // Reading gives either a category or an error; spelling turns the category back into its
    // letter, so success and refusal can share one expected text.
    const auto r = read_tariff_category(solar_json(c.text));
    EXPECT_EQ(r ? spelling(*r) : r.error().message, c.outcome) << c.text;
  }
  // The second step on its own; the suite writes the category as its bare letter.
  const Json one = solar_json("1");
  // The null pointer stands for a bare name with no value attached. The fallback is the opposite
  // category, so a refusal cannot pass as the expected result; the round trip below does the same
  // the other way round.
  EXPECT_EQ(read_tariff_category_variant("D", nullptr).value_or(TariffCategory::business), TariffCategory::domestic);
  EXPECT_EQ(refusal_of(read_tariff_category_variant("B", &one)), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(spelling(TariffCategory::domestic), "D");
  EXPECT_EQ(read_tariff_category(Json(spelling(TariffCategory::business))).value_or(TariffCategory::domestic),
            TariffCategory::business);
}

// No key is required and an unknown one is passed over, so the three texts give the same
// questionnaire. Several defaults are not zero or false, such as five people, one kitchen and a
// washing machine; changing one alters the result for a household that left the key out.
TEST(SolarHomeInputs, DefaultsForEveryKey) {
  for (const char* text : {"{}", "[]", R"({"colour": "blue"})"}) {
    const HomeInputs home = read_ok(read_home_inputs(solar_json(text)), text);
    EXPECT_EQ(home.kind, "house");
    EXPECT_EQ(home.bedrooms, 0u);
    EXPECT_EQ(home.ac_rooms, 0u);
    EXPECT_EQ(home.ac_hours, "nights");
    EXPECT_EQ(home.kitchens, 1u);
    EXPECT_FALSE(home.electric_cooking);
    EXPECT_EQ(home.people, 5u);
    EXPECT_FALSE(home.water_heater);
    EXPECT_TRUE(home.washing_machine);
    EXPECT_FALSE(home.freezer);
    EXPECT_FALSE(home.water_pump);
    EXPECT_EQ(home.utility, std::nullopt);
    EXPECT_EQ(home.ac_units, std::nullopt);
    EXPECT_EQ(home.ac_hours_per_day, std::nullopt);
    EXPECT_EQ(home.ac_setpoint_c, std::nullopt);
  }
  const HomeInputs array_form = read_ok(read_home_inputs(solar_json(R"(["flat", 2, 1, "day-and-night", 2])")));
  EXPECT_EQ(array_form.kind, "flat");
  EXPECT_EQ(array_form.ac_hours, "day-and-night");
  EXPECT_EQ(array_form.kitchens, 2u);
  EXPECT_EQ(array_form.people, 5u);
}

TEST(SolarHomeInputs, KeysAndRefusals) {
  // hotWater is a second key for waterHeater. 4294967295 is 2^32 - 1, the largest value a u32
  // holds; one more is refused in the table below.
  const HomeInputs hot = read_ok(read_home_inputs(solar_json(R"({"hotWater": true, "acHoursPerDay": null,
      "acSetpointC": 40, "utility": {"stelco": null}, "acUnits": [], "bedrooms": 4294967295})")));
  EXPECT_TRUE(hot.water_heater);
  EXPECT_EQ(hot.ac_hours_per_day, std::nullopt);
  EXPECT_EQ(hot.ac_setpoint_c, 40);  // no range here; the estimate bounds it
  EXPECT_EQ(hot.utility, ElectricUtility::stelco);
  EXPECT_EQ(hot.ac_units, std::vector<AcUnit>{});  // present and empty
  EXPECT_EQ(hot.bedrooms, 4294967295u);

  struct Case {
    const char* text;
    std::string refusal;
  };
  // Both keys of the water heater fill one member, so giving both is a duplicate even when the
  // values differ. Counts separate two faults: a number written with a fraction, even 3.0, is the
  // wrong type, while an integer outside 0 to 4294967295 is a wrong value. The questionnaire has
  // fifteen members, so the long array fails on its sixteenth element.
  const std::vector<Case> cases = {
      {R"({"waterHeater": false, "hotWater": true})", "duplicate field `waterHeater`"},
      {R"({"bedrooms": 2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"bedrooms": 3.0})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"bedrooms": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"bedrooms": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"bedrooms": "3"})", R"(invalid type: string "3", expected u32)"},
      {R"({"washingMachine": null})", "invalid type: null, expected a boolean"},
      {R"({"kind": null})", "invalid type: null, expected a string"},
      {R"({"acHoursPerDay": "8"})", R"(invalid type: string "8", expected f64)"},
      {R"({"acUnits": {}})", "invalid type: map, expected a sequence"},
      {R"({"utility": "Stelco"})", "unknown variant `Stelco`, expected `fenaka` or `stelco`"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"(["a", 0, 0, "nights", 1, false, 5, false, true, false, false, null, null, null, null, 0])",
       "invalid length 16, expected fewer elements in array"},
      {R"("house")", R"(invalid type: string "house", expected struct HomeInputs)"},
      {"12", "invalid type: integer `12`, expected struct HomeInputs"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(read_home_inputs(solar_json(c.text))), c.refusal) << c.text;
}

TEST(SolarHomeInputs, AirConditioningUnits) {
  const HomeInputs home = read_ok(read_home_inputs(
      solar_json(R"({"acUnits": [{"btu": 9000, "count": 2}, [9000, 2], [18000.5, 1, false], {"btu": 12000, "count": 0, "inverter": true}]})")));
  ASSERT_TRUE(home.ac_units);
  // Order is kept and equal units are not merged, so the first two texts give the same unit twice.
  // Where inverter is left out it becomes true, in object and array form alike, and a count of 0
  // is kept.
  const std::vector<AcUnit> expected = {{9000, 2, true}, {9000, 2, true}, {18000.5, 1, false}, {12000, 0, true}};
  EXPECT_EQ(*home.ac_units, expected);

  struct Case {
    const char* units;
    std::string refusal;
  };
  // Two elements are enough for a unit in array form, although the message for one element speaks
  // of 3. btu takes a fraction such as 18000.5, but count must be written as an integer, so 1.0 is
  // refused.
  const std::vector<Case> cases = {
      {"[{}]", "missing field `btu`"},
      {R"([{"btu": 9000}])", "missing field `count`"},
      {"[[9000]]", "invalid length 1, expected struct AcUnit with 3 elements"},
      {"[[9000, 1, true, 4]]", "invalid length 4, expected fewer elements in array"},
      {R"([{"btu": null, "count": 1}])", "invalid type: null, expected f64"},
      {R"([{"btu": 9000, "count": 1.0}])", "invalid type: floating point `1.0`, expected u32"},
      {R"([{"btu": 9000, "count": 1, "inverter": "yes"}])", R"(invalid type: string "yes", expected a boolean)"},
      {"[null]", "invalid type: null, expected struct AcUnit"},
      {"[9000]", "invalid type: integer `9000`, expected struct AcUnit"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"acUnits": )") + c.units + "}";
    EXPECT_EQ(refusal_of(read_home_inputs(solar_json(text))), c.refusal) << c.units;
  }
  // Read on its own, null means no unit and succeeds; as an element of acUnits the same null is
  // refused, as the table shows.
  EXPECT_EQ(read_ok(read_ac_unit(solar_json("null"))), std::nullopt);
}

}  // namespace
}  // namespace pos::solar
