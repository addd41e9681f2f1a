#include "app/webshop/order_reopen.hpp"

#include <set>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "app/support/store_transaction.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/json/row_read.hpp"
#include "core/country/country_defaults.hpp"
#include "core/store/jobs.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kOrders = "cloud_webshop_orders";
constexpr std::string_view kReservations = "cloud_inventory_reservations";
constexpr std::string_view kWebOrderNotHere = "That order is not here.";

bool of_business(const Json& row, std::string_view business_id) {
  return row.is_object() && json_str(row, "business_id") == std::optional<std::string_view>(business_id);
}

// Copies the reopened order and its holds into the mirror tables: only rows of the open business,
// and a row with a change still waiting to be pushed keeps its local data. Local holds of the
// order that the cloud no longer has go, unless they wait in the outbox.
StoreResult<void> mirror_reopened(Tx& tx, const std::string& business_id, const std::string& order_id,
                                  const Json& orders, const Json& reservations) {
  if (orders.is_array() && !orders.empty() && orders[0].is_object() && of_business(orders[0], business_id)) {
    if (auto applied = apply_cloud_row(tx, kOrders, orders[0]); !applied) return std::unexpected(applied.error());
  }
  std::set<std::string> keep;
  if (reservations.is_array()) {
    for (const auto& row : reservations) {
      if (!of_business(row, business_id)) continue;
      if (auto id = json_str(row, "id")) keep.emplace(*id);
      if (auto applied = apply_cloud_row(tx, kReservations, row); !applied) return std::unexpected(applied.error());
    }
  }
  auto removed = delete_rows_not_kept(tx, kReservations, "business_id = ?1 AND json_extract(data, '$.order_id') = ?2",
                                      {business_id, order_id}, keep);
  if (!removed) return std::unexpected(removed.error());
  return {};
}

// The local order when it is there; "That order is not here." when it belongs to another business.
StoreResult<std::optional<Json>> local_order(Connection& c, std::string_view business_id, std::string_view id) {
  auto row = get_row(c, kOrders, id);
  if (!row) return std::unexpected(row.error());
  if (*row && !of_business(**row, business_id)) return std::unexpected(store_error(kWebOrderNotHere));
  return std::move(*row);
}

std::string order_text_or(const Json& row, std::string_view key, std::string_view fallback) {
  return std::string(json_str(row, key).value_or(fallback));
}

}  // namespace

CommandResult cmd_reopen_order(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto business = permitted_business_id(*app, PermissionArea::Orders);
  if (!business) return command_error(business.error());
  {
    auto guard = read_db(*app->store);
    if (auto local = local_order(*guard, *business, id); !local) return command_error(local.error().text);
  }
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());

  // The procedure reopens a closed order only: after a lost answer, or on its retry, an order the
  // cloud holds as pending is the reopening done, and the retry goes on to the order's copy here.
  const auto read_back = [&]() -> CloudResult<RecordingReadBack> {
    auto rows = cloud_id_rows(*app, *token, RestQuery::table(kOrders).select("id,status").eq("id", id).build());
    if (!rows) return std::unexpected(rows.error());
    const bool reopened = !rows->empty() && rows->front().value("status", Json()) == "pending";
    return RecordingReadBack{reopened, reopened ? Json{{"id", id}, {"reopened", true}} : Json()};
  };
  const RecordingRetry retry = recording_retry(*app, "reopen_webshop_order " + *business + " " + id);
  auto reply = send_recording_call(*app, "POST", RestQuery::rpc("reopen_webshop_order").build(), *token,
                                   Json{{"p_order_id", id}, {"p_status", "pending"}}, {}, read_back, &retry);
  if (!reply) return command_error(reply.error());
  // Every value goes through the query builder, so no id can add a filter of its own.
  auto orders = send_cloud_call(*app, "GET", RestQuery::table(kOrders).select("*").eq("id", id).build(), *token,
                                Json(nullptr));
  if (!orders) return command_error(orders.error());
  // Every reservation of the order, past the cloud's row cap: the copy here is set by them.
  auto read = cloud_all_rows(*app, *token, RestQuery::table(kReservations).select("*").eq("order_id", id).build());
  if (!read) return command_error(read.error());
  const Json reservations(std::move(*read));

  auto mirrored = in_store_transaction(
      *app, [&](Tx& tx) { return mirror_reopened(tx, *business, id, *orders, reservations); });
  if (!mirrored) return command_error(mirrored.error().text);
  app_request_full_sync(*app);
  return command_ok(*reply);
}

CommandResult cmd_resend_order_email(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto business = permitted_business_id(*app, PermissionArea::Orders);
  if (!business) return command_error(business.error());

  auto queued = [&]() -> StoreResult<std::string> {
    auto guard = lock_db(*app->store);
    auto order = local_order(*guard, *business, id);
    if (!order) return std::unexpected(order.error());
    if (!*order) return std::unexpected(store_error(kWebOrderNotHere));
    const Json& o = **order;
    const auto email = json_str(o, "customer_email");
    const std::string recipient(email ? trim_ws(*email) : std::string_view());
    if (recipient.empty()) return std::unexpected(store_error("The order has no customer email."));

    const std::string business_id = order_text_or(o, "business_id", "");
    std::string currency;
    if (auto own = json_str(o, "currency")) {
      currency = *own;
    } else {
      auto shop = get_row(*guard, "businesses", business_id);
      if (!shop) return std::unexpected(shop.error());
      const auto theirs = *shop ? json_str(**shop, "currency") : std::nullopt;
      currency = theirs ? std::string(*theirs) : default_currency();
    }
    const std::string name = order_text_or(o, "customer_name", "Customer");
    const std::string number = order_text_or(o, "order_number", "");
    Json data = Json::object();
    data["orderNumber"] = number;
    data["total"] = json_f64(o, "total").value_or(0);
    data["currency"] = currency;
    data["paymentMethod"] = text_or_null(json_string(o, "payment_method"));
    data["customerName"] = name;
    data["deliveryMethod"] = text_or_null(json_string(o, "delivery_method"));
    Json payload = Json::object();
    payload["type"] = "order_placed";
    payload["businessId"] = business_id;
    payload["recipientEmail"] = recipient;
    payload["recipientName"] = name;
    payload["data"] = std::move(data);
    // No dedupe key: every call sends the e-mail once more, after the order's own push.
    auto job = enqueue_job(*guard, business_id, "transaction_email", payload, {{std::string(kOrders), id}},
                           fmt::format("Email {} to {} again", number, recipient));
    if (!job) return std::unexpected(job.error());
    return recipient;
  }();
  if (!queued) return command_error(queued.error().text);
  app_request_full_sync(*app);
  return command_ok(Json(*queued));
}

}  // namespace pos
