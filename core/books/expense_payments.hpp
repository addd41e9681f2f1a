#pragma once
// Money paid against an expense: the payment row in `cloud_expense_payments` and the job that
// asks the cloud to post it to the ledger once both rows are pushed. The ledger is made in the
// cloud only, so nothing here writes journal lines.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

struct ExpensePayment {
  std::string expense_id;
  double amount = 0;  // already rounded to cents by the caller
  std::string method;
  std::string payment_date;
  std::optional<std::string> bank_account_id;
  std::optional<std::string> reference;
  std::optional<std::string> notes;
  std::optional<std::string> supplier_payment_id;
  double already_paid = 0;  // what the expense had paid before this payment
};

// Writes the payment row of `expense` (its stored document) and queues its
// "post_expense_payment" job, deduplicated by the payment id. The posting's account is the
// expense category's account code, else "5900". Runs inside the caller's transaction; the
// expense's own paid figures are the caller's to update.
StoreResult<Json> save_expense_payment(Connection& c, const ChangeContext& group, const Json& expense,
                                       const ExpensePayment& payment);

// Applies `amount` of the supplier payment `supplier_payment_id` to an expense of the group's
// business ("An expense in the payment is not here." for any other): its payment row and posting
// job, then the expense's amount_paid, balance_due and payment_status (pushed). Refuses more than
// the expense owes, beyond half a cent. Runs inside the caller's transaction.
StoreResult<void> expense_payment_status(Connection& c, const ChangeContext& group, std::string_view expense_id,
                                         double amount, std::string_view method, std::string_view payment_date,
                                         const std::optional<std::string>& bank_account_id,
                                         const std::optional<std::string>& reference,
                                         std::string_view supplier_payment_id);

}  // namespace pos
