/*
 * Wraps the bill of materials and the yield report in PDFs of their own, handing the page drawing
 * to the shared page functions through a callback that the builder runs on its canvas.
 */
#include "solar/pdf/sheet_documents.hpp"

#include <cstdint>

#include "solar/pdf/bom_pages.hpp"
#include "solar/pdf/sheet_frame.hpp"
#include "solar/pdf/yield_pages.hpp"

namespace pos::solar {

namespace {
const std::optional<std::string> kSheetAccent = "#22A58F";
}  // namespace

std::expected<std::string, std::string> bom_document(const BomPdfRequest& request, const print::PdfBuilderIo& io) {
  return print::build_pdf("Bill of Materials", kSheetWidth, kSheetHeight, kSheetAccent, [&](print::PdfCanvas& canvas) {
    // Numbering starts at 1 because the table stands alone here, with no sheets before it.
    std::uint32_t sheet = 1;
    bom_table_pages(canvas, request.meta, request, sheet, 1);
  }, io);
}

std::expected<std::string, std::string> yield_report_document(const YieldPdfRequest& request,
                                                              const print::PdfBuilderIo& io) {
  return print::build_pdf("Yield Report", kSheetWidth, kSheetHeight, kSheetAccent, [&](print::PdfCanvas& canvas) {
    // The first sheet is 1 and the total passed below is 2, one for the overview and one for the
    // forecast.
    std::uint32_t sheet = 1;
    yield_report_pages(canvas, request.meta, request.yield_result, request.kwp, request.bos, request.currency,
                       request.zero_export, sheet, 2);
  }, io);
}

}  // namespace pos::solar
