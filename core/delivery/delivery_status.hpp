#pragma once
// Moving a delivery order through its statuses, handing it to drivers, its pickup code and its
// shipping label details. Every operation runs inside the caller's "BEGIN IMMEDIATE"
// transaction; on a failure the caller rolls back, so no change survives without its log row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// Whether `status` is one of the ten delivery statuses (exact, case-sensitive).
bool is_delivery_status(std::string_view status);

struct DeliveryStatusChange {
  std::string business_id;  // the open business; another business's delivery is "not here"
  std::string delivery_id;
  std::string status;
  std::optional<std::string> notes;
  std::optional<std::string> tracking_number;
  std::optional<std::string> carrier;
  std::optional<double> collected_amount;
  std::optional<std::string> collected_method;
  std::optional<std::string> by;
  std::optional<std::string> by_user_id;
};

// Sets the status with the stamps that belong to it, logs it, and queues the customer notice
// when the status really changed. Any move is allowed (the web shop reopens cancelled
// deliveries) except "delivered" on a cancelled delivery: that would record goods handed over
// and money collected for an order that is not going out. The delivery of a web-shop order that
// was cancelled, or whose stock was given back, takes no step but a cancel.
// Collected cash is never written over: its log row keeps each collection (amount and method), a
// second collection is refused while the first stands, and a cancellation clears it from the
// delivery, its log row keeping what was cleared.
StoreResult<Json> delivery_status_row(Tx& c, const DeliveryStatusChange& change);

// A web-shop order's goods handed over (the order marked delivered, or its delivery): the order
// is written first in the step's change group with `patch` (nothing but its stamp when empty),
// taken by the cloud only while its order is not cancelled. A cancel that reached the cloud first
// (its stock given back) so refuses the delivery, which is undone with its whole group; a delivery
// that reached the cloud first moves the order's version and refuses the other till's cancel.
// Another change of the order meanwhile (a payment the web shop recorded) refuses nothing.
StoreResult<Json> deliver_unless_cancelled(Tx& c, const ChangeContext& ctx, const Json& order, Json patch);

// The same for any step of a delivery on its order or invoice (`table` "cloud_webshop_orders" or
// "cloud_invoices"): the document is written first with `patch`, taken only while the cloud's
// document is not cancelled, `refusal` said otherwise; its landing moves the document's version,
// so the other till's cancel made meanwhile is refused.
StoreResult<Json> step_unless_cancelled(Tx& c, const ChangeContext& ctx, std::string_view table, const Json& doc,
                                        Json patch, std::string_view refusal);

// The cash collected on the delivery and not cleared; 0 when none.
double collected_cash(const Json& delivery);

// For a cancellation: when `delivery` holds collected cash, adds to `patch` the nulls that clear
// it and gives the log keys that keep it ("payment_cleared_amount", "payment_cleared_method");
// null when nothing was collected.
Json clear_collected_cash(const Json& delivery, Json& patch);

struct DeliveryAssignment {
  std::string business_id;
  std::string delivery_id;
  std::optional<std::string> driver_user_id;  // none: open to all drivers
  std::int64_t minutes = 0;                   // the driver's limit; 0 or less: none
  std::optional<std::string> by;
  std::optional<std::string> by_user_id;
};

// Marks the package "ready_to_dispatch" and hands it to one driver (optionally for a limited time,
// at least 5 minutes) or opens it to all drivers. Logs it; queues no notice.
StoreResult<Json> assign_delivery_row(Tx& c, const DeliveryAssignment& assignment);
// The same inside a change already under way (a delivery handed on as it is created), so its
// writes join that change's outbox group.
StoreResult<Json> assign_delivery_row(Tx& c, const ChangeContext& ctx, const DeliveryAssignment& assignment);

// Six random decimal digits, leading zeros kept.
std::string new_pickup_code();

// Keeps the shipping label details (an object, stamped `savedAt`) on a delivery that is not yet
// delivered or cancelled.
StoreResult<Json> shipping_label_data_row(Tx& c, std::string_view business_id, std::string_view delivery_id,
                                          const Json& label, std::optional<std::string_view> user_id);

// The delivery of the business, or "That delivery is not here." (also for another business's).
StoreResult<Json> business_delivery(Connection& c, std::string_view business_id, std::string_view delivery_id);

}  // namespace pos
