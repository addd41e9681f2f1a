#pragma once
// Staff steps on a web-shop order: confirm, mark paid, cancel or reject, and move it along
// (processing, shipped, delivered, completed).
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/store.hpp"

namespace pos {

// The `order_action` input. Array form: the fields in this order, the first two required.
struct OrderAction {
  std::string order_id;
  std::string action;  // matched exactly, case included
  std::optional<std::string> payment_method;
  std::optional<std::string> payment_reference;
  std::optional<std::string> delivery_number;
  std::optional<std::string> by_user_id;
  std::optional<std::string> by;
  std::optional<std::string> reason;
  static const RecordReader<OrderAction>& json_reader();
};

// "pending", "awaiting_confirmation" and "awaiting_payment": not confirmed yet.
bool is_awaiting_order_status(std::string_view status);

// Applies the step to the order of `business_id` and gives the order's document after it.
// Refuses "That order is not here." (also for another business's order), the status rules'
// sentences and "Unknown order action {}."; a confirming step also makes or keeps the order's
// delivery and queues the customer's "notify_order" notice.
// Requires: the caller's transaction open; a failure part-way leaves the rollback to it.
StoreResult<Json> apply_order_action(Tx& c, std::string_view business_id, const OrderAction& input);

}  // namespace pos
