#pragma once
// Quotations, invoices and purchase orders in the fixed layout: letterhead, parties, item table,
// totals with the stamp and the amount in words, how to pay, payments, notes, the terms on a page
// of their own and the signature; then the page footers, and the PDF saved to bytes.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/papers/document_paper.hpp"
#include "print/pdf/canvas.hpp"
#include "print/pdf/totals.hpp"

namespace pos::print {

// The notes text split at its terms: text starting with "Terms & conditions\n" is all terms; text
// holding "\n\nTerms & conditions\n" has notes before and terms after; any other text is notes.
// Both trimmed, none when empty.
struct NotesAndTerms {
  std::optional<std::string> notes;
  std::optional<std::string> terms;
};
NotesAndTerms split_notes_and_terms(const std::optional<std::string>& text);

// The totals rows of a document: subtotal (when shown) and taxes, discount, extra charges, shipping,
// total, then paid and balance due, or the balance alone when methods to pay it are shown.
std::vector<TotalsRow> document_totals_rows(const DocumentPaper& paper, bool show_subtotal = true);

// The signature block ending at `right`: a new page first when 40 mm are not left, the stamp and
// signature pictures over a 70 mm line, the signatory's name and designation or the label under it.
void draw_document_signature(PdfCanvas& canvas, const DocumentPaper& paper, float right);

// Draws the paper in the fixed layout on the canvas from its cursor, the banded switch taken from
// the paper. The pages stay in the canvas's page list for the footers. A price and stock request
// shows no prices, amounts, taxes, totals or payments.
void draw_document_pdf(const DocumentPaper& paper, PdfCanvas& canvas);

// How a document gets its faces; pdf_fonts in the program.
using DocumentFontLoader = std::expected<std::shared_ptr<PdfFonts>, std::string> (*)(PdfDocument&);

// The fixed-layout document as PDF bytes: titled "{title} {number}", created by RADIDEV, A4, its
// labels in the paper's language (the process-wide one when the paper names none), footers on
// every page with the verification line and QR when `code` has digits. Errors: "font: ..." when
// the faces do not load (no PDF), "pdf: ..." when saving fails.
std::expected<std::string, std::string> business_document_pdf(std::string_view title,
                                                               const std::optional<std::string>& accent,
                                                               const std::optional<std::string>& footer,
                                                               const std::optional<std::string>& code,
                                                               bool page_numbers, const DocumentPaper& paper,
                                                               DocumentFontLoader load_fonts = &pdf_fonts);

}  // namespace pos::print
