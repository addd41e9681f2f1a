#include "core/delivery/delivery_status.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/delivery/delivery_lines.hpp"
#include "core/delivery/delivery_log.hpp"
#include "core/json/row_read.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::array<std::string_view, 10> kStatuses = {
    "pending", "preparing",        "picking",   "packed", "ready_to_dispatch",
    "shipped", "out_for_delivery", "delivered", "failed", "cancelled"};

constexpr std::string_view kOrdersTable = "cloud_delivery_orders";

// The end of a driver's time limit as stored text, or none when it would fall past the last
// time the clock or a stored text (four year digits) can hold.
std::optional<std::string> limit_end(TimePoint now, std::int64_t minutes) {
  using namespace std::chrono;
  const sys_time<std::chrono::minutes> last_text = sys_days(year{9999} / December / 31) + hours{23} + std::chrono::minutes{59};
  const auto last = std::min(last_text, floor<std::chrono::minutes>(TimePoint::max()));
  const auto start = floor<std::chrono::minutes>(now);
  if (start >= last) return std::nullopt;
  const std::int64_t room = (last - start).count() - 1;
  const std::int64_t wanted = minutes < 5 ? 5 : minutes;
  if (wanted > room) return std::nullopt;
  return utc_text(now + std::chrono::minutes{wanted});
}

// Refuses to send out the delivery of a web-shop order that was cancelled, or whose stock was
// given back: an order cancelled, then marked delivered or completed, still holds no goods, and
// its delivery only goes out once the order is reopened and holds them again. An invoice's the
// same once it is cancelled: the cloud refuses such a step only when another till cancelled
// first, so a cancel this till holds is refused here.
StoreResult<void> refuse_cancelled_order(Connection& c, const Json& delivery) {
  const auto order_id = json_str(delivery, "webshop_order_id");
  const auto invoice_id = json_str(delivery, "invoice_id");
  if (!order_id && !invoice_id) return {};
  auto doc = get_row(c, order_id ? "cloud_webshop_orders" : "cloud_invoices", order_id ? *order_id : *invoice_id);
  if (!doc) return std::unexpected(doc.error());
  if (!*doc) return {};
  const bool cancelled = json_str(**doc, "status") == std::optional<std::string_view>("cancelled");
  if (!order_id) {
    if (cancelled) return std::unexpected(store_error("This invoice was cancelled, so its delivery does not go out."));
    return {};
  }
  if (cancelled || json_str(**doc, "inventory_status") == std::optional<std::string_view>("released")) {
    return std::unexpected(store_error("This order was cancelled, so its delivery does not go out."));
  }
  return {};
}

std::string order_number_of(const Json& row) { return std::string(json_str(row, "order_number").value_or("")); }

}  // namespace

StoreResult<Json> step_unless_cancelled(Tx& c, const ChangeContext& ctx, std::string_view table, const Json& doc,
                                        Json patch, std::string_view refusal) {
  const std::string id(json_str(doc, "id").value_or(""));
  const bool is_order = table == "cloud_webshop_orders";
  const std::string label = is_order ? "Order " + order_number_of(doc)
                                     : "Invoice " + std::string(json_str(doc, "invoice_number").value_or(""));
  auto updated = update_row(c, ctx, table, id, std::move(patch), label);
  if (!updated) return updated;
  if (auto r = push_unless(c, table, id, "status", "cancelled", refusal); !r) return std::unexpected(r.error());
  return updated;
}

StoreResult<Json> deliver_unless_cancelled(Tx& c, const ChangeContext& ctx, const Json& order, Json patch) {
  return step_unless_cancelled(c, ctx, "cloud_webshop_orders", order, std::move(patch), kOrderDeliveredElsewhere);
}

double collected_cash(const Json& delivery) {
  const double amount = json_f64(delivery, "payment_collected_amount").value_or(0);
  return amount > 0 ? amount : 0;
}

Json clear_collected_cash(const Json& delivery, Json& patch) {
  const double amount = collected_cash(delivery);
  if (!(amount > 0)) return nullptr;
  for (const auto key : kCashCollectionFields) patch[std::string(key)] = nullptr;
  const auto method = json_str(delivery, "payment_collected_method");
  return {{"payment_cleared_amount", amount},
          {"payment_cleared_method", method ? Json(std::string(*method)) : Json(nullptr)}};
}

