#pragma once
// The panel and inverter datasheet sheets of the project pack: the equipment as used in this
// project, with key-figure tiles, small charts, a striped table of ratings and, for an inverter,
// the array checked against its limits. Also the tile and limit-check row the yield report uses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "print/pdf/canvas.hpp"
#include "solar/records/project_pack.hpp"

namespace pos::solar {

inline constexpr print::Rgb kSheetWindowGreen{0.6344f, 0.8556f, 0.716f};

// A rounded 21 mm high key-figure tile: caps label, big value, small note. Without a tone it is
// band-filled with the value in ink; with one, filled 88 % of the way from the tone to white and
// the value in the tone.
void draw_figure_tile(print::PdfCanvas& canvas, float x, float y, float width, std::string_view label,
                      std::string_view value, std::string_view note, const std::optional<print::Rgb>& tone);

// Where the next limit check goes; `y` moves down 10 mm for each row drawn.
struct LimitCheckRow {
  float x = 0, y = 0, width = 0;
};

// "label    value / limit unit" over a bar of value / limit: green up to 90 %, amber to 100 %,
// red beyond. A limit of 0 or less draws nothing: a check against no rating says nothing.
void draw_limit_check(print::PdfCanvas& canvas, LimitCheckRow& row, std::string_view label, double value,
                      double limit, std::string_view unit);

// The power n of the current curve I = (1 - (V / Voc)^n) x Isc that passes through the maximum
// power point, held to 2 ... 18; 10 when the datasheet's point does not lie inside Voc and Isc.
double iv_curve_exponent(const PanelFacts& panel);

// Whether an inverter's phase text reads as three-phase ("three..." in any case, 5 bytes or more).
bool inverter_is_three_phase(std::string_view phase);

// The panel's sheet on the current 297 x 210 page (already added): nothing without the request's
// panel facts. `first_inverter` gives the voltage ceiling of the string chart, when it has one.
void panel_datasheet_page(print::PdfCanvas& canvas, const ProjectPdfRequest& request,
                          const InverterFacts* first_inverter, std::uint32_t sheet, std::uint32_t sheets);

// One inverter's sheet on the current 297 x 210 page (already added). The DC figures are the
// whole array's (`kwp`); the string range is the block's design.
void inverter_datasheet_page(print::PdfCanvas& canvas, const ProjectSheetMeta& meta, const InverterFacts& inverter,
                             const DesignResult& design, double kwp, std::string_view title, std::uint32_t sheet,
                             std::uint32_t sheets);

}  // namespace pos::solar
