/*
 * Turns a project request into one finished PDF. The request is first sorted into a pack of
 * prepared pictures and per-block facts, the pack then decides the first page's size and is drawn,
 * and the datasheets are merged in behind it. The pack keeps a pointer to the request, so the
 * request must outlive every use of the pack.
 */
#include "solar/pdf/project_pack_pdf.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/util/text.hpp"
#include "print/pdf/word_template.hpp"
#include "solar/pdf/pdf_merge.hpp"

namespace pos::solar {

namespace {

const std::optional<std::string> kPackAccent = "#22A58F";

// A block as the pages read it: its picture texts are prepared apart, so the copy leaves them out.
ProjectBlockInput block_without_pictures(const ProjectBlockInput& block) {
  return {.label = block.label,
          .inverter = block.inverter,
          .design = block.design,
          .bos = block.bos,
          .sld_png = std::nullopt,
          .plan_png = std::nullopt,
          .inverter_facts = block.inverter_facts};
}

// The `false` asks for a framed picture, not a full-page sheet. An empty result means either that
// the block sent no text or that the text could not be prepared, and later code treats both alike.
std::optional<PreparedPicture> block_picture(const std::optional<std::string>& text, std::string title,
                                             std::string_view orientation) {
  if (!text) return std::nullopt;
  return prepare_picture(std::move(title), false, std::string(orientation), *text);
}

}  // namespace

ProjectPackInput project_pack_input(const ProjectPdfRequest& request) {
  ProjectPackInput pack;
  pack.request = &request;

  // Without blocks, the request's own inverter, design and bill of materials become one unlabelled
  // block, so the pack holds at least one.
  if (request.blocks.empty()) {
    pack.blocks.push_back({.label = "", .inverter = request.inverter, .design = request.design, .bos = request.bos});
  } else {
    pack.blocks.reserve(request.blocks.size());
    for (const auto& block : request.blocks) pack.blocks.push_back(block_without_pictures(block));
  }

  for (const auto& sheet : request.site_drawings) {
    auto picture = prepare_picture(sheet.title, sheet.full, sheet.orientation, sheet.image_base64);
    if (!picture) continue;
    // The prepared picture's full flag is tested before the group, so a full-page elevation goes
    // with the full sheets. Each list keeps the request's order.
    if (picture->full) pack.full_sheets.push_back(std::move(*picture));
    else if (sheet.group && *sheet.group == "elevation") pack.elevations.push_back(std::move(*picture));
    else pack.framed_sheets.push_back(std::move(*picture));
  }

  // The made-up block has no pictures and no facts; the request's blocks are taken as sent.
  if (!request.blocks.empty()) {
    // These entries run parallel to `pack.blocks`: same count, same order, same labels.
    for (const auto& block : request.blocks) {
      pack.block_pages.push_back({.label = block.label,
                                  .single_line_diagram = block_picture(block.sld_png, "Single Line Diagram", "landscape"),
                                  .installation_plan = block_picture(block.plan_png, "Installation Plan", "portrait"),
                                  .inverter_facts = block.inverter_facts,
                                  .design = block.design});
    }
  } else {
    pack.block_pages.push_back({.label = "", .design = request.design});
  }

  // Counts sheets, not pictures: framed and block pictures add their own page counts, while the
  // elevations add one sheet however many there are. With panel facts, two full sheets, a framed
  // sheet of two pages and three elevations the total is 3 + 1 + 2 + 2 + 1 = 9. A change in what
  // the pages draw needs the same change here.
  std::uint32_t total = 3;  // the two yield report sheets and one of the bill of materials
  if (request.panel_facts) ++total;
  total += static_cast<std::uint32_t>(pack.full_sheets.size());
  for (const auto& sheet : pack.framed_sheets) total += sheet.pages;
  if (!pack.elevations.empty()) ++total;
  for (const auto& block : pack.block_pages) {
    if (block.inverter_facts) ++total;
    if (block.single_line_diagram) total += block.single_line_diagram->pages;
    if (block.installation_plan) total += block.installation_plan->pages;
  }
  pack.sheet_total = total;
  return pack;
}

// The tests must stay in the order in which the pages are drawn, or the first page gets another
// sheet's size.
PackPageSize project_pack_first_page(const ProjectPackInput& pack) {
  if (!pack.full_sheets.empty()) return kPackA3Landscape;
  if (!pack.framed_sheets.empty()) return framed_sheet_size(pack.framed_sheets.front());
  if (!pack.elevations.empty()) return kPackA4Portrait;
  // Blocks without pictures are passed over, so the size may come from a later block.
  for (const auto& block : pack.block_pages) {
    if (block.single_line_diagram) return framed_sheet_size(*block.single_line_diagram);
    if (block.installation_plan) return framed_sheet_size(*block.installation_plan);
  }
  return kPackA4Landscape;
}

std::expected<std::string, std::string> project_pack_document(std::string_view title, PackPageSize first,
                                                              const ProjectPackInput& pack,
                                                              const print::PdfBuilderIo& io) {
  return print::build_pdf(title, first.width, first.height, kPackAccent,
                          [&](print::PdfCanvas& canvas) { project_pack_pages(canvas, pack); }, io);
}

std::expected<std::string, std::string> project_pack_pdf(const ProjectPdfRequest& request,
                                                         const print::PdfBuilderIo& io) {
  const ProjectPackInput pack = project_pack_input(request);
  const std::string title = fmt::format("Project Pack — {}", trim_ws(request.meta.project_name));
  auto pages = project_pack_document(title, project_pack_first_page(pack), pack, io);
  if (!pages) return std::unexpected(std::move(pages.error()));

  std::vector<NamedPdf> files;
  files.reserve(request.datasheet_pdfs.size() + 1);
  files.push_back({"Project pack", std::move(*pages)});
  // Names follow the position in the request, so an unusable second datasheet leaves the third as
  // "Datasheet 3".
  for (std::size_t i = 0; i < request.datasheet_pdfs.size(); ++i) {
    // A text that is not base64 still takes its place, empty, so the left-out page names it.
    const std::string_view text = trim_ws(request.datasheet_pdfs[i]);
    auto bytes = text.empty() ? std::nullopt : print::decode_base64(text);
    files.push_back({fmt::format("Datasheet {}", i + 1), bytes ? std::move(*bytes) : std::string()});
  }
  auto merged = merge_pdfs(files, std::string("Project pack"));
  if (!merged) return std::unexpected(std::move(merged.error()));
  // The bytes are a member of `merged`, so without the explicit move the whole PDF would be
  // copied.
  return std::move(merged->bytes);
}

}  // namespace pos::solar
