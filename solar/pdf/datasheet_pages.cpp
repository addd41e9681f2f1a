/*
 * Draws the panel and inverter datasheet pages on a canvas with fixed millimetre positions, y
 * growing downwards. Both page functions first draw the frame, then a heading, three key-figure
 * tiles, charts or limit checks in the left column and a ten-row table in the right one. The
 * charts derive their curves and scales from the equipment facts and the string design instead of
 * taking them ready made. Nothing is measured or flowed: the one position that moves is the
 * limit-check row, which is passed by reference from check to check.
 */
#include "solar/pdf/datasheet_pages.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core/util/text.hpp"
#include "core/util/text_case.hpp"
#include "solar/documents/figure_formats.hpp"
#include "solar/pdf/proposal_kit.hpp"
#include "solar/pdf/sheet_frame.hpp"

namespace pos::solar {

using print::kBold;
using print::kMedium;
using print::kRegular;
using print::kSemiBold;
using print::PdfCanvas;
using print::PdfPoint;
using print::Rgb;

namespace {

// The left column runs from 14 to 143.5 and the table from 153.5 to 283, so both are 129.5 mm wide
// with 10 mm between them. The right edge is written out instead of computed, so it has to change
// together with the left edge or the column width.
constexpr float kDatasheetLeft = 14, kDatasheetColumn = 129.5f, kDatasheetRight = 143.5f;
constexpr float kDatasheetTable = 153.5f, kDatasheetTableEnd = 283;

struct DatasheetTableRow {
  std::string label, value;
};

// Only an absent value gives the dash; a zero that is present is printed as a number with its
// unit.
std::string datasheet_or_dash(const std::optional<double>& value, std::string_view unit) {
  return value ? fmt::format("{}{}", plain_decimal(*value), unit) : std::string("-");
}

// Brand and model, those given, else the name; the name again below it.
void datasheet_heading(PdfCanvas& canvas, const std::string& name, const std::optional<std::string>& brand,
                       const std::optional<std::string>& model) {
  std::string heading;
  // Each part is skipped when absent or empty, and the two-space separator goes in only once
  // something precedes it, so a model without a brand starts flush left.
  for (const auto* part : {&brand, &model})
    if (*part && !(*part)->empty()) heading += (heading.empty() ? "" : "  ") + **part;
  if (heading.empty()) heading = name;
  canvas.draw_text(ascii_symbols(heading), kBold, 11, kDatasheetLeft, 27, kSheetInk);
  canvas.draw_text(ascii_symbols(name), kRegular, 7, kDatasheetLeft, 31.5f, kSheetMuted);
}

struct DatasheetTile {
  std::string label, value, note;
};

void datasheet_tiles(PdfCanvas& canvas, const std::array<DatasheetTile, 3>& tiles) {
  // Three tiles and two 3 mm gaps fill the column: (129.5 - 6) / 3 is about 41.17 mm, which puts
  // the tiles at x = 14, 58.17 and 102.33.
  constexpr float width = (kDatasheetColumn - 2 * 3) / 3;
  for (std::size_t i = 0; i < tiles.size(); ++i)
    draw_figure_tile(canvas, kDatasheetLeft + static_cast<float>(i) * (width + 3), 35, width, tiles[i].label,
                     tiles[i].value, tiles[i].note, std::nullopt);
}

// The array type fixes the table at ten rows: an eleventh does not compile, and one left out still
// draws its stripe with empty text.
void datasheet_table(PdfCanvas& canvas, std::string_view heading, const std::array<DatasheetTableRow, 10>& rows) {
  canvas.draw_text(heading, kSemiBold, 8.5f, kDatasheetTable, 37, kSheetInk);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // Rows are 8 mm apart but their bands only 7.5 mm high, from y - 4 to y + 3.5, leaving a thin
    // gap between stripes. The tenth row sits at y = 115 and its band ends at 118.5.
    const float y = 43 + 8 * static_cast<float>(k);
    canvas.fill_rect(kDatasheetTable, y - 4, kDatasheetTableEnd, y + 3.5f, k % 2 == 0 ? kSheetBand : print::kWhite);
    canvas.draw_text(rows[k].label, kRegular, 7.2f, 156, y + 1, kSheetMuted);
    canvas.draw_text_right(ascii_symbols(rows[k].value), kBold, 7.2f, 280.5f, y + 1, kSheetInk);
  }
}

void panel_current_chart(PdfCanvas& canvas, const PanelFacts& panel) {
  canvas.draw_text("Current and power against voltage", kSemiBold, 8.2f, kDatasheetLeft, 62, kSheetInk);
  canvas.draw_rect(kDatasheetLeft, 66, kDatasheetColumn, 46, 0.2f, kSheetRule);
  // Voc and Isc are divisors below, so without both the chart stays an empty titled frame. The
  // negated comparison also turns NaN away, which a plain <= 0 test would let through.
  if (!(panel.voc > 0) || !(panel.isc > 0)) return;

  const double n = iv_curve_exponent(panel);
  // Power has its own vertical scale, with 15 % headroom over the rated point. The floor of 1
  // keeps the divisor positive when Vmp x Imp is zero or negative.
  const double power_scale = 1.15 * std::max(panel.vmp * panel.imp, 1.0);
  std::vector<PdfPoint> current, power;
  // Here t is the voltage as a fraction of Voc, sampled at 41 points so that both ends are
  // included. At t = 0 the current equals Isc and plots at 112 - 46 / 1.15 = 72; at t = 1 it is
  // zero and lies on the frame's bottom edge, 112.
  for (int i = 0; i <= 40; ++i) {
    const double t = i / 40.0;
    const double amps = std::max(0.0, (1 - std::pow(t, n)) * panel.isc);
    const auto x = static_cast<float>(kDatasheetLeft + kDatasheetColumn * t);
    current.push_back({x, static_cast<float>(112 - 46 * amps / (1.15 * panel.isc))});
    power.push_back({x, static_cast<float>(112 - 46 * (t * panel.voc * amps) / power_scale)});
  }
  canvas.draw_polyline(current, 0.7f, kSheetBlue);
  canvas.draw_polyline(power, 0.7f, kSheetAmber);
  // The marker is placed from the nameplate Vmp and Imp, not from the sampled curve. It lies on
  // the current curve as long as the exponent was neither limited nor replaced by its default.
  circle_points(canvas, static_cast<float>(kDatasheetLeft + kDatasheetColumn * panel.vmp / panel.voc),
                static_cast<float>(112 - 46 * panel.imp / (1.15 * panel.isc)), 1.2f, kSheetRed);
  canvas.draw_text(fmt::format("MPP {:.1f}V / {:.1f}A", panel.vmp, panel.imp), kMedium, 5.8f, 16, 70.5f, kSheetInk);
}

void panel_voltage_chart(PdfCanvas& canvas, const PanelFacts& panel, const DesignResult& design,
                         const InverterFacts* first_inverter) {
  canvas.draw_text("Open-circuit voltage against temperature", kSemiBold, 8.2f, kDatasheetLeft, 122, kSheetInk);
  canvas.draw_rect(kDatasheetLeft, 126, kDatasheetColumn, 38, 0.2f, kSheetRule);

  // The nameplate coefficient is in percent per degree, hence the division by 100; a panel without
  // one is drawn with -0.26 % per degree.
  const double coeff = panel.temp_coeff_voc ? *panel.temp_coeff_voc / 100 : -0.0026;
  // A design with no panels per string is drawn as a single panel, since a count of zero would
  // flatten the line to 0 V.
  const double string_voc = static_cast<double>(std::max<std::uint64_t>(design.panels_per_string, 1)) * panel.voc;
  // The factors count degrees from 25 C: 30 below it is -5 C and 50 above it is 75 C. With the
  // default coefficient, ten panels of 50 V give 500 V, so 539 V cold and 435 V hot.
  const double v_cold = string_voc * (1 - 30 * coeff), v_hot = string_voc * (1 + 50 * coeff);
  // The design's own cold voltage can raise the top of the scale, but the line itself is still
  // drawn from v_cold. A NaN there is left out.
  const double base = std::isnan(design.voc_cold) ? v_cold : std::max(v_cold, design.voc_cold);
  const std::optional<double> ceiling = first_inverter ? first_inverter->max_dc_v : std::nullopt;
  const double top = (ceiling ? std::max(base, *ceiling) : std::max(base, 0.0)) * 1.08;
  // Taking the lower of the two keeps the hot end above the bottom edge and leaves room under the
  // ceiling. With 539 V cold, 435 V hot and a ceiling of 1000 V, top is 1080 and bottom is
  // min(369.75, 648) = 369.75.
  const double bottom = std::min(0.85 * v_hot, 0.6 * top);
  // At least 1 V of span, so the mapping below never divides by zero.
  const double span = std::max(top - bottom, 1.0);
  // Volts to page y, with bottom at 164 and top at 126; values off the scale stick to the frame's
  // edge. In the example above the 1000 V ceiling lands at about 130.3.
  const auto at = [&](double volts) { return static_cast<float>(164 - 38 * std::clamp((volts - bottom) / span, 0.0, 1.0)); };

  if (ceiling) {
    const float y = at(*ceiling);
    // Dashes of 1.5 mm start every 2.5 mm, and the min keeps a dash from crossing the frame's
    // right side.
    for (float x = kDatasheetLeft; x < kDatasheetRight; x += 2.5f)
      canvas.draw_hline(x, std::min(x + 1.5f, kDatasheetRight), y, 0.45f, kSheetRed);
    canvas.draw_text_right(fmt::format("Ceiling {} V", format_grouped_number(*ceiling, 0)), kMedium, 5.8f, 141.5f,
                           y - 1.5f, kSheetRed);
  }
  // Two points are enough because the voltage is linear in temperature.
  canvas.draw_polyline({{kDatasheetLeft, at(v_cold)}, {kDatasheetRight, at(v_hot)}}, 0.8f, kSheetBlue);
  canvas.draw_text("Voc across -5 C to 75 C", kRegular, 5.8f, 16, 162, kSheetMuted);
}

// A voltage range as a bar on the window's scale, at least 2 mm long.
void mppt_bar(PdfCanvas& canvas, double from, double to, double top, float y1, float y2, Rgb colour) {
  const double fa = std::max(from / top, 0.0), fb = std::max(to / top, 0.0);
  // Ends outside the scale are held to the column's edges. With top = 1100, a range of 200 to 850
  // V runs from about x = 37.5 to 114.1.
  const double x1 = fa > 1 ? kDatasheetRight : kDatasheetLeft + kDatasheetColumn * fa;
  const double x2 = fb > 1 ? kDatasheetRight : kDatasheetLeft + kDatasheetColumn * fb;
  canvas.fill_rect(static_cast<float>(x1), y1, static_cast<float>(x1 + std::max(x2 - x1, 2.0)), y2, colour);
}

}  // namespace

