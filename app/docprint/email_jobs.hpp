#pragma once
// Documents e-mailed through the cloud: the PDF is drawn here, carried in base64 inside a queued
// job that waits until the document's own row has been pushed, and the sync loop is woken. The
// answer says whether the computer was offline, so the e-mail waits for the connection.
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/records/result_records.hpp"
#include "app/support/command_context.hpp"

namespace pos {

// The till sale's invoice to the sale's customer ("notify_order"), in `business` (the business the
// command's gate checked). "That sale is not here." for a sale of another business; "The customer
// has no email. Add one on the customer to email the
// invoice." for a walk-in sale or a customer without an address.
Gate<EmailQueued> queue_sale_invoice_email(const App& app, std::string_view business, std::string_view sale_id);

// The purchase order, or price and stock request, to its supplier ("email_purchase_order"), in
// `business` (the business the command's gate checked). "That order is not here." for an order of
// another business; "The supplier has no email. Add one
// on the supplier to email it." when the supplier is gone or has no address.
Gate<EmailQueued> queue_purchase_order_email(const App& app, std::string_view business, std::string_view order_id);

// The stored quotation or invoice to its `customer_email` ("email_invoice"); a draft is first
// marked sent by e-mail, so the PDF shows it sent and dated today.
Gate<EmailQueued> queue_document_email(const App& app, std::string_view document_id);

}  // namespace pos
