#pragma once
// Shop customers: the customer a shop session may stand for, who an e-mail address belongs to, and
// whose an order is.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// The row when it is a kept customer of the business (its text `business_id` equal, and not
// deleted by a boolean true); otherwise none.
std::optional<Json> active_business_customer(std::optional<Json> customer, std::string_view business_id);

// False only when the row's text `id` is `customer_id`.
bool is_other_customer(std::string_view customer_id, Json customer);

// The text before the first "@"; the whole text when it has none.
std::string email_local_part(std::string_view email);

// Whether the order is the customer's: the same text `customer_id` and `id`, or else the same text
// `customer_email` and `email` with ASCII letters compared without case (not trimmed). An empty
// e-mail matches nothing: every guest order without an address would otherwise be its owner's.
bool order_customer_match(const Json& order, const Json& customer);

// "Your session has ended. Sign in again."
StoreError session_ended_error();

}  // namespace pos
