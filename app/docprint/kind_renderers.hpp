#pragma once
// Any printable document of the open business by its kind name and row id, as a finished PDF
// with the name it is offered under, and the plan quotation that is one of those kinds.
#include <string>
#include <string_view>

#include "app/docprint/document_renderers.hpp"
#include "app/support/command_context.hpp"

namespace pos {

// The document of `kind` (compared exactly) for the row `id`: "invoice", "quotation",
// "invoice_thaana", "order_invoice", "purchase_order", "delivery_note", "customer_statement",
// "supplier_statement", "sale_invoice", "sale_receipt", "plan_quote", "plan_quote_margin",
// "plan_agreement", "installment_plan", "plan_schedule", "supply_agreement". Any other kind:
// "Nothing prints as {kind}.". The row (and the party behind it) must be the open business's,
// else the kind's own "not here" sentence; kinds of a permission area (invoices, the till,
// purchase orders) need the user's right to it.
Gate<NamedPdf> pdf_for_kind(const App& app, std::string_view kind, std::string_view id);

// "plan" and "installment_plan" give "installment_plan", "quote" and "quotation" give "quote",
// anything else "invoice".
std::string normalize_document_kind(std::string_view kind);

// The plan's quotation in the look of the business's quotations, named "{number} Plan Quote.pdf"
// or, with the interest folded into the prices, "{number} {customer}.pdf". "That plan is not
// here." for a plan of no or another business.
Gate<NamedPdf> render_plan_quote_pdf(const App& app, std::string_view plan_id, bool margin);
// The same for `business_id`, the business the command read once (a gated command's, its gate's).
Gate<NamedPdf> render_plan_quote_pdf_in(const App& app, std::string_view business_id, std::string_view plan_id,
                                        bool margin);

}  // namespace pos
