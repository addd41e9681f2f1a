#pragma once
// Cash rounding of a sale's cash part to the business's step, and the business's active loyalty
// rule.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/sales/sale_records.hpp"
#include "core/store/store.hpp"

namespace pos {

struct CashRounding {
  std::string mode;  // "down", "up" or "nearest"
  double step = 0;   // above 0
};

// The "cash_rounding" step and "cash_rounding_mode" of the "payment_methods" setting; none when
// the step is not a number above 0.
StoreResult<std::optional<CashRounding>> apply_cash_rounding(Connection& c, std::string_view business_id);

// What to add to the cash due so it lands on a whole step: only when the last tender is cash, no
// tender is credit, something is left for cash to pay, and the cash tendered covers the rounded
// due. 0 otherwise.
double cash_rounding_adjustment(double total, std::span<const Tender> tenders,
                                const std::optional<CashRounding>& rounding);

struct LoyaltyRule {
  bool found = false;
  double points_per_amount = 0;
  double redemption_value_per_point = 0;
  double min_redemption_points = 0;
};

// The active rule created last, as stored; none when the business has no rule in force. A rule
// without "is_active" counts as active.
StoreResult<std::optional<Json>> loyalty_rule_row(Connection& c, std::string_view business_id);

// The figures of that same rule.
StoreResult<LoyaltyRule> load_loyalty_rule(Connection& c, std::string_view business_id);

}  // namespace pos
