#include "core/documents/plan_financing.hpp"

#include <algorithm>

namespace pos {

Financing plan_financing(const FinancingInput& in) {
  const double price = std::max(in.price, 0.0);
  const double rate = std::max(in.rate, 0.0) / 100;
  const auto months = static_cast<double>(in.months > 0 ? in.months : 36);
  const auto grace = in.interest_over_grace ? static_cast<double>(std::max<std::int64_t>(in.grace_months, 0)) : 0.0;
  const double years = (months + grace) / 12;
  const bool yearly = in.method == "conventional_apr";
  const double k = yearly ? rate * years : rate;

  Financing out;
  if (in.advance_kind == "percentage") {
    const double share = std::clamp(in.advance, 0.0, 100.0) / 100;
    // The yearly form makes the advance exactly that share of the grand total.
    out.advance = yearly ? (k + 1) * price * share / (k * share + 1) : (1 + rate) * price * share;
  } else {
    out.advance = std::min((k + 1) * price, std::max(in.advance, 0.0));
  }
  // An advance beyond the goods leaves nothing to finance; above the price it would be a charge
  // the plan does not have.
  if (out.advance >= price) out.advance = price;
  out.financed = std::max(price - out.advance, 0.0);
  if (rate > 0 && out.financed > 0) out.interest = yearly ? years * rate * out.financed : rate * price;
  out.total = price + out.interest;
  out.advance_share = out.total == 0 ? 0 : out.advance / out.total * 100;
  out.monthly = (out.interest + out.financed) / months;
  return out;
}

}  // namespace pos