void draw_figure_tile(PdfCanvas& canvas, float x, float y, float width, std::string_view label,
                      std::string_view value, std::string_view note, const std::optional<Rgb>& tone) {
  const Rgb fill = tone ? print::tint_colour(*tone, 0.88f) : kSheetBand;
  const Rgb ink = tone ? *tone : kSheetInk;
  canvas.fill_polygon(rounded_rect_points(x, y, width, 21, 2), fill);
  // The three texts have fixed sizes and baselines and are not fitted to the tile's width here, so
  // callers have to pass short ones.
  canvas.draw_text(upper_text(label), kMedium, 6.2f, x + 3.5f, y + 6, kSheetMuted);
  canvas.draw_text(ascii_symbols(value), kBold, 12, x + 3.5f, y + 13.5f, ink);
  canvas.draw_text(ascii_symbols(note), kRegular, 6.2f, x + 3.5f, y + 18.2f, kSheetMuted);
}

void draw_limit_check(PdfCanvas& canvas, LimitCheckRow& row, std::string_view label, double value, double limit,
                      std::string_view unit) {
  // Returning before row.y moves lets the next check take this place, so a skipped check leaves no
  // gap. NaN limits end here too.
  if (!(limit > 0)) return;
  canvas.draw_text(label, kRegular, 7, row.x, row.y, kSheetInk);
  canvas.draw_text_right(
      fmt::format("{} / {} {}", format_grouped_number(value, 1), format_grouped_number(limit, 1), unit), kSemiBold, 7,
      row.x + row.width, row.y, kSheetMuted);
  canvas.fill_rect(row.x, row.y + 2, row.x + row.width, row.y + 4.5f, kSheetRule);
  double q = value / limit;
  // std::clamp would pass a NaN on, so it becomes 0 first and shows as the shortest bar.
  q = std::isnan(q) ? 0 : std::clamp(q, 0.0, 1.2);
  // The colour is chosen before the bar is cut to full width, so 11 against a limit of 10 is a
  // full red bar while 9.5 is amber at 95 %. Exactly 0.9 is still green and exactly 1 still amber.
  const Rgb colour = q > 1 ? kSheetRed : q > 0.9 ? kSheetAmber : kSheetGreen;
  canvas.fill_rect(row.x, row.y + 2, row.x + std::max(static_cast<float>(std::min(q, 1.0)) * row.width, 1.5f),
                   row.y + 4.5f, colour);
  row.y += 10;
}

