#pragma once
// Purchase orders and price and stock requests as the supplier receives them, as named PDFs.
#include <string_view>

#include "app/docprint/document_renderers.hpp"

namespace pos {

// The open business's order `id`, named after its number ("PO/2024/0012" gives
// "PO-2024-0012.pdf"). "That order is not here." for an order of no or another business.
Gate<NamedPdf> render_purchase_order_pdf(const App& app, std::string_view id);
// The same for `business_id`, the business the command read once (a gated command's, its gate's).
Gate<NamedPdf> render_purchase_order_pdf_in(const App& app, std::string_view business_id, std::string_view id);

}  // namespace pos