bool is_delivery_status(std::string_view status) {
  for (auto s : kStatuses) {
    if (s == status) return true;
  }
  return false;
}

StoreResult<Json> business_delivery(Connection& c, std::string_view business_id, std::string_view delivery_id) {
  auto row = get_row(c, kOrdersTable, delivery_id);
  if (!row) return std::unexpected(row.error());
  // Another business's delivery answers like a missing one, so ids leak nothing.
  if (!*row || json_str(**row, "business_id") != std::optional<std::string_view>(business_id)) {
    return std::unexpected(store_error("That delivery is not here."));
  }
  return std::move(**row);
}

std::string new_pickup_code() {
  unsigned __int128 value = 0;
  for (char ch : new_id()) {
    if (ch == '-') continue;
    const int digit = ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
    value = (value << 4) | static_cast<unsigned>(digit);
  }
  return fmt::format("{:06}", static_cast<unsigned>(value % 1000000));
}

StoreResult<Json> delivery_status_row(Tx& c, const DeliveryStatusChange& change) {
  const std::string& status = change.status;
  if (!is_delivery_status(status)) return std::unexpected(store_error(fmt::format("{} is not a delivery status.", status)));
  auto row = business_delivery(c, change.business_id, change.delivery_id);
  if (!row) return std::unexpected(row.error());
  const auto current = json_str(*row, "status");
  // A cancelled order's goods stay here: its delivery may only be cancelled too.
  if (status != "cancelled") {
    if (auto r = refuse_cancelled_order(c, *row); !r) return std::unexpected(r.error());
  }
  if (status == "delivered" && current == std::optional<std::string_view>("cancelled")) {
    return std::unexpected(store_error("A cancelled delivery is not delivered."));
  }
  const bool collecting = status == "delivered" && change.collected_amount && *change.collected_amount > 0;
  // A second collection would write over the first, and that money would leave no trace.
  if (collecting && collected_cash(*row) > 0) {
    return std::unexpected(store_error("The cash for this delivery was already collected."));
  }
  const std::string business_id(json_str(*row, "business_id").value_or(""));
  const auto ctx = make_change_context(change.by_user_id, business_id);
  const std::string now = now_text();

  Json patch = Json::object();
  Json money = nullptr;  // what the log row keeps of the cash this step collects or clears
  patch["status"] = status;
  if (status == "preparing") {
    patch["picked_at"] = now;
  } else if (status == "packed" || status == "ready_to_dispatch") {
    patch["packed_at"] = now;
    if (!json_str(*row, "pickup_code")) patch["pickup_code"] = new_pickup_code();
    patch["ready_to_dispatch"] = true;
  } else if (status == "shipped" || status == "out_for_delivery") {
    patch["shipped_at"] = now;
    if (change.tracking_number) patch["tracking_number"] = *change.tracking_number;
    if (change.carrier) patch["carrier"] = *change.carrier;
  } else if (status == "delivered") {
    patch["delivered_at"] = now;
    if (collecting) {
      const std::string method = change.collected_method.value_or(default_collection_method());
      patch["payment_collected_amount"] = *change.collected_amount;
      patch["payment_collected_at"] = now;
      patch["payment_collected_by"] = change.by ? Json(*change.by) : Json(nullptr);
      patch["payment_collected_method"] = method;
      money = {{"payment_collected_amount", *change.collected_amount}, {"payment_collected_method", method}};
    }
  } else if (status == "failed") {
    patch["failed_at"] = now;
    if (change.notes) patch["failure_reason"] = *change.notes;
  } else if (status == "cancelled") {
    money = clear_collected_cash(*row, patch);
  }
  if (change.notes && !change.notes->empty() && status != "failed") patch["delivery_notes"] = *change.notes;

  const std::string number = order_number_of(*row);
  const bool changed = current != std::optional<std::string_view>(status);
  // Every step but a cancel of a web-shop order's or an invoice's delivery writes its document
  // first, unless cancelled meanwhile: a cancel and a step of its delivery never both stand.
  std::string doc_table;
  std::string doc_id;
  if (status != "cancelled") {
    const auto order_id = json_str(*row, "webshop_order_id");
    const auto invoice_id = json_str(*row, "invoice_id");
    if (order_id || invoice_id) {
      const std::string_view table = order_id ? "cloud_webshop_orders" : "cloud_invoices";
      auto doc = get_row(c, table, order_id ? *order_id : *invoice_id);
      if (!doc) return std::unexpected(doc.error());
      if (*doc) {
        const bool handed_over = status == "delivered";
        const std::string_view refusal =
            order_id ? (handed_over ? kOrderDeliveredElsewhere : kOrderDeliveryStepElsewhere)
                     : (handed_over ? kInvoiceDeliveredElsewhere : kInvoiceDeliveryStepElsewhere);
        if (auto r = step_unless_cancelled(c, ctx, table, **doc, Json::object(), refusal); !r) {
          return std::unexpected(r.error());
        }
        doc_table = table;
        doc_id = order_id ? *order_id : *invoice_id;
      }
    }
  }
  auto updated = update_row(c, ctx, kOrdersTable, change.delivery_id, std::move(patch), "Delivery " + number);
  if (!updated) return std::unexpected(updated.error());
  // Another till may have collected it meanwhile: the cloud takes this collection only while it
  // holds none, so the cash is recorded once and a second one waits in needs attention. Any other
  // step goes unless the other till took the delivery out of its way first: a cancel of one this
  // till holds undelivered unless it was delivered there (the goods are gone), a step toward
  // handing over one it holds open unless it was cancelled there. A cancel of a delivery this till
  // holds delivered, or a cancelled one opened again, is made knowing that state.
  const bool read_delivered = current == std::optional<std::string_view>("delivered");
  const bool read_cancelled = current == std::optional<std::string_view>("cancelled");
  if (collecting) {
    if (auto r = push_if_unset(c, kOrdersTable, change.delivery_id, "payment_collected_amount", kCashCollectedElsewhere);
        !r) {
      return std::unexpected(r.error());
    }
  } else if (status == "cancelled" && !read_delivered) {
    if (auto r = push_unless(c, kOrdersTable, change.delivery_id, "status", "delivered", kDeliveryDeliveredElsewhere);
        !r) {
      return std::unexpected(r.error());
    }
  } else if (status != "cancelled" && !read_cancelled) {
    const std::string_view refusal = status == "delivered" ? kDeliveryCancelledElsewhere : kDeliveryStepCancelledElsewhere;
    if (auto r = push_unless(c, kOrdersTable, change.delivery_id, "status", "cancelled", refusal); !r) {
      return std::unexpected(r.error());
    }
  }

  const std::string message = change.notes ? *change.notes : "Status set to " + status_words(status);
  if (auto logged =
          record_delivery_update(c, ctx, business_id, change.delivery_id, status, message, opt_view(change.by), money);
      !logged) {
    return std::unexpected(logged.error());
  }
  if (changed) {
    const std::string dedupe = fmt::format("notify:{}:{}", change.delivery_id, status);
    auto queued = queue_delivery_notification(c, *updated, dedupe);
    if (!queued) return std::unexpected(queued.error());
    // A collection the cloud refuses never happened: its notice goes with it, as it goes with a
    // delivery refused on its order (the collection falls with that refusal too).
    if (collecting && *queued) {
      if (auto r = job_falls_with_entry(c, kOrdersTable, change.delivery_id, dedupe); !r) {
        return std::unexpected(r.error());
      }
    } else if (!doc_table.empty() && *queued) {
      if (auto r = job_falls_with_entry(c, doc_table, doc_id, dedupe); !r) {
        return std::unexpected(r.error());
      }
    } else if (*queued) {
      // A step of a delivery of its own goes or falls with the delivery's write.
      if (auto r = job_falls_with_entry(c, kOrdersTable, change.delivery_id, dedupe); !r) {
        return std::unexpected(r.error());
      }
    }
  }
  return updated;
}

