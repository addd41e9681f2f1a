#pragma once
// Money a customer pays on account without naming invoices: a customer payment row and a lower
// outstanding balance.
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// The `record_account_payment` input. Array form: the fields in this order, the first three required.
struct AccountPaymentInput {
  std::string customer_id;
  double amount = 0;
  std::string method;
  std::optional<std::string> reference;
  std::optional<std::string> bank_account_id;
  std::optional<std::string> notes;  // kept as the reference when no reference is given
  static const RecordReader<AccountPaymentInput>& json_reader();
};

// Records the payment for the customer of `ctx`'s business, sets it against the customer's sales
// on account, oldest first (`settle_sales_on_account`), and lowers the customer's
// `outstanding_balance` by the amount, never below 0. Gives the customer's document after the
// change. Refuses "That customer is not here." (also for another business's customer) and an
// amount above what the customer owes ("The customer owes 40.00; take at most that on account.").
// Requires: the caller's transaction open; it rolls back on an error.
StoreResult<Json> record_account_payment_row(Tx& c, const ChangeContext& ctx, const AccountPaymentInput& input);

}  // namespace pos
