#pragma once
// Bank-transfer and wallet payments that a business wants confirmed by a person before they
// count as received: the mark set when a payment is recorded, the review list of one register
// session or one day, and the approval. The business setting "payment_methods" holds the two
// flags `verify_bank_transfer` and `verify_mobile_wallet` (JSON booleans; anything else is off).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/store.hpp"

namespace pos {

// One payment chosen for approval: the sale's id and the payment's position in its `payments`.
struct PaymentRef {
  std::string transaction_id;
  std::uint64_t index = 0;
  bool operator==(const PaymentRef&) const = default;
  static const RecordReader<PaymentRef>& json_reader();  // {"transactionId": "...", "index": 0}
};

// Whether payments of `method` ("bank_transfer" or "mobile_wallet", exactly) need confirmation.
// A failed read of the setting counts as no.
bool verify_payment_methods(Connection& c, std::string_view business_id, std::string_view method);

// `payment` with "verification": "pending" when its method needs confirmation; otherwise as given.
// Called on every payment the sales store writes. Never fails.
Json payment_verification_state(Connection& c, std::string_view business_id, Json payment);

// The review list of the business's sales that carry verification marks: those of one register
// session when `session_id` is given (it wins over the day), else those of one day (`day`, or
// today in the business's zone) rung up outside any session. At most 5000 sales, oldest first.
// A session of another business is treated as not here: its facts stay null. Keys come in the
// record's own order.
StoreResult<OrderedJson> session_to_verify_list(Connection& c, std::string_view business_id,
                                         std::optional<std::string_view> session_id,
                                         std::optional<std::string_view> day);

// Marks the chosen "pending" payments "verified" with the time and the approving user, writing
// each changed sale once (one outbox UPDATE each, all in one change group); gives how many
// payments changed. Refuses an empty choice ("Pick the payments to approve."), a sale that is
// missing ("That sale is not here.") or another business's ("That sale is not this business's.").
// Items out of range or not pending are skipped. Run it inside the caller's transaction: a
// refusal on a later sale must undo the earlier ones.
StoreResult<std::int64_t> approve_sale_payments(Tx& c, std::string_view business_id,
                                                std::span<const PaymentRef> items,
                                                std::optional<std::string> user_id,
                                                std::optional<std::string> user_name);

// The register's `name`, or none when no id is given, the row or its text name is missing, or
// the read fails.
std::optional<std::string> register_name(Connection& c, std::optional<std::string_view> register_id);

}  // namespace pos
