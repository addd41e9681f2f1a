#pragma once
// The two yield report sheets: an overview (four key figures, monthly production, the loss
// breakdown and the string cable note) and the 25-year output forecast with the unit-rate line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "print/pdf/canvas.hpp"
#include "solar/records/bom_records.hpp"
#include "solar/records/sheet_meta.hpp"
#include "solar/records/yield_records.hpp"

namespace pos::solar {

// "at {currency} {tariff:.2} a unit", with ", used on site only" or ", if all used on site" for
// a zero-export system. The currency as given: the caller puts "MVR" in for an empty one.
std::string unit_rate_text(const YieldResult& result, std::string_view currency, bool zero_export);

// The cell temperature loss of the year: 1 less the mean derating of the months at 0.29 % per
// degree above 25 deg C, never below 0; 0 without months.
double cell_temperature_loss(const std::vector<MonthlyYield>& months);

// Both sheets: the overview on the current 297 x 210 page (already added), the forecast on a new
// one. `sheet` is the overview's number on entry and the forecast's on return; `sheets` is
// printed as given.
void yield_report_pages(print::PdfCanvas& canvas, const ProjectSheetMeta& meta, const YieldResult& result, double kwp,
                        const std::vector<BosLine>& bos, std::string_view currency, bool zero_export,
                        std::uint32_t& sheet, std::uint32_t sheets);

}  // namespace pos::solar
