/*
 * Builds the proposal PDF by drawing the whole document twice through the same code. proposal_pdf
 * prepares the colours, logo, title and decoded drawings once, runs a counting pass to learn the
 * number of pages, then runs the final pass with that total. Both passes go through proposal_pass,
 * which hands proposal_pages to print::build_pdf as the drawing callback. The count holds only
 * while both passes get the same request, logo and drawings, because these decide which pages
 * appear.
 */
#include "solar/pdf/proposal_pdf.hpp"

#include <fmt/core.h>

#include <variant>

#include "core/util/text.hpp"
#include "print/pdf/word_template.hpp"
#include "solar/pdf/proposal_pages.hpp"

namespace pos::solar {

// Draws the sections in reading order on one shared state, which carries the canvas and the
// running page number from page to page. Optional sections add nothing when their data is absent,
// so they are called without a test here.
std::uint32_t proposal_pages(print::PdfCanvas& canvas, const ProposalPdfRequest& request, print::Rgb accent,
                             print::Rgb tint, std::optional<std::string> logo, std::uint32_t page_total,
                             const DrawingPictures* drawings) {
  // The initialisers are positional and must follow the field order of ProposalPageState. The
  // literal 1 is the cover's page number. The included list is passed as a pointer into the
  // request, so the request must outlive the state.
  ProposalPageState state{canvas,
                          request,
                          std::move(logo),
                          request.code,
                          request.quotation_number,
                          request.included ? &*request.included : nullptr,
                          1,
                          page_total,
                          accent,
                          tint,
                          drawings};
  draw_proposal_cover(state);
  draw_proposal_at_a_glance(state);
  draw_proposal_bill_page(state);
  draw_proposal_system_page(state);
  draw_proposal_how_it_works(state);
  electrical_design_page(state);
  energy_savings_page(state);
  room_to_grow_page(state);
  capacity_page(state);
  included_pages(state);
  investment_page(state);
  // These three share the space after the timeline: each y says where the previous block ended,
  // and the pack hands steps_end through when it draws nothing. Starting a page between them would
  // make that y meaningless.
  const float steps_end = next_steps_page(state);
  closing_block(state, application_pack_page(state, steps_end));
  drawing_pages(state);
  return state.page_number;
}

namespace {

// A non-null `counted` marks the counting pass. The logo arrives by reference and is copied into
// proposal_pages, which moves from its copy, so the second pass still finds it intact.
std::expected<std::string, std::string> proposal_pass(std::string_view title, const std::optional<std::string>& accent_text,
                                                      std::uint32_t page_total, std::uint32_t* counted,
                                                      const ProposalPdfRequest& request, print::Rgb accent,
                                                      print::Rgb tint, const std::optional<std::string>& logo,
                                                      const DrawingPictures* drawings, const print::PdfBuilderIo& io) {
  return print::build_pdf(
      title, print::kA4Width, print::kA4Height, accent_text,
      [&](print::PdfCanvas& canvas) {
        // The count is taken before the pictures are erased. Erasing removes drawing operations
        // only, not pages, so the number stands.
        const auto pages = proposal_pages(canvas, request, accent, tint, logo, page_total, drawings);
        if (!counted) return;
        *counted = pages;
        // The counted document is saved only to meet the writer's failures before the final pass;
        // its bytes are dropped, so its pictures need not be compressed into them.
        for (const std::size_t page : canvas.pages)
          std::erase_if(canvas.document->page(page).ops,
                        [](const print::PdfOp& op) { return std::holds_alternative<print::PdfImageOp>(op); });
      },
      io);
}

}  // namespace

// The total of 0 is a placeholder that reaches the footers of a document nobody reads.
std::expected<std::string, std::string> proposal_page_count_pass(std::string_view title,
                                                                 const std::optional<std::string>& accent_text,
                                                                 std::uint32_t& page_count,
                                                                 const ProposalPdfRequest& request, print::Rgb accent,
                                                                 print::Rgb tint, const std::optional<std::string>& logo,
                                                                 const DrawingPictures* drawings,
                                                                 const print::PdfBuilderIo& io) {
  return proposal_pass(title, accent_text, 0, &page_count, request, accent, tint, logo, drawings, io);
}

// The null pointer selects the final pass, which keeps its pictures. `page_count` must come from a
// counting pass over the same inputs.
std::expected<std::string, std::string> proposal_document(std::string_view title,
                                                          const std::optional<std::string>& accent_text,
                                                          std::uint32_t page_count, const ProposalPdfRequest& request,
                                                          print::Rgb accent, print::Rgb tint,
                                                          const std::optional<std::string>& logo,
                                                          const DrawingPictures* drawings,
                                                          const print::PdfBuilderIo& io) {
  return proposal_pass(title, accent_text, page_count, nullptr, request, accent, tint, logo, drawings, io);
}

std::expected<std::string, std::string> proposal_pdf(const ProposalPdfRequest& request, const print::PdfBuilderIo& io) {
  const std::string accent_text = request.accent.value_or(std::string(kProposalDefaultAccent));
  const print::Rgb accent = print::hex_colour(accent_text);
  const print::Rgb tint = proposal_tint(accent);
  std::optional<std::string> logo;
  // A blank logo and one that decodes to empty bytes both end as no logo at all. This matters on
  // the cover, which indents the business name from 18 to 46 mm whenever the optional holds a
  // value.
  if (request.logo) {
    const std::string_view trimmed = trim_ws(*request.logo);
    if (!trimmed.empty()) logo = print::decode_base64(trimmed);
    if (logo && logo->empty()) logo.reset();  // "===" decodes to nothing: no logo
  }
  const std::string title = fmt::format("Solar Proposal — {}", request.proposal.customer_name);
  // Decoding gives the same pictures both times: each drawing is decoded once for the two passes.
  const DrawingPictures drawings = drawing_pictures(request);
  std::uint32_t page_count = 0;
  // `counted` lives only as long as this if statement, so the bytes of the counting pass are
  // released before the final document is built. An error ends the work here; one from the final
  // pass is returned to the caller in the same way.
  if (auto counted =
          proposal_page_count_pass(title, accent_text, page_count, request, accent, tint, logo, &drawings, io);
      !counted)
    return std::unexpected(std::move(counted.error()));
  return proposal_document(title, accent_text, page_count, request, accent, tint, logo, &drawings, io);
}

}  // namespace pos::solar
