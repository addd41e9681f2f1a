/*
 * Draws a finished yield result as charts and text on a canvas measured in millimetres with y
 * growing downwards; apart from averaging the months into a temperature loss it only scales and
 * formats figures. yield_report_pages drives it: it frames the current page, places the tiles,
 * calls the bar and loss helpers, then opens a second page for the forecast. The helpers draw on
 * whatever page is current and hold their own fixed coordinates, so moving a heading or frame
 * means moving the matching numbers in them.
 */
#include "solar/pdf/yield_pages.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "solar/documents/figure_formats.hpp"
#include "solar/pdf/datasheet_pages.hpp"
#include "solar/pdf/proposal_kit.hpp"
#include "solar/pdf/sheet_frame.hpp"

namespace pos::solar {

using print::kRegular;
using print::kSemiBold;
using print::PdfCanvas;
using print::PdfPoint;

namespace {

constexpr print::Rgb kYieldBars{0.851f, 0.467f, 0.024f};
constexpr print::Rgb kYieldLoss{0.863f, 0.149f, 0.149f};
constexpr print::Rgb kYieldForecastArea{0.87175f, 0.9082f, 0.9883f};

// The nearest whole per cent, halves away from zero; NaN as 0 and the far ends held.
std::int64_t yield_whole_percent(double fraction) {
  // The NaN test and both limits must come before the cast, because converting a value outside the
  // integer's range is undefined. The upper literal becomes 2^63 as a double, the first value that
  // does not fit, hence >= and not >.
  const double rounded = std::round(fraction * 100);
  if (std::isnan(rounded)) return 0;
  if (rounded >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

// 1.1 x the largest figure, the largest at least 1; NaN figures are passed over.
template <class Entry>
double yield_chart_scale(const std::vector<Entry>& entries) {
  // Starting at 1 keeps a list of zeros, or an empty one, from giving a scale of zero to divide
  // by.
  double largest = 1;
  for (const auto& entry : entries)
    if (!std::isnan(entry.kwh)) largest = std::max(largest, entry.kwh);
  return 1.1 * largest;
}

// The tallest bar reaches 56 / 1.1, about 50.9 mm, above the baseline at 118, which leaves
// headroom under the heading. Twelve months give slots of about 10.8 mm with bars of about 6.7 mm
// centred in them.
void yield_monthly_bars(PdfCanvas& canvas, const std::vector<MonthlyYield>& months) {
  const double scale = yield_chart_scale(months);
  const float slot = 129.5f / static_cast<float>(std::max<std::size_t>(months.size(), 1));
  const float bar = 0.62f * slot;
  for (std::size_t i = 0; i < months.size(); ++i) {
    const float left = 14 + static_cast<float>(i) * slot + (slot - bar) / 2;
    double height = 56 * months[i].kwh / scale;
    // A zero, negative or NaN month still gets a 1 mm stub, so its place in the row stays visible.
    height = std::isnan(height) ? 1 : std::max(1.0, height);
    canvas.fill_rect(left, 118 - static_cast<float>(height), left + bar, 118, kYieldBars);
    const std::string label = std::to_string(months[i].month);
    canvas.draw_text(label, kRegular, 6, left + bar / 2 - canvas.text_width(kRegular, label, 6) / 2, 122.2f,
                     kSheetMuted);
  }
  // Drawn after the bars so that the baseline lies over their feet; 143.5 is the left edge 14 plus
  // the chart's 129.5 mm.
  canvas.draw_hline(14, 143.5f, 118, 0.25f, kSheetRule);
}

void yield_losses(PdfCanvas& canvas, const YieldResult& result) {
  const auto& losses = result.losses;
  // Wiring and shading rows are plain sums of two loss fractions, while the temperature row is
  // worked out from the months and not read from the losses.
  const std::array<std::pair<std::string_view, double>, 5> rows{{
      {"Cell temperature", cell_temperature_loss(result.monthly)},
      {"Soiling & salt mist", losses.soiling},
      {"DC & AC cabling", losses.dc_wiring + losses.ac_wiring},
      {"Inverter conversion", losses.inverter},
      {"Shading & mismatch", losses.shading + losses.mismatch},
  }};
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const float r = 66 + 11.5f * static_cast<float>(k);
    double p = rows[k].second * 100;
    // The printed figure is held to 0..100 with NaN as 0, and the bar below uses the same held
    // value, so text and bar agree.
    p = std::isnan(p) ? 0 : std::min(std::max(p, 0.0), 100.0);
    canvas.draw_text(rows[k].first, kRegular, 7.2f, 153, r + 3, kSheetInk);
    canvas.draw_text_right(fmt::format("{:.1f}%", p), kSemiBold, 7.2f, 283, r + 3, kSheetMuted);
    canvas.fill_rect(153.5f, r + 4.8f, 283, r + 7.3f, kSheetRule);
    // The track is full at 20 %, not at 100 %, so that small losses can be told apart: 5 % fills a
    // quarter, about 32.4 mm, and anything from 20 % up fills it all. The 1.5 mm minimum keeps a
    // zero loss visible.
    const float bar = std::max(1.5f, 129.5f * static_cast<float>(std::min(p / 20, 1.0)));
    canvas.fill_rect(153.5f, r + 4.8f, 153.5f + bar, r + 7.3f, kYieldLoss);
  }
}

void yield_forecast(PdfCanvas& canvas, const std::vector<YearlyYield>& years) {
  // One year would make the divisor `last` zero, and an empty list would wrap it round, so a line
  // needs two points.
  if (years.size() < 2) return;
  const double scale = yield_chart_scale(years);
  const auto last = static_cast<float>(years.size() - 1);
  std::vector<PdfPoint> line;
  line.reserve(years.size());
  for (std::size_t i = 0; i < years.size(); ++i)
    line.push_back({14 + 269 * static_cast<float>(i) / last, static_cast<float>(116 - 80 * years[i].kwh / scale)});
  // The area is a copy of the line closed along the baseline, right corner first so the outline
  // does not cross itself. It is filled before the line is drawn, or it would cover the line's
  // lower half.
  auto area = line;
  area.push_back({283, 116});
  area.push_back({14, 116});
  canvas.fill_polygon(area, kYieldForecastArea);
  canvas.draw_polyline(line, 0.9f, kSheetBlue);
  canvas.draw_hline(14, 283, 116, 0.25f, kSheetRule);
  // Years count from 1 and must stay ascending, since the first one past the data ends the loop.
  // With 25 years, year 10 sits at 14 + 269 * 9 / 24, about 114.9 mm, directly under its point.
  for (const std::size_t year : {1, 5, 10, 15, 20, 25}) {
    if (year > years.size()) break;
    const std::string label = fmt::format("Yr {}", year);
    const float x = 14 + 269 * static_cast<float>(year - 1) / last;
    canvas.draw_text(label, kRegular, 6.8f, x - canvas.text_width(kRegular, label, 6.8f) / 2, 121, kSheetMuted);
  }
}

}  // namespace

std::string unit_rate_text(const YieldResult& result, std::string_view currency, bool zero_export) {
  std::string text = fmt::format("at {} {:.2f} a unit", currency, result.tariff);
  if (zero_export) text += result.on_site_only ? ", used on site only" : ", if all used on site";
  return text;
}

// The floor at 0 is applied after averaging, so a month below 25 °C offsets a hotter one. Months
// all at 45 °C derate to 1 - 0.0029 * 20 = 0.942, a loss of 0.058 that prints as 5.8%.
double cell_temperature_loss(const std::vector<MonthlyYield>& months) {
  if (months.empty()) return 0;
  double derating = 0;
  for (const auto& month : months) derating += 1 - 0.0029 * (month.cell_c - 25);
  return std::max(0.0, 1 - derating / static_cast<double>(months.size()));
}

void yield_report_pages(PdfCanvas& canvas, const ProjectSheetMeta& meta, const YieldResult& result, double kwp,
                        const std::vector<BosLine>& bos, std::string_view currency, bool zero_export,
                        std::uint32_t& sheet, std::uint32_t sheets) {
  solar_page_frame(canvas, meta, "Yield Report - Overview", sheet, sheets, kSheetWidth, kSheetHeight);
  draw_figure_tile(canvas, 14, 26, 64.25f, "Annual yield",
                   fmt::format("{} kWh", format_grouped_number(result.annual_kwh, 0)),
                   fmt::format("{} kWh / mo", format_grouped_number(result.annual_kwh / 12, 0)), kSheetBlue);
  draw_figure_tile(canvas, 82.25f, 26, 64.25f, "Specific yield",
                   fmt::format("{} kWh/kWp", format_grouped_number(result.specific_yield, 0)), "per year at site sun",
                   std::nullopt);
  draw_figure_tile(canvas, 150.5f, 26, 64.25f, "Performance ratio",
                   fmt::format("{}%", yield_whole_percent(result.performance_ratio)), "after heat & wiring losses",
                   kSheetGreen);
  draw_figure_tile(canvas, 218.75f, 26, 64.25f, "25-year total",
                   fmt::format("{} MWh", format_grouped_number(result.lifetime_kwh / 1000, 1)),
                   fmt::format("{:.2f} kWp array", kwp), std::nullopt);

  canvas.draw_text("Monthly solar production (kWh)", kSemiBold, 8.5f, 14, 56, kSheetInk);
  canvas.draw_text("Annual system loss breakdown", kSemiBold, 8.5f, 153, 56, kSheetInk);
  yield_monthly_bars(canvas, result.monthly);
  yield_losses(canvas, result);
  // The cable line is found by its id; without one the note is left out and the rest of the sheet
  // is unchanged.
  const auto cable = std::find_if(bos.begin(), bos.end(), [](const BosLine& line) { return line.id == "dc-string-cable-pos"; });
  if (cable != bos.end())
    canvas.draw_text(ascii_symbols(fmt::format("DC string cable: {} - {}", cable->requirement, cable->basis)),
                     kRegular, 7, 14, 186, kSheetMuted);

  // The page comes first, then the number, then the frame: the frame draws on the current page and
  // prints the sheet number it is given.
  canvas.new_page(kSheetWidth, kSheetHeight);
  ++sheet;
  solar_page_frame(canvas, meta, "Yield Report - 25-Year Output", sheet, sheets, kSheetWidth, kSheetHeight);
  canvas.draw_text("25-year degraded output forecast (kWh / year)", kSemiBold, 9, 14, 28, kSheetInk);
  yield_forecast(canvas, result.lifetime);
  canvas.fill_polygon(rounded_rect_points(14, 128, 269, 14, 2), kSheetBand);
  canvas.draw_text(ascii_symbols(unit_rate_text(result, currency.empty() ? "MVR" : currency, zero_export)), kRegular,
                   8, 19, 136.5f, kSheetInk);
}

}  // namespace pos::solar
