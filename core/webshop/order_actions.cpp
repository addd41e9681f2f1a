/*
 * Applies one staff step to a web-shop order. The action's text picks a branch that only fills a
 * JSON patch or refuses, so a step the order's status rules out ends before anything is written.
 * The patch then goes to the order in one write, and two flags set along the way decide what
 * follows it. A releasing step gives back the held stock and cancels the delivery; a confirming
 * step gets the delivery and queues the customer's notice. An error after the write is handed up
 * as it is, and the caller's rollback undoes the earlier parts.
 */
#include "core/webshop/order_actions.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/delivery/delivery_orders.hpp"
#include "core/delivery/delivery_status.hpp"
#include "core/json/row_read.hpp"
#include "core/store/jobs.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"
#include "core/webshop/order_reservations.hpp"
#include "core/webshop/order_rows.hpp"

namespace pos {
namespace {

constexpr std::string_view kOrders = "cloud_webshop_orders";

// 100 as "100", 12.5 as "12.5": the shortest text that reads back as the same number.
std::string shortest_number(double value) { return fmt::format("{}", value); }

// Turns a stored code into words for the notes: "bank_transfer" becomes "bank transfer". It works
// on its own copy, so the order's value keeps its underscores.
std::string spaced(std::string text) {
  for (auto& ch : text) {
    if (ch == '_') ch = ' ';
  }
  return text;
}

// The order's notes after a cancel, or none when they stay as they are.
std::optional<std::string> cancel_notes(const Json& order, const std::optional<std::string>& reason, bool refunded) {
  // None keeps "notes" out of the patch altogether, which is not the same as writing an empty
  // text.
  if (!reason && !refunded) return std::nullopt;
  std::string notes;
  // Earlier notes stay on top. With notes "Ring twice", reason "Out of stock" and a paid total of
  // 12.5 by "bank_transfer", the result is "Ring twice", "Cancelled: Out of stock" and "Refunded
  // 12.5 by bank transfer", each on its own line.
  if (auto old = json_str(order, "notes")) notes = std::string(*old) + "\n";
  if (reason) notes += "Cancelled: " + *reason;
  if (refunded) {
    const auto method = json_string(order, "payment_method");
    // The line break is needed only after a reason, since old notes already end with one. A
    // missing total reads as 0.
    notes += (reason ? "\n" : "") + std::string("Refunded ") + shortest_number(json_f64(order, "total").value_or(0)) +
             " by " + (method ? spaced(*method) : std::string("the way it was paid"));
  }
  return notes;
}

}  // namespace

const RecordReader<OrderAction>& OrderAction::json_reader() {
  // The order of these calls is the order of the array form, so moving one changes what an array
  // input means.
  static const auto reader = RecordReader<OrderAction>("OrderAction")
                                 .required("orderId", &OrderAction::order_id)
                                 .required("action", &OrderAction::action)
                                 .optional("paymentMethod", &OrderAction::payment_method)
                                 .optional("paymentReference", &OrderAction::payment_reference)
                                 .optional("deliveryNumber", &OrderAction::delivery_number)
                                 .optional("byUserId", &OrderAction::by_user_id)
                                 .optional("by", &OrderAction::by)
                                 .optional("reason", &OrderAction::reason);
  return reader;
}

bool is_awaiting_order_status(std::string_view status) {
  return status == "pending" || status == "awaiting_confirmation" || status == "awaiting_payment";
}

StoreResult<Json> apply_order_action(Tx& c, std::string_view business_id, const OrderAction& input) {
  auto found = business_webshop_order(c, business_id, input.order_id);
  if (!found) return std::unexpected(found.error());
  const Json& order = *found;
  const std::string order_number(json_str(order, "order_number").value_or(""));
  // An order without a status counts as "pending", so "paid" confirms it as well.
  const std::string status(json_str(order, "status").value_or("pending"));
  const ChangeContext ctx = make_change_context(input.by_user_id, std::string(business_id));
  const std::string now = now_text();
  const std::string_view action = input.action;

  Json patch = Json::object();
  bool confirming = false;
  // Fills the patch for a confirmation and marks it for the delivery and the notice after the
  // write. Both expiry times become null, as a confirmed order no longer waits to run out.
  auto confirm_step = [&] {
    patch["status"] = "confirmed";
    patch["confirmed_at"] = now;
    patch["confirmed_by"] = input.by ? *input.by : std::string("admin");
    patch["expires_at"] = nullptr;
    patch["reservation_expires_at"] = nullptr;
    confirming = true;
  };
  // Cancel and reject give back what the order holds: refused outright when it is already closed.
  bool releasing = false;
  // More than a check: on success it also fills the patch and sets `releasing`. Refusing an order
  // already cancelled keeps its stock from being given back twice.
  auto check_cancellable = [&]() -> StoreResult<void> {
    if (status == "cancelled") return std::unexpected(store_error("That order is already cancelled."));
    if (status == "delivered" || status == "completed") {
      return std::unexpected(store_error("A delivered order cannot be cancelled."));
    }
    patch["status"] = "cancelled";
    patch["inventory_status"] = "released";
    releasing = true;
    return {};
  };

  if (action == "confirm") {
    if (status == "cancelled") return std::unexpected(store_error("A cancelled order cannot be confirmed."));
    confirm_step();
  } else if (action == "paid") {
    // Payment confirms an order that is still waiting. One already further on, say "shipped",
    // keeps its status and gets only the payment fields.
    if (is_awaiting_order_status(status)) confirm_step();
    patch["payment_status"] = "paid";
    if (input.payment_method) patch["payment_method"] = *input.payment_method;
    if (input.payment_reference) patch["payment_reference"] = *input.payment_reference;
  } else if (action == "cancel") {
    if (auto r = check_cancellable(); !r) return std::unexpected(r.error());
    // Only a payment status of exactly "paid" becomes a refund; otherwise it stays as it is and
    // the notes name no refund.
    const bool refunded = json_str(order, "payment_status") == "paid";
    if (refunded) patch["payment_status"] = "refunded";
    if (auto notes = cancel_notes(order, input.reason, refunded)) patch["notes"] = *notes;
  } else if (action == "reject") {
    if (auto r = check_cancellable(); !r) return std::unexpected(r.error());
    patch["payment_status"] = "rejected";
    patch["rejection_reason"] = text_or_null(input.reason);
  } else if (action == "processing" || action == "pending" || action == "shipped") {
    if (status == "cancelled") return std::unexpected(store_error("A cancelled order is reopened, not moved."));
    // The action's own name is the new status.
    patch["status"] = input.action;
  } else if (action == "delivered" || action == "completed") {
    patch["status"] = input.action;
    patch["fulfilled_at"] = now;
    patch["fulfilled_by"] = text_or_null(input.by);
  } else {
    // A different case, such as "Confirm", ends here too.
    return std::unexpected(store_error("Unknown order action " + input.action + "."));
  }

  // Taken from the order as it was read, before the write below; null when it has no such time.
  const Json version = order.value("updated_at", Json(nullptr));
  // Goods handed over on an order this till holds open go unless the other till cancelled it
  // first; one delivered here although cancelled (its stock already given back) goes as it is.
  const bool delivering = (action == "delivered" || action == "completed") && status != "cancelled";
  auto updated = delivering ? deliver_unless_cancelled(c, ctx, order, std::move(patch))
                            : update_row(c, ctx, kOrders, input.order_id, std::move(patch), "Order " + order_number);
  if (!updated) return updated;
  if (releasing) {
    // What goes back is what this till sees the order hold, so the cloud takes the cancel only on
    // the order this till read: an edit another till made meanwhile (holding more or less) refuses
    // it, and it is undone here. The order is queued first, so none of the stock it gives back
    // reaches the cloud before the cancel is taken.
    if (auto r = push_if_unchanged(c, kOrders, input.order_id, version, kOrderCancelledElsewhere); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = release_order_reservations(c, ctx, business_id, input.order_id, order_number); !r) {
      return std::unexpected(r.error());
    }
    // A reject comes through here too, so its delivery gets the same note as a cancel.
    if (auto r = cancel_web_order_delivery(c, ctx, business_id, input.order_id,
                                           "Auto-cancelled: webshop order cancelled");
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (!confirming) return updated;

  // Works from the order as written, so it already carries the confirmed status.
  auto delivery = delivery_for_web_order(c, ctx, *updated, input.delivery_number);
  if (!delivery) return std::unexpected(delivery.error());
  std::vector<JobDependency> waits_for = {{std::string(kOrders), input.order_id}};
  Json delivery_id = nullptr;
  // Having no delivery is not an error: the notice then carries a null delivery id and waits for
  // the order alone.
  if (*delivery) {
    if (auto id = json_string(**delivery, "id")) {
      delivery_id = *id;
      waits_for.push_back({"cloud_delivery_orders", *id});
    }
  }
  const Json payload = {{"businessId", std::string(business_id)},
                        {"orderId", input.order_id},
                        {"eventType", "order_confirmed"},
                        {"deliveryOrderId", delivery_id}};
  // The last text depends only on the order, so confirming order "w7" again passes "confirmed:w7"
  // once more.
  auto queued = enqueue_job(c, std::string_view(business_id), "notify_order", payload, waits_for,
                            "Tell the customer " + order_number + " is confirmed", "confirmed:" + input.order_id);
  // A notice that cannot be queued fails the whole step, and the confirmation is rolled back with
  // it.
  if (!queued) return std::unexpected(queued.error());
  return updated;
}

}  // namespace pos
