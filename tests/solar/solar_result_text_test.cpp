// The compact JSON text of the solar bridge's results, checked on the whole text: bills, tariffs
// and sizing, yield and string designs, candidate systems, computed projects, package matches,
// proposal outlines, datasheet imports and quotation checks; the yield result's reader; and
// what the writers write read back through the readers of the results.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/records/bill_results.hpp"
#include "solar/records/design_results.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::read_ok;
using test::refusal_of;
using test::solar_json;

// JSON has no spelling for NaN or infinity, so the writers put null in their place. NaN also never
// equals itself, so a record holding it can be checked through its text but not with == after a
// round trip.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// --- values made for the tests, with the texts they are written as ---

const char* const kEmptyYieldText =
    R"({"kwp":0.0,"peakSunHours":0.0,"tariff":0.0,"onSiteOnly":false,"annualKwh":0.0,"usedKwh":0.0,)"
    R"("curtailedKwh":0.0,"specificYield":0.0,"performanceRatio":0.0,"monthlySaving":0.0,"annualSaving":0.0,)"
    R"("lifetimeKwh":0.0,"lifetimeSaving":0.0,"losses":{"soiling":0.0,"mismatch":0.0,"dcWiring":0.0,)"
    R"("acWiring":0.0,"inverter":0.0,"availability":0.0,"shading":0.0},"monthly":[],"lifetime":[]})";

// The text of a default DesignResult. It is also spliced into the option and project texts below
// wherever a test leaves the design unset, so a new or reordered member has to be changed here and
// in kFailedDesignText together.
const char* const kEmptyDesignText =
    R"({"ok":false,"panelsRequested":0,"panelsUsed":0,"panelsLeftOver":0,"stringCount":0,"panelsPerString":0,)"
    R"("groups":[],"vocCold":0.0,"vmpHot":0.0,"stringVmp":0.0,"iscPerMppt":0.0,"dcWatts":0.0,"dcAcRatio":0.0,)"
    R"("seriesMin":0,"seriesMax":0,"issues":[]})";

// Six plain numbers start at 0.0 and ten optional ones are null, yet every key is written. The
// computed project test uses this text because it never fills the project's panel spec.
const char* const kEmptyPanelSpecText =
    R"({"wp":0.0,"voc":0.0,"vmp":0.0,"isc":0.0,"imp":0.0,"temp_coeff_voc":0.0,"temp_coeff_pmax":null,)"
    R"("temp_coeff_isc":null,"efficiency":null,"length_mm":null,"width_mm":null,"thickness_mm":null,)"
    R"("weight_kg":null,"max_system_v":null,"bifacial_factor":null,"max_series_fuse":null})";

// Sets two plain numbers and one optional, efficiency, so that one text shows set and unset values
// side by side. Whatever is not set here must appear as 0.0 or null in kPanel550Text.
PanelSpec panel_550() {
  PanelSpec p;
  p.wp = 550;
  p.voc = 49.6;
  p.efficiency = 0.213;
  return p;
}
const char* const kPanel550Text =
    R"({"wp":550.0,"voc":49.6,"vmp":0.0,"isc":0.0,"imp":0.0,"temp_coeff_voc":0.0,"temp_coeff_pmax":null,)"
    R"("temp_coeff_isc":null,"efficiency":0.213,"length_mm":null,"width_mm":null,"thickness_mm":null,)"
    R"("weight_kg":null,"max_system_v":null,"bifacial_factor":null,"max_series_fuse":null})";

// No kva, ac_nominal_a or startup_v: the three are written null.
InverterSpec inverter_5kw() {
  // Whole numbers are assigned to fields of two sorts. Floating-point ones are written with a
  // fraction, so kw 5 becomes 5.0, while mppt_count and strings_per_mppt stay 2 and 1.
  InverterSpec s;
  s.kw = 5;
  s.phase = "single";
  s.mppt_count = 2;
  s.strings_per_mppt = 1;
  s.mppt_v_min = 120;
  s.mppt_v_max = 500;
  s.max_dc_v = 550;
  s.isc_per_mppt = 16;
  s.idc_per_mppt = 13;
  s.max_pv_w = 7500;
  s.ac_max_a = 24;
  return s;
}
const char* const kInverter5Text =
    R"({"kw":5.0,"kva":null,"phase":"single","mppt_count":2,"strings_per_mppt":1,"mppt_v_min":120.0,)"
    R"("mppt_v_max":500.0,"max_dc_v":550.0,"isc_per_mppt":16.0,"idc_per_mppt":13.0,"max_pv_w":7500.0,)"
    R"("ac_max_a":24.0,"ac_nominal_a":null,"startup_v":null})";

