#pragma once
// Stored quotations and invoices, payment receipts and reports as finished PDFs with the name they
// are offered under. Rows are read under short store locks; drawing never holds one.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/support/command_context.hpp"
#include "core/json/json.hpp"
#include "print/papers/document_paper.hpp"
#include "print/pdf/payment_receipt.hpp"
#include "print/report_document.hpp"

namespace pos {

struct NamedPdf {
  std::string bytes;
  std::string file_name;  // ends in ".pdf"
};

// The paper of the open business's quotation or invoice `id`, with the identity of its date, its
// look and its verification code (filed under the row's own kind), and that identity.
struct StoredDocumentPaper {
  Json identity;
  Json row;
  print::DocumentPaper paper;
};
Gate<StoredDocumentPaper> stored_document_paper(const App& app, std::string_view id, bool grouped);
// The same for `business_id`, the business the command read once (a gated command's, its gate's).
Gate<StoredDocumentPaper> stored_document_paper_in(const App& app, std::string_view business_id, std::string_view id,
                                                   bool grouped);

// The quotation or invoice `id` of the open business, dated identity, look, code and all; its items
// under their categories when grouped. "That document is not here." for a row of no or another
// business.
Gate<NamedPdf> render_document_pdf(const App& app, std::string_view id, bool grouped);
// The same for `business_id`, the business the command read once (a gated command's, its gate's).
Gate<NamedPdf> render_document_pdf_in(const App& app, std::string_view business_id, std::string_view id, bool grouped);

// The receipt paper of the invoice's payments (all standing ones, or `payment_id` alone).
Gate<print::ReceiptPaper> invoice_payment_receipt(const App& app, const Json& business, const Json& invoice,
                                                  const std::optional<std::string>& payment_id);

// The one-page receipt PDF, named after its number.
Gate<NamedPdf> render_payment_receipt_pdf(const App& app, std::string_view invoice_id,
                                          const std::optional<std::string>& payment_id);

// The till sale's receipt on a page of the receipt printer's width ("80mm" without one), named
// "{number} receipt.pdf". "That sale is not here."
Gate<NamedPdf> render_sale_receipt_pdf(const App& app, std::string_view sale_id);
// The same for `business_id`, the business the command read once (a gated command's, its gate's).
Gate<NamedPdf> render_sale_receipt_pdf_in(const App& app, std::string_view business_id, std::string_view sale_id);

// The till sale's invoice to its customer, named "{number}.pdf". "An invoice needs a customer. Put
// one on the sale first." for a walk-in sale.
Gate<NamedPdf> render_sale_invoice_pdf(const App& app, std::string_view sale_id);
// The same for `business_id`, the business the command read once (a gated command's, its gate's).
Gate<NamedPdf> render_sale_invoice_pdf_in(const App& app, std::string_view business_id, std::string_view sale_id);

// The report under the business's letterhead; the callers name the file.
Gate<std::string> render_report_pdf(const App& app, const print::ReportDocument& report);
// The same for `business_id`, the business the command read once (a gated command's, its gate's).
Gate<std::string> render_report_pdf_in(const App& app, std::string_view business_id,
                                       const print::ReportDocument& report);

// The instant, as UTC text with "+00:00", at which the day `days` after `day` (its "%Y-%m-%d"
// part) begins in the zone; "{} is not a day." or "That day has no midnight here.".
Gate<std::string> gst_return_date(std::string_view zone, std::string_view day, int days);

}  // namespace pos
