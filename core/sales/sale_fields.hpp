#pragma once
// Small readers, defaults and refusals of the sales store: the sale input's fields, the business
// and stored sale rows, the fee lines and coupon a sale keeps, and payment labels.
#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"
#include "core/util/text.hpp"

namespace pos {

// "Staff": who made a change that names nobody.
std::string default_staff_name();
// "Walk-in": the customer name of a sale without one.
std::string default_customer_name();
// "pickup": how a sale that says nothing is fulfilled.
std::string default_fulfillment_type();
// "That line is not on the sale."
StoreError err_line_not_on_sale();

// The sale's own currency when it gives one (even ""), else the business's text `currency`.
std::optional<std::string> sale_currency(const std::optional<std::string>& currency, const Json& business);

// True only when the row's `currency` is text equal to `currency`.
bool row_currency_is(const Json& row, std::string_view currency);

// The row's `id` when it is text.
std::optional<std::string> take_id(Json row);

// The currency of a country pack entry when it is non-empty text, else "USD".
Json currency_value_of(const Json& country_entry);
// The currency of this computer's country, as a JSON text; "USD" when the pack has none.
Json default_currency_value();

// The customer a sale names: none for no id, "" or exactly "walk-in".
std::optional<std::string> sale_customer_id(const std::optional<std::string>& customer_id);
// The same rule for the `customer_id` of a stored sale that a payment is added to.
std::optional<std::string> payment_customer_id(const std::optional<std::string>& customer_id);

// `id` for a sale fulfilled exactly by "delivery"; none otherwise.
std::optional<std::string> delivery_only(const std::optional<std::string>& id,
                                         const std::optional<std::string>& fulfillment_type);

// "bank_transfer" gives "Bank transfer": underscores become spaces, the first character is
// upper-cased (full Unicode mapping).
std::string method_label(std::string_view method);

// " (session " and the first 8 characters of the id, then ")".
std::string session_tag(std::string_view session_id);

// The sum of the numeric amounts of the stored sale's `payments` whose `method` is exactly `method`.
double payments_total_by_method(const Json& sale, std::string_view method);

// What of a stored sale is still on the customer's account: its "credit_due" when that is a
// number; for rows stored before the sale kept it, the smaller of its "credit" payments and its
// balance due (not below 0).
double sale_credit_due(const Json& sale);

// The business currency: the business row's text "currency", else this computer's country's.
std::string business_currency_of(const Json& business);

// Tender kinds held in the business currency, which a sale in another currency cannot take:
// credit, wallet, loyalty, gift card and store credit.
bool kept_in_business_currency(std::string_view kind);
// label + " is kept in " + currency + "; take the sale in " + currency + " to use it."
StoreError kept_in_business_currency_error(std::string_view label, std::string_view business_currency);

// A coupon as the sale input carries it: a code and an amount.
template <class C>
concept CouponLike = requires(const C& c) {
  { c.code } -> std::convertible_to<std::string_view>;
  { c.amount } -> std::convertible_to<double>;
};

// The coupon when its amount is above 0 and its code is not blank; otherwise none, and the sale's
// coupon amount is then 0.
template <CouponLike C>
std::optional<C> applied_coupon(const std::optional<C>& coupon) {
  if (coupon && coupon->amount > 0 && !is_blank(coupon->code)) return coupon;
  return std::nullopt;
}

// A fee line as the sale input carries it: a description and an amount, other fields carried along.
template <class F>
concept FeeLineLike = requires(const F& f) {
  { f.description } -> std::convertible_to<std::string_view>;
  { f.amount } -> std::convertible_to<double>;
};

// The next fee line among the unread ones with an amount above 0 and a non-blank description,
// copied unchanged; advances past what it read.
template <FeeLineLike F>
std::optional<F> next_kept_fee_line(std::span<const F>& unread) {
  while (!unread.empty()) {
    const F& fee = unread.front();
    unread = unread.subspan(1);
    if (fee.amount > 0 && !is_blank(fee.description)) return fee;
  }
  return std::nullopt;
}

// The fee lines a sale keeps, in input order.
template <FeeLineLike F>
std::vector<F> kept_fee_lines(std::span<const F> fees) {
  std::vector<F> kept;
  while (auto fee = next_kept_fee_line(fees)) kept.push_back(std::move(*fee));
  return kept;
}

}  // namespace pos