double iv_curve_exponent(const PanelFacts& panel) {
  // Inside these bounds both ratios below are under 1, so neither logarithm of a positive ratio is
  // zero in the divisor or taken of zero. A NaN in any of the four values fails the test as well.
  if (!(panel.voc > panel.vmp && panel.isc > panel.imp)) return 10;
  // Solves 1 - (Vmp / Voc)^n = Imp / Isc for n. With Voc 50, Vmp 41.5, Isc 10 and Imp 9.4 this is
  // ln 0.06 / ln 0.83, about 15.1.
  const double n = std::log(1 - panel.imp / panel.isc) / std::log(panel.vmp / panel.voc);
  // A negative Vmp or Imp makes no curve at all; draw the plain one rather than nothing.
  if (std::isnan(n)) return 10;
  return std::clamp(n, 2.0, 18.0);
}

bool inverter_is_three_phase(std::string_view phase) {
  // Only the leading word counts, so "Three-phase" and "THREE PHASE" match while "3-phase" does
  // not and is printed as single-phase.
  return phase.size() >= 5 && ascii_lower(phase).starts_with("three");
}

void panel_datasheet_page(PdfCanvas& canvas, const ProjectPdfRequest& request, const InverterFacts* first_inverter,
                          std::uint32_t sheet, std::uint32_t sheets) {
  // Checked before the frame is drawn, so the page is left untouched without panel facts.
  if (!request.panel_facts) return;
  const PanelFacts& panel = *request.panel_facts;
  solar_page_frame(canvas, request.meta, "Panel Datasheet", sheet, sheets, kSheetWidth, kSheetHeight);
  datasheet_heading(canvas, panel.name, panel.brand, panel.model);
  datasheet_tiles(canvas, {{
                              {"Rated power", fmt::format("{} W", format_grouped_number(panel.wp, 0)), "at STC"},
                              {"Efficiency", datasheet_or_dash(panel.efficiency, "%"), "nameplate"},
                              {"In this array", std::to_string(request.panel_count),
                               fmt::format("{:.2f} kWp total", request.kwp)},
                          }});
  panel_current_chart(canvas, panel);
  panel_voltage_chart(canvas, panel, request.design, first_inverter);

  std::string dimensions = "-";
  // Length and width are needed together; a height alone still prints a dash. All three give, for
  // instance, "1722 x 1134 x 30 mm", and without the height "1722 x 1134 mm".
  if (panel.length_mm && panel.width_mm)
    dimensions = fmt::format("{} x {}{} mm", plain_decimal(*panel.length_mm), plain_decimal(*panel.width_mm),
                             panel.height_mm ? " x " + plain_decimal(*panel.height_mm) : std::string());
  datasheet_table(canvas, "Electrical & Mechanical Specifications",
                  {{
                      {"Maximum power (Pmax)", fmt::format("{} W", format_grouped_number(panel.wp, 0))},
                      {"Voltage at Pmax (Vmp)", fmt::format("{:.1f} V", panel.vmp)},
                      {"Current at Pmax (Imp)", fmt::format("{:.2f} A", panel.imp)},
                      {"Open-circuit voltage (Voc)", fmt::format("{:.1f} V", panel.voc)},
                      {"Short-circuit current (Isc)", fmt::format("{:.2f} A", panel.isc)},
                      {"Temp. coeff Voc", datasheet_or_dash(panel.temp_coeff_voc, " %/C")},
                      {"Temp. coeff Pmax", datasheet_or_dash(panel.temp_coeff_pmax, " %/C")},
                      {"Max system voltage", datasheet_or_dash(panel.max_system_v, " V")},
                      {"Dimensions", dimensions},
                      {"Weight", datasheet_or_dash(panel.weight_kg, " kg")},
                  }});
}

