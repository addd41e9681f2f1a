#pragma once
// The customer's solar proposal as an A4 PDF, drawn twice: the first pass counts the pages so
// that every footer of the second can read "n  of  N".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "print/pdf/builder_frame.hpp"
#include "solar/pdf/proposal_kit.hpp"
#include "solar/records/paper_requests.hpp"

namespace pos::solar {

// The whole proposal, starting on the canvas's first page; the number of pages drawn. Every
// decision depends on the request and the logo only, never on the total, which only the footers
// show (0 while counting). `drawings`: the request's drawings made ahead (drawing_pictures), so
// that both passes decode them once; null decodes them here.
std::uint32_t proposal_pages(print::PdfCanvas& canvas, const ProposalPdfRequest& request, print::Rgb accent,
                             print::Rgb tint, std::optional<std::string> logo, std::uint32_t page_total,
                             const DrawingPictures* drawings = nullptr);

// The counting pass: the pages drawn with a total of 0, their count written into `page_count`,
// the document saved without its pictures (its bytes are for the caller to drop, and only the
// final pass needs them). "font: ..." or "pdf: ...".
std::expected<std::string, std::string> proposal_page_count_pass(std::string_view title,
                                                                 const std::optional<std::string>& accent_text,
                                                                 std::uint32_t& page_count,
                                                                 const ProposalPdfRequest& request, print::Rgb accent,
                                                                 print::Rgb tint, const std::optional<std::string>& logo,
                                                                 const DrawingPictures* drawings = nullptr,
                                                                 const print::PdfBuilderIo& io = {});
// The final pass with the counted total.
std::expected<std::string, std::string> proposal_document(std::string_view title,
                                                          const std::optional<std::string>& accent_text,
                                                          std::uint32_t page_count, const ProposalPdfRequest& request,
                                                          print::Rgb accent, print::Rgb tint,
                                                          const std::optional<std::string>& logo,
                                                          const DrawingPictures* drawings = nullptr,
                                                          const print::PdfBuilderIo& io = {});

// "Solar Proposal — {customer name}": the PDF bytes, or the first pass's error text.
std::expected<std::string, std::string> proposal_pdf(const ProposalPdfRequest& request,
                                                     const print::PdfBuilderIo& io = {});

}  // namespace pos::solar
