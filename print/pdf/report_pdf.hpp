#pragma once
// A computed report as an A4 PDF under the business's letterhead: the period line, the headline
// figures as cards four to a row, the tables meant for print and the note.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "print/papers/document_paper.hpp"
#include "print/pdf/builder_frame.hpp"
#include "print/pdf/canvas.hpp"
#include "print/workbook.hpp"

namespace pos::print {

// The business as a paper's header shows it.
struct BusinessPaperHeader {
  PartyContact business;
  std::string currency;
  std::optional<std::string> accent;
  std::optional<std::string> logo;  // picture bytes
  std::optional<std::string> language;  // of the fixed labels, a document language code; none: English
};

// A fact's value as its card shows it: money with the currency code, counts to the nearest whole,
// other numbers to three decimals at most, texts unchanged, nothing for an empty value.
std::string report_fact_text(const ReportFact& fact, std::string_view currency);

// The report from the top of the canvas's first page, footers included.
void draw_report_document(PdfCanvas& canvas, const BusinessPaperHeader& header, const ReportDocument& report);

// The report PDF titled `title`, or "font: ..." / "pdf: ...".
std::expected<std::string, std::string> report_document_page(std::string_view title,
                                                             const std::optional<std::string>& accent,
                                                             const BusinessPaperHeader& header,
                                                             const ReportDocument& report, const PdfBuilderIo& io = {});

// Titled "{title} {period}" in the header's accent.
std::expected<std::string, std::string> report_document_task(const ReportDocument& report,
                                                             const BusinessPaperHeader& header,
                                                             const PdfBuilderIo& io = {});

}  // namespace pos::print
