/*
 * Builds the bill of materials as text rows and then draws them as a table that runs over as many
 * sheets as it needs. bom_table_rows fixes the order and cleans the texts; bom_table_pages wraps
 * each row, works out its height and opens a new sheet before a row that would cross the bottom
 * limit. Heights come from the same wrapped lines that are drawn, so the wrap sizes and the
 * drawing sizes have to change together. Header and rows share column positions written out in
 * both functions.
 */
#include "solar/pdf/bom_pages.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/util/text.hpp"
#include "core/util/text_case.hpp"
#include "print/pdf/text_format.hpp"
#include "solar/design/bill_of_materials.hpp"
#include "solar/documents/figure_formats.hpp"
#include "solar/pdf/sheet_frame.hpp"

namespace pos::solar {

using print::kBold;
using print::kRegular;
using print::PdfCanvas;

namespace {

constexpr print::Rgb kBomNote{0.145f, 0.388f, 0.922f};
// The table spans 14 to 283 on a sheet 297 wide, leaving 14 on either side. Positions grow
// downwards: the header fills 26 to 32.5, and rows may reach 188.
constexpr float kBomLeft = 14, kBomWidth = 269, kBomHeaderTop = 26, kBomFirstRow = 32.5f, kBomBottom = 188;

// Only a text beginning with "three", in any letter case, gives "3-phase"; everything else, an
// empty text included, gives "1-phase".
std::string bom_phase_label(std::string_view phase) {
  return ascii_lower(phase).starts_with("three") ? "3-phase" : "1-phase";
}

// The note is handled apart from the other texts because it may be absent, and an absent one must
// stay so.
BomTableRow bom_clean_row(BomTableRow row) {
  for (std::string* text : {&row.item, &row.spec, &row.qty, &row.unit, &row.basis}) *text = ascii_symbols(*text);
  if (row.note) row.note = ascii_symbols(*row.note);
  return row;
}

}  // namespace

std::optional<std::string> resolved_material_names(const BomPdfRequest& request, std::string_view kind,
                                                   const std::optional<std::string>& item) {
  if (!request.resolved) return std::nullopt;
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const auto& resolved : *request.resolved) {
    if (!ascii_iequal(spelling(resolved.row.kind), kind)) continue;
    if (item && resolved.row.item != *item) continue;
    // Both are needed: a row can lack a chosen product, or have one without its material record at
    // hand.
    if (!resolved.product_id || !resolved.material) continue;
    // The set only detects repeats; the vector keeps first-seen order, so materials A, B, A give
    // "A, B".
    if (seen.insert(resolved.material->name).second) names.push_back(resolved.material->name);
  }
  // No names gives an absent value, not an empty text, so the row gets no note.
  if (names.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(names, ", "));
}

std::vector<BomTableRow> bom_table_rows(const BomPdfRequest& request) {
  std::vector<BomTableRow> rows;

  std::uint64_t panels = 0, strings = 0;
  for (const auto& block : request.blocks) {
    panels += block.design.panels_used;
    strings += block.design.string_count;
  }
  // The blocks' panel total wins, and panelCount serves only when that total is 0. Two blocks of
  // 20 and 15 panels with 4 and 3 strings give "35" and "7 strings across 2 inverters"; with one
  // block or none, the basis comes from the request's own design.
  rows.push_back({
      .item = request.panel.name,
      .spec = fmt::format("{} W", format_grouped_number(request.panel.wp, 0)),
      .qty = std::to_string(panels == 0 ? request.panel_count : panels),
      .unit = "pcs",
      .basis = request.blocks.size() <= 1
                   ? fmt::format("{} strings of {}", request.design.string_count, request.design.panels_per_string)
                   : fmt::format("{} strings across {} inverters", strings, request.blocks.size()),
      .note = resolved_material_names(request, "Panel", std::nullopt),
  });

  for (const auto& block : request.blocks) {
    const auto& inverter = block.inverter;
    rows.push_back({
        .item = inverter.model.value_or(inverter.name),
        .spec = fmt::format("{} kW {}", plain_decimal(inverter.kw), bom_phase_label(inverter.phase)),
        .qty = "1",
        .unit = "pcs",
        .basis = fmt::format("{} trackers in use{}", block.design.groups.size(),
                             block.label.empty() ? std::string() : " - " + block.label),
        // Catalogue rows name the inverter, not its model.
        .note = resolved_material_names(request, "Inverter", inverter.name),
    });
  }

  // A battery with count 0 gets no row. Four units of 5.12 kWh make 20.48, printed as "20.5 kWh
  // bank".
  if (request.battery && request.battery->count != 0) {
    const auto& battery = *request.battery;
    rows.push_back({
        .item = battery.name,
        .spec = fmt::format("{} kWh usable", plain_decimal(battery.kwh)),
        .qty = std::to_string(battery.count),
        .unit = "pcs",
        .basis = fmt::format("{:.1f} kWh bank", static_cast<double>(battery.count) * battery.kwh),
        .note = resolved_material_names(request, "Battery", std::nullopt),
    });
  }

  // Presence decides, not content: an empty resolved list adds nothing and still keeps the blocks'
  // own lines out.
  if (request.resolved) {
    for (const auto& resolved : *request.resolved) {
      const BomRow& row = resolved.row;
      // These main components already have their rows above, and their materials appear there as
      // notes; without this skip they would be listed twice.
      if (row.id.starts_with("major:")) continue;
      rows.push_back({
          .item = row.item,
          .spec = row.spec,
          .qty = format_grouped_number(static_cast<double>(row.qty), 0),
          .unit = row.unit,
          .basis = row.basis,
          .note = resolved.product_id && resolved.material ? std::optional(resolved.material->name) : std::nullopt,
      });
    }
  } else {
    std::vector<std::vector<BosLine>> lists;
    lists.reserve(request.blocks.size());
    for (const auto& block : request.blocks) lists.push_back(block.bos);
    for (const auto& line : distinct_items(lists))
      rows.push_back({
          .item = line.title,
          .spec = line.requirement,
          .qty = format_grouped_number(static_cast<double>(line.quantity), 0),
          .unit = line.unit,
          .basis = line.basis,
          .note = std::nullopt,
      });
  }

  // Cleaning comes last so that rows from either branch pass through it, and before any wrapping,
  // since replacing a symbol can change a text's width.
  for (auto& row : rows) row = bom_clean_row(std::move(row));
  return rows;
}

