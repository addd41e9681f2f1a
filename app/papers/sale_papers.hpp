#pragma once
// The papers of a till sale: its receipt as the receipt PDF lays it out, and its invoice to a
// known customer as a full business document.
#include <optional>
#include <string>

#include "app/docprint/document_bundle.hpp"
#include "core/json/json.hpp"
#include "print/papers/document_paper.hpp"
#include "print/receipt_pdf.hpp"

namespace pos {

// The receipt of the sale: business block, items, the lines between subtotal and total
// (discount, coupon, delivery, tax, the sale's fee lines, rounding), payments and change.
// Never fails.
print::SaleReceiptPaper sale_receipt_paper(const Json& business, const Json& sale, std::optional<std::string> logo,
                                           std::optional<std::string> code);

// "%-d %b %Y" of the sale's credit due day ("credit_due"), when the sale still owes something;
// none otherwise.
std::optional<std::string> format_date_short(const Json& business, const Json& sale, const Json& credit_settings);

// The invoice of a till sale to the customer row, delivered to the delivery order's recipient
// when there is one, in the invoice look of the bundle.
print::DocumentPaper fulfilment_paper(const Json& business, const Json& sale, const Json& customer,
                                      const std::optional<Json>& delivery, const DocumentBundle& bundle);

}  // namespace pos
