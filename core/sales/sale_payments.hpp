#pragma once
// Later payments on a till sale that kept a balance due: each appends one payment entry, brings
// the sale's paid, owed and status figures up to date, and lowers what the customer owes by the
// part of it that met what the sale had put on the customer's account.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/store.hpp"

namespace pos {

struct SalePayment {
  std::string transaction_id;
  double amount = 0;
  std::string method;
  std::optional<std::string> label;
  std::optional<std::string> reference;
  std::optional<std::string> account_id;
  std::optional<std::string> receipt_url;
  std::optional<std::string> by_user_id;
  static const RecordReader<SalePayment>& json_reader();
};

// Records the payment on a sale of `business_id` inside the caller's transaction and gives the
// sale row as stored afterwards. A sale of another business is "That sale is not here.".
// The payment meets the balance that was never on account first; what goes beyond it comes off
// the sale's "credit_due" and the customer's outstanding balance. The entry names the register
// session open on this till when it was taken ("register_session_id", null when none is).
// A sale in another currency than the business's refuses the kinds held in the business
// currency, as the till does.
// A payment from the customer's wallet ("wallet" or "store_credit") is taken out of the wallet
// and needs a customer whose wallet holds it; a "loyalty" payment spends the customer's points at
// the loyalty rule's value, with the checks of a sale paid in points; "credit" is refused, as the
// balance is already on the customer's account. The caller rolls back on any error.
StoreResult<Json> record_sale_payment(Tx& c, std::string_view business_id, const SalePayment& payment);

}  // namespace pos
