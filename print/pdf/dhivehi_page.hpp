#pragma once
// A quotation or invoice laid out right to left with Dhivehi labels: the business on the right,
// the title and reference lines on the left, the item table with its columns running leftwards,
// the totals with their amounts at the left margin.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "print/papers/document_paper.hpp"
#include "print/pdf/builder_frame.hpp"
#include "print/pdf/canvas.hpp"

namespace pos::print {

// The business's name and address as written in Dhivehi, when it has them.
struct DhivehiNames {
  std::optional<std::string> name;
  std::optional<std::string> address;
};

// "އެސްޓިމޭޓް (ކޮޓޭޝަން)" when the title holds "QUOT" in any letter case, else "ބިލް".
std::string dhivehi_title(std::string_view title);

// The lines of an address trimmed, blank ones dropped, joined with the Arabic comma "، ".
std::string join_dhivehi_address(std::string_view address);

// The page from the top of the canvas's first page, footers included.
void draw_dhivehi_document(PdfCanvas& canvas, const DocumentPaper& paper, const DhivehiNames& names,
                           const std::optional<std::string>& code, const std::optional<std::string>& footer,
                           bool page_numbers);

// The Dhivehi PDF titled `title`, or "font: ..." / "pdf: ...".
std::expected<std::string, std::string> dhivehi_quotation_page(std::string_view title,
                                                               const std::optional<std::string>& accent,
                                                               const std::optional<std::string>& code,
                                                               const std::optional<std::string>& footer,
                                                               bool page_numbers, const DocumentPaper& paper,
                                                               const DhivehiNames& names, const PdfBuilderIo& io = {});

// Titled "{title} {number}" with the paper's own look.
std::expected<std::string, std::string> dhivehi_document_pdf(const DocumentPaper& paper, const DhivehiNames& names,
                                                             const PdfBuilderIo& io = {});

}  // namespace pos::print
