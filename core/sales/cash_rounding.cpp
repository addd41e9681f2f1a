/*
 * Reads a business's cash rounding setting, works out how far rounding moves the amount due in
 * cash, and loads the loyalty rule. The optional from apply_cash_rounding feeds
 * cash_rounding_adjustment, which answers 0 when it is empty.
 */
#include "core/sales/cash_rounding.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/books/business_settings.hpp"
#include "core/json/row_read.hpp"
#include "core/sales/line_pricing.hpp"
#include "core/store/rows.hpp"

namespace pos {

// Only a failed read is an error; a missing or non-positive step means no rounding. An unknown
// mode falls back to "nearest".
StoreResult<std::optional<CashRounding>> apply_cash_rounding(Connection& c, std::string_view business_id) {
  auto setting = load_business_setting(c, business_id, "payment_methods");
  if (!setting) return std::unexpected(setting.error());
  if (!setting->is_object()) return std::optional<CashRounding>();
  const auto step = json_f64(*setting, "cash_rounding");
  if (!step || !(*step > 0)) return std::optional<CashRounding>();
  const auto mode = json_str(*setting, "cash_rounding_mode");
  std::string m = "nearest";
  if (mode == std::optional<std::string_view>("down")) m = "down";
  if (mode == std::optional<std::string_view>("up")) m = "up";
  return std::optional<CashRounding>(CashRounding{m, *step});
}

// Returns the signed change to the total. For a total of 10.02, 5 by card, 5 in cash and a step of
// 0.05, the due is 5.02, or 100.4 steps. "nearest" settles at 5.00 and returns -0.02; "up" needs
// 5.05, which the cash does not reach, so it returns 0.
double cash_rounding_adjustment(double total, std::span<const Tender> tenders,
                                const std::optional<CashRounding>& rounding) {
  if (!rounding || !(rounding->step > 0) || tenders.empty() || tenders.back().kind != "cash") return 0;
  double other = 0, cash = 0;
  for (const Tender& t : tenders) {
    // One credit tender anywhere rules out rounding for the whole sale.
    if (t.kind == "credit") return 0;
    if (t.kind != "cash") other += t.amount;
    else cash += t.amount;
  }
  const double due = round_money(total - other);
  if (!(due > 0)) return 0;
  const double units = round_money(due) / rounding->step;
  // The tolerance keeps a due that is already a whole number of steps where it is.
  double n;
  if (rounding->mode == "down") {
    n = std::floor(units + 1e-9);
  } else if (rounding->mode == "up") {
    n = std::ceil(units - 1e-9);
  } else {
    n = std::round(units);
  }
  const double settled = round_money(rounding->step * n);
  // The rounding is taken on cash handed over: cash short of the rounded due settles nothing, so
  // the sale keeps its exact balance (a sale left unpaid takes no rounding on money never tendered).
  if (round_money(cash) < settled) return 0;
  return round_money(settled - due);
}

// A rule without an `is_active` field counts as active.
StoreResult<std::optional<Json>> loyalty_rule_row(Connection& c, std::string_view business_id) {
  return first_row_by(c, "cloud_loyalty_rules", "business_id = ?1 AND coalesce(json_extract(data, '$.is_active'), 1) = 1",
                      {std::string(business_id)}, "json_extract(data, '$.created_at')", true);
}

// Having no rule is a success with `found` left unset; numbers missing from a rule read as 0.
StoreResult<LoyaltyRule> load_loyalty_rule(Connection& c, std::string_view business_id) {
  auto found = loyalty_rule_row(c, business_id);
  if (!found) return std::unexpected(found.error());
  LoyaltyRule rule;
  if (!*found) return rule;
  const Json& row = **found;
  rule.found = true;
  rule.points_per_amount = json_f64(row, "points_per_amount").value_or(0);
  rule.redemption_value_per_point = json_f64(row, "redemption_value_per_point").value_or(0);
  rule.min_redemption_points = json_f64(row, "min_redemption_points").value_or(0);
  return rule;
}

}  // namespace pos
