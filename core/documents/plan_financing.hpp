#pragma once
// The money figures of an instalment plan from its price and terms: the advance, what is
// financed, the interest, the grand total and the monthly instalment. Unrounded; callers round
// where they show them.
#include <cstdint>
#include <string>

namespace pos {

struct FinancingInput {
  std::string method;        // "conventional_apr": a yearly rate on what is financed; else a flat rate
  std::string advance_kind;  // "percentage": `advance` is a percent of the total; else an amount
  double price = 0;          // the goods total
  std::int64_t months = 0;   // 0 or less counts as 36
  std::int64_t grace_months = 0;
  double rate = 0;  // percent, a year under the yearly method
  double advance = 0;
  bool interest_over_grace = false;  // the grace months count as interest time
};

struct Financing {
  double advance = 0;
  double advance_share = 0;  // percent of the total
  double financed = 0;
  double interest = 0;
  double total = 0;
  double monthly = 0;
};

// Never fails. An advance at or above the goods total is the goods total, so no plan asks for
// more up front than it costs.
Financing plan_financing(const FinancingInput& input);

}  // namespace pos
