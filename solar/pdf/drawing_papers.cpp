/*
 * Turns a request's drawings into two PDF documents through the shared builder, which opens the
 * first page and hands over a canvas. The request functions prepare the pictures and drop unusable
 * ones, and the document functions draw what is left. For the drawings, page size and page total
 * are settled before drawing starts, because the first page and the "Sheet n of total" frames need
 * them.
 */
#include "solar/pdf/drawing_papers.hpp"

#include <optional>

#include "solar/pdf/pack_pieces.hpp"
#include "solar/pdf/sheet_frame.hpp"
#include "solar/records/drawing_sheets.hpp"

namespace pos::solar {

namespace {

const std::optional<std::string> kDrawingsAccent = "#22A58F";
const std::optional<std::string> kPortraitOrientation = "portrait";

// A4 portrait or landscape, after the sheet's flag.
struct SheetPage {
  float width = 0, height = 0;
};
SheetPage framed_sheet_page(const PreparedPicture& sheet) {
  return sheet.portrait ? SheetPage{kElevationsWidth, kElevationsHeight} : SheetPage{kSheetWidth, kSheetHeight};
}

}  // namespace

std::expected<std::string, std::string> drawings_document(float width, float height,
                                                          const std::vector<PreparedPicture>& sheets,
                                                          const DrawingsPdfRequest& request, std::uint32_t total,
                                                          const print::PdfBuilderIo& io) {
  return print::build_pdf("Drawings", width, height, kDrawingsAccent, [&](print::PdfCanvas& canvas) {
    std::uint32_t drawn = 0;  // pages drawn so far; the first one is the document's own
    for (const auto& sheet : sheets) {
      if (sheet.full) {
        // The builder has already opened the first page, so a new one is added only from the
        // second on. The width and height passed in therefore have to suit the first sheet.
        if (drawn > 0) canvas.new_page(kFullSheetWidth, kFullSheetHeight);
        // Full sheets carry no frame but still use up a number: a full sheet followed by one of
        // two pages gives frames numbered 2 and 3 of 3.
        ++drawn;
        draw_full_page_sheet(canvas, sheet);
        continue;
      }
      const SheetPage page = framed_sheet_page(sheet);
      for (std::uint32_t k = 0; k < sheet.pages; ++k) {
        if (drawn > 0) canvas.new_page(page.width, page.height);
        ++drawn;
        // The sheet number runs across the whole document, while k counts from zero within this
        // drawing and selects the band to draw.
        solar_page_frame(canvas, request.meta, drawing_sheet_page_title(sheet.title, int(k), int(sheet.pages)), drawn,
                         total, page.width, page.height);
        draw_picture_page(canvas, sheet, k, page.width, page.height);
      }
    }
  }, io);
}

std::expected<std::string, std::string> elevations_document(const std::vector<PreparedPicture>& elevations,
                                                            const DrawingsPdfRequest& request,
                                                            const print::PdfBuilderIo& io) {
  return print::build_pdf("Elevations", kElevationsWidth, kElevationsHeight, kDrawingsAccent,
                          [&](print::PdfCanvas& canvas) { elevations_page(canvas, elevations, request.meta, 1, 1); },
                          io);
}

std::expected<std::string, std::string> drawings_pdf(const DrawingsPdfRequest& request,
                                                     const print::PdfBuilderIo& io) {
  std::vector<PreparedPicture> sheets;
  std::uint32_t total = 0;
  for (const auto& drawing : request.drawings) {
    auto sheet = prepare_picture(drawing.title, drawing.full, drawing.orientation, drawing.image_base64);
    if (!sheet) continue;
    // Counted the way drawings_document draws, one page for a full sheet and its bands otherwise;
    // if the two differ, the printed totals are wrong. It must also come before the sheet is moved
    // away.
    total += sheet->full ? 1 : sheet->pages;
    sheets.push_back(std::move(*sheet));
  }
  SheetPage first{kSheetWidth, kSheetHeight};
  if (!sheets.empty())
    first = sheets.front().full ? SheetPage{kFullSheetWidth, kFullSheetHeight} : framed_sheet_page(sheets.front());
  // With no usable sheet the document is still one blank page, hence a total of at least 1.
  return drawings_document(first.width, first.height, sheets, request, total == 0 ? 1 : total, io);
}

std::expected<std::string, std::string> elevations_pdf(const DrawingsPdfRequest& request,
                                                       const print::PdfBuilderIo& io) {
  std::vector<PreparedPicture> elevations;
  // The fixed false and portrait arguments override the drawing's own settings, since all views
  // share one portrait page.
  for (const auto& drawing : request.drawings)
    if (auto view = prepare_picture(drawing.title, false, kPortraitOrientation, drawing.image_base64))
      elevations.push_back(std::move(*view));
  return elevations_document(elevations, request, io);
}

}  // namespace pos::solar
