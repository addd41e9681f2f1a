/*
 * Decides whether a customer may pay by credit, wallet or points, and writes the results to the
 * store. The checks only read: they add up tenders by kind, compare them with the customer row and
 * answer an error text or the charges to make. The posting function then turns those charges into
 * one customer update and the ledger rows, so the checks must come first. Settling spreads a later
 * payment or refund over the customer's open sales. Comparisons of money allow half a cent, so
 * that rounding noise does not refuse a payment or leave a sale open.
 */
#include "core/sales/customer_accounts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/customers/customer_figures.hpp"
#include "core/books/business_settings.hpp"
#include "core/json/row_read.hpp"
#include "core/sales/line_pricing.hpp"
#include "core/sales/sale_fields.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"

namespace pos {

namespace {
// Adds the amounts of the tenders whose kind is in the list; a tender counts once, as the inner
// loop stops at its first match. Starting from -0.0 leaves the first amount exactly as it is, and
// with no match the result still equals 0, so callers' "> 0" tests are false.
double sum_kinds(std::span<const Tender> tenders, std::initializer_list<std::string_view> kinds) {
  double sum = -0.0;
  for (const Tender& t : tenders) {
    for (auto k : kinds) {
      if (t.kind == k) {
        sum += t.amount;
        break;
      }
    }
  }
  return sum;
}

// Points as the shortest decimal text: 120, 12.5.
std::string points_text(double v) { return fmt::format("{}", v); }
}  // namespace

bool has_credit_tender(std::span<const Tender> tenders) {
  for (const Tender& t : tenders) {
    if (t.kind == "credit") return true;
  }
  return false;
}
double sum_credit_tenders(std::span<const Tender> tenders) { return sum_kinds(tenders, {"credit"}); }
double sum_account_tenders(std::span<const Tender> tenders) { return sum_kinds(tenders, {"store_credit", "wallet"}); }
double sum_loyalty_tenders(std::span<const Tender> tenders) { return sum_kinds(tenders, {"loyalty"}); }

// Any failure ends in the strict defaults: a setting that cannot be loaded or is not an object
// gives "block" and no unlimited credit, and so does an unknown policy word or an "unlimited_all"
// that is not a boolean. No error reaches the caller.
CreditSettings credit_settings(Connection& c, std::string_view business_id) {
  CreditSettings out;
  auto setting = load_business_setting(c, business_id, "credit_settings");
  if (!setting || !setting->is_object()) return out;
  const auto policy = json_str(*setting, "over_limit");
  if (policy == std::optional<std::string_view>("allow")) out.over_limit = "allow";
  if (policy == std::optional<std::string_view>("approve")) out.over_limit = "approve";
  const auto it = setting->find("unlimited_all");
  out.unlimited = it != setting->end() && it->is_boolean() && it->get<bool>();
  return out;
}

// Works on a copy, so the raised limit does not touch the row passed in. The balance is kept, so a
// customer owing 200 has a headroom of 9999799, not an endless one.
std::optional<Json> apply_unlimited_credit(const std::optional<Json>& customer, bool unlimited) {
  if (!customer) return std::nullopt;
  Json copy = *customer;
  if (unlimited && copy.is_object()) {
    copy["credit_allowed"] = true;
    copy["credit_limit"] = 9999999;
  }
  return copy;
}

// A limit of 500 with 620 owed gives 0, not -120. A negative balance, money the customer has in
// hand, adds to the headroom: 500 with -50 owed gives 550. A missing limit or balance counts as 0.
double customer_credit_headroom(const Json& customer) {
  if (!json_bool(customer, "credit_allowed")) return 0;
  const double limit = json_f64(customer, "credit_limit").value_or(0);
  const double owed = json_f64(customer, "outstanding_balance").value_or(0);
  return std::max(limit - owed, 0.0);
}

StoreResult<void> customer_credit_check(const std::optional<Json>& customer, double credit, std::string_view policy,
                                        bool approved) {
  // Written as a negation so that a NaN amount also leaves here, along with zero and negative
  // ones; a sale without credit needs no customer.
  if (!(credit > 0)) return {};
  if (!customer) return std::unexpected(store_error("Putting a sale on account needs a customer."));
  const std::string name(json_str(*customer, "name").value_or("This customer"));
  // Comes before the policy is looked at: "allow" and a manager's approval lift the limit only,
  // not a ban on credit.
  if (!json_bool(*customer, "credit_allowed")) return std::unexpected(store_error(name + " is not allowed credit."));
  const double headroom = customer_credit_headroom(*customer);
  // With 100 of headroom, 100.004 passes and 100.01 does not. The approval counts only under the
  // "approve" policy; under "block" it changes nothing.
  if (credit > headroom + 0.005) {
    if (policy == "allow" || (policy == "approve" && approved)) return {};
    std::string message = name + " has " + two_decimals(headroom) + " of credit left; " + two_decimals(credit) +
                          " is over the limit by " + two_decimals(credit - headroom) + ".";
    if (policy == "approve") message += " A manager's PIN lets it through.";
    return std::unexpected(store_error(message));
  }
  return {};
}

StoreResult<CustomerCharges> check_loyalty_and_wallet(Connection& c, std::string_view business_id,
                                                      const std::optional<Json>& customer,
                                                      std::span<const Tender> tenders) {
  // The rule is loaded even when no points are tendered, because it is handed back in the result,
  // where the points earned can be worked out from it.
  auto rule = load_loyalty_rule(c, business_id);
  if (!rule) return std::unexpected(rule.error());
  CustomerCharges out;
  out.rule = *rule;
  const double wallet = sum_account_tenders(tenders);
  const double loyalty = sum_loyalty_tenders(tenders);

  // Reads the customer without testing for one, so both callers below must have refused a missing
  // customer first. It marks the wallet as charged only after the balance has covered the amount.
  auto wallet_check = [&]() -> StoreResult<void> {
    const double balance = json_f64(*customer, "wallet_balance").value_or(0);
    if (wallet > balance + 0.005) {
      return std::unexpected(store_error("The customer's wallet holds " + two_decimals(balance) + "."));
    }
    out.wallet_charged = true;
    return {};
  };

  if (loyalty > 0) {
    if (!customer) return std::unexpected(store_error("Loyalty points need a customer on the sale."));
    if (!rule->found) return std::unexpected(store_error("This business has no loyalty rule."));
    if (!(rule->redemption_value_per_point > 0)) {
      return std::unexpected(store_error("The loyalty rule gives points no value."));
    }
    // Points are spent whole, rounded up so that they cover the amount: 10 paid at 0.3 a point is
    // 33.3, so 34 points. The test above keeps this from dividing by zero.
    const double needed = std::ceil(loyalty / rule->redemption_value_per_point);
    const double have = json_f64(*customer, "loyalty_points").value_or(0);
    if (needed > have) {
      return std::unexpected(store_error("The customer has " + points_text(have) + " points, worth " +
                                         two_decimals(have * rule->redemption_value_per_point) + "."));
    }
    // The minimum applies to the points spent, not those held: with a minimum of 100, spending 40
    // is refused even if the customer has 500.
    if (rule->min_redemption_points > needed) {
      return std::unexpected(store_error("At least " + points_text(rule->min_redemption_points) +
                                         " points must be redeemed at once."));
    }
    out.points_redeemed = needed;
    if (wallet > 0) {
      if (auto ok = wallet_check(); !ok) return std::unexpected(ok.error());
    }
    return out;
  }
  if (wallet > 0) {
    if (!customer) return std::unexpected(store_error("A wallet payment needs a customer on the sale."));
    if (auto ok = wallet_check(); !ok) return std::unexpected(ok.error());
  }
  return out;
}

// Only the part paid with points is taken off; wallet and credit parts still earn. A total of 105
// with 20 paid in points, at rate 1 and 0.5 points per amount, gives 42.5, rounded down to 42.
// More loyalty than total earns 0 instead of a negative number.
double loyalty_points_earned(const std::optional<Json>& customer, const LoyaltyRule& rule, double total,
                             double loyalty, double rate) {
  if (!customer || !rule.found || !(rule.points_per_amount > 0)) return 0;
  return std::floor(rule.points_per_amount * (std::max(total - loyalty, 0.0) * rate));
}

std::int64_t saturating_int(double v) {
  if (std::isnan(v)) return 0;
  // As a double this literal is 2 to the 63rd, one above the largest integer, so the test must be
  // ">=": casting that value would be undefined behaviour. Values in range lose their fraction
  // towards zero, 12.9 becoming 12.
  constexpr double hi = 9223372036854775807.0;
  if (v >= hi) return std::numeric_limits<std::int64_t>::max();
  if (v <= -hi) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Writes new balances, not differences, worked out from the customer row passed in, so that row
// must be current. With 120 points, 34 redeemed and 42 earned, the row gets 128 and the ledger
// gets -34 and 42. An error returns at once, and whatever was written before it is left to the
// caller's transaction.
StoreResult<void> post_customer_sale(Tx& c, const ChangeContext& ctx, const Json& customer,
                                     const CustomerPosting& p) {
  Json patch = Json::object();
  if (p.credit > 0) {
    patch["outstanding_balance"] = round_money(json_f64(customer, "outstanding_balance").value_or(0) + p.credit);
  }
  if (p.wallet_charged) patch["wallet_balance"] = round_money(json_f64(customer, "wallet_balance").value_or(0) - p.wallet);
  if (p.points_redeemed > 0 || p.points_earned > 0) {
    patch["loyalty_points"] =
        saturating_int(std::round(json_f64(customer, "loyalty_points").value_or(0) - p.points_redeemed + p.points_earned));
  }
  // A sale that moves neither balance nor points leaves the customer row alone, so no outbox entry
  // arises.
  if (!patch.empty()) {
    auto updated = update_customer_figures(c, ctx, p.customer_id, customer, std::move(patch), "Customer on " + p.sale_number);
    if (!updated) return std::unexpected(updated.error());
  }
  auto ledger = [&](double points, std::string_view type) -> StoreResult<void> {
    if (points == 0) return {};
    Json row = Json::object();
    row["business_id"] = p.business_id;
    row["customer_id"] = p.customer_id;
    row["points"] = saturating_int(points);
    row["transaction_type"] = std::string(type);
    row["reference_id"] = p.sale_id;
    row["reference_number"] = p.sale_number;
    row["notes"] = "Sale " + p.sale_number;
    auto inserted = insert_row(c, ctx, "cloud_loyalty_transactions", std::move(row));
    if (!inserted) return std::unexpected(inserted.error());
    return {};
  };
  // The redeemed points go in negated, so that the ledger amounts add up to the change in points.
  // With nothing redeemed this is -0.0, which equals 0 and writes no row.
  if (auto r = ledger(-p.points_redeemed, "redeem"); !r) return r;
  return ledger(p.points_earned, "earn");
}

StoreResult<double> settle_sales_on_account(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                            std::string_view customer_id, double amount, AccountSettlement how) {
  const bool refund = how == AccountSettlement::Refund;
  const std::string counter = refund ? "returned_on_account" : "paid_on_account";
  // Ordering by id after the creation time gives sales of the same moment a fixed order. In SQL a
  // missing status compares as NULL, so a sale without one is not picked.
  auto sales = select_rows(c, "cloud_transactions",
                           "business_id = ?1 AND json_extract(data, '$.customer_id') = ?2 AND "
                           "json_extract(data, '$.transaction_type') = 'sale' AND "
                           "json_extract(data, '$.status') <> 'cancelled'",
                           {std::string(business_id), std::string(customer_id)},
                           "json_extract(data, '$.created_at'), id", kEveryRow, 0);
  if (!sales) return std::unexpected(std::move(sales.error()));
  double left = amount;
  for (const Json& sale : *sales) {
    if (!(left > 0.005)) break;
    const auto id = json_string(sale, "id");
    if (!id) continue;
    const double balance = round_money(json_f64(sale, "balance_due").value_or(0));
    const double due = sale_credit_due(sale);
    // A share is held to the money left, the sale's credit part and its open balance. Paying 100
    // on sales that owe 60 and 80 on account gives 60 to the older, now "paid", and 40 to the
    // next, left "partial" with 40 open.
    const double share = std::min({left, due, balance});
    // Sales with nothing left on account are passed over without a write.
    if (!(share > 0.005)) continue;
    const double new_balance = round_money(std::max(balance - share, 0.0));
    Json patch = Json::object();
    patch["balance_due"] = finite_or_null(new_balance);
    patch["credit_due"] = finite_or_null(round_money(std::max(due - share, 0.0)));
    patch["amount_paid"] = finite_or_null(round_money(json_f64(sale, "amount_paid").value_or(0) + share));
    patch[counter] = finite_or_null(round_money(json_f64(sale, counter).value_or(0) + share));
    // Judged by the whole balance, not the credit part: if other money is still open, the sale
    // stays "partial" and keeps its credit flag even when its credit part reaches 0.
    patch["payment_status"] = new_balance <= 0.005 ? "paid" : "partial";
    if (new_balance <= 0.005) patch["is_credit"] = false;
    const std::string number(json_str(sale, "transaction_number").value_or(""));
    auto updated = update_row(c, ctx, "cloud_transactions", *id, std::move(patch),
                              (refund ? "Refund on " : "Payment on ") + number);
    if (!updated) return std::unexpected(std::move(updated.error()));
    // A payment's share lands only on the sale as this till read it: the sale's figures are
    // written from this copy. (A refund's return row goes to the cloud before its shares, so
    // it could not be undone with them; it stands as the other till's payment does.)
    if (!refund) {
      // The time stamp comes from the copy read before the update above, which is what the
      // condition must compare with. A sale without one passes null.
      if (auto r = push_if_unchanged(c, "cloud_transactions", *id, sale.value("updated_at", Json(nullptr)),
                                     kSaleChangedElsewhere);
          !r) {
        return std::unexpected(r.error());
      }
    }
    left -= share;
  }
  // A negative amount settles nothing and answers 0. A remainder of up to half a cent ends the
  // loop and is handed back.
  return std::max(left, 0.0);
}

}  // namespace pos
