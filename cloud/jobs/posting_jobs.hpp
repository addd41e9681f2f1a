#pragma once
// The share of a bill's or expense's net amount and tax that one payment settles.
#include <utility>

namespace pos {

// (net, tax) in cents for a payment of `amount` after `already_paid` (negative counts as 0) on a
// document of `total` = `subtotal` + `tax`. The payment that reaches the total (within half a
// cent) takes the rest, so rounding of earlier payments lands on it and the shares add up.
std::pair<double, double> payment_share(double amount, double already_paid, double total, double subtotal, double tax);

}  // namespace pos
