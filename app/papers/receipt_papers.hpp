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
// Dated `today`. Every amount is in the invoice's currency (a payment made in another shows what
// was handed over beside it); paid and still to pay in cents, still to pay as it stood right after
// the last payment covered; "PAID" once nothing was left to pay then. Each payment is dated by its
// day in the business's zone, with its time of day in words for the slip.
// "Nothing has been paid on this invoice yet, so there is no receipt." or "That payment is not on
// this invoice, or it was undone."
std::expected<print::ReceiptPaper, std::string> payment_receipt_paper(const Json& business, const Json& invoice,
                                                                      const std::vector<Json>& payments,
                                                                      const std::optional<std::string>& payment_id,
                                                                      std::string_view today);

}  // namespace pos
