/*
 * Draws a whole pack onto one canvas, section after section, while a shared counter gives each
 * sheet its number. A section first starts its sheet, which makes a page of the right size
 * current, and only then draws on it. The yield report and the bill of materials can run over
 * several pages, so they are handed the counter itself rather than a copied number.
 */
#include "solar/pdf/project_pack_pages.hpp"

#include <string_view>

#include <fmt/format.h>

#include "solar/pdf/bom_pages.hpp"
#include "solar/pdf/datasheet_pages.hpp"
#include "solar/pdf/pack_pieces.hpp"
#include "solar/pdf/sheet_frame.hpp"
#include "solar/pdf/yield_pages.hpp"

namespace pos::solar {

namespace {

// The sheet counter of one pack: a sheet after the first is a new page of its own size.
class PackSheets {
 public:
  explicit PackSheets(print::PdfCanvas& canvas) : canvas_(canvas) {}

  // The first call adds no page, since the document arrives with one already current; `size` is
  // then ignored, so that page must already have the first sheet's size. Calls return 1, 2, 3 and
  // so on.
  std::uint32_t start(PackPageSize size) {
    if (counter > 0) canvas_.new_page(size.width, size.height);
    return ++counter;
  }

  std::uint32_t counter = 0;  // the last sheet started; the yield and bill pages move it on

 private:
  print::PdfCanvas& canvas_;
};

// Every sheet of one picture on its framed pages; `page_title` names page i of n.
template <class Title>
void framed_picture_sheets(print::PdfCanvas& canvas, PackSheets& sheets, const ProjectPackInput& pack,
                           const PreparedPicture& picture, const Title& page_title) {
  const PackPageSize size = framed_sheet_size(picture);
  // A portrait picture of 3 pages begun after sheet 4 takes sheets 5, 6 and 7, all A4 portrait,
  // while `i` runs 0 to 2 to pick the part drawn.
  for (std::uint32_t i = 0; i < picture.pages; ++i) {
    const std::uint32_t sheet = sheets.start(size);
    solar_page_frame(canvas, pack.request->meta, page_title(i), sheet, pack.sheet_total, size.width, size.height);
    draw_picture_page(canvas, picture, i, size.width, size.height);
  }
}

}  // namespace

void project_pack_pages(print::PdfCanvas& canvas, const ProjectPackInput& pack) {
  const ProjectPdfRequest& request = *pack.request;
  const ProjectSheetMeta& meta = request.meta;
  PackSheets sheets(canvas);

  // These sheets print no number but still use one up: after two of them the next sheet is 3.
  for (const auto& picture : pack.full_sheets) {
    sheets.start(kPackA3Landscape);
    draw_full_page_sheet(canvas, picture);
  }

  for (const auto& picture : pack.framed_sheets) {
    framed_picture_sheets(canvas, sheets, pack, picture, [&](std::uint32_t i) {
      // With 3 pages, i = 1 gives "title (2 of 3)"; a single page keeps the bare title.
      return picture.pages < 2 ? picture.title : fmt::format("{} ({} of {})", picture.title, i + 1, picture.pages);
    });
  }

  // All elevations share one sheet; with none, no number is used.
  if (!pack.elevations.empty()) {
    const std::uint32_t sheet = sheets.start(kPackA4Portrait);
    elevations_page(canvas, pack.elevations, meta, sheet, pack.sheet_total);
  }

  for (const auto& block : pack.block_pages) {
    const std::string suffix = block.label.empty() ? std::string() : " - " + block.label;
    // Every sheet of a block picture carries the same title.
    if (block.single_line_diagram) {
      const std::string title = "Single Line Diagram" + suffix;
      framed_picture_sheets(canvas, sheets, pack, *block.single_line_diagram, [&](std::uint32_t) { return title; });
    }
    if (block.installation_plan) {
      const std::string title = "Installation Plan" + suffix;
      framed_picture_sheets(canvas, sheets, pack, *block.installation_plan, [&](std::uint32_t) { return title; });
    }
  }

  sheets.start(kPackA4Landscape);
  // The counter comes back at the last sheet drawn, so the next start continues from there without
  // repeating a number.
  yield_report_pages(canvas, meta, request.yield_result, request.kwp, request.bos, request.currency,
                     request.zero_export, sheets.counter, pack.sheet_total);

  if (request.panel_facts) {
    const std::uint32_t sheet = sheets.start(kPackA4Landscape);
    // Null when there are no blocks or the first has no inverter facts, even if a later block has
    // some.
    const InverterFacts* first_inverter =
        !pack.blocks.empty() && pack.blocks.front().inverter_facts ? &*pack.blocks.front().inverter_facts : nullptr;
    panel_datasheet_page(canvas, request, first_inverter, sheet, pack.sheet_total);
  }

  for (const auto& block : pack.block_pages) {
    // Skipped before a sheet is started, so the numbering keeps no gap.
    if (!block.inverter_facts) continue;
    const std::uint32_t sheet = sheets.start(kPackA4Landscape);
    const std::string title = block.label.empty() ? "Inverter Datasheet" : "Inverter Datasheet - " + block.label;
    inverter_datasheet_page(canvas, meta, *block.inverter_facts, block.design, request.kwp, title, sheet,
                            pack.sheet_total);
  }

  sheets.start(kPackA4Landscape);
  const BomPdfRequest bom{.meta = meta,
                          .panel = request.panel,
                          .battery = request.battery,
                          .blocks = pack.blocks,
                          .panel_count = request.panel_count,
                          .design = request.design,
                          .resolved = request.resolved};
  bom_table_pages(canvas, meta, bom, sheets.counter, pack.sheet_total);
}

}  // namespace pos::solar
