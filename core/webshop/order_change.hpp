#pragma once
// Changing how a web-shop order is fulfilled: collected by the customer ("pickup") or delivered
// ("delivery") with its address, and the order's line costs kept for profit figures. The order's
// delivery orders follow in the caller's transaction.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/store.hpp"

namespace pos {

// The `change_order` input; a JSON null counts as absent. Array form: the fields in this order,
// the first required.
struct OrderChange {
  std::string order_id;
  std::optional<std::string> fulfilment;  // "pickup" or "delivery", exactly
  std::optional<Json> address;            // the delivery address object as the page sends it
  std::optional<Json> profit_data;        // the order's line costs: an array
  std::optional<std::string> by_user_id;
  static const RecordReader<OrderChange>& json_reader();
};

// Applies the change to the order of `business_id` and gives the order as stored after it (the
// order unchanged, with nothing written, when the change names nothing). Pickup cancels the open
// delivery orders ("Changed to pickup"); delivery updates the first open one, else brings back the
// last cancelled one of a confirmed order ("Delivery again"), else has a confirmed order's
// delivery made; an order not confirmed yet gets its delivery when it is. Refuses, before writing:
// "That order is not here." (also another business's), "The line costs are not in a form this app
// knows.", "An order is picked up or delivered.", "A finished or cancelled order keeps how it
// went." and "Give the address it goes to.".
// Requires: the caller's transaction open; it rolls back on an error.
StoreResult<Json> change_webshop_order(Tx& c, std::string_view business_id, const OrderChange& input);

}  // namespace pos
