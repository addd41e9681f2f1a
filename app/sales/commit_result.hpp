#pragma once
// The answer of the till commands that record a transaction (a sale, a return): the stored row,
// its totals, the change, the oversold lines and whether the number came from the local series.
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/sales/line_pricing.hpp"

namespace pos {

struct CommitResult {
  Json transaction;  // the TransactionRow as stored, snake_case keys; may be left null when
                     // `transaction_text` carries it
  std::string transaction_text;  // `dump_json(transaction)` when the caller has it; else empty
  SaleTotals totals;
  std::optional<double> change_due;
  std::vector<std::string> oversold;
  bool numbered_locally = false;
};

// {transaction, totals{subtotal, lineDiscountTotal, orderDiscountAmount, couponAmount, taxAmount,
// total, itemCount, deliveryFee, feesAmount}, changeDue, oversold, numberedLocally}, in that order;
// a number that is not finite is written null.
OrderedJson write_commit_result(const CommitResult& result);
// The same answer as its text (`dump_json(write_commit_result(result))`), the transaction's stored
// text put in as it is when the result carries it.
std::string write_commit_result_text(const CommitResult& result);

}  // namespace pos
