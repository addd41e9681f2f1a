#pragma once
// The signed-in shop customer's pages: their details, the checkout filled in from their last
// order, and their orders.
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// Saves the customer's `name` (up to 120 characters) and `mobile` (up to 40), trimmed, null when
// blank or not a text; answers {`customer`: the customer view}. Refuses "Nothing to save" and,
// for an `email` other than the customer's own, "Confirm the new email with the code we send to
// it": an address changes only through a confirmed code.
// Requires: the locked store, outside any transaction.
StoreResult<Json> save_shop_profile(Connection& c, const ChangeContext& ctx, std::string_view business_id,
                                    const Json& customer, const Json& payload);

// {`customer`: the customer's `address`, `email`, `mobile`, `name`, `tin_number`; `prefill`: the
// name, e-mail and phone of their newest order, or null without one}.
// Requires: a connection of the store; it writes nothing.
StoreResult<Json> shop_checkout_prefill(Connection& c, std::string_view business_id, const Json& customer);

// {`orders`: summaries of the customer's newest 100 orders, newest first: the history's first
// page}. The customer's own orders are read, however many other shoppers' are newer.
// Requires: a connection of the store; it writes nothing.
StoreResult<Json> shop_customer_orders(Connection& c, std::string_view business_id, const Json& customer);

}  // namespace pos
