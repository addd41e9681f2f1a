#pragma once
// The statement of account as an A4 PDF: letterhead, the amount-due panel beside the TO block, the
// ageing strip, the transactions with their running balance, totals, how to pay and notes.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "print/papers/statement_paper.hpp"
#include "print/pdf/builder_frame.hpp"
#include "print/pdf/canvas.hpp"

namespace pos::print {

// The size the amount due is set at: 20 pt, 1 pt smaller while wider than 66 mm, never below 12.
float amount_due_size(PdfFonts& fonts, std::string_view amount);

// The whole statement from the top of the canvas's first page, footers with `code` included.
void draw_statement(PdfCanvas& canvas, const StatementPaper& paper, std::string_view page_title,
                    const std::optional<std::string>& code);

// The statement PDF titled `document_title`, or "font: ..." / "pdf: ...".
std::expected<std::string, std::string> statement_of_account_page(std::string_view document_title,
                                                                   const std::optional<std::string>& accent,
                                                                   const std::optional<std::string>& code,
                                                                   const StatementPaper& paper,
                                                                   std::string_view page_title,
                                                                   const PdfBuilderIo& io = {});

// The statement's own title ("Statement of account" when it has none) and, as the PDF title, that
// title with the trimmed party name after it.
std::expected<std::string, std::string> render_statement_pdf(const StatementPaper& paper, const PdfBuilderIo& io = {});

}  // namespace pos::print
