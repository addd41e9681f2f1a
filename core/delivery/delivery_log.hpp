#pragma once
// The update log of delivery orders, the customer notices their status changes queue, and the
// business's drivers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// Adds one "status_change" row to `cloud_delivery_updates` (user id from `ctx`). The keys of
// `money` (an object, or null for none) go on the row too: the cash a step collected or cleared.
StoreResult<Json> record_delivery_update(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                         std::string_view delivery_id, std::string_view status,
                                         std::string_view message, std::optional<std::string_view> user_name,
                                         const Json& money = nullptr);

// The customer notice a delivery status sends ("order_ready", ...); none for statuses that send
// none ("pending", "picking", "cancelled", or anything else).
std::optional<std::string_view> delivery_event_type(std::string_view status);

// Queues the "notify_delivery" job for the delivery's current status, waiting on the delivery's
// push; false when the status sends no notice. A `dedupe` key already queued adds nothing.
StoreResult<bool> queue_delivery_notification(Connection& c, const Json& delivery, std::string_view dedupe);

// The business's members whose role is exactly "delivery", with their profile's name, e-mail
// and phone (null when the profile lacks them), in member id order.
StoreResult<std::vector<Json>> delivery_drivers(Connection& c, std::string_view business_id);

// `status` with every "_" as a space: "out for delivery".
std::string status_words(std::string_view status);

}  // namespace pos