// A design with an error issue and a ratio that is not finite.
DesignResult failed_design() {
  // The counts agree with each other: two strings of 5 panels use 10 of the 12 requested and leave
  // 2 over. The ok flag is not set, so its default of false is what the text shows.
  DesignResult d;
  d.panels_requested = 12;
  d.panels_used = 10;
  d.panels_left_over = 2;
  d.string_count = 2;
  d.panels_per_string = 5;
  // Each row is the MPPT number, its strings and the panels per string, so the rows add up to 1 x
  // 5 + 1 x 5 = 10, the panels used.
  d.groups = {{1, 1, 5}, {2, 1, 5}};
  d.voc_cold = 268.4;
  d.vmp_hot = 180.25;
  d.string_vmp = 209.5;
  d.isc_per_mppt = 13.9;
  d.dc_watts = 5500;
  d.dc_ac_ratio = kNaN;
  d.series_min = 4;
  d.series_max = 16;
  // The message holds real quotes and a real line break, so the writer has to escape both to keep
  // the JSON valid.
  d.issues = {{"error", "Too few panels on \"MPPT 2\"\nAdd one"}};
  return d;
}
// In a raw literal a backslash is an ordinary character, so \" and \n here are the two-character
// JSON escapes themselves and not a quote and a line break. The NaN ratio appears as null in its
// usual position.
const char* const kFailedDesignText =
    R"({"ok":false,"panelsRequested":12,"panelsUsed":10,"panelsLeftOver":2,"stringCount":2,"panelsPerString":5,)"
    R"("groups":[{"mppt":1,"strings":1,"panelsPerString":5},{"mppt":2,"strings":1,"panelsPerString":5}],)"
    R"("vocCold":268.4,"vmpHot":180.25,"stringVmp":209.5,"iscPerMppt":13.9,"dcWatts":5500.0,"dcAcRatio":null,)"
    R"("seriesMin":4,"seriesMax":16,"issues":[{"level":"error","message":"Too few panels on \"MPPT 2\"\nAdd one"}]})";

// The figures are consistent: 6000.5 used and 1299.5 curtailed make 7300 kWh, 7300 / 5 kWp gives
// the specific yield of 1460, and twelve times 1750.125 is the annual saving of 21001.5.
YieldResult one_month_yield() {
  YieldResult y;
  y.kwp = 5;
  y.peak_sun_hours = 5.6;
  y.tariff = 3.5;
  y.on_site_only = true;
  y.annual_kwh = 7300;
  y.used_kwh = 6000.5;
  y.curtailed_kwh = 1299.5;
  y.specific_yield = 1460;
  // Makes the text carry a null in the middle of the members. The yield reader wants a number
  // here, so this record serves the text checks and full_yield() replaces the value for reading
  // back.
  y.performance_ratio = kNaN;
  y.monthly_saving = 1750.125;
  y.annual_saving = 21001.5;
  y.lifetime_kwh = 170000;
  y.lifetime_saving = 595000.25;
  // The losses are filled by position, in the order of the keys in the text: soiling, mismatch, DC
  // wiring, AC wiring, inverter, availability, shading. Reordering the struct's fields would
  // silently move these values to other keys.
  y.losses = {0.03, 0.02, 0.01, 0.01, 0.025, 0.01, 0};
  y.monthly = {{1, "January", "Jan", 31, 5.9, 28.5, 53.5, 620.25, 600, 20.25}};
  y.lifetime = {{1, 7227, 7227}};
  return y;
}
const char* const kOneMonthYieldText =
    R"({"kwp":5.0,"peakSunHours":5.6,"tariff":3.5,"onSiteOnly":true,"annualKwh":7300.0,"usedKwh":6000.5,)"
    R"("curtailedKwh":1299.5,"specificYield":1460.0,"performanceRatio":null,"monthlySaving":1750.125,)"
    R"("annualSaving":21001.5,"lifetimeKwh":170000.0,"lifetimeSaving":595000.25,"losses":{"soiling":0.03,)"
    R"("mismatch":0.02,"dcWiring":0.01,"acWiring":0.01,"inverter":0.025,"availability":0.01,"shading":0.0},)"
    R"("monthly":[{"month":1,"name":"January","shortName":"Jan","days":31,"sunHours":5.9,"ambientC":28.5,)"
    R"("cellC":53.5,"kwh":620.25,"usedKwh":600.0,"curtailedKwh":20.25}],)"
    R"("lifetime":[{"year":1,"kwh":7227.0,"cumulativeKwh":7227.0}]})";

