// The tariff slab walk, its inverse and the monthly saving, checked through the bridge against
// figures worked by hand from the two tariff tables.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/bridge.hpp"
#include "solar/tariff.hpp"
#include "tests/solar/solar_bridge_answer.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::answer_of;
using test::answer_text;
using test::solar_json;

// Tariff requests go in as JSON text, mostly through the bridge, and the answers are compared with
// fixed figures. The charge walk cuts the units into slabs, prices each slice, and takes a fuel
// credit off the sum. The inverse leads from that total back to units, and the saving compares the
// charge before and after solar units are taken off. The bill tests cover the step before: several
// readings become one monthly figure, and a project's text or bill decides which tariff applies.
struct Slice {
  std::string label;
  // In the expected slices "to" is "from" plus the units, not the running total. 150 units end at
  // 101 + 50 = 151.
  double from, to, units, amount;
};

// Fuel is a credit of 0.12 for each unit, so 150 units give -18 and the total is 200 - 18 = 182.
TEST(SolarTariff, ChargeForUnitsWalksTheSlabs) {
  struct Case {
    std::string request;
    std::vector<Slice> slices;
    double usage_total, fuel, total;
  };
  // Slab widths scale with days / 30 and are rounded to hundredths: 100 × 31 / 30 gives 103.33. A
  // later slice starts at the whole number above the unrounded limit before it, so the limits
  // 103.33, 206.67 and 310 give 104, 207 and 311. The last slab has no upper end and takes
  // whatever is left, as with the 700 units of the 1000-unit business case.
  const std::vector<Case> cases = {
      {R"({"units": 150})", {{"0-100", 0, 100, 100, 125}, {"101-200", 101, 151, 50, 75}}, 200, -18, 182},
      {R"({"units": 650, "category": "D"})",
       {{"0-100", 0, 100, 100, 125},
        {"101-200", 101, 201, 100, 150},
        {"201-300", 201, 301, 100, 150},
        {"301-400", 301, 401, 100, 150},
        {"401-500", 401, 501, 100, 266},
        {"501-600", 501, 601, 100, 320},
        {"600+", 601, 651, 50, 191.5}},
       1352.5, -78, 1274.5},
      {R"({"units": 350, "category": "B"})",
       {{"0-100", 0, 100, 100, 325},
        {"101-200", 101, 201, 100, 375},
        {"201-300", 201, 301, 100, 475},
        {"300+", 301, 351, 50, 300}},
       1475, -42, 1433},
      // A 31-day bill stretches each slab to a hundredth of a unit; the labels keep the 30-day figures.
      {R"({"units": 150, "days": 31})",
       {{"0-100", 0, 103.33, 103.33, 129.1625}, {"101-200", 104, 150.67, 46.67, 70.005}}, 199.1675, -18, 181.1675},
      // Two months: the first slab holds 200 units, the second starts at 201.
      {R"([250, 60])", {{"0-100", 0, 200, 200, 250}, {"101-200", 201, 251, 50, 75}}, 325, -30, 295},
      {R"({"units": 1000, "category": "B"})",
       {{"0-100", 0, 100, 100, 325},
        {"101-200", 101, 201, 100, 375},
        {"201-300", 201, 301, 100, 475},
        {"300+", 301, 1001, 700, 4200}},
       5375, -120, 5255},
      // A bill of 0 days counts as one day: every slab a thirtieth of its width.
      {R"({"units": 50, "days": 0})",
       {{"0-100", 0, 3.33, 3.33, 4.1625},
        {"101-200", 4, 7.33, 3.33, 4.995},
        {"201-300", 7, 10.33, 3.33, 4.995},
        {"301-400", 11, 14.33, 3.33, 4.995},
        {"401-500", 14, 17.33, 3.33, 8.8578},
        {"501-600", 17, 20.33, 3.33, 10.656},
        {"600+", 21, 51.02, 30.02, 114.9766}},
       153.6379, -6, 147.6379},
      {R"({"units": 0})", {}, 0, 0, 0},
      {R"({"units": -40})", {}, 0, 0, 0},
      // Units that fill whole stretched slabs end the walk there: what the hundredths leave over
      // is rounding noise, no slice of its own.
      {R"({"units": 309.99, "days": 31})",
       {{"0-100", 0, 103.33, 103.33, 129.1625}, {"101-200", 104, 207.33, 103.33, 154.995},
        {"201-300", 207, 310.33, 103.33, 154.995}},
       439.1525, -37.1988, 401.9537},
      {R"({"units": 413.32, "days": 31})",
       {{"0-100", 0, 103.33, 103.33, 129.1625}, {"101-200", 104, 207.33, 103.33, 154.995},
        {"201-300", 207, 310.33, 103.33, 154.995}, {"301-400", 311, 414.33, 103.33, 154.995}},
       594.1475, -49.5984, 544.5491},
      {R"({"units": 309.99, "days": 31, "category": "B"})",
       {{"0-100", 0, 103.33, 103.33, 335.8225}, {"101-200", 104, 207.33, 103.33, 387.4875},
        {"201-300", 207, 310.33, 103.33, 490.8175}},
       1214.1275, -37.1988, 1176.9287},
  };
  for (const auto& c : cases) {
    const Json out = answer_of("solar_charge_for", c.request);
    ASSERT_TRUE(out.is_object()) << c.request;
    // The count must match before the loop indexes into the slices; it also catches an extra
    // sliver left over by rounding.
    ASSERT_EQ(out["slices"].size(), c.slices.size()) << c.request;
    for (std::size_t i = 0; i < c.slices.size(); ++i) {
      // The rate is not compared in this loop. It shows through units and amount here, and by name
      // in the full-text check of the next test.
      const Json& s = out["slices"][i];
      const Slice& want = c.slices[i];
      EXPECT_EQ(s["label"], want.label) << c.request << " slice " << i;
      EXPECT_NEAR(s["from"].get<double>(), want.from, 1e-9) << c.request << " slice " << i;
      EXPECT_NEAR(s["to"].get<double>(), want.to, 1e-9) << c.request << " slice " << i;
      EXPECT_NEAR(s["units"].get<double>(), want.units, 1e-9) << c.request << " slice " << i;
      EXPECT_NEAR(s["amount"].get<double>(), want.amount, 1e-9) << c.request << " slice " << i;
    }
    EXPECT_NEAR(out["usageTotal"].get<double>(), c.usage_total, 1e-9) << c.request;
    EXPECT_NEAR(out["fuel"].get<double>(), c.fuel, 1e-9) << c.request;
    EXPECT_NEAR(out["total"].get<double>(), c.total, 1e-9) << c.request;
  }
}

