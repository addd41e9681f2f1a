#pragma once
// One payment to a supplier spread over several of its bills and expenses: the payment row, then
// per target a bill payment with its posting job or an expense payment, all in one change group.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/store.hpp"

namespace pos {

// What one supplier payment gives one target. Not the customer payment's allocation: this one
// names its kind and may point at an expense.
struct SupplierAllocation {
  std::string kind = "bill";  // exactly "expense" makes an expense target; anything else a bill
  std::string bill_id;        // the bill's id, or the expense's
  double amount = 0;
  static const RecordReader<SupplierAllocation>& json_reader();
};

struct SupplierPaymentInput {
  std::string supplier_id;
  std::string method;
  std::vector<SupplierAllocation> allocations;
  std::optional<std::string> currency;
  std::optional<std::string> reference;
  std::optional<std::string> bank_account_id;
  std::optional<std::string> paid_to;
  std::optional<std::string> user_id;
  // What one unit of `currency` is in the business currency; none: 1 in the business currency, else
  // the rate of the first bill in the payment kept in that currency.
  std::optional<double> exchange_rate;
  static const RecordReader<SupplierPaymentInput>& json_reader();
};

// Records the payment to a supplier of `business_id` ("That supplier is not here." for any other)
// and applies it to each target in order; gives the stored payment. Every target must be of the
// same business. The payment's `base_currency_amount` is its amount at its rate; each allocation
// reaches a bill converted into the bill's currency (by the rates the payment and the bill carry,
// the bill payment keeping the rate it was paid at where that differs from the bill's) and an
// expense in the business currency. Checks the allocations and the rate before the first write; a
// target refused later relies on the caller's rollback. Requires: the caller's transaction.
StoreResult<Json> save_supplier_payment(Tx& c, std::string_view business_id, const SupplierPaymentInput& input);

}  // namespace pos