// Twelve months and 25 years of values with fractions, all finite.
YieldResult full_yield() {
  // Starts from the short record and replaces what would stop a round trip or make it too easy:
  // the NaN ratio becomes a number with sixteen decimals, and the single rows give way to full
  // lists.
  YieldResult y = one_month_yield();
  y.performance_ratio = 0.7912345678901234;
  y.on_site_only = false;
  y.monthly.clear();
  y.lifetime.clear();
  const char* const names[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
  for (std::uint64_t m = 1; m <= 12; ++m) {
    // Thirds have no exact decimal or binary form, for example 600.333... for January. Such values
    // come back equal only if the writer puts out enough digits to restore the same double.
    const double kwh = 600.0 + static_cast<double>(m) / 3.0;
    // The day counts are only 28 for the second month and 30 for the others, as the reader takes
    // them as given. The short name is the first three letters of the long one.
    y.monthly.push_back({m, names[m - 1], std::string(names[m - 1]).substr(0, 3), m == 2 ? 28u : 30u,
                         5.0 + 0.1 * static_cast<double>(m), 27.5, 52.5, kwh, kwh * 0.9, kwh * 0.1});
  }
  double cumulative = 0;
  for (std::uint64_t year = 1; year <= 25; ++year) {
    // The first year is 7300 x 0.99 = 7227, the same as the row in one_month_yield(). Each later
    // year is 0.996 of the one before, so the second is about 7198.09 and the running total then
    // about 14425.09.
    const double kwh = 7300.0 * std::pow(0.996, static_cast<double>(year - 1)) * 0.99;
    cumulative += kwh;
    y.lifetime.push_back({year, kwh, cumulative});
  }
  return y;
}

// The two package texts differ where it matters to the format: this one has a null sku and one
// component, the other a sku and an empty component list. Quantity 2 and price 12500 are
// floating-point values, hence 2.0 and 12500.0.
const char* const kPackage5Text =
    R"({"variantId":"v5","parentId":"kit","parentName":"Home kit","label":"5 kW single","kw":5.0,"sku":null,)"
    R"("price":12500.0,"components":[{"productId":"x","quantity":2.0}]})";
const char* const kPackage8Text =
    R"({"variantId":"v8","parentId":"kit","parentName":"Home kit","label":"8 kW three","kw":8.0,"sku":"HK-8",)"
    R"("price":19800.5,"components":[]})";
SystemPackage package_5() { return {"v5", "kit", "Home kit", "5 kW single", 5, std::nullopt, 12500, {{"x", 2}}}; }
SystemPackage package_8() { return {"v8", "kit", "Home kit", "8 kW three", 8, "HK-8", 19800.5, {}}; }

// The design and the battery are left at their defaults, so option_without_battery_text() must
// show kEmptyDesignText and a null battery. The sizing, option list and read-back tests all share
// this option.
DesignOption option_without_battery() {
  DesignOption o;
  o.panel = {"p550", "550 W mono", "", panel_550()};
  o.inverter = {"i5", "5 kW", false, inverter_5kw()};
  o.panel_count = 10;
  o.kwp = 5.5;
  o.rationale = {"Fits the roof"};
  o.score = 1.5;
  return o;
}
// Built from the same spec and design texts that other tests use, so a change in the form of a
// nested record is made once. Only the keys belonging to the option itself are spelled out here.
std::string option_without_battery_text() {
  return std::string(R"({"panel":{"key":"p550","label":"550 W mono","technology":"","spec":)") + kPanel550Text +
         R"(},"inverter":{"key":"i5","label":"5 kW","hybrid":false,"spec":)" + kInverter5Text +
         R"(},"panelCount":10,"kwp":5.5,"design":)" + kEmptyDesignText +
         R"(,"battery":null,"rationale":["Fits the roof"],"score":1.5})";
}

// Goes through the writer that fills a string given by the caller, while the other yield tests
// call write_yield_text. The round trip at the end uses this one, so both ways of writing are
// exercised.
std::string text_of_yield(const YieldResult& y) {
  std::string out;
  write_yield_result_json(y, out);
  return out;
}

// --- bills, tariffs and sizing ---

TEST(BillResultText, ParsedBillsWithTheirNullsInPlace) {
  // The five values in braces are the utility, units, days, units per month and category. The
  // fields filled below are optional extras, and those left alone, such as the account and phone,
  // must still appear as null.
  ParsedBill stelco{ElectricUtility::stelco, 300, 30, 300, TariffCategory::domestic};
  stelco.meter = "M-1";
  stelco.bill_number = "B-77";
  stelco.customer_name = "Aishath";
  stelco.place = "Male'";
  stelco.confidence = "high";
  stelco.raw_summary = "300 kWh / 30 days";
  // A copy, so the meter, bill number and customer stay the same in both texts, and only the
  // members changed below differ: the utility, category, phase, previous units and period.
  ParsedBill fenaka = stelco;
  fenaka.utility = ElectricUtility::fenaka;
  fenaka.category = TariffCategory::business;
  fenaka.phase = SupplyPhase::three;
  fenaka.previous_units = 280;
  fenaka.period = "01/11/2026-30/11/2026";
  struct Case {
    std::optional<ParsedBill> bill;
    std::string text;
  };
  // A missing bill is a case of its own: it is written as the bare word null, not as an object
  // full of nulls. Enum values become short texts, such as D and B for the category.
  const std::vector<Case> cases = {
      {stelco,
       R"({"utility":"stelco","units":300.0,"days":30.0,"unitsPerMonth":300.0,"category":"D","phase":null,)"
       R"("meter":"M-1","account":null,"billNumber":"B-77","customerName":"Aishath","phone":null,"addressLine":null,)"
       R"("place":"Male'","period":null,"previousUnits":null,"confidence":"high","rawSummary":"300 kWh / 30 days"})"},
      {fenaka,
       R"({"utility":"fenaka","units":300.0,"days":30.0,"unitsPerMonth":300.0,"category":"B","phase":"three",)"
       R"("meter":"M-1","account":null,"billNumber":"B-77","customerName":"Aishath","phone":null,"addressLine":null,)"
       R"("place":"Male'","period":"01/11/2026-30/11/2026","previousUnits":280.0,"confidence":"high",)"
       R"("rawSummary":"300 kWh / 30 days"})"},
      {std::nullopt, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_parsed_bill_json(c.bill), c.text);
}

TEST(BillResultText, CombinedBillsChargesNumbersAndTexts) {
  EXPECT_EQ(write_combined_bills_json(CombinedBills{300, 250, 350, 3}),
            R"({"unitsPerMonth":300.0,"low":250.0,"high":350.0,"count":3})");
  EXPECT_EQ(write_combined_bills_json(std::nullopt), "null");

  // Zero units times the negative fuel rate is a negative zero, and its sign is written.
  EXPECT_EQ(write_tariff_charge_json(TariffCharge{0, 30, TariffCategory::domestic, {}, 0, -0.0, 0}),
            R"({"units":0.0,"days":30.0,"category":"D","slices":[],"usageTotal":0.0,"fuel":-0.0,"total":0.0})");
  // Two slices add up to the charge: 100 x 0.95 = 95 and 50 x 1.25 = 62.5 make 157.5, and the fuel
  // amount of -18 brings it to 139.5. A slice lists its label, bounds, units, rate and amount in
  // that order.
  const TariffCharge business{150,
                              31,
                              TariffCategory::business,
                              {{"0-100", 0, 100, 100, 0.95, 95}, {"101+", 100, 150, 50, 1.25, 62.5}},
                              157.5,
                              -18,
                              139.5};
  EXPECT_EQ(write_tariff_charge_json(business),
            R"({"units":150.0,"days":31.0,"category":"B","slices":[{"label":"0-100","from":0.0,"to":100.0,)"
            R"("units":100.0,"rate":0.95,"amount":95.0},{"label":"101+","from":100.0,"to":150.0,"units":50.0,)"
            R"("rate":1.25,"amount":62.5}],"usageTotal":157.5,"fuel":-18.0,"total":139.5})");

  struct NumberCase {
    double value;
    const char* text;
  };
  // Pins the number format: a whole double keeps a .0, so it still reads as floating point, a
  // large one takes an exponent with a plus sign, and non-finite values become null. Comparing
  // texts matters for -0.0, which is equal to 0.0 as a number.
  const std::vector<NumberCase> numbers = {
      {30, "30.0"}, {0.5, "0.5"}, {-0.0, "-0.0"}, {1e16, "1e+16"}, {kInf, "null"}, {-kInf, "null"}, {kNaN, "null"},
  };
  for (const auto& c : numbers) EXPECT_EQ(write_number_text(c.value), c.text) << c.text;

  EXPECT_EQ(write_string_text("Add \"two\" panels\nor\ta bigger\x01 inverter / ދިވެހި"),
            "\"Add \\\"two\\\" panels\\nor\\ta bigger\\u0001 inverter / ދިވެހި\"");
  EXPECT_EQ(write_string_text(""), "\"\"");
  EXPECT_EQ(write_saving_text(SavingResult{1580.5, 420, 1160.5, 0.75, 225, 0}),
            R"({"before":1580.5,"after":420.0,"saved":1160.5,"coverage":0.75,"offsetUnits":225.0,"exportUnits":0.0})");
}

TEST(BillResultText, PlacesAndHomeLoads) {
  EXPECT_EQ(
      write_place_match_json(PlaceMatch{"Kaafu", "Maafushi", {"Kaafu", "K", 3.94, 73.49, 5.8}}),
      R"({"atoll":"Kaafu","island":"Maafushi","geo":{"atoll":"Kaafu","code":"K","lat":3.94,"lng":73.49,"peakSunHours":5.8}})");
  EXPECT_EQ(write_place_match_json(std::nullopt), "null");
  // The parts add up to 9.2 kWh and not to the 12.5 given, so this also shows that the total is
  // written as held. The units per month are an integer and have no fraction, unlike the daily
  // figures.
  EXPECT_EQ(
      write_home_load_estimate_json(HomeLoadEstimate{
          12.5, 375, TariffCategory::domestic, {{"fridge", "Fridge", 1.2}, {"ac", "Air conditioning", 8}}}),
      R"({"dailyKwh":12.5,"unitsPerMonth":375,"category":"D","parts":[{"key":"fridge","label":"Fridge","dailyKwh":1.2},)"
      R"({"key":"ac","label":"Air conditioning","dailyKwh":8.0}]})");
  // A default estimate still writes all four members, with the domestic category and an empty list
  // in place of null.
  EXPECT_EQ(write_home_load_estimate_json(HomeLoadEstimate{}),
            R"({"dailyKwh":0.0,"unitsPerMonth":0,"category":"D","parts":[]})");
}

TEST(BillResultText, SizingWithAndWithoutAPlan) {
  // The braces fill the fields from units per month to backup kWh; the rest are set by name. No
  // plan, yield or saving is given, so the three appear as null between members that do have
  // values.
  UsageSizing bare{300, 10, 1460, 2.5, 3, true, 0};
  bare.shortfall = "Needs \"more\" roof\nor a bigger inverter";
  bare.marginal_rate = 2.3;
  bare.notes = {"Sized from the bill"};
  EXPECT_EQ(
      write_usage_sizing_json(bare),
      R"({"unitsPerMonth":300.0,"dailyUseKwh":10.0,"specificYield":1460.0,"requiredKw":2.5,"targetKw":3.0,)"
      R"("cappedToSinglePhase":true,"backupKwh":0.0,"plan":null,"shortfall":"Needs \"more\" roof\nor a bigger inverter",)"
      R"("yield":null,"saving":null,"marginalRate":2.3,"notes":["Sized from the bill"],"sizingNotes":[]})");

  // Copying the bare sizing keeps the leading numbers and notes the same. What changes is which
  // optional members are filled: the plan, yield and saving now have values, and the shortfall is
  // cleared so that it turns null.
  UsageSizing planned = bare;
  planned.plan = option_without_battery();
  planned.shortfall.reset();
  planned.yield = one_month_yield();
  planned.saving = SavingResult{1580.5, 420, 1160.5, 0.75, 225, 0};
  planned.sizing_notes = {"Held to one phase"};
  EXPECT_EQ(
      write_usage_sizing_json(planned),
      std::string(R"({"unitsPerMonth":300.0,"dailyUseKwh":10.0,"specificYield":1460.0,"requiredKw":2.5,"targetKw":3.0,)"
                  R"("cappedToSinglePhase":true,"backupKwh":0.0,"plan":)") +
          option_without_battery_text() + R"(,"shortfall":null,"yield":)" + kOneMonthYieldText +
          R"(,"saving":{"before":1580.5,"after":420.0,"saved":1160.5,"coverage":0.75,"offsetUnits":225.0,)"
          R"("exportUnits":0.0},"marginalRate":2.3,"notes":["Sized from the bill"],"sizingNotes":["Held to one phase"]})");
}

// --- yield and designs ---

TEST(YieldResultText, SixteenMembersInDeclarationOrder) {
  // The whole text is compared, which fixes the order of the keys as well as their values. A
  // parsed object could not show the order, so the key count below is only an extra check.
  const std::string text = write_yield_text(one_month_yield());
  EXPECT_EQ(text, kOneMonthYieldText);
  // NaN took the value's place, not the member's: all sixteen keys are there.
  EXPECT_EQ(solar_json(text).size(), 16u);
  EXPECT_EQ(write_yield_text(YieldResult{}), kEmptyYieldText);
}

TEST(YieldResultReader, EveryFieldRequired) {
  const Json full = solar_json(write_yield_text(full_yield()));
  struct Case {
    std::string what;
    Json value;
    std::string refusal;
  };
  std::vector<Case> cases;
  // Takes a fresh copy on each call, so the cases do not affect one another and full remains
  // complete for the later ones.
  const auto without = [&](std::initializer_list<const char*> keys) {
    Json v = full;
    for (const char* k : keys) v.erase(k);
    return v;
  };
  // With two keys gone, the refusal names the one that comes first in the record, monthly, and
  // says nothing of lifetime.
  cases.push_back({"no monthly or lifetime", without({"monthly", "lifetime"}), "missing field `monthly`"});
  Json bad_kwp = without({"monthly", "lifetime"});
  bad_kwp["kwp"] = "5";
  // The faults of present keys come before any missing key.
  cases.push_back({"a present key wrong", bad_kwp, R"(invalid type: string "5", expected f64)"});
  Json bad_flag = full;
  bad_flag["onSiteOnly"] = 1;
  cases.push_back({"onSiteOnly 1", bad_flag, "invalid type: integer `1`, expected a boolean"});
  // The JSON value keeps 28.0 and 28 apart. A count must come as an integer, so the floating form
  // is refused even though it is whole; the 28 used further down is accepted.
  Json days_float = full;
  days_float["monthly"][1]["days"] = 28.0;
  cases.push_back({"days 28.0", days_float, "invalid type: floating point `28.0`, expected usize"});
  Json year_negative = full;
  year_negative["lifetime"][0]["year"] = -1;
  cases.push_back({"year -1", year_negative, "invalid value: integer `-1`, expected usize"});
  Json losses_short = full;
  losses_short["losses"].erase("shading");
  cases.push_back({"losses without shading", losses_short, "missing field `shading`"});
  Json month_short = full;
  // Rows may also come as arrays, matched by position. This one ends at the used kWh and lacks the
  // curtailed figure, so the refusal gives the length found and the length wanted.
  month_short["monthly"][0] = Json::array({1, "January", "Jan", 31, 5.9, 28.5, 53.5, 620.25, 600.0});
  cases.push_back(
      {"a month of nine values", month_short, "invalid length 9, expected struct MonthlyYield with 10 elements"});

  // The order must be written out because the JSON object holds its keys in byte order, not in the
  // order of the record. Looping over full would put annualKwh first and every value in the wrong
  // position.
  const char* const order[] = {"kwp",          "peakSunHours", "tariff",         "onSiteOnly",       "annualKwh",
                               "usedKwh",      "curtailedKwh", "specificYield",  "performanceRatio", "monthlySaving",
                               "annualSaving", "lifetimeKwh",  "lifetimeSaving", "losses",           "monthly",
                               "lifetime"};
  Json positional = Json::array();
  for (const char* k : order) positional.push_back(full.at(k));
  Json fifteen = positional;
  fifteen.erase(fifteen.size() - 1);
  // A short and a long array are refused in different words: fifteen values name the record and
  // its 16 elements, while seventeen only say that fewer were expected.
  cases.push_back({"15 elements", fifteen, "invalid length 15, expected struct YieldResult with 16 elements"});
  Json seventeen = positional;
  seventeen.push_back(0);
  cases.push_back({"17 elements", seventeen, "invalid length 17, expected fewer elements in array"});
  cases.push_back({"null", Json(), "invalid type: null, expected struct YieldResult"});
  for (const auto& c : cases) EXPECT_EQ(refusal_of(read_yield_result(c.value)), c.refusal) << c.what;

  // The array form reads like the object; a month's days as 28 reads; rows are not counted.
  EXPECT_EQ(read_ok(read_yield_result(positional)), full_yield());
  // One January row is added to the twelve months, and the reader returns all 13. The unknown key
  // is passed over, so extra members do not make a result unreadable.
  Json thirteen = full;
  thirteen["monthly"].push_back(full["monthly"][0]);
  thirteen["monthly"][1]["days"] = 28;
  thirteen["extra"] = "skipped";
  EXPECT_EQ(read_ok(read_yield_result(thirteen)).monthly.size(), 13u);
}

TEST(DesignResultText, IssuesNullRatioAndEmptyLists) {
  EXPECT_EQ(write_design_result_text(failed_design()), kFailedDesignText);
  EXPECT_EQ(write_design_result_text(DesignResult{}), kEmptyDesignText);
  // The ok flag is copied as held, never worked out from the issues.
  DesignResult contradicting = failed_design();
  contradicting.ok = true;
  // Ten characters are exactly the opening {"ok":true, so the check rests on the flag alone while
  // the error issue is still in the record.
  EXPECT_EQ(write_design_result_text(contradicting).substr(0, 10), R"({"ok":true)");
}

TEST(DesignOptionText, WithoutAndWithABattery) {
  EXPECT_EQ(write_design_options_text({}), "[]");
  const DesignOption bare = option_without_battery();
  DesignOption stored = bare;
  // The inner braces are the battery's key, label, kWh, nominal voltage and largest stack; after
  // them come the count, total kWh and hours. Two of 5.12 kWh make the 10.24 given.
  stored.battery = BatteryOption{{"lfp5", "LFP 5 kWh", 5.12, 51.2, 16}, 2, 10.24, 4.5};
  stored.rationale.clear();
  stored.design = failed_design();
  const std::string stored_text =
      std::string(R"({"panel":{"key":"p550","label":"550 W mono","technology":"","spec":)") + kPanel550Text +
      R"(},"inverter":{"key":"i5","label":"5 kW","hybrid":false,"spec":)" + kInverter5Text +
      R"(},"panelCount":10,"kwp":5.5,"design":)" + kFailedDesignText +
      R"(,"battery":{"battery":{"key":"lfp5","label":"LFP 5 kWh","kwh":5.12,"nominalV":51.2,"maxStack":16},)"
      R"("count":2,"kwh":10.24,"hours":4.5},"rationale":[],"score":1.5})";
  EXPECT_EQ(write_design_options_text({bare}), "[" + option_without_battery_text() + "]");
  // Two options differing in battery, rationale and design show that rows keep their order and are
  // joined by a bare comma.
  EXPECT_EQ(write_design_options_text({bare, stored}), "[" + option_without_battery_text() + "," + stored_text + "]");
}

// --- projects, packages, proposals ---

TEST(ComputedProjectText, MembersAndBlocksInOrder) {
  EXPECT_EQ(write_computed_project_json(std::nullopt), "null");
  // The spec as held: keys in byte order, 550 an integer.
  const MaterialRef panel{"m-panel", "JA 550", solar_json(R"({"wp": 550, "voc": 49.6})")};
  const MaterialRef inverter{"class:inverter:i5", "5 kW", Json::object()};
  // The empty braces stand for the needs, which are filled on the next line. The remaining values
  // are the quantity, unit and basis.
  BosLine fuse{"dc-fuse", ComponentKind::protection, "DC fuse", "15 A gPV", {}, 4, "pcs", "2 per string"};
  // Given with volts first but written with amps first, as the needs come out in key order. Each
  // value keeps its own JSON type, so 15 stays an integer beside 1000.5.
  fuse.needs = {{"volts", Json(1000.5)}, {"amps", Json(15)}};
  ComputedProject project;
  project.panel = panel;
  project.inverter = inverter;
  project.battery = ComputedBattery{{"b1", "LFP", solar_json(R"({"kwh": 5})")}, 2, 10};
  project.inverter_spec = inverter_5kw();
  project.bos = {fuse};
  // The block repeats the project's own inverter and fuse, so the same inverter, spec and BOS
  // texts can be spliced in at both levels of the expected text.
  project.blocks = {ComputedBlock{"block-1", inverter, inverter_5kw(), 10, 5.5, DesignResult{}, {fuse}}};
  project.warnings = {"Inverter 1: check the \"roof\""};
  project.kwp = 5.5;
  project.runs = {20, 10};
  const std::string bos =
      R"([{"id":"dc-fuse","kind":"protection","title":"DC fuse","requirement":"15 A gPV","needs":{"amps":15,"volts":1000.5},)"
      R"("quantity":4,"unit":"pcs","basis":"2 per string"}])";
  const std::string inverter_text = R"({"id":"class:inverter:i5","name":"5 kW","spec":{}})";
  // The panel spec, design and yield were never set, so their empty texts appear in full and not
  // as null. The site values, 18.0, 70.0 and 5.6, are likewise the defaults of a new project.
  const std::string expected =
      std::string(R"({"panel":{"id":"m-panel","name":"JA 550","spec":{"voc":49.6,"wp":550}},"inverter":)") +
      inverter_text +
      R"(,"battery":{"material":{"id":"b1","name":"LFP","spec":{"kwh":5}},"count":2,"kwh":10.0},"panelSpec":)" +
      kEmptyPanelSpecText + R"(,"inverterSpec":)" + kInverter5Text + R"(,"design":)" + kEmptyDesignText + R"(,"bos":)" +
      bos + R"(,"blocks":[{"id":"block-1","inverter":)" + inverter_text + R"(,"inverterSpec":)" + kInverter5Text +
      R"(,"panelCount":10,"kwp":5.5,"design":)" + kEmptyDesignText + R"(,"bos":)" + bos +
      R"(}],"warnings":["Inverter 1: check the \"roof\""],"yieldResult":)" + kEmptyYieldText +
      R"(,"kwp":5.5,"site":{"minAmbientC":18.0,"maxCellC":70.0,"peakSunHours":5.6},"runs":{"dcRunM":20.0,"acRunM":10.0}})";
  EXPECT_EQ(write_computed_project_json(project), expected);

  project.battery.reset();
  project.blocks.clear();
  // The searches below include the key that follows, so they prove that the null battery and the
  // empty block list stay in position between their neighbours, not merely that they occur
  // somewhere.
  const std::string without = write_computed_project_json(project);
  EXPECT_NE(without.find(R"(,"battery":null,"panelSpec":)"), std::string::npos) << without;
  EXPECT_NE(without.find(R"(,"blocks":[],"warnings":)"), std::string::npos) << without;

  // A needs key comes as data and is escaped like any text; an empty needs map is {}.
  BosLine odd = fuse;
  // The first key contains a quote and must be escaped; the second is the UTF-8 form of ø, whose
  // two bytes are written unchanged. The boolean shows that a need does not have to be a number.
  odd.needs = {{"a\"b", Json(1)}, {"\xC3\xB8", Json(true)}};
  BosLine bare = fuse;
  bare.needs.clear();
  std::string text;
  // Here the test owns both the string and the writer. The function adds its own "bos" key inside
  // the outer object, and finish() is called before the text is compared.
  CompactWriter w(text);
  write_bos_lines_json(w, {odd, bare});
  w.finish();
  EXPECT_EQ(text,
            R"({"bos":[{"id":"dc-fuse","kind":"protection","title":"DC fuse","requirement":"15 A gPV",)"
            "\"needs\":{\"a\\\"b\":1,\"\xC3\xB8\":true},"
            R"("quantity":4,"unit":"pcs","basis":"2 per string"},{"id":"dc-fuse","kind":"protection","title":"DC fuse",)"
            R"("requirement":"15 A gPV","needs":{},"quantity":4,"unit":"pcs","basis":"2 per string"}]})");
}

