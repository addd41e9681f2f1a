#pragma once
// The receipt for a payment on an invoice as an A4 PDF: letterhead, who paid, the payments, the
// totals with the status stamp beside them, the amount paid in words and the notes.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "print/papers/document_paper.hpp"
#include "print/pdf/builder_frame.hpp"
#include "print/pdf/canvas.hpp"

namespace pos::print {

// The paper of one payment receipt: the invoice's paper with its payments, and the receipt's own
// texts and amounts.
struct ReceiptPaper {
  DocumentPaper document;
  std::optional<std::string> for_text;  // letterhead row "For"
  std::optional<std::string> received_from;
  std::optional<std::string> stamp_text;
  double invoice_total = 0;
  double total_paid = 0;
  double balance_due = 0;
};

// The receipt from the top of the canvas's first page, footers included.
void draw_payment_receipt(PdfCanvas& canvas, const ReceiptPaper& paper, const std::optional<std::string>& footer,
                          const std::optional<std::string>& code, bool page_numbers);

// The receipt PDF titled `title`, or "font: ..." / "pdf: ...".
std::expected<std::string, std::string> payment_receipt_page(std::string_view title,
                                                             const std::optional<std::string>& accent,
                                                             const std::optional<std::string>& footer,
                                                             const std::optional<std::string>& code, bool page_numbers,
                                                             const ReceiptPaper& paper, const PdfBuilderIo& io = {});

// The receipt titled "{title} {number}" with the paper's own look.
std::expected<std::string, std::string> payment_receipt_task(const ReceiptPaper& paper, const PdfBuilderIo& io = {});

}  // namespace pos::print
