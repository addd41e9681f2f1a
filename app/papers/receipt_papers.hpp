#pragma once
// The receipt of the payments received on an invoice, as the receipt PDF and the payment slip
// print it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "print/pdf/payment_receipt.hpp"

namespace pos {

// The receipt "RCP-{invoice}" of every standing payment (payments without a text "reversed_at",
// in the order given), or "RCP-{invoice}-{n}" of the standing payment `payment_id`, its n-th.
// Dated `today`; paid and still to pay in cents; "PAID" once nothing is left to pay.
// "Nothing has been paid on this invoice yet, so there is no receipt." or "That payment is not on
// this invoice, or it was undone."
std::expected<print::ReceiptPaper, std::string> payment_receipt_paper(const Json& business, const Json& invoice,
                                                                      const std::vector<Json>& payments,
                                                                      const std::optional<std::string>& payment_id,
                                                                      std::string_view today);

}  // namespace pos
