#pragma once
// Statements of account of a customer or a supplier of the open business as finished PDFs with the
// names they are offered under. The figures come from the store under one short lock; drawing never
// holds it.
#include <optional>
#include <string>
#include <string_view>

#include "app/docprint/document_renderers.hpp"

namespace pos {

// The customer's statement for `from` .. `to` (none or empty: from the start, up to today in the
// business's zone). "That customer is not here." for a customer of no or another business.
Gate<NamedPdf> render_customer_statement_pdf(const App& app, std::string_view customer_id,
                                             const std::optional<std::string>& from,
                                             const std::optional<std::string>& to);
// The same for `business_id`, the business the command read once (a gated command's, its gate's).
Gate<NamedPdf> render_customer_statement_pdf_in(const App& app, std::string_view business_id,
                                                std::string_view customer_id, const std::optional<std::string>& from,
                                                const std::optional<std::string>& to);

// The supplier's statement; without a readable bound, the last 30 days and every bill still owed.
// "That supplier is not here." for a supplier of no or another business.
Gate<NamedPdf> render_supplier_statement_pdf(const App& app, std::string_view supplier_id,
                                             const std::optional<std::string>& from,
                                             const std::optional<std::string>& to);
// The same for `business_id`, the business the command read once (a gated command's, its gate's).
Gate<NamedPdf> render_supplier_statement_pdf_in(const App& app, std::string_view business_id,
                                                std::string_view supplier_id, const std::optional<std::string>& from,
                                                const std::optional<std::string>& to);

}  // namespace pos