StoreResult<Json> assign_delivery_row(Tx& c, const DeliveryAssignment& assignment) {
  return assign_delivery_row(c, make_change_context(assignment.by_user_id, assignment.business_id), assignment);
}

StoreResult<Json> assign_delivery_row(Tx& c, const ChangeContext& ctx, const DeliveryAssignment& assignment) {
  auto row = business_delivery(c, assignment.business_id, assignment.delivery_id);
  if (!row) return std::unexpected(row.error());
  if (const auto status = json_str(*row, "status");
      status == std::optional<std::string_view>("delivered") || status == std::optional<std::string_view>("cancelled")) {
    return std::unexpected(store_error("A delivered or cancelled delivery is not handed to a driver."));
  }
  if (auto r = refuse_cancelled_order(c, *row); !r) return std::unexpected(r.error());
  const std::string business_id(json_str(*row, "business_id").value_or(""));
  const TimePoint now = clock().now();
  const std::string now_stamp = utc_text(now);

  std::optional<std::string> expires;
  // Only a driver's hold has a limit; an open package waits for whoever takes it.
  if (assignment.driver_user_id && assignment.minutes >= 1) {
    expires = limit_end(now, assignment.minutes);
    if (!expires) return std::unexpected(store_error("That time limit is too long for a driver."));
  }

  std::string driver_name = "a driver";
  if (assignment.driver_user_id) {
    auto profile = get_row(c, "profiles", *assignment.driver_user_id);
    if (!profile) return std::unexpected(profile.error());
    if (*profile) {
      if (auto name = json_str(**profile, "full_name")) driver_name = *name;
    }
  }

  Json patch = Json::object();
  patch["status"] = "ready_to_dispatch";
  patch["ready_to_dispatch"] = true;
  patch["packed_at"] = std::string(json_str(*row, "packed_at").value_or(now_stamp));
  patch["assigned_to"] = assignment.driver_user_id ? Json(*assignment.driver_user_id) : Json(nullptr);
  patch["assignment_expires_at"] = expires ? Json(*expires) : Json(nullptr);
  if (!json_str(*row, "pickup_code")) patch["pickup_code"] = new_pickup_code();

  // On the step and the driver this till read: handed to another driver, moved on or cancelled
  // on the other till first, this hand-out is undone, never sending a delivered one back.
  const Json read = fields_as_read(*row, Json{{"status", nullptr}, {"assigned_to", nullptr}});
  auto updated = update_row(c, ctx, kOrdersTable, assignment.delivery_id, std::move(patch), "Delivery " + order_number_of(*row));
  if (!updated) return std::unexpected(updated.error());
  if (auto r = push_if_still(c, kOrdersTable, assignment.delivery_id, read, kDriverChangedElsewhere); !r) {
    return std::unexpected(r.error());
  }

  std::string message;
  if (!assignment.driver_user_id) {
    message = "Package prepared and open for all available drivers";
  } else if (!expires) {
    message = fmt::format("Package prepared and assigned directly to {} (no time limit)", driver_name);
  } else {
    message = fmt::format("Package prepared and assigned directly to {} ({} mins limit)", driver_name,
                          assignment.minutes);
  }
  if (auto logged = record_delivery_update(c, ctx, business_id, assignment.delivery_id, "ready_to_dispatch", message,
                                           opt_view(assignment.by));
      !logged) {
    return std::unexpected(logged.error());
  }
  return updated;
}

