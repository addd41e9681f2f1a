/*
 * Keeps a written trail of what happens to a delivery and turns its status into a customer notice
 * job. Callers that change a delivery pass their change context to record_delivery_update, which
 * adds a log row. queue_delivery_notification instead reads the delivery row itself, maps its
 * status through delivery_event_type, and enqueues a job only when that gives an event. The driver
 * list stands apart: it joins members to profiles with one lookup per member.
 */
#include "core/delivery/delivery_log.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/jobs.hpp"
#include "core/store/rows.hpp"

namespace pos {
namespace {

Json key_text_or_null(const Json& obj, std::string_view key) {
  if (auto s = json_str(obj, key)) return std::string(*s);
  return nullptr;
}

}  // namespace

std::string status_words(std::string_view status) {
  std::string words(status);
  for (auto& ch : words) {
    if (ch == '_') ch = ' ';
  }
  return words;
}

StoreResult<Json> record_delivery_update(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                         std::string_view delivery_id, std::string_view status,
                                         std::string_view message, std::optional<std::string_view> user_name,
                                         const Json& money) {
  // The money keys go in first and the fixed fields are written over them, so a key such as
  // "status" in money cannot replace the logged one. Null, or anything else that is not an object,
  // starts an empty row.
  Json row = money.is_object() ? money : Json::object();
  row["business_id"] = std::string(business_id);
  row["delivery_order_id"] = std::string(delivery_id);
  row["update_type"] = "status_change";
  row["status"] = std::string(status);
  row["message"] = std::string(message);
  row["user_id"] = ctx.user_id ? Json(*ctx.user_id) : Json(nullptr);
  row["user_name"] = user_name ? Json(std::string(*user_name)) : Json(nullptr);
  return insert_row(c, ctx, "cloud_delivery_updates", std::move(row));
}

std::optional<std::string_view> delivery_event_type(std::string_view status) {
  if (status == "preparing") return "order_created";
  // Two statuses share one event here and on the next line, so a delivery going from "packed" to
  // "ready_to_dispatch" asks for "order_ready" twice. Only the caller's dedupe key can hold back
  // the second.
  if (status == "packed" || status == "ready_to_dispatch") return "order_ready";
  if (status == "shipped" || status == "out_for_delivery") return "order_dispatched";
  if (status == "delivered") return "order_delivered";
  if (status == "failed") return "order_failed";
  return std::nullopt;
}

StoreResult<bool> queue_delivery_notification(Connection& c, const Json& delivery, std::string_view dedupe) {
  const auto status = json_str(delivery, "status").value_or("");
  const auto event = delivery_event_type(status);
  if (!event) return false;
  const std::string id(json_str(delivery, "id").value_or(""));
  const std::string business_id(json_str(delivery, "business_id").value_or(""));

  Json payload = Json::object();
  payload["businessId"] = business_id;
  payload["deliveryOrderId"] = id;
  payload["eventType"] = std::string(*event);
  payload["orderId"] = key_text_or_null(delivery, "webshop_order_id");
  const auto label = fmt::format("Tell the customer {} is {}", json_str(delivery, "order_number").value_or(""),
                                 status_words(status));
  auto queued = enqueue_job(c, business_id, "notify_delivery", payload, {{"cloud_delivery_orders", id}}, label, dedupe);
  if (!queued) return std::unexpected(queued.error());
  return true;
}

StoreResult<std::vector<Json>> delivery_drivers(Connection& c, std::string_view business_id) {
  // The comparison is exact, so a member with the role "Delivery" is not listed.
  auto members = select_rows(c, "business_members", "business_id = ?1 AND json_extract(data, '$.role') = 'delivery'",
                             {std::string(business_id)}, "id", kEveryRow, 0);
  if (!members) return std::unexpected(members.error());
  std::vector<Json> drivers;
  drivers.reserve(members->size());
  for (const auto& member : *members) {
    const std::string user_id(json_str(member, "user_id").value_or(""));
    auto profile = get_row(c, "profiles", user_id);
    if (!profile) return std::unexpected(profile.error());
    const Json none = Json::object();
    // A member without a profile is still listed, with null name, email and phone, while a failed
    // read ends the whole call.
    const Json& p = *profile ? **profile : none;
    Json driver = Json::object();
    driver["user_id"] = user_id;
    driver["full_name"] = key_text_or_null(p, "full_name");
    driver["email"] = key_text_or_null(p, "email");
    driver["phone"] = key_text_or_null(p, "phone");
    drivers.push_back(std::move(driver));
  }
  return drivers;
}

}  // namespace pos
