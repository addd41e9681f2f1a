#pragma once
// The customer side of a till sale: may the sale go on account, may it be paid from the wallet
// or with points, how many points it earns, and the postings to the customer row and the
// loyalty ledger.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/sales/cash_rounding.hpp"
#include "core/sales/sale_records.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

bool has_credit_tender(std::span<const Tender> tenders);
double sum_credit_tenders(std::span<const Tender> tenders);
double sum_account_tenders(std::span<const Tender> tenders);  // "wallet" and "store_credit"
double sum_loyalty_tenders(std::span<const Tender> tenders);

// The business's "credit_settings", read once.
struct CreditSettings {
  std::string over_limit = "block";  // "allow", "approve" or "block" (also when it cannot be read)
  bool unlimited = false;            // its "unlimited_all" when a boolean; false otherwise
};
CreditSettings credit_settings(Connection& c, std::string_view business_id);
// A copy of the customer row, allowed credit up to 9999999 when every customer is.
std::optional<Json> apply_unlimited_credit(const std::optional<Json>& customer, bool unlimited);
// What the customer may still owe: limit less balance, not below 0; 0 without credit allowed.
double customer_credit_headroom(const Json& customer);
// Refuses credit for no customer, a customer not allowed credit, or past the headroom unless the
// policy lets it through.
StoreResult<void> customer_credit_check(const std::optional<Json>& customer, double credit, std::string_view policy,
                                        bool approved);

// What the wallet and points checks settled.
struct CustomerCharges {
  double points_redeemed = 0;  // R
  bool wallet_charged = false;
  LoyaltyRule rule;
};

// Refuses points without a customer, rule or value, more points than held, fewer than the
// minimum, and wallet payments without a customer or past the wallet.
StoreResult<CustomerCharges> check_loyalty_and_wallet(Connection& c, std::string_view business_id,
                                                      const std::optional<Json>& customer,
                                                      std::span<const Tender> tenders);

// P: points earned on the base-currency value of the part not paid with points.
double loyalty_points_earned(const std::optional<Json>& customer, const LoyaltyRule& rule, double total,
                             double loyalty, double rate);

// A signed 64-bit integer of `v`, saturating; 0 for a value that is not a number.
std::int64_t saturating_int(double v);

// Updates the customer's balances and points (one outbox entry "Customer on {number}") when
// anything changed, then writes the "redeem" and "earn" ledger rows whose points are not 0.
struct CustomerPosting {
  std::string business_id;
  std::string customer_id;
  std::string sale_id;
  std::string sale_number;
  double credit = 0;
  double wallet = 0;
  bool wallet_charged = false;
  double points_redeemed = 0;
  double points_earned = 0;
};
StoreResult<void> post_customer_sale(Tx& c, const ChangeContext& ctx, const Json& customer,
                                     const CustomerPosting& posting);

// What lowered the customer's balance: a payment on account, or a return refunded onto the account.
enum class AccountSettlement { Payment, Refund };

// Sets `amount`, paid on account, against the customer's sales that still have something on the
// account (`sale_credit_due`), oldest first, so that what the sales still owe agrees with the
// customer's balance: each sale's "balance_due", "credit_due" and "amount_paid" move by its
// share, its "payment_status" (and "is_credit" once paid) as a later payment sets them, and
// "paid_on_account" keeps the sum of such shares ("returned_on_account" for a refund, whose
// return row is what explains it). Answers what no sale took.
StoreResult<double> settle_sales_on_account(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                            std::string_view customer_id, double amount,
                                            AccountSettlement how = AccountSettlement::Payment);

}  // namespace pos
