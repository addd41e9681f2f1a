#pragma once
// The headline figures of the web-shop orders screen and the product count of each category.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/lists/kept_list_pages.hpp"
#include "core/lists/list_engine.hpp"

namespace pos {

// The orders' list index (the registry's first key list of the orders): the list page and its
// figure cards name it, since the planner would as soon take any index that starts with the
// business (the customer's, the order number's) and then read every order.
inline constexpr std::string_view kOrdersListIndex = "cloud_webshop_orders_l0";
// The status index (the registry's first key of the orders), which the stage counts group.
inline constexpr std::string_view kOrdersStatusIndex = "cloud_webshop_orders_x0";
// Every order of a business newest first (read backwards) and by customer name, each then by id;
// partial on "id IS NOT NULL", which a read must write to take them.
inline constexpr std::string_view kOrdersByDateIndex = "cloud_webshop_orders_by_date";
inline constexpr std::string_view kOrdersByCustomerIndex = "cloud_webshop_orders_by_customer";
// By total in each direction, then by id. These and the one by customer hold the time beside the
// id, so a period's orders are told from the entries.
inline constexpr std::string_view kOrdersByTotalIndex = "cloud_webshop_orders_by_total";
inline constexpr std::string_view kOrdersByTotalDescIndex = "cloud_webshop_orders_by_total_desc";

// The day to count new orders in: any text SQLite's julianday() reads; missing, blank or "all"
// leaves that end open (no start: no new orders at all).
struct OrderFiguresQuery {
  std::optional<std::string> day_start, day_end;
};

struct OrderFigures {
  std::int64_t new_today = 0;  // still new, created in [day_start, day_end)
  std::int64_t unpaid = 0;     // not done or cancelled, payment neither paid nor refunded
  double unpaid_sum = 0;
  std::int64_t to_deliver = 0;  // confirmed or ready, not for pickup
};

// Each figure reads the orders it counts from their own partial index; `documents` walks every
// order of the business instead (what those reads stand in for; the tests compare the two).
StoreResult<OrderFigures> query_order_figures(Connection& c, std::string_view business_id, const OrderFiguresQuery& q,
                                              ListRowsFrom from = ListRowsFrom::kept_rows);

// Live products (not is_deleted, no deleted_at, with a category) per category id; categories
// without products do not appear. A category id stored as a number fails with the column error.
StoreResult<ListCounts> query_category_counts(Connection& c, std::string_view business_id);

}  // namespace pos
