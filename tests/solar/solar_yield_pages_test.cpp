// The two yield report sheets read back from what the canvas recorded: key figures, monthly
// bars, losses, the forecast chart and the unit-rate line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "solar/pdf/sheet_frame.hpp"
#include "solar/pdf/yield_pages.hpp"
#include "tests/solar/solar_sheet_canvas.hpp"

namespace pos::solar {
namespace {

using test::SolarSheetTest;

// Two plain tests call the text and loss helpers directly; the fixture tests draw both sheets
// through `yield_report_pages` and then query the recorded canvas by text, by fill colour and by
// page index. Expected positions are absolute sheet millimetres, so a layout change shows up here
// as a number. `sheet` goes in as the number of the first page and comes back as the number of the
// second. Where a test draws more than once, it calls `start_sheet` before each drawing, because
// the lookups cover whatever the canvas holds.
constexpr print::Rgb kYieldTestBars{0.851f, 0.467f, 0.024f};
// Both colours must equal those the page fills with: `fills_in` finds the bars by colour alone,
// and a mismatch shows up as a wrong count.
constexpr print::Rgb kYieldTestLoss{0.863f, 0.149f, 0.149f};

// The totals are set by hand and do not follow from the series. The months add up to 7,800 kWh
// against an annual 7,300, so a tile that summed the months instead of reading `annual_kwh` would
// show a different figure.
YieldResult yield_fixture() {
  YieldResult result;
  result.annual_kwh = 7300;
  result.specific_yield = 1460;
  result.performance_ratio = 0.785;
  result.lifetime_kwh = 171234;
  result.tariff = 3.83;
  result.losses = {.soiling = 0.02, .mismatch = 0.02, .dc_wiring = 0.015, .ac_wiring = 0.005, .inverter = 0.03,
                   .availability = 0.01, .shading = 0.03};
  for (unsigned m = 1; m <= 12; ++m) {
    MonthlyYield month;
    month.month = m;
    // Rises evenly from 600 in January to 700 in December, which makes the last bar the tallest.
    month.kwh = 600 + (m - 1) * 100.0 / 11;
    month.cell_c = 45;
    result.monthly.push_back(month);
  }
  for (unsigned y = 1; y <= 25; ++y) result.lifetime.push_back({.year = y, .kwh = 7300 * std::pow(0.995, y - 1)});
  return result;
}


TEST(SolarYieldFigures, UnitRateLine) {
  YieldResult result;
  result.tariff = 3.83;
  EXPECT_EQ(unit_rate_text(result, "MVR", false), "at MVR 3.83 a unit");
  EXPECT_EQ(unit_rate_text(result, "MVR", true), "at MVR 3.83 a unit, if all used on site");
  result.on_site_only = true;
  // The nearest double to 2.005 lies just below it, so two decimals give 2.00 and not 2.01.
  result.tariff = 2.005;
  EXPECT_EQ(unit_rate_text(result, "USD", true), "at USD 2.00 a unit, used on site only");
  // The flag alone decides whether a suffix follows the rate; `on_site_only` only picks its
  // wording.
  EXPECT_EQ(unit_rate_text(result, "USD", false), "at USD 2.00 a unit");
}

TEST(SolarYieldFigures, CellTemperatureLossIsTheMeanDerating) {
  struct Case {
    std::vector<double> cells;
    // Expected values follow 0.0029 per degree above 25: 45 gives 20 × 0.0029 = 0.058, while 35
    // and 55 give 0.029 and 0.087, whose mean is again 0.058.
    double loss;
  } const cases[] = {
      {{45, 45}, 0.058},
      {{35, 55}, 0.058},  // the mean of the months, not of their temperatures
      {{25, 20}, 0},      // a cool month gains nothing below 0
      {{}, 0},
  };
  for (const auto& c : cases) {
    std::vector<MonthlyYield> months;
    for (const double cell : c.cells) months.push_back({.cell_c = cell});
    EXPECT_NEAR(cell_temperature_loss(months), c.loss, 1e-12) << c.cells.size();
  }
}

TEST_F(SolarSheetTest, YieldOverviewFiguresBarsAndLosses) {
  std::uint32_t sheet = 1;
  std::vector<BosLine> bos(2);
  // The first cable row has no requirement or basis; the text checked below comes from the second.
  bos[0].id = "dc-string-cable-neg";
  bos[1].id = "dc-string-cable-pos";
  bos[1].requirement = "6 mm\u00B2 \u00D7 2";
  bos[1].basis = "40 m run";
  yield_report_pages(*canvas, ProjectSheetMeta{}, yield_fixture(), 5, bos, "", true, sheet, 2);

  // Stops the test here if a page is missing, since the checks below look into pages 0 and 1.
  ASSERT_EQ(canvas->pages.size(), 2u);
  EXPECT_EQ(sheet, 2u);
  EXPECT_TRUE(drawn("Yield Report - Overview", 0));
  EXPECT_TRUE(drawn("Sheet 1 of 2", 0));
  EXPECT_TRUE(drawn("Yield Report - 25-Year Output", 1));
  EXPECT_TRUE(drawn("Sheet 2 of 2", 1));

  // Tiles at y 26, 64.25 wide, 4 apart; labels in capitals.
  EXPECT_FLOAT_EQ(text("7,300 kWh").x, 17.5f);
  EXPECT_FLOAT_EQ(text("7,300 kWh").y, 39.5f);
  EXPECT_EQ(text("7,300 kWh").colour, kSheetBlue);
  // 7300 / 12 = 608.3, taken from the annual figure.
  EXPECT_TRUE(drawn("608 kWh / mo"));
  EXPECT_FLOAT_EQ(text("SPECIFIC YIELD").x, 85.75f);
  EXPECT_EQ(text("1,460 kWh/kWp").colour, kSheetInk);
  EXPECT_EQ(text("79%").colour, kSheetGreen);
  // Fourth tile: 14 + 3 × (64.25 + 4) + 3.5 of padding = 222.25.
  EXPECT_FLOAT_EQ(text("171.2 MWh").x, 222.25f);
  EXPECT_TRUE(drawn("5.00 kWp array"));

  // Twelve bars: the tallest 56 / 1.1 mm, standing on 118, each 0.62 of its slot.
  const auto bars = fills_in(kYieldTestBars);
  ASSERT_EQ(bars.size(), 12u);
  const auto tallest = box_of(bars.back().points);
  EXPECT_NEAR(tallest.bottom - tallest.top, 56 / 1.1, 1e-3);
  EXPECT_FLOAT_EQ(tallest.bottom, 118);
  EXPECT_NEAR(tallest.right - tallest.left, 0.62 * 129.5 / 12, 1e-4);
  const auto label = text("12");
  EXPECT_NEAR(label.x + canvas->text_width(print::kRegular, "12", 6) / 2, (tallest.left + tallest.right) / 2, 1e-3);

  // Losses: cell temperature at 45 C, shading and mismatch a quarter of the track.
  EXPECT_NEAR(right_end(text("5.8%")), 283, 1e-3);
  const auto losses = fills_in(kYieldTestLoss);
  ASSERT_EQ(losses.size(), 5u);
  const auto shading = box_of(losses[4].points);
  // The track is 129.5 wide and stands for 20 %. Shading 0.03 and mismatch 0.02 share one row, so
  // 0.05 / 0.20 × 129.5 = 32.375.
  EXPECT_NEAR(shading.right - shading.left, 32.375, 1e-3);
  EXPECT_NEAR(shading.top, 66 + 11.5 * 4 + 4.8, 1e-4);
  EXPECT_NEAR(text("Shading & mismatch").y, 66 + 11.5 * 4 + 3, 1e-4);
  EXPECT_TRUE(drawn("5.0%"));

  // The multiplication sign is drawn as a plain x, while the superscript two stays.
  const auto cable = text("DC string cable: 6 mm\u00B2 x 2 - 40 m run");
  EXPECT_FLOAT_EQ(cable.y, 186);

  // An empty currency reads MVR; the line sits in its band.
  const auto rate = text("at MVR 3.83 a unit, if all used on site", 1);
  EXPECT_FLOAT_EQ(rate.x, 19);
  EXPECT_FLOAT_EQ(rate.y, 136.5f);
}

TEST_F(SolarSheetTest, YieldMonthsAndYearsAtTheirEdges) {
  struct Case {
    const char* what;
    std::vector<double> months;
    std::size_t years;
    std::vector<std::string> year_labels;
    const char* cell_loss;
  } const cases[] = {
      {"twelve years", {0, 0, 0}, 12, {"Yr 1", "Yr 5", "Yr 10"}, "5.8%"},
      {"one year", {}, 1, {}, "0.0%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The second case expects no bars at all, so nothing drawn for the first may remain.
    start_sheet();
    YieldResult result;
    for (std::size_t i = 0; i < c.months.size(); ++i)
      result.monthly.push_back({.month = unsigned(i + 1), .cell_c = 45, .kwh = c.months[i]});
    for (std::size_t y = 1; y <= c.years; ++y) result.lifetime.push_back({.year = y, .kwh = 1000});
    std::uint32_t sheet = 3;
    yield_report_pages(*canvas, ProjectSheetMeta{}, result, 0, {}, "MVR", false, sheet, 9);
    EXPECT_EQ(sheet, 4u);
    EXPECT_TRUE(drawn("Sheet 3 of 9", 0));
    EXPECT_TRUE(drawn("Sheet 4 of 9", 1));
    // Months of nothing still show 1 mm bars, scaled against 1 kWh.
    const auto bars = fills_in(kYieldTestBars);
    ASSERT_EQ(bars.size(), c.months.size());
    for (const auto& bar : bars) EXPECT_NEAR(box_of(bar.points).bottom - box_of(bar.points).top, 1, 1e-4);
    EXPECT_TRUE(drawn(c.cell_loss, 0));

    std::vector<std::string> labels;
    for (const auto& t : texts(1))
      if (t.text.starts_with("Yr ")) labels.push_back(t.text);
    EXPECT_EQ(labels, c.year_labels);
    // A line needs two points; a single year leaves no stroke in this colour.
    EXPECT_EQ(strokes_in(kSheetBlue, 1).empty(), c.years < 2) << "forecast line";
    EXPECT_TRUE(drawn("25-year degraded output forecast (kWh / year)", 1));
    EXPECT_TRUE(drawn("at MVR 0.00 a unit", 1));
  }
  // Yr 10 of twelve years stands at 9/11 of the chart.
  const auto yr10 = [&] {
    start_sheet();
    YieldResult result;
    for (unsigned y = 1; y <= 12; ++y) result.lifetime.push_back({.year = y, .kwh = 1000});
    std::uint32_t sheet = 1;
    yield_report_pages(*canvas, ProjectSheetMeta{}, result, 0, {}, "", false, sheet, 2);
    return text("Yr 10", 1);
  }();
  // Years spread from the first at 14 to the last at 283, so year 10 is nine of eleven steps
  // along: 14 + 269 × 9 / 11 = 234.09. The label is centred there, hence half its width is added.
  EXPECT_NEAR(yr10.x + canvas->text_width(print::kRegular, "Yr 10", 6.8f) / 2, 14 + 269.0 * 9 / 11, 1e-3);
}

TEST_F(SolarSheetTest, YieldRatioAndLossesRoundAndHold) {
  struct Case {
    double ratio;
    const char* shown;
  } const ratios[] = {{0.785, "79%"}, {0.7849, "78%"}, {std::nan(""), "0%"}, {-0.005, "-1%"}};
  for (const auto& c : ratios) {
    start_sheet();
    YieldResult result;
    result.performance_ratio = c.ratio;
    result.losses.inverter = 0.25;  // beyond 20 %: the whole track
    std::uint32_t sheet = 1;
    yield_report_pages(*canvas, ProjectSheetMeta{}, result, 0, {}, "", false, sheet, 2);
    EXPECT_TRUE(drawn(c.shown)) << c.ratio;
    const auto losses = fills_in(kYieldTestLoss);
    ASSERT_EQ(losses.size(), 5u);
    // Held at the right end of the track, 153.5 + 129.5 = 283; unclamped, 0.25 would run a quarter
    // past it.
    EXPECT_NEAR(box_of(losses[3].points).right, 283, 1e-4);
    EXPECT_NEAR(box_of(losses[1].points).right - 153.5, 1.5, 1e-4) << "a loss of 0 still shows";
  }
}

}  // namespace
}  // namespace pos::solar
