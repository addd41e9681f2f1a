#pragma once
// The bill of materials sheets: the panels, one line per inverter block, the battery bank, then
// the rows resolved against the catalogue or else the blocks' balance-of-system lines, as a table
// on framed A4 landscape sheets, continued on as many sheets as it takes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/pdf/canvas.hpp"
#include "solar/paper_arms.hpp"

namespace pos::solar {

// One line of the table, its texts as printed (symbols already spelled out).
struct BomTableRow {
  std::string item, spec, qty, unit, basis;
  std::optional<std::string> note;  // the catalogue materials chosen for the line

  bool operator==(const BomTableRow&) const = default;
};

// The names of the materials chosen in `resolved` for rows of `kind` (a display name such as
// "Panel", letter case aside) and, when given, of exactly `item`, each once, joined with ", ";
// none without `resolved` or without a chosen material. Rows hidden from the table ("major:")
// count too: they are where the main components get their material.
std::optional<std::string> resolved_material_names(const BomPdfRequest& request, std::string_view kind,
                                                   const std::optional<std::string>& item);

// The table's lines in order.
std::vector<BomTableRow> bom_table_rows(const BomPdfRequest& request);

// The header band of the table on the current sheet.
void bom_table_header(print::PdfCanvas& canvas);

// The table on the current sheet (already added) and as many 297 x 210 sheets after it as it
// needs. `sheet` is the current sheet's number on entry and the last one drawn on return; each
// frame shows max(sheet, sheets) as the total, so a table that runs longer than the caller
// counted still never reads "Sheet 2 of 1".
void bom_table_pages(print::PdfCanvas& canvas, const ProjectSheetMeta& meta, const BomPdfRequest& request,
                     std::uint32_t& sheet, std::uint32_t sheets);

}  // namespace pos::solar
