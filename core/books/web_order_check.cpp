/*
 * Looks up one web shop order by its number within a business and tells whether it belongs to the
 * given customer. An unknown number and another customer's order both give false, so callers
 * cannot tell them apart.
 */
#include "core/books/web_order_check.hpp"

#include <nlohmann/json.hpp>

#include "core/store/rows.hpp"
#include "core/webshop/shop_customers.hpp"

namespace pos {

StoreResult<bool> webshop_order_by_number(Connection& c, std::string_view business_id, std::string_view order_number,
                                          const Json& customer) {
  auto orders = select_rows(c, "cloud_webshop_orders", "business_id = ?1 AND json_extract(data, '$.order_number') = ?2",
                            {std::string(business_id), std::string(order_number)}, "id", 1, 0);
  if (!orders) return std::unexpected(std::move(orders.error()));
  return !orders->empty() && order_customer_match(orders->front(), customer);
}

}  // namespace pos
