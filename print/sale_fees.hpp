#pragma once
// The extra charges and the cash rounding a sale's paper prints, read from its stored row.
#include <vector>

#include "core/json/json.hpp"
#include "print/escpos.hpp"

namespace pos::print {

// The row's fee lines in order, each its "description" ("Fee" without one) and "amount" (0 without
// one): the "fee_lines" list when it has any object, else the "fees" of the row's "adjustments"
// (an object, or a text holding one).
std::vector<ReceiptAmountLine> paper_fee_lines(const Json& row);

// The "cash_rounding" of the row's "adjustments" (an object, or a text holding one); 0 when it is
// missing or no larger than 0.001 in size.
double receipt_adjustments(const Json& row);

}  // namespace pos::print
