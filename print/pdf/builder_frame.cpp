/*
 * Carries out the steps around a builder's drawing: build_pdf loads the faces into a new document,
 * opens its first page, runs the callback and saves, stopping at the first error.
 * draw_page_footers belongs at the end of the callback, since it prints the final page count.
 */
#include "print/pdf/builder_frame.hpp"

#include "print/pdf/letterhead.hpp"
#include "print/verification.hpp"

namespace pos::print {

std::expected<std::string, std::string> save_pdf_document(const PdfDocument& document) { return document.save(); }

std::expected<std::string, std::string> build_pdf(std::string_view title, float width, float height,
                                                  const std::optional<std::string>& accent,
                                                  const std::function<void(PdfCanvas&)>& draw,
                                                  const PdfBuilderIo& io) {
  auto document = std::make_shared<PdfDocument>(std::string(title));
  auto fonts = io.load_fonts(*document);
  // The prefix is added only when the loader has not put it there, so it never appears twice.
  if (!fonts) return std::unexpected(fonts.error().starts_with("font: ") ? fonts.error() : "font: " + fonts.error());
  PdfCanvas canvas(document, *fonts, width, height);
  canvas.accent = hex_colour(accent.value_or("#22A58F"));
  draw(canvas);
  auto bytes = io.save(*document);
  if (!bytes && !bytes.error().starts_with("pdf: ")) return std::unexpected("pdf: " + bytes.error());
  return bytes;
}

void draw_page_footers(PdfCanvas& canvas, std::string_view footer, const std::optional<std::string>& code,
                       bool page_numbers, bool keep_bare_code) {
  const bool digits = code && !verification_digits(*code).empty();
  const std::optional<std::string> verify = digits || keep_bare_code ? code : std::nullopt;
  const std::optional<QrMatrix> qr = digits ? draw_verification_qr(*code) : std::nullopt;
  for (std::size_t i = 0; i < canvas.pages.size(); ++i) {
    // Later drawing goes to the selected page, so after the loop the canvas is left on its last
    // page.
    canvas.use_page(i);
    draw_page_footer(canvas, footer, verify, qr, i + 1, canvas.pages.size(), page_numbers);
  }
}

}  // namespace pos::print