StoreResult<Json> shipping_label_data_row(Tx& c, std::string_view business_id, std::string_view delivery_id,
                                          const Json& label, std::optional<std::string_view> user_id) {
  auto row = business_delivery(c, business_id, delivery_id);
  if (!row) return std::unexpected(row.error());
  const auto status = json_str(*row, "status");
  if (status == std::optional<std::string_view>("delivered") || status == std::optional<std::string_view>("cancelled")) {
    return std::unexpected(store_error("The label cannot change once the delivery is delivered or cancelled."));
  }
  if (!label.is_object()) return std::unexpected(store_error("A shipping label is a set of details."));
  Json details = label;
  details["savedAt"] = now_text();
  const auto ctx = make_change_context(user_id ? std::optional<std::string>(std::string(*user_id)) : std::nullopt,
                                       std::string(json_str(*row, "business_id").value_or("")));
  Json patch = Json::object();
  patch["shipping_label_data"] = std::move(details);
  // On the label this till read: another label saved on the other till first is not written over.
  // The label alone: a step of the delivery there meanwhile (a driver, packed) leaves it to stand.
  const Json read = fields_as_read(*row, patch);
  auto updated = update_row(c, ctx, kOrdersTable, delivery_id, std::move(patch), "Label for " + order_number_of(*row));
  if (!updated) return updated;
  if (auto r = push_if_still(c, kOrdersTable, delivery_id, read, kLabelChangedElsewhere); !r) {
    return std::unexpected(r.error());
  }
  return updated;
}

}  // namespace pos
