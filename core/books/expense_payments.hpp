#pragma once
// Money paid against an expense: the payment row in `cloud_expense_payments` and the job that
// asks the cloud to post it to the ledger once both rows are pushed. The ledger is made in the
// cloud only, so nothing here writes journal lines.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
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
StoreResult<Json> save_expense_payment(Tx& c, const ChangeContext& group, const Json& expense,
                                       const ExpensePayment& payment);

// An expense's share of a supplier payment: its paid figures are written first, its payment row
// after the supplier payment's own row.
struct ExpenseShare {
  Json expense;  // as read, before the share
  ExpensePayment payment;
};

// Applies `amount` of the supplier payment `supplier_payment_id` to an expense of the group's
// business ("An expense in the payment is not here." for any other): writes the expense's
// amount_paid, balance_due and payment_status on the version this till read, so a payment or edit
// another till made first refuses them and the whole supplier payment queued after them is undone.
// Refuses more than the expense owes, beyond half a cent. Runs inside the caller's transaction.
StoreResult<ExpenseShare> expense_share_on_version(Tx& c, const ChangeContext& group, std::string_view expense_id,
                                                   double amount, std::string_view method,
                                                   std::string_view payment_date,
                                                   const std::optional<std::string>& bank_account_id,
                                                   const std::optional<std::string>& reference,
                                                   std::string_view supplier_payment_id);
// Writes the share's payment row and posting job; the job falls with the expense's refused figures.
StoreResult<void> save_expense_share(Tx& c, const ChangeContext& group, const ExpenseShare& share);

// A payment made from the expense's page.
struct ExpensePaymentInput {
  std::string expense_id;
  double amount = 0;
  std::string method;
  std::optional<std::string> payment_date;  // none: today in the business's zone
  std::optional<std::string> bank_account_id;
  std::optional<std::string> reference;
  std::optional<std::string> notes;
  std::optional<std::string> user_id;
  static const RecordReader<ExpensePaymentInput>& json_reader();
};

// Pays `input.amount` (rounded to cents) on an expense of `business_id`: its payment row and
// posting job, then the expense's amount_paid, balance_due and payment_status. Refuses another
// business's expense, nothing paid, more than is owed and a date in closed books, all before the
// first write. Gives the updated expense; runs inside the caller's transaction.
StoreResult<Json> pay_expense_row(Tx& c, std::string_view business_id, const ExpensePaymentInput& input);

// Deletes an expense of the group's business with every one of its payments, withdrawing
// their postings and queueing the reversal of every one that may have reached the cloud and of the
// expense itself (see `queue_posting_reversal`). Refuses a till's paid-out, which the register
// session still counts. Runs inside the caller's transaction.
StoreResult<void> delete_expense_row(Tx& c, const ChangeContext& group, std::string_view expense_id);

}  // namespace pos
