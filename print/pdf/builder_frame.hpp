#pragma once
// What every page builder does around its drawing: a titled document with its first page, the
// embedded faces, the accent colour, a canvas, and the finished file or one error text.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "print/pdf/canvas.hpp"
#include "print/pdf/document_pdf.hpp"

namespace pos::print {

// How a finished document becomes bytes; PdfDocument::save in the program.
using DocumentSaver = std::expected<std::string, std::string> (*)(const PdfDocument&);
std::expected<std::string, std::string> save_pdf_document(const PdfDocument& document);

// The faces and the writer a builder uses; tests put failing ones in.
struct PdfBuilderIo {
  DocumentFontLoader load_fonts = &pdf_fonts;
  DocumentSaver save = &save_pdf_document;
};

// A document titled `title` (creator RADIDEV) with one width x height mm page, the faces loaded,
// a canvas in `accent` (#22A58F when absent or unreadable) handed to `draw`, then saved. Errors:
// "font: ..." before anything is drawn, "pdf: ..." when the writer fails.
std::expected<std::string, std::string> build_pdf(std::string_view title, float width, float height,
                                                  const std::optional<std::string>& accent,
                                                  const std::function<void(PdfCanvas&)>& draw,
                                                  const PdfBuilderIo& io = {});

// The footer of every page of the canvas, "Page n of N" counting them all: the verification line
// and its QR (made once) only when `code` holds a digit; with `keep_bare_code` a code without digits
// is still printed, without a QR.
void draw_page_footers(PdfCanvas& canvas, std::string_view footer, const std::optional<std::string>& code,
                       bool page_numbers, bool keep_bare_code = false);

}  // namespace pos::print