void inverter_datasheet_page(PdfCanvas& canvas, const ProjectSheetMeta& meta, const InverterFacts& inverter,
                             const DesignResult& design, double kwp, std::string_view title, std::uint32_t sheet,
                             std::uint32_t sheets) {
  solar_page_frame(canvas, meta, title, sheet, sheets, kSheetWidth, kSheetHeight);
  datasheet_heading(canvas, inverter.name, inverter.brand, inverter.model);
  const bool three = inverter_is_three_phase(inverter.phase);
  // The ratio divides by at least 0.1 kW so that an inverter without a rating cannot divide by
  // zero; 12.5 kWp on 10 kW reads "ratio 1.25:1".
  datasheet_tiles(canvas, {{
                              {"Rated AC", fmt::format("{} kW", plain_decimal(inverter.kw)),
                               three ? "three-phase" : "single-phase"},
                              {"DC connected", fmt::format("{:.2f} kWp", kwp),
                               fmt::format("ratio {:.2f}:1", kwp / std::max(inverter.kw, 0.1))},
                              {"Trackers", std::to_string(inverter.mppt_count),
                               fmt::format("{} in use", design.groups.size())},
                          }});

  canvas.draw_text("MPPT Operating Window", kSemiBold, 8.2f, kDatasheetLeft, 62, kSheetInk);
  // Without a DC maximum the upper MPPT voltage stands in, both for the scale and for the cold Voc
  // check. The table below still shows a dash for the missing rating.
  const double ceiling = inverter.max_dc_v.value_or(inverter.mppt_v_max);
  // The scale ends 10 % above the larger of ceiling and cold voltage, so a string over the limit
  // still fits: 1000 V and 1100 V give 1210. The floor of 1 keeps the divisor in mppt_bar above
  // zero.
  const double top =
      std::max(std::isnan(design.voc_cold) ? ceiling : std::max(ceiling, design.voc_cold), 1.0) * 1.1;
  // The order matters because later bars cover earlier ones: the full track, then the inverter's
  // window, then the string's range, which is 1 mm taller so that it stands out from the window.
  canvas.fill_rect(kDatasheetLeft, 72, kDatasheetRight, 76, kSheetRule);
  mppt_bar(canvas, inverter.mppt_v_min, inverter.mppt_v_max, top, 72, 76, kSheetWindowGreen);
  mppt_bar(canvas, design.vmp_hot, design.voc_cold, top, 71.5f, 76.5f, kSheetBlue);
  canvas.draw_text(fmt::format("String: {} - {} V", format_grouped_number(design.vmp_hot, 0),
                               format_grouped_number(design.voc_cold, 0)),
                   kRegular, 6.8f, kDatasheetLeft, 81, kSheetInk);

  // The checks share this row and each one drawn moves it down 10 mm, to 94, 104 and 114. Without
  // a PV input rating the voltage check moves up to 104.
  LimitCheckRow row{kDatasheetLeft, 94, kDatasheetColumn};
  draw_limit_check(canvas, row, "DC power vs rated AC", kwp, inverter.kw, "kW");
  // The rating is in watts, so the array's kWp is converted to match.
  if (inverter.max_pv_w) draw_limit_check(canvas, row, "DC power vs max PV input", kwp * 1000, *inverter.max_pv_w, "W");
  draw_limit_check(canvas, row, "Cold Voc vs max DC voltage", design.voc_cold, ceiling, "V");

  datasheet_table(canvas, "Inverter Ratings",
                  {{
                      {"Rated AC power", fmt::format("{} kW", plain_decimal(inverter.kw))},
                      {"Phase", three ? "Three-phase" : "Single-phase"},
                      {"Max PV input", datasheet_or_dash(inverter.max_pv_w, " W")},
                      {"MPP trackers", std::to_string(inverter.mppt_count)},
                      {"Strings per tracker", std::to_string(inverter.strings_per_mppt)},
                      {"MPPT range", fmt::format("{} - {} V", plain_decimal(inverter.mppt_v_min),
                                                 plain_decimal(inverter.mppt_v_max))},
                      {"Max DC voltage", datasheet_or_dash(inverter.max_dc_v, " V")},
                      {"Isc per tracker", datasheet_or_dash(inverter.isc_per_mppt, " A")},
                      {"Idc per tracker", datasheet_or_dash(inverter.idc_per_mppt, " A")},
                      {"Nominal AC current", datasheet_or_dash(inverter.ac_nominal_a, " A")},
                  }});
}

}  // namespace pos::solar