TEST(PackageMatchText, NeighboursOrNull) {
  EXPECT_EQ(write_package_match_json(std::nullopt), "null");
  // The two calls mirror each other: first only the larger neighbour exists, then only the
  // smaller. The absent one is written as null in its own position, so a swap of the two would
  // show.
  EXPECT_EQ(write_package_match_json(PackageMatch{package_5(), -0.5, std::nullopt, package_8(), false}),
            std::string(R"({"best":)") + kPackage5Text + R"(,"difference":-0.5,"smaller":null,"larger":)" +
                kPackage8Text + R"(,"cappedToSinglePhase":false})");
  EXPECT_EQ(write_package_match_json(PackageMatch{package_8(), 0.25, package_5(), std::nullopt, true}),
            std::string(R"({"best":)") + kPackage8Text + R"(,"difference":0.25,"smaller":)" + kPackage5Text +
                R"(,"larger":null,"cappedToSinglePhase":true})");
}

TEST(ProposalSummaryText, NullsKeptInPlace) {
  EXPECT_EQ(write_proposal_summary_json(std::nullopt), "null");
  ProposalSummary p;
  p.reference = "Q-12";
  p.project_name = "Villa roof";
  p.customer_name = "Aishath";
  // The last braces are one string: its reference, MPPT, panels and kWp, where 5 panels of 550 W
  // give 2.75. The unset utility, island, coordinates, distance and cash total must all appear as
  // null.
  p.system = {5.5, 10, "JA 550", "5 kW", 5, "single", 0, SystemType::net_metering, 25.8, {{"S1", 1, 5, 2.75}}};
  p.site.atoll = "Kaafu";
  p.site.sun_hours = 5.6;
  p.site.sun_basis = "atoll table";
  p.bill = {TariffCategory::domestic, std::nullopt, 300, 1580.5, 420, 1160.5, 13926, 0.75};
  p.capacity_rooms = 3;
  p.currency = "MVR";
  EXPECT_EQ(write_proposal_summary_json(p),
            std::string(
                R"({"reference":"Q-12","projectName":"Villa roof","customerName":"Aishath","system":{"kwp":5.5,)"
                R"("panelCount":10,"panelLabel":"JA 550","inverterLabel":"5 kW","inverterKw":5.0,"phase":"single",)"
                R"("batteryKwh":0.0,"systemType":"net-metering","roofM2":25.8,"strings":[{"ref":"S1","mppt":1,)"
                R"("panels":5,"kwp":2.75}]},"site":{"island":null,"atoll":"Kaafu","lat":null,"lng":null,)"
                R"("sunHours":5.6,"sunBasis":"atoll table","distanceFromMaleKm":null},"bill":{"category":"D",)"
                R"("utility":null,"unitsPerMonth":300.0,"billBefore":1580.5,"billAfter":420.0,"monthlySaving":1160.5,)"
                R"("annualSaving":13926.0,"coverage":0.75},"yieldResult":)") +
                kEmptyYieldText + R"(,"capacityRooms":3,"cashTotal":null,"currency":"MVR"})");

  // Fills the optional members that were null above and picks other enum values. Only the changed
  // parts are searched for, since the complete text has already been compared once.
  p.cash_total = 98500;
  p.system.system_type = SystemType::grid_backup;
  p.bill.category = TariffCategory::business;
  p.bill.utility = ElectricUtility::fenaka;
  p.site = {"Hithadhoo", "Addu", -0.6, 73.08, 5.9, "atoll table", 478.5};
  const std::string text = write_proposal_summary_json(p);
  EXPECT_NE(text.find(R"("systemType":"grid-backup")"), std::string::npos);
  EXPECT_NE(text.find(R"("site":{"island":"Hithadhoo","atoll":"Addu","lat":-0.6,"lng":73.08,"sunHours":5.9,)"
                      R"("sunBasis":"atoll table","distanceFromMaleKm":478.5})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("bill":{"category":"B","utility":"fenaka",)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"(,"capacityRooms":3,"cashTotal":98500.0,"currency":"MVR"})")) << text;
}

TEST(ImportAndQuotationText, AsListed) {
  // The spec's keys come out sorted although wp was given first, while matched is a plain list
  // written in the order held.
  MaterialImport read_sheet{ComponentKind::panel, solar_json(R"({"wp": 550, "voc": 49.6})"), {"voc", "wp"}};
  EXPECT_EQ(write_material_import_json(read_sheet),
            R"({"kind":"panel","spec":{"voc":49.6,"wp":550},"matched":["voc","wp"]})");
  // An import that found nothing has the kind other and an empty object as its spec, so a consumer
  // gets an object there and not null.
  EXPECT_EQ(write_material_import_json(MaterialImport{}), R"({"kind":"other","spec":{},"matched":[]})");
  EXPECT_EQ(write_quotation_check_json(QuotationCheck{"same", {}}), R"({"kind":"same","differences":[]})");
  EXPECT_EQ(write_quotation_check_json(QuotationCheck{"apply", {"Panels: 10 quoted, 12 designed", "Tab\there"}}),
            R"({"kind":"apply","differences":["Panels: 10 quoted, 12 designed","Tab\there"]})");
}

// --- read back ---

TEST(SolarResultText, ReadsBackEqualThroughTheResultReaders) {
  // The comparison is exact, with no tolerance, so each number written must parse back to the very
  // same double.
  const YieldResult yield = full_yield();
  EXPECT_EQ(read_ok(read_yield_result(solar_json(text_of_yield(yield)))), yield);

  DesignResult design = failed_design();
  design.dc_ac_ratio = 1.1;  // null would not read back as a number
  EXPECT_EQ(read_ok(read_design_result(solar_json(write_design_result_text(design)))), design);

  // Reads both packages out of one match text, which covers a null and a given sku as well as a
  // filled and an empty component list.
  const Json match =
      solar_json(write_package_match_json(PackageMatch{package_5(), -0.5, std::nullopt, package_8(), false}));
  EXPECT_EQ(read_ok(read_system_package(match.at("best"))), package_5());
  EXPECT_EQ(read_ok(read_system_package(match.at("larger"))), package_8());

  // The nested specs and the design are cut out of the written option and given to their own
  // readers, so a key that a writer and its reader spell differently would fail here.
  const Json option = solar_json(write_design_options_text({option_without_battery()})).at(0);
  EXPECT_EQ(read_ok(read_panel_spec_record(option.at("panel").at("spec"))), panel_550());
  EXPECT_EQ(read_ok(read_inverter_spec_record(option.at("inverter").at("spec"))), inverter_5kw());
  EXPECT_EQ(read_ok(read_design_result(option.at("design"))), DesignResult{});

  ProposalSummary p;
  // Two rows are needed to show that order is kept; the second is 6 panels of 550 W, or 3.3 kWp.
  // The rest of the outline stays at its defaults, as only the strings and the yield are read
  // back.
  p.system.strings = {{"S1", 1, 5, 2.75}, {"S2", 2, 6, 3.3}};
  p.yield_result = yield;
  const Json summary = solar_json(write_proposal_summary_json(p));
  std::vector<SldStringNode> strings;
  for (const auto& s : summary.at("system").at("strings")) strings.push_back(read_ok(read_sld_string_node(s)));
  EXPECT_EQ(strings, p.system.strings);
  EXPECT_EQ(read_ok(read_yield_result(summary.at("yieldResult"))), yield);
}

}  // namespace
}  // namespace pos::solar
