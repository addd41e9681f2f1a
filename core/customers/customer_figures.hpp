#pragma once
// A customer's running figures (what is owed, the wallet, the points) change by movements: the
// customer row carries the figure as this till sees it, and a movement row carries the change,
// which the cloud adds to the figure it holds. Two tills changing one customer offline both count.
#include <optional>
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// Writes `patch` on the customer and, when it moves "outstanding_balance", "wallet_balance" or
// "loyalty_points" away from `before` (the customer row as read, absent keys counting as 0), a
// "cloud_customer_balance_changes" row naming the customer with each move as
// "<figure>_change". Gives the customer's document after the change.
StoreResult<Json> update_customer_figures(Tx& c, const ChangeContext& ctx, std::string_view customer_id,
                                          const Json& before, Json patch,
                                          std::optional<std::string_view> label = std::nullopt);

}  // namespace pos
