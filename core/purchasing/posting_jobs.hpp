#pragma once
// The ledger side of supplier-bill payments: the cloud posts each payment from a queued job once
// the payment row has been pushed, and reverses what it posted when a payment goes. A payment
// whose posting was never sent is withdrawn from the queue instead of reversed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// What a bill payment posting needs beyond the bill itself.
struct BillPosting {
  std::string payment_id;
  double amount = 0;
  std::string method;        // a stored method name
  std::string payment_date;  // "YYYY-MM-DD"
  double already_paid = 0;   // the bill's amount_paid before this payment
  bool rate_differs = false;
  double rate = 1;           // used only when it differs from the bill's
  double bank_charges = 0;
};

// The ledger account a bill is booked to: its trimmed `account_code`, else "1300" for goods on
// an order or an import, else "5900".
std::string bill_account_code(const Json& bill);

// Queues the "post_bill_payment" job of one payment ("post:{id}"), run once the payment row is
// pushed. `bill` is the bill as read before the payment was written.
// Requires: the caller's transaction.
StoreResult<void> queue_bill_payment_posting(Connection& c, std::string_view business_id, const Json& bill,
                                             const BillPosting& posting);

// The document a delete on its version removes: the delete is its row's newest conditioned entry.
struct DeletedOnVersion {
  std::string_view table;
  std::string_view row_id;
};

// Withdraws the postings of `payment_ids` still queued (waiting or refused) and queues one
// "reverse_payment_postings" job ("reverse:{ids}") for every id whose posting may have reached the
// cloud: one posted, or one handed to the job runner at least once (tried, or being sent now).
// An id whose posting was never handed over is left out; nothing is queued when none is left.
// With `deleted`, the postings go with that delete: held back while it waits, taken out once it
// lands, and run as they were queued when the cloud refuses it (the reversal then falls), so an
// undone delete leaves each payment posted once. Without it (or when the delete goes unconditioned)
// they are taken out at once.
// Answers the job's key, empty when nothing was queued.
// Requires: the caller's transaction, after the delete was queued.
StoreResult<std::string> queue_posting_reversal(Connection& c, std::string_view business_id,
                                                const std::vector<std::string>& payment_ids,
                                                std::string_view reference,
                                                std::optional<DeletedOnVersion> deleted = std::nullopt);

}  // namespace pos
