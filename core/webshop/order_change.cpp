#include "core/webshop/order_change.hpp"

#include <nlohmann/json.hpp>

#include "core/delivery/delivery_orders.hpp"
#include "core/json/row_read.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"
#include "core/webshop/order_rows.hpp"

namespace pos {
namespace {

constexpr std::string_view kChangedOrders = "cloud_webshop_orders";
constexpr std::string_view kOrderDeliveries = "cloud_delivery_orders";

// A text of `address` that is not blank.
std::optional<std::string> given_contact(const Json& address, std::string_view key) {
  auto text = json_string(address, key);
  if (!text || is_blank(*text)) return std::nullopt;
  return text;
}

// The address as the delivery order keeps it: who takes the parcel and their number filled in,
// from the order's customer when the address names nobody.
Json delivery_copy(const Json& address, const Json& order) {
  Json copy = address;
  if (!copy.is_object()) return copy;
  copy["recipientName"] = text_or_null(or_order_customer_name(given_contact(address, "contactPerson"), order));
  copy["phone"] = text_or_null(or_order_customer_phone(given_contact(address, "contactNo"), order));
  return copy;
}

// Brings the order's delivery orders in line with delivery to `address`.
StoreResult<void> deliver_to(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                             const Json& order, const Json& address) {
  const std::string order_id(json_str(order, "id").value_or(""));
  const Json copy = delivery_copy(address, order);
  const std::string now = now_text();
  auto open = select_rows(c, kOrderDeliveries,
                          "business_id = ?1 AND json_extract(data, '$.webshop_order_id') = ?2 AND "
                          "coalesce(json_extract(data, '$.status'), '') NOT IN ('cancelled', 'delivered', 'failed')",
                          {std::string(business_id), order_id}, "id", kEveryRow, 0);
  if (!open) return std::unexpected(open.error());
  if (!open->empty()) {
    Json patch = {{"delivery_address", copy}, {"delivery_method", "delivery"}, {"updated_at", now}};
    const std::string delivery_id(json_str(open->front(), "id").value_or(""));
    if (auto r = update_read_row(c, ctx, kOrderDeliveries, std::move(open->front()), std::move(patch)); !r) {
      return std::unexpected(r.error());
    }
    // A step of the delivery moves its order's version, which the order's write above goes on; a
    // cancel of the delivery alone does not, so the address goes unless that came first.
    if (auto r = push_unless(c, kOrderDeliveries, delivery_id, "status", "cancelled", kDeliveryAddressElsewhere); !r) {
      return std::unexpected(r.error());
    }
    return {};
  }
  if (!is_confirmed_order(order)) return {};  // its delivery is made when it is confirmed
  auto cancelled = select_rows(c, kOrderDeliveries,
                               "business_id = ?1 AND json_extract(data, '$.webshop_order_id') = ?2 AND "
                               "json_extract(data, '$.status') = 'cancelled'",
                               {std::string(business_id), order_id}, "json_extract(data, '$.updated_at') DESC", 1, 0);
  if (!cancelled) return std::unexpected(cancelled.error());
  if (!cancelled->empty()) {
    Json patch = {{"status", "pending"},
                  {"delivery_address", copy},
                  {"delivery_method", "delivery"},
                  {"delivery_notes", nullptr},
                  {"updated_at", now}};
    const std::string delivery_id(json_str(cancelled->front(), "id").value_or(""));
    if (auto r = update_read_row(c, ctx, kOrderDeliveries, std::move(cancelled->front()), std::move(patch),
                                 "Delivery again");
        !r) {
      return std::unexpected(r.error());
    }
    // Opened again only from the cancel this till read; opened there too, it stands once.
    if (auto r = push_if_still(c, kOrderDeliveries, delivery_id, Json{{"status", "cancelled"}}, kDeliveryReopenedElsewhere);
        !r) {
      return std::unexpected(r.error());
    }
    return {};
  }
  auto made = delivery_for_web_order(c, ctx, order, std::nullopt);
  if (!made) return std::unexpected(made.error());
  return {};
}

}  // namespace

const RecordReader<OrderChange>& OrderChange::json_reader() {
  static const auto reader = RecordReader<OrderChange>("OrderChange")
                                 .required("orderId", &OrderChange::order_id)
                                 .optional("fulfilment", &OrderChange::fulfilment)
                                 .optional("address", &OrderChange::address)
                                 .optional("profitData", &OrderChange::profit_data)
                                 .optional("byUserId", &OrderChange::by_user_id);
  return reader;
}

StoreResult<Json> change_webshop_order(Tx& c, std::string_view business_id, const OrderChange& input) {
  auto found = business_webshop_order(c, business_id, input.order_id);
  if (!found) return std::unexpected(found.error());
  const Json& order = *found;
  const ChangeContext ctx = make_change_context(input.by_user_id, std::string(business_id));
  const std::string order_number(json_str(order, "order_number").value_or(""));
  const bool has_profit = input.profit_data && !input.profit_data->is_null();
  const bool has_address = input.address && input.address->is_object();

  Json patch = Json::object();
  if (has_profit) {
    if (!input.profit_data->is_array()) {
      return std::unexpected(store_error("The line costs are not in a form this app knows."));
    }
    patch["profit_data"] = *input.profit_data;
  }
  if (input.fulfilment) {
    const std::string& way = *input.fulfilment;
    if (way != "pickup" && way != "delivery") return std::unexpected(store_error("An order is picked up or delivered."));
    const auto status = json_str(order, "status");
    if (status == "cancelled" || status == "delivered" || status == "completed") {
      return std::unexpected(store_error("A finished or cancelled order keeps how it went."));
    }
    const bool delivery = way == "delivery";
    if (delivery && !has_address) return std::unexpected(store_error("Give the address it goes to."));
    patch["delivery_method"] = way;
    patch["delivery_address"] = delivery ? *input.address : Json(nullptr);
    if (delivery) {
      if (auto formatted = json_string(*input.address, "formatted")) patch["customer_address"] = *formatted;
    }
    patch["updated_at"] = now_text();
  }
  if (patch.empty()) return std::move(*found);

  const Json version = order.value("updated_at", Json(nullptr));
  auto updated = update_row(c, ctx, kChangedOrders, input.order_id, std::move(patch), "Order " + order_number);
  if (!updated) return updated;
  // How the order goes is set from this till's copy, and its deliveries follow it: both land only
  // on that copy, so two tills never leave an order delivered whose delivery the other cancelled.
  if (auto r = push_if_unchanged(c, kChangedOrders, input.order_id, version, kOrderEditedElsewhere); !r) {
    return std::unexpected(r.error());
  }
  if (input.fulfilment == "pickup") {
    if (auto r = cancel_web_order_delivery(c, ctx, business_id, input.order_id, "Changed to pickup"); !r) {
      return std::unexpected(r.error());
    }
  } else if (input.fulfilment == "delivery") {
    if (auto r = deliver_to(c, ctx, business_id, *updated, *input.address); !r) return std::unexpected(r.error());
  }
  auto stored = get_row(c, kChangedOrders, input.order_id);
  if (!stored) return std::unexpected(stored.error());
  return *stored ? std::move(**stored) : std::move(*updated);
}

}  // namespace pos