// The column positions 16, 74, 160, 164 and 178 are repeated where the rows are drawn; moving a
// column means changing both places.
void bom_table_header(PdfCanvas& canvas) {
  canvas.fill_rect(kBomLeft, kBomHeaderTop, kBomLeft + kBomWidth, kBomFirstRow, kSheetBand);
  canvas.draw_rect(kBomLeft, kBomHeaderTop, kBomWidth, kBomFirstRow - kBomHeaderTop, 0.2f, kSheetRule);
  constexpr float y = 30.5f;
  canvas.draw_text("Item", kBold, 7, 16, y, kSheetInk);
  canvas.draw_text("Specification", kBold, 7, 74, y, kSheetInk);
  canvas.draw_text_right("Qty", kBold, 7, 160, y, kSheetInk);
  canvas.draw_text("Unit", kBold, 7, 164, y, kSheetInk);
  canvas.draw_text("Basis", kBold, 7, 178, y, kSheetInk);
}

void bom_table_pages(PdfCanvas& canvas, const ProjectSheetMeta& meta, const BomPdfRequest& request,
                     std::uint32_t& sheet, std::uint32_t sheets) {
  solar_page_frame(canvas, meta, "Bill of Materials", sheet, std::max(sheet, sheets), kSheetWidth, kSheetHeight);
  bom_table_header(canvas);

  auto& fonts = *canvas.fonts;
  float y = kBomFirstRow;
  for (const auto& row : bom_table_rows(request)) {
    // Wrap widths keep columns apart: item text runs from 16 to 70, before the specification at
    // 74, and basis text from 178 to 281, inside the edge at 283.
    const auto item = print::wrap_text(fonts, kBold, row.item, 6.8f, 54);
    const auto note = row.note ? print::wrap_text(fonts, kRegular, *row.note, 5.6f, 54) : std::vector<std::string>{};
    const auto spec = print::wrap_text(fonts, kRegular, row.spec, 6.8f, 72);
    const auto basis = print::wrap_text(fonts, kRegular, row.basis, 6.8f, 103);
    // Item and note stack in one column, so their lines add up, while the other columns stand
    // beside them. The minimum of 1 gives a row of empty texts some height. Two lines make 2 x 3.4
    // + 2.8 = 9.6.
    const std::size_t lines = std::max({item.size() + note.size(), spec.size(), basis.size(), std::size_t{1}});
    const float height = static_cast<float>(lines) * 3.4f + 2.8f;

    // A row taller than a whole sheet is still drawn whole on the next one.
    if (y + height > kBomBottom) {
      // Decided before any part of the row is drawn, so a row is not split. A fresh sheet has
      // 155.5 of room, enough for 44 lines (152.4).
      canvas.new_page(kSheetWidth, kSheetHeight);
      ++sheet;
      solar_page_frame(canvas, meta, "Bill of Materials (cont.)", sheet, std::max(sheet, sheets), kSheetWidth,
                       kSheetHeight);
      bom_table_header(canvas);
      y = kBomFirstRow;
    }

    canvas.draw_rect(kBomLeft, y, kBomWidth, height, 0.15f, kSheetRule);
    const float top = y + 4;
    // Ends on the last item line's baseline, from which the note continues: after two item lines
    // the first note line sits at top + 6.6. With no item lines it stays at top.
    float at = top;
    for (std::size_t i = 0; i < item.size(); ++i) {
      at = top + 3.3f * static_cast<float>(i);
      canvas.draw_text(item[i], kBold, 6.8f, 16, at, kSheetInk);
    }
    for (std::size_t i = 0; i < note.size(); ++i)
      canvas.draw_text(note[i], kRegular, 5.6f, 16, at + 3.3f + 2.8f * static_cast<float>(i), kBomNote);
    for (std::size_t i = 0; i < spec.size(); ++i)
      canvas.draw_text(spec[i], kRegular, 6.8f, 74, top + 3.3f * static_cast<float>(i), kSheetInk);
    // Quantity and unit are drawn as one line each and do not count towards the row's height.
    canvas.draw_text_right(row.qty, kRegular, 6.8f, 160, top, kSheetInk);
    canvas.draw_text(row.unit, kRegular, 6.8f, 164, top, kSheetInk);
    for (std::size_t i = 0; i < basis.size(); ++i)
      canvas.draw_text(basis[i], kRegular, 6.8f, 178, top + 3.3f * static_cast<float>(i), kSheetMuted);
    y += height;
  }
}

}  // namespace pos::solar
