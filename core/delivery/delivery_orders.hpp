#pragma once
// Making delivery orders: by hand, for an invoice or web-shop order marked delivered, from a till
// sale, and from a confirmed web-shop order (with the cancelling of its open deliveries). Each
// runs inside the caller's "BEGIN IMMEDIATE" transaction and writes through the row operations,
// so a failure rolled back leaves no delivery, log row, counter step or outbox row behind.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// The `create_delivery` input.
struct ManualDelivery {
  std::string business_id;
  Json items;  // array of any values, stored unchanged; must not be empty
  std::optional<std::string> delivery_method;  // "delivery" or "pickup"; none: "delivery"
  std::optional<std::string> number;
  std::optional<std::string> invoice_id;
  std::optional<std::string> transaction_id;
  std::optional<std::string> webshop_order_id;
  std::optional<std::string> location_id;
  Json delivery_address;  // object, one line of text, or null
  std::optional<std::string> notes;
  std::optional<std::string> delivery_deadline;
  std::optional<std::string> scheduled_pickup_time;
  std::optional<std::string> carrier;
  std::optional<std::string> tracking_number;
  std::optional<Json> shipping_label_data;
  std::optional<std::string> driver_user_id;
  bool open_to_all = false;
  std::optional<std::int64_t> minutes;  // none: 30
  std::optional<std::string> by;
  std::optional<std::string> by_user_id;
};

// A new "pending" delivery with its log row; handed on at once to the driver or to all drivers
// when asked. The invoice, sale, web-shop order and location it names must be the business's
// own ("That invoice is not here.", "That sale is not here.", "That order is not here.",
// "That location is not here.").
StoreResult<Json> create_delivery_row(Tx& c, const ManualDelivery& input);

// The `mark_delivered` input.
struct MarkDelivered {
  std::string business_id;  // the open business; another business's document is "not here"
  std::string kind;         // "order" or "invoice"
  std::string id;
  std::optional<std::string> number;
  std::optional<std::string> by;
  std::optional<std::string> by_user_id;
};

// Marks every open delivery of the order or invoice delivered; a web-shop order itself becomes
// delivered, and an invoice without any open or delivered delivery gets one made delivered.
// Gives the deliveries changed or made, in the order written.
StoreResult<std::vector<Json>> mark_delivered_row(Tx& c, const MarkDelivered& input);

// Whether the delivery is done: "delivered", or "completed" as the cloud may mark it.
bool delivery_is_done(const Json& delivery);
// Whether any of the deliveries is done.
bool any_delivered(const std::vector<Json>& deliveries);

// The "pending" delivery of a till sale sent to the customer, in the sale's change group, made
// under the id the sale's `delivery_order_id` names when it names one. `customer` is the sale's
// customer row when it has one.
StoreResult<Json> delivery_from_sale(Tx& c, const ChangeContext& ctx, const Json& sale,
                                     const std::optional<Json>& customer, std::optional<std::string_view> number,
                                     std::optional<std::string_view> notes);

// The delivery of a web-shop order: the one it already has (whatever its status), else a new
// "pending" one; none for a cancelled order.
StoreResult<std::optional<Json>> delivery_for_web_order(Tx& c, const ChangeContext& ctx, const Json& order,
                                                        std::optional<std::string_view> number);

// Cancels the order's deliveries that are neither delivered nor cancelled, with `note` as their
// notes and log message; cash collected on one is cleared from it and kept in its log row.
StoreResult<void> cancel_web_order_delivery(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                            std::string_view webshop_order_id, std::string_view note);

}  // namespace pos
