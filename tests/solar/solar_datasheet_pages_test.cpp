// The panel and inverter datasheet sheets read back from what the canvas recorded: the curves
// and their maximum power point, the string voltage chart, the tiles, tables and limit checks.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "solar/pdf/datasheet_pages.hpp"
#include "solar/pdf/sheet_frame.hpp"
#include "tests/solar/solar_sheet_canvas.hpp"

namespace pos::solar {
namespace {

using test::SolarSheetTest;

// Draws the panel and inverter sheets on a recording canvas and checks the strokes, fills and
// texts found there against positions worked out by hand. The facts built here are the shared
// starting point: a test changes the few fields it is about, calls the page function and looks up
// shapes by colour and labels by wording. Expected positions are in millimetres with y growing
// downwards, so a larger value lies nearer the top of its chart. What is drawn stays recorded, so
// a test that draws several sheets calls `start_sheet()` between them.
PanelFacts datasheet_panel() {
  PanelFacts panel;
  panel.name = "Tiger Neo 450";
  panel.wp = 450;
  panel.voc = 49.5;
  panel.vmp = 41.6;
  panel.isc = 13.9;
  panel.imp = 13.2;
  return panel;
}

// The PV input limit, brand and model are left unset, so a test that needs them sets them itself.
// The 600 V maximum is the ceiling of the string voltage chart and sets the scale of the MPPT
// bars.
InverterFacts datasheet_inverter() {
  InverterFacts inverter;
  inverter.name = "SG5.0RS";
  inverter.kw = 5;
  inverter.phase = "single";
  inverter.mppt_count = 2;
  inverter.strings_per_mppt = 1;
  inverter.mppt_v_min = 40;
  inverter.mppt_v_max = 560;
  inverter.max_dc_v = 600;
  return inverter;
}

TEST(SolarDatasheetFigures, CurveExponentThroughTheMaximumPowerPoint) {
  struct Case {
    // The curve is I = Isc * (1 - (V / Voc)^n), and n is chosen so that it passes through Vmp and
    // Imp: ln(1 - Imp / Isc) / ln(Vmp / Voc). For the first row that is ln(0.05036) / ln(0.8404) =
    // -2.9886 / -0.1739 = 17.19. Where the logarithms give no usable value the result is 10. The
    // row held at 18 would come to about 160, and the one held at 2 to about 0.49.
    double voc, vmp, isc, imp, n;
  } const cases[] = {
      {49.5, 41.6, 13.9, 13.2, 17.1888},
      {49.5, 49.5, 13.9, 13.2, 10},  // Vmp not below Voc
      {49.5, 41.6, 13.2, 13.2, 10},  // Imp not below Isc
      {49.5, 48, 13.9, 13.8, 18},    // a very square curve is held at 18
      {49.5, 20, 13.9, 5, 2},        // and a soft one at 2
      {49.5, -1, 13.9, 13.2, 10},    // no logarithm to take
  };
  for (const auto& c : cases) {
    PanelFacts panel;
    panel.voc = c.voc;
    panel.vmp = c.vmp;
    panel.isc = c.isc;
    panel.imp = c.imp;
    EXPECT_NEAR(iv_curve_exponent(panel), c.n, 1e-3) << c.vmp << " " << c.imp;
  }
  // The word "three" decides, in any letter case; a digit does not count.
  for (const char* three : {"Three Phase", "THREE-PHASE", "three"}) EXPECT_TRUE(inverter_is_three_phase(three)) << three;
  for (const char* single : {"3ph", "3-phase", "thre", "", "single"}) EXPECT_FALSE(inverter_is_three_phase(single)) << single;
}

TEST_F(SolarSheetTest, PanelCurvesPassThroughTheirPoint) {
  ProjectPdfRequest request;
  request.panel_facts = datasheet_panel();
  request.panel_count = 12;
  request.kwp = 5.4;
  panel_datasheet_page(*canvas, request, nullptr, 2, 7);
  EXPECT_TRUE(drawn("Panel Datasheet"));
  EXPECT_TRUE(drawn("Sheet 2 of 7"));

  const auto disc = fills_in(kSheetRed);
  ASSERT_EQ(disc.size(), 1u);
  const auto at = box_of(disc[0].points);
  // The plot runs from x = 14 over 129.5 mm for 0 to Voc, so Vmp lies at 14 + 129.5 * 0.8404 =
  // 122.83. Its height of 46 mm above y = 112 stands for 1.15 * Isc, so Imp lies at 112 - 40 *
  // 0.9496 = 74.01.
  EXPECT_NEAR((at.left + at.right) / 2, 122.8, 0.05);
  EXPECT_NEAR((at.top + at.bottom) / 2, 74.0, 0.05);
  EXPECT_NEAR(at.right - at.left, 2.4, 0.01);
  const auto label = text("MPP 41.6V / 13.2A");
  EXPECT_FLOAT_EQ(label.x, 16);
  EXPECT_FLOAT_EQ(label.y, 70.5f);

  // 41 points each; the current curve meets the disc where t = Vmp / Voc.
  const auto current = strokes_in(kSheetBlue);
  ASSERT_EQ(current.size(), 2u);  // the current curve and the string voltage line
  ASSERT_EQ(current[0].points.size(), 41u);
  // At zero volts the current is the full Isc, 40 mm above the base line, which puts the first
  // point at y = 72; at Voc it has fallen to zero.
  EXPECT_FLOAT_EQ(current[0].points.front().y, 112 - 46 / 1.15f);
  EXPECT_FLOAT_EQ(current[0].points.back().y, 112);
  const auto power = strokes_in(kSheetAmber);
  ASSERT_EQ(power.size(), 1u);
  EXPECT_EQ(power[0].points.size(), 41u);
  // Puts the exponent back into the curve formula to show that the curve itself passes through the
  // disc's height.
  const double n = iv_curve_exponent(datasheet_panel());
  const double t = 41.6 / 49.5;
  EXPECT_NEAR(112 - 46 * (1 - std::pow(t, n)) / 1.15, 74.0, 0.05);

  // Tiles and table.
  EXPECT_TRUE(drawn("RATED POWER"));
  EXPECT_TRUE(drawn("EFFICIENCY"));
  EXPECT_TRUE(drawn("IN THIS ARRAY"));
  EXPECT_TRUE(drawn("5.40 kWp total"));
  EXPECT_NEAR(right_end(text("13.20 A")), 280.5, 1e-3);
  // The third table row: rows are 8 mm apart, so its text lies at 43 + 16 + 1 = 60.
  EXPECT_FLOAT_EQ(text("Current at Pmax (Imp)").y, 43 + 8 * 2 + 1);
  // Without the optional figures the tile and the rows show "-".
  std::size_t dashes = 0;
  for (const auto& t : texts()) dashes += t.text == "-";
  EXPECT_EQ(dashes, 1u + 5u);  // efficiency; both coefficients, system voltage, dimensions, weight
}

TEST_F(SolarSheetTest, PanelWithoutCurvesOrFacts) {
  ProjectPdfRequest request;
  panel_datasheet_page(*canvas, request, nullptr, 1, 1);
  EXPECT_TRUE(texts().empty()) << "no panel facts, no page";

  // No new sheet is needed here, because the call without facts drew nothing. Without an
  // open-circuit voltage the page and its chart title still appear, but the curves, the disc and
  // its label are left out.
  auto panel = datasheet_panel();
  panel.voc = 0;
  request.panel_facts = panel;
  panel_datasheet_page(*canvas, request, nullptr, 1, 1);
  EXPECT_TRUE(drawn("Current and power against voltage"));
  EXPECT_TRUE(fills_in(kSheetRed).empty());
  EXPECT_TRUE(strokes_in(kSheetAmber).empty());
  for (const auto& t : texts()) EXPECT_FALSE(t.text.starts_with("MPP")) << t.text;
}

TEST_F(SolarSheetTest, StringVoltageChartAgainstTheCeiling) {
  ProjectPdfRequest request;
  auto panel = datasheet_panel();
  panel.temp_coeff_voc = -0.25;
  request.panel_facts = panel;
  // Ten panels give 495 V. The hot end is 495 * (1 - 50 * 0.0025) = 433.125 V, and 0.85 of that is
  // the chart's bottom, 368.156 V; the top is 1.08 * 600 = 648 V.
  request.design.panels_per_string = 10;
  request.design.voc_cold = 530;
  const InverterFacts inverter = datasheet_inverter();
  panel_datasheet_page(*canvas, request, &inverter, 1, 1);

  // Top 648, bottom 368.156: the ceiling at 600 V lies at 132.5, dashed 1.5 on and 1 off.
  const auto dashes = strokes_in(kSheetRed);
  ASSERT_FALSE(dashes.empty());
  EXPECT_NEAR(dashes[0].points[0].y, 132.52, 0.01);
  EXPECT_FLOAT_EQ(dashes[0].points[0].x, 14);
  EXPECT_FLOAT_EQ(dashes[0].points[1].x, 15.5f);
  EXPECT_FLOAT_EQ(dashes[1].points[0].x, 16.5f);
  EXPECT_LE(dashes.back().points[1].x, 143.5f);
  const auto ceiling = text("Ceiling 600 V");
  EXPECT_NEAR(right_end(ceiling), 141.5, 1e-3);
  EXPECT_NEAR(ceiling.y, 132.52 - 1.5, 0.01);

  const auto line = strokes_in(kSheetBlue);
  ASSERT_EQ(line.size(), 2u);
  ASSERT_EQ(line[1].points.size(), 2u);
  // The cold end comes from the coefficient, 495 * (1 + 30 * 0.0025) = 532.125 V, which lies at
  // 164 - 38 * 163.969 / 279.844 = 141.73. The design's own 530 V would lie at 142.02, outside the
  // tolerance. The hot end, 433.125 V, lies at 155.18.
  EXPECT_NEAR(line[1].points[0].y, 141.7, 0.05);
  EXPECT_NEAR(line[1].points[1].y, 155.2, 0.05);
  EXPECT_TRUE(drawn("-0.25 %/C"));

  // No ceiling: no dashes and no label; no string length: one panel; the usual coefficient.
  start_sheet();
  request.design.panels_per_string = 0;
  request.design.voc_cold = 0;
  request.panel_facts->temp_coeff_voc.reset();
  panel_datasheet_page(*canvas, request, nullptr, 1, 1);
  EXPECT_TRUE(strokes_in(kSheetRed).empty());
  for (const auto& t : texts()) EXPECT_FALSE(t.text.starts_with("Ceiling")) << t.text;
  const double cold = 49.5 * (1 + 30 * 0.0026), hot = 49.5 * (1 - 50 * 0.0026);
  // Here the other side of the minimum decides: 0.85 * 43.065 = 36.6 V, but 0.6 * 57.63 = 34.58 V
  // is lower and becomes the bottom. In the first chart 0.85 of the hot voltage was the lower one.
  const double top = cold * 1.08, bottom = std::min(0.85 * hot, 0.6 * top);
  // Index 1, because the current curve is drawn first in the same blue.
  const auto voltage = strokes_in(kSheetBlue).at(1);
  EXPECT_NEAR(voltage.points[0].y, 164 - 38 * (cold - bottom) / (top - bottom), 1e-3);
  EXPECT_NEAR(voltage.points[1].y, 164 - 38 * (hot - bottom) / (top - bottom), 1e-3);
}

TEST_F(SolarSheetTest, PanelHeadingAndDimensions) {
  struct Case {
    std::optional<std::string> brand, model;
    std::optional<double> length, width, height;
    const char* heading;
    const char* dimensions;
  } const cases[] = {
      {"Acme", "X-450", 1722, 1134, std::nullopt, "Acme  X-450", "1722 x 1134 mm"},
      {std::nullopt, "X-450", 1722, 1134, 30.5, "X-450", "1722 x 1134 x 30.5 mm"},
      {"", "", 1722, std::nullopt, 30, "Tiger Neo 450", "-"},
  };
  for (const auto& c : cases) {
    start_sheet();
    ProjectPdfRequest request;
    auto panel = datasheet_panel();
    panel.brand = c.brand;
    panel.model = c.model;
    panel.length_mm = c.length;
    panel.width_mm = c.width;
    panel.height_mm = c.height;
    panel.efficiency = 21.5;
    request.panel_facts = panel;
    panel_datasheet_page(*canvas, request, nullptr, 1, 1);
    const auto heading = text(c.heading);
    EXPECT_FLOAT_EQ(heading.x, 14);
    EXPECT_FLOAT_EQ(heading.y, 27);
    // Matched by position as well as wording, since in the last case the heading at y = 27 has the
    // same words.
    bool subtitle = false;
    for (const auto& t : texts()) subtitle |= t.text == "Tiger Neo 450" && t.x == 14 && t.y == 31.5f;
    EXPECT_TRUE(subtitle) << c.heading;
    EXPECT_TRUE(drawn(c.dimensions)) << c.heading;
    EXPECT_TRUE(drawn("21.5%"));
  }
}

TEST_F(SolarSheetTest, InverterLimitChecks) {
  struct Case {
    double kwp, kw;
    std::optional<double> max_pv_w;
    const char* first_figures;
    double first_fill;  // mm of the first bar
    print::Rgb first_colour;
  } const cases[] = {
      {6.5, 5, std::nullopt, "6.5 / 5.0 kW", 129.5, kSheetRed},
      {4.6, 5, std::nullopt, "4.6 / 5.0 kW", 0.92 * 129.5, kSheetAmber},
      {3, 5, 8000, "3.0 / 5.0 kW", 0.6 * 129.5, kSheetGreen},
      {0, 5, std::nullopt, "0.0 / 5.0 kW", 1.5, kSheetGreen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_figures);
    start_sheet();
    auto inverter = datasheet_inverter();
    inverter.kw = c.kw;
    inverter.max_pv_w = c.max_pv_w;
    DesignResult design;
    design.voc_cold = 480;
    design.vmp_hot = 300;
    inverter_datasheet_page(*canvas, ProjectSheetMeta{}, inverter, design, c.kwp, "Inverter Datasheet - Roof", 3, 4);
    const auto figures = text(c.first_figures);
    EXPECT_FLOAT_EQ(figures.y, 94);
    EXPECT_NEAR(right_end(figures), 143.5, 1e-3);
    // The bars below the checks: track then fill, 2 to 4.5 mm under each label.
    std::vector<test::SheetBox> fills_at_94;
    // The track starts at the same height, so the colour is what tells the fill from it.
    for (const auto& f : fills())
      if (box_of(f.points).top == 96 && f.colour == c.first_colour) fills_at_94.push_back(box_of(f.points));
    ASSERT_EQ(fills_at_94.size(), 1u);
    EXPECT_NEAR(fills_at_94[0].right - 14, c.first_fill, 1e-3);
    // The cold Voc check comes after the optional PV input check.
    EXPECT_FLOAT_EQ(text("Cold Voc vs max DC voltage").y, c.max_pv_w ? 114 : 104);
    // The array's 3 kWp are compared in watts here. This check takes the row at 104 and pushes the
    // cold Voc check 10 mm down.
    if (c.max_pv_w) {
      EXPECT_TRUE(drawn("3,000.0 / 8,000.0 W"));
    }
  }
}

TEST_F(SolarSheetTest, InverterWithoutARatingOrWithAThreePhaseSupply) {
  auto inverter = datasheet_inverter();
  // With a zero rating the ratio is still drawn: 46.00 is 4.6 divided by 0.1, not by zero.
  inverter.kw = 0;
  inverter.phase = "Three Phase";
  inverter.brand = "Sungrow";
  DesignResult design;
  design.voc_cold = 480;
  design.vmp_hot = 300;
  // The two groups are what the sheet reports as "2 in use".
  design.groups.resize(2);
  inverter_datasheet_page(*canvas, ProjectSheetMeta{}, inverter, design, 4.6, "Inverter Datasheet", 1, 1);
  // No rating to check against: the check is left out and the next one moves up.
  for (const auto& t : texts()) EXPECT_NE(t.text, "DC power vs rated AC");
  EXPECT_FLOAT_EQ(text("Cold Voc vs max DC voltage").y, 94);
  EXPECT_TRUE(drawn("ratio 46.00:1"));
  EXPECT_TRUE(drawn("three-phase"));
  EXPECT_TRUE(drawn("Three-phase"));
  EXPECT_TRUE(drawn("2 in use"));
  EXPECT_TRUE(drawn("Sungrow")) << "the brand alone without a model";
  EXPECT_TRUE(drawn("String: 300 - 480 V"));
  EXPECT_TRUE(drawn("40 - 560 V"));
  EXPECT_TRUE(drawn("600 V"));

  // The window (40 to 560 V) and the string (300 to 480 V) on a scale topped at 660 V.
  const auto window = fills_in(kSheetWindowGreen);
  ASSERT_EQ(window.size(), 1u);
  // The scale's top is 1.1 times the 600 V maximum, so 40 V lies at 14 + 129.5 * 40 / 660 = 21.85
  // and 560 V at 123.88.
  EXPECT_NEAR(box_of(window[0].points).left, 14 + 129.5 * 40 / 660, 1e-3);
  EXPECT_NEAR(box_of(window[0].points).right, 14 + 129.5 * 560 / 660, 1e-3);
  const auto range = fills_in(kSheetBlue);
  ASSERT_EQ(range.size(), 1u);
  EXPECT_FLOAT_EQ(box_of(range[0].points).top, 71.5f);
  EXPECT_NEAR(box_of(range[0].points).right, 14 + 129.5 * 480 / 660, 1e-3);
}

TEST_F(SolarSheetTest, MpptBarsPastTheScaleOrOfNoLength) {
  auto inverter = datasheet_inverter();
  inverter.max_dc_v.reset();  // the window's top is then the ceiling
  // A window whose start is above its end and past the scale: the start is held at the right edge,
  // 143.5, and the width at the least of 2 mm. The string's range has no length either, 300 to 300
  // V, and gets the same 2 mm so that it stays visible.
  inverter.mppt_v_min = 700;
  inverter.mppt_v_max = 560;
  DesignResult design;
  design.voc_cold = 300;
  design.vmp_hot = 300;
  inverter_datasheet_page(*canvas, ProjectSheetMeta{}, inverter, design, 4, "Inverter Datasheet", 1, 1);
  const auto window = box_of(fills_in(kSheetWindowGreen).at(0).points);
  EXPECT_FLOAT_EQ(window.left, 143.5f);
  EXPECT_NEAR(window.right - window.left, 2, 1e-4);
  const auto range = box_of(fills_in(kSheetBlue).at(0).points);
  EXPECT_NEAR(range.right - range.left, 2, 1e-4);
  EXPECT_TRUE(drawn("-")) << "no maximum DC voltage";
}

}  // namespace
}  // namespace pos::solar
