#pragma once
// The review rows of payments that carry a verification mark, and the day after a day; shared by
// the review list of one session or day and the overview of places where payments wait.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// Running totals over the rows of several sales.
struct VerificationTotals {
  std::int64_t pending = 0;  // marks that read "pending"
  double pending_amount = 0;
  std::int64_t other = 0;  // any other non-null mark ("verified", "rejected" ...)
  double other_amount = 0;
};

// One row per payment of `payments` (a sale's array; anything else gives none) that is an object
// with a non-null `verification`, added to `totals`. `index` counts every element of the array.
// `accountName` names the paying account from the bank-account rows, else the wallet rows.
// Keys come in the row's own order (index, method, label, amount ... verifiedByName).
std::vector<OrderedJson> verification_payment_rows(const Json* payments, std::span<const Json> bank_accounts,
                                                   std::span<const Json> wallets, VerificationTotals& totals);

// The value of `key` as stored, or null when the object lacks it.
OrderedJson copy_or_null(const Json& object, std::string_view key);

// The "%Y-%m-%d" day after `day`; a text that is not such a day comes back unchanged.
std::string next_day(std::string_view day);

// The business's sales ("transaction_type" "sale") rung up outside any register session with a
// "created_at" from `from` (inclusive) to `to`. Sales without a session and with an empty one are
// counted apart, so that each count is a walk of the index by session, kind and time.
StoreResult<std::int64_t> day_sales_outside_sessions(Connection& c, std::string_view business_id,
                                                     const std::string& from, const std::string& to);

}  // namespace pos