// The whole answer is compared as text, which pins key order and number format: the whole number
// 150 comes back as 150.0. Days and category were not given and appear as 30 and "D", while the
// unknown key is ignored.
TEST(SolarTariff, ChargeAnswerKeepsItsKeysAndClampsUnitsAndDays) {
  EXPECT_EQ(solar_suite_call("solar_charge_for", solar_json(R"({"units": 150, "extra": 1})")).text,
            R"({"units":150.0,"days":30.0,"category":"D","slices":[{"label":"0-100","from":0.0,"to":100.0,)"
            R"("units":100.0,"rate":1.25,"amount":125.0},{"label":"101-200","from":101.0,"to":151.0,"units":50.0,)"
            R"("rate":1.5,"amount":75.0}],"usageTotal":200.0,"fuel":-18.0,"total":182.0})");
  // A direct call shows the clamped inputs in the result: -3 units become 0 and -5 days become 1,
  // so later divisions or slab widths never see a zero or negative period.
  const TariffCharge nothing = charge_for_units(-3, -5, TariffCategory::business);
  EXPECT_EQ(nothing.units, 0.0);
  EXPECT_EQ(nothing.days, 1.0);
  EXPECT_TRUE(nothing.slices.empty());
}

TEST(SolarTariff, UnitsForAmountInvertsTheTotal) {
  struct Case {
    std::string request;
    double units;
  };
  // The 31-day case needs the same stretched slabs as the charge to come back to 150. Amounts of
  // zero or less give 0 units. The positional request passes null for days, which means 30, and
  // its 113 lands exactly on the end of the first slab.
  const std::vector<Case> cases = {
      {R"({"amount": 182, "category": "D"})", 150},
      {R"({"amount": 1433, "category": "B"})", 350},
      {R"({"amount": 1274.5, "category": "D"})", 650},
      {R"({"amount": 181.1675, "category": "D", "days": 31})", 150},
      {R"({"amount": 0, "category": "D"})", 0},
      {R"({"amount": -10, "category": "B"})", 0},
      {R"([113, null, "D"])", 100},
  };
  for (const auto& c : cases) {
    const Json out = answer_of("solar_units_for_amount", c.request);
    // The answer is a bare number here, not an object with keys.
    ASSERT_TRUE(out.is_number()) << c.request;
    EXPECT_NEAR(out.get<double>(), c.units, 1e-9) << c.request;
  }
  // Unlike the charge request, which falls back to "D", this one must name its category.
  const SolarOutcome no_category = solar_suite_call("solar_units_for_amount", solar_json(R"({"amount": 182})"));
  EXPECT_EQ(no_category.kind, SolarOutcomeKind::error);
  EXPECT_EQ(no_category.text, "Invalid solar_units_for_amount request: missing field `category`");
}

