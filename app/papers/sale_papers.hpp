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

// "%-d %b %Y" of the day the sale falls due: its day in the business's time zone plus the credit
// settings' "due_days", when the sale still owes something; none when it owes nothing or the
// settings give no whole number of days.
std::optional<std::string> format_date_short(const Json& business, const Json& sale, const Json& credit_settings);

// The invoice of a till sale to the customer row, in the invoice look of the bundle. A sale that
// goes by delivery (its delivery order's "delivery_method", else the sale's "fulfillment_type", is
// "delivery", and the order is not cancelled) gets the "Delivery Invoice" with the DELIVER TO block
// and the order's number as reference; any other sale the plain "Invoice". The bundle's
// "payment_methods" setting drops bank accounts ("bank_transfer" false) and wallets
// ("mobile_wallet" false).
print::DocumentPaper fulfilment_paper(const Json& business, const Json& sale, const Json& customer,
                                      const std::optional<Json>& delivery, const DocumentBundle& bundle);

}  // namespace pos
