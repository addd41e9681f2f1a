#pragma once
// The web-shop orders' partial indexes for the orders page's payment filter and the orders screen's
// figure cards, with the conditions they hold. A read takes a partial index only when its own
// condition holds the index's term as written here, so the readers write these same texts.
#include <string_view>

namespace pos {

// The orders not paid yet, as the orders page's payment filter says it; the index holds the list
// index's keys in its order, so a sum over it adds the orders as a walk of the list index would.
inline constexpr std::string_view kOrdersUnpaidIndex = "cloud_webshop_orders_unpaid";
inline constexpr std::string_view kUnpaidOrderTerm =
    "coalesce(json_extract(data, '$.payment_status'), 'unpaid') NOT IN ('paid', 'refunded')";

// The orders to deliver (confirmed or ready, not picked up) and those still new (in no later stage).
inline constexpr std::string_view kOrdersToDeliverIndex = "cloud_webshop_orders_to_deliver";
inline constexpr std::string_view kToDeliverOrderTerm =
    "coalesce(json_extract(data, '$.status'), 'pending') IN ('confirmed', 'processing', 'ready', 'ready_for_pickup', "
    "'shipped', 'out_for_delivery') AND coalesce(json_extract(data, '$.delivery_method'), '') <> 'pickup'";
inline constexpr std::string_view kOrdersNewIndex = "cloud_webshop_orders_new";
inline constexpr std::string_view kNewOrderTerm =
    "NOT (coalesce(json_extract(data, '$.status'), 'pending') IN ('confirmed', 'processing', 'ready', "
    "'ready_for_pickup', 'shipped', 'out_for_delivery', 'delivered', 'completed', 'cancelled', 'rejected', "
    "'expired'))";

}  // namespace pos