// Each expected pair is two charges: 300 units cost 425 - 36 = 389, and the 100 units left after
// an offset of 200 cost 125 - 12 = 113.
TEST(SolarTariff, SavingForUsage) {
  struct Case {
    std::string request;
    double before, after, saved, coverage, offset, exported;
  };
  // In the first case 300 of the 400 units are offset and 100 are exported at 1.0, so the bill
  // goes from 389 to -100 and the saving is 489. In the third, usedKwh caps the offset at 200 and
  // the other 200 units earn no export credit.
  const std::vector<Case> cases = {
      {R"({"unitsPerMonth": 300, "generatedKwh": 400, "exportCredit": 1.0})", 389, -100, 489, 1, 300, 100},
      {R"({"unitsPerMonth": 300, "generatedKwh": 200})", 389, 113, 276, 2.0 / 3, 200, 0},
      // What the site can use counts, not what the panels make.
      {R"({"unitsPerMonth": 300, "generatedKwh": 400, "usedKwh": 200, "exportCredit": 1.0})", 389, 113, 276, 2.0 / 3,
       200, 0},
      {R"({"unitsPerMonth": 0, "generatedKwh": 50, "exportCredit": 2.0})", 0, -100, 100, 0, 0, 50},
  };
  for (const auto& c : cases) {
    const Json out = answer_of("solar_saving_for", c.request);
    ASSERT_TRUE(out.is_object()) << c.request;
    EXPECT_NEAR(out["before"].get<double>(), c.before, 1e-9) << c.request;
    EXPECT_NEAR(out["after"].get<double>(), c.after, 1e-9) << c.request;
    EXPECT_NEAR(out["saved"].get<double>(), c.saved, 1e-9) << c.request;
    // Coverage is a fraction, 200 / 300 in two cases, and is not rounded. With no usage it is 0
    // instead of a division by zero.
    EXPECT_NEAR(out["coverage"].get<double>(), c.coverage, 1e-12) << c.request;
    EXPECT_NEAR(out["offsetUnits"].get<double>(), c.offset, 1e-9) << c.request;
    EXPECT_NEAR(out["exportUnits"].get<double>(), c.exported, 1e-9) << c.request;
  }
  EXPECT_EQ(solar_suite_call("solar_saving_for", solar_json(R"({"unitsPerMonth": 300})")).text,
            "Invalid solar_saving_for request: missing field `generatedKwh`");
}

// Each bill is first scaled to 30 days, so 620 units over 62 days are 300 a month, equal to the
// first bill. Bills of different categories are combined, and the one with zero units is left out
// of the count as well as the average.
TEST(SolarBills, CombineBillsToOneMonth) {
  EXPECT_EQ(answer_text("solar_combine_bills",
                        R"({"bills": [{"units": 300, "days": 30, "category": "D"}, {"units": 620, "days": 62, "category": "B"},)"
                        R"( {"units": 0, "days": 30, "category": "D"}]})"),
            R"({"unitsPerMonth":300.0,"low":300.0,"high":300.0,"count":2})");
  // Negative units are skipped like zero units, which leaves two of the three readings.
  const auto spread = combine_bills({BillReading{.units = 200, .days = 30}, BillReading{.units = 450, .days = 0.5},
                                     BillReading{.units = -5, .days = 30}});
  // The result is optional, so it has to be checked before it is read.
  ASSERT_TRUE(spread);
  EXPECT_EQ(spread->count, 2u);
  EXPECT_EQ(spread->low, 200.0);
  EXPECT_EQ(spread->high, 13500.0);  // half a day counts as one day
  // Both monthly figures weigh the same, however many days each bill covers: (200 + 13500) / 2 =
  // 6850.
  EXPECT_EQ(spread->units_per_month, (200.0 + 13500.0) / 2);
  EXPECT_EQ(answer_text("solar_combine_bills", R"({"bills": []})"), "null");
  // When every bill is skipped the answer is null, the same as for an empty list, so nothing is
  // divided by a count of zero.
  EXPECT_EQ(answer_text("solar_combine_bills", R"({"bills": [{"units": 0, "days": 30, "category": "D"}]})"), "null");
}

// The project's text wins if it can be read, then the bill's category, then domestic.
TEST(SolarBills, CategoryOfAProject) {
  struct Case {
    std::optional<std::string> text;
    std::optional<TariffCategory> bill;
    TariffCategory category;
  };
  // Blanks and letter case do not matter, and a single letter is enough. "DOMESTIC" beats a
  // business bill, while "biz" is not recognised and leaves the choice to the bill, or to domestic
  // when there is none.
  const std::vector<Case> cases = {
      {" Business ", std::nullopt, TariffCategory::business},
      {"DOMESTIC", TariffCategory::business, TariffCategory::domestic},
      {"b", std::nullopt, TariffCategory::business},
      {"D", TariffCategory::business, TariffCategory::domestic},
      {"biz", TariffCategory::business, TariffCategory::business},
      {"biz", std::nullopt, TariffCategory::domestic},
      {std::nullopt, TariffCategory::business, TariffCategory::business},
      {std::nullopt, TariffCategory::domestic, TariffCategory::domestic},
  };
  for (const auto& c : cases) {
    ProjectDesign design;
    design.category = c.text;
    // The reading is set only when the case has one, so "no bill" is tested as an absent value,
    // not as a default category.
    if (c.bill) design.bill_reading = BillReading{.units = 300, .days = 30, .category = *c.bill};
    EXPECT_EQ(bill_category_from_text(design), c.category) << c.text.value_or("(none)");
  }
}

}  // namespace
}  // namespace pos::solar
